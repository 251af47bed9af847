// Speed of recovery: the corpus recording with short dropouts, decoded as `kasseta tape.wav`
// does it, every program that comes out damaged decoded again until it is whole.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corpus_signal.h"
#include "decode/recovery.h"
#include "decode/signal_input.h"

namespace kasseta {
namespace {

// 5 ms at 3 % of the level every `spacing` seconds of the 8-bit corpus recording, so that some
// programs are hit and the rest stay clean.
constexpr std::uint64_t kDropoutSamples = 44100 * 5 / 1000;

std::string MakeDamagedRecording(std::uint64_t spacingSeconds, std::size_t& programs) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kasseta_recovery_bench_" + std::to_string(getpid()) + ".wav"))
                                 .string();
    std::filesystem::remove(path);
    programs = WriteCorpusSignal(path);
    if (programs == 0) {
        return {};
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::uint64_t size = std::filesystem::file_size(path);
    std::vector<char> block(kDropoutSamples);
    for (std::uint64_t at = 44 + spacingSeconds * 44100; at + block.size() < size;
         at += spacingSeconds * 44100) {
        file.seekg(static_cast<std::streamoff>(at));
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        for (char& c : block) {
            const int centred = static_cast<unsigned char>(c) - 128;
            c = static_cast<char>(128 + centred * 3 / 100);
        }
        file.seekp(static_cast<std::streamoff>(at));
        file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return path;
}

// Counters: how many times faster than the recording plays, the programs damaged at first and
// those still damaged after recovery.
void BM_DecodeDamagedRecording(benchmark::State& state) {
    std::size_t expected = 0;
    const std::string path =
        MakeDamagedRecording(static_cast<std::uint64_t>(state.range(0)), expected);
    if (path.empty()) {
        state.SkipWithError("the recording can't be made");
        return;
    }
    DecoderOptions options;
    options.filter = FilterType::Strong;
    Console quiet;
    quiet.quiet = true;
    auto input = std::make_unique<SignalInput>();
    auto image = std::make_unique<ProgramImage>();
    std::size_t programs = 0;
    std::size_t damaged = 0;
    std::size_t left = 0;
    std::uint64_t samples = 0;
    for (auto _ : state) {
        programs = damaged = left = 0;
        if (!OpenSampleSource(*input, SourceKind::WavFile, path, quiet)) {
            state.SkipWithError("the recording can't be opened");
            break;
        }
        while (LoadNextProgram(*input, *image, options, quiet) == LoadStatus::Loaded) {
            ++programs;
            if (image->crcError) {
                ++damaged;
                RecoverProgram(RecoverySourceOf(*input, path), input->decoder.trace, *image,
                               options);
                left += image->crcError ? 1 : 0;
            }
        }
        samples = input->source.wav.samplesRead;
        CloseSampleSource(*input);
    }
    std::filesystem::remove(path);
    if (programs != expected) {
        state.SkipWithError("not every program was found");
    }
    state.counters["damaged"] = static_cast<double>(damaged);
    state.counters["still_damaged"] = static_cast<double>(left);
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(samples) / 44100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeDamagedRecording)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kasseta

BENCHMARK_MAIN();
