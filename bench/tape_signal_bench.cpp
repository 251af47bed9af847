// Speed of the tape signal: generating and writing the WAV file of the largest real program.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "image/cas_file.h"
#include "tape/sample_sink.h"
#include "tape/signal_generator.h"

namespace kasseta {
namespace {

const std::string kProgram = std::string(KASSETA_CORPUS_DIR) + "/ANTIRIAD.cas";

std::string OutputPath() {
    return (std::filesystem::temp_directory_path() /
            ("kasseta_bench_" + std::to_string(getpid()) + ".wav"))
        .string();
}

// One whole conversion per iteration: read the CAS file, create the WAV file, generate the
// signal into it, complete the header. Counters: samples per second, and how many times
// faster than the signal's own playing time ("realtime", aimed at 10000 or more:
// "target_realtime").
void BM_CasToWav(benchmark::State& state) {
    const std::string path = OutputPath();
    auto image = std::make_unique<ProgramImage>();
    const TapeSignalOptions options;
    Console console;
    std::uint64_t samples = 0;
    for (auto _ : state) {
        std::filesystem::remove(path);
        if (ReadCasFile(*image, kProgram) != LoadStatus::Loaded) {
            state.SkipWithError("ANTIRIAD.cas can't be read");
            return;
        }
        SampleSink sink;
        if (!SampleSinkOpen(sink, SinkKind::WavFile, path, options.BitsPerSample()) ||
            !GenerateTapeSignal(*image, options, console, sink) || !SampleSinkClose(sink)) {
            state.SkipWithError("the WAV file can't be written");
            return;
        }
        samples = sink.wav.sampleCount;
    }
    std::filesystem::remove(path);
    const double perIteration = static_cast<double>(samples);
    state.counters["samples"] = perIteration;
    state.counters["samples_per_second"] =
        benchmark::Counter(perIteration, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["realtime"] = benchmark::Counter(perIteration / kSampleRate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["target_realtime"] = 10000;
}
BENCHMARK(BM_CasToWav)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same signal with 1-bit samples, where the writer packs bits.
void BM_CasToSingleBitWav(benchmark::State& state) {
    const std::string path = OutputPath();
    auto image = std::make_unique<ProgramImage>();
    TapeSignalOptions options;
    options.singleBit = true;
    Console console;
    std::uint64_t samples = 0;
    for (auto _ : state) {
        std::filesystem::remove(path);
        ReadCasFile(*image, kProgram);
        SampleSink sink;
        SampleSinkOpen(sink, SinkKind::WavFile, path, options.BitsPerSample());
        GenerateTapeSignal(*image, options, console, sink);
        SampleSinkClose(sink);
        samples = sink.wav.sampleCount;
    }
    std::filesystem::remove(path);
    state.counters["samples_per_second"] = benchmark::Counter(
        static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CasToSingleBitWav)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kasseta

BENCHMARK_MAIN();
