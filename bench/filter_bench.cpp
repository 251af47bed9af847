// Speed of the strong filter alone, for each of its kernels the processor can run, in blocks of
// the length the signal input uses: the figures are samples a second (items_per_second).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "decode/filter.h"
#include "decode/strong_filter_kernels.h"

namespace kasseta {
namespace {

constexpr std::size_t kBlock = 2048;
constexpr std::size_t kHistory = StrongFilter::kTaps - 1;

void BM_StrongFilterKernel(benchmark::State& state, NamedStrongFilterKernel kernel) {
    if (!kernel.supported) {
        state.SkipWithError("this processor lacks the instructions");
        return;
    }
    std::mt19937 random(1);
    std::vector<std::int16_t> high(kHistory + kBlock);
    std::vector<std::int16_t> low(kHistory + kBlock);
    for (std::size_t i = 0; i < high.size(); ++i) {
        const auto x = static_cast<std::int32_t>(random() % 65536) - 32768;
        high[i] = static_cast<std::int16_t>(x >> 8);
        low[i] = static_cast<std::int16_t>(x & 0xFF);
    }
    std::vector<std::int32_t> out(kBlock);
    for (auto _ : state) {
        kernel.run(high.data() + kHistory, low.data() + kHistory, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}

// The whole block step of the decoder: the samples split into the window, then filtered.
void BM_StrongFilterBlock(benchmark::State& state) {
    auto filter = std::make_unique<StrongFilter>();
    std::mt19937 random(2);
    std::vector<std::int32_t> in(kBlock);
    for (std::int32_t& x : in) {
        x = static_cast<std::int32_t>(random() % 65536) - 32768;
    }
    std::vector<std::int32_t> out(kBlock);
    for (auto _ : state) {
        StrongFilterBlock(*filter, in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_StrongFilterBlock);

const bool kRegistered = [] {
    for (const NamedStrongFilterKernel& kernel : StrongFilterKernels()) {
        benchmark::RegisterBenchmark((std::string("BM_StrongFilterKernel/") + kernel.name).c_str(),
                                     BM_StrongFilterKernel, kernel);
    }
    return true;
}();

}  // namespace
}  // namespace kasseta

BENCHMARK_MAIN();
