// ZX7 compression time for 64 KB inputs: real program data, random bytes, one byte repeated.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "core/program_image.h"
#include "image/cas_file.h"
#include "image/zx7.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One byte short of 64 KB (65536): the cap for the joined corpus and the exact size of the random
// and repeated inputs.
constexpr std::size_t kSize = 65535;

// The corpus programs one after the other, cut to 64 KB: real code, BASIC and data.
Bytes RealPrograms() {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    // With ec passed, a folder that can't be opened gives an end iterator instead of an exception,
    // so the result is empty and Compress reports it.
    for (const auto& entry : std::filesystem::directory_iterator(KASSETA_CORPUS_DIR, ec)) {
        if (entry.path().extension() == ".cas") {
            paths.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting makes the cut fall at the same place for the same
    // corpus.
    std::sort(paths.begin(), paths.end());
    Bytes bytes;
    auto image = std::make_unique<kasseta::ProgramImage>();
    for (const auto& path : paths) {
        if (kasseta::ReadCasFile(*image, path.string()) == kasseta::LoadStatus::Loaded) {
            const auto program = image->Program();
            bytes.insert(bytes.end(), program.begin(), program.end());
        }
        if (bytes.size() >= kSize) {
            break;
        }
    }
    // The last program may overshoot: 60000 + 10000 bytes are cut to 65535. The min keeps a
    // smaller corpus from being padded with zeros.
    bytes.resize(std::min(bytes.size(), kSize));
    return bytes;
}

// The largest single corpus program, as a cartridge would carry it.
Bytes LargestProgram() {
    Bytes largest;
    std::error_code ec;
    auto image = std::make_unique<kasseta::ProgramImage>();
    for (const auto& entry : std::filesystem::directory_iterator(KASSETA_CORPUS_DIR, ec)) {
        // The load status, not the extension, decides what counts. The image is reused, so its
        // length is looked at only after a successful load.
        if (kasseta::ReadCasFile(*image, entry.path().string()) == kasseta::LoadStatus::Loaded &&
            image->length > largest.size()) {
            const auto program = image->Program();
            largest.assign(program.begin(), program.end());
        }
    }
    return largest;
}

Bytes RandomBytes() {
    // The fixed seed gives the same bytes in every run, so timings stay comparable.
    std::mt19937 rng(1);
    Bytes bytes(kSize);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

void Compress(benchmark::State& state, const Bytes& input) {
    if (input.empty()) {
        state.SkipWithError("no input (corpus missing?)");
        return;
    }
    std::size_t packed = 0;
    for (auto _ : state) {
        packed = kasseta::Zx7Pack(input)->size();
        benchmark::DoNotOptimize(packed);
    }
    state.counters["in"] = static_cast<double>(input.size());
    state.counters["out"] = static_cast<double>(packed);
    // Counts input bytes, so the rate is uncompressed data consumed, whatever the packed size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_Zx7RealPrograms(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static reads the corpus only once, outside the timed loop.
    static const Bytes input = RealPrograms();
    Compress(state, input);
}

void BM_Zx7LargestProgram(benchmark::State& state) {
    static const Bytes input = LargestProgram();
    Compress(state, input);
}

void BM_Zx7RandomBytes(benchmark::State& state) {
    static const Bytes input = RandomBytes();
    Compress(state, input);
}

void BM_Zx7OneByteRepeated(benchmark::State& state) {
    // Parentheses mean kSize copies of zero; braces would ask for a list of two elements.
    static const Bytes input(kSize, 0x00);
    Compress(state, input);
}

BENCHMARK(BM_Zx7RealPrograms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zx7LargestProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zx7RandomBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zx7OneByteRepeated)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
