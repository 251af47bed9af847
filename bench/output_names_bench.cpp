// Numbered output names: the time to create the n-th file of one name, which stays the same
// however many files of that name the run has made (the next free number is remembered).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/run_outputs.h"
#include "platform/output_file.h"

namespace {

// Creates `range(0)` files named HELLO.cas in a fresh folder, one after the other, and times
// the last thousand of them: HELLO(n).cas for n up to the count.
void BM_NumberedNames(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t kTimed = 1000;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "kasseta-output-names-bench";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        kasseta::RunOutputs outputs;
        const std::string wanted = (folder / "HELLO.cas").string();
        for (std::size_t i = 0; i + kTimed < count; ++i) {
            kasseta::OutputFile file;
            std::string name = wanted;
            outputs.Create(file, name);
            file.Close();
        }
        state.ResumeTiming();
        for (std::size_t i = 0; i < kTimed; ++i) {
            kasseta::OutputFile file;
            std::string name = wanted;
            benchmark::DoNotOptimize(outputs.Create(file, name));
            file.Close();
        }
    }
    std::filesystem::remove_all(folder);
    // The last thousand files cost the same at 10,000 as at 1,000.
    state.counters["files_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kTimed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NumberedNames)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
