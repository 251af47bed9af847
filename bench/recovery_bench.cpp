// Speed of recovery: the corpus recording with short dropouts, decoded as `kasseta tape.wav`
// does it, every program that comes out damaged decoded again until it is whole; and the
// recovery of a 64 KB program from its recording file and from the sound input's memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corpus_signal.h"
#include "decode/signal_input.h"
#include "image/cas_file.h"
#include "recovery/recovery.h"
#include "tape/sample_sink.h"
#include "tape/signal_generator.h"
#include "tape/tape_blocks.h"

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
        if (!SignalInputOpen(*input, SourceKind::WavFile, path, quiet)) {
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
        SignalInputClose(*input);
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

// The longest program a data block holds, written with another checksum start than it is read with,
// so that no pass reads a sector and every pass decodes all of it: the most a recovery takes. False
// when the recording can't be made.
bool WriteLongProgram(const std::string& path) {
    auto image = std::make_unique<ProgramImage>();
    TapeNameFromPath(*image, "LONG");
    image->length = static_cast<std::uint16_t>(kMaxTapeProgramLength);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < image->length; ++i) {
        x = x * 1103515245 + 12345;
        image->bytes[i] = static_cast<std::uint8_t>(x >> 16);
    }
    TapeSignalOptions options;
    options.checksumStart = 0x5A5A;
    Console quiet;
    quiet.quiet = true;
    SampleSink sink;
    return SampleSinkOpen(sink, SinkKind::WavFile, path, options.BitsPerSample()) &&
           GenerateTapeSignal(*image, options, quiet, sink) && SampleSinkClose(sink);
}

// Arg 0: the passes read the recording file again; 1: they read the sound input's memory of
// the same samples, the way a recording from the sound card is recovered. The time is that of
// the whole recovery. Counters: the passes, the program's length on tape in seconds, the time
// the sound device's ring of sixteen blocks lasts, and the memory the sound input keeps for the
// program in MiB.
void BM_RecoverLongProgram(benchmark::State& state) {
    const bool fromMemory = state.range(0) == 1;
    const std::string path = BenchTempPath("recovery_bench", "long.wav");
    if (!WriteLongProgram(path)) {
        state.SkipWithError("the recording can't be made");
        return;
    }
    DecoderOptions options;
    options.filter = FilterType::Fast;
    Console quiet;
    quiet.quiet = true;
    auto file = std::make_unique<SignalInput>();
    auto decoded = std::make_unique<ProgramImage>();
    if (!SignalInputOpen(*file, SourceKind::WavFile, path, quiet) ||
        LoadNextProgram(*file, *decoded, options, quiet) != LoadStatus::Loaded) {
        state.SkipWithError("the program was not found");
        return;
    }
    const ProgramTrace trace = file->decoder.trace;
    RecoverySource source = RecoverySourceOf(*file, path);

    // The samples as the sound input keeps them: from the look-back before the program on.
    auto sound = std::make_unique<SignalInput>();
    SampleMemory& memory = sound->source.sound.memory;
    if (fromMemory) {
        auto reader = std::make_unique<SignalInput>();
        SignalInputOpen(*reader, SourceKind::WavFile, path, quiet);
        const std::uint64_t keepFrom =
            trace.start > kRecoveryLookBack
                ? (trace.start - kRecoveryLookBack) / kCaptureBlockSamples
                : 0;
        bool more = true;
        while (more) {
            SampleMemory::Block& block = memory.Prepare();
            for (std::int16_t& s : block) {
                std::int32_t x = 0;
                more = more && WavReaderGet(reader->source.wav, x);
                s = static_cast<std::int16_t>(x);
            }
            memory.Commit();
            memory.DropBefore(keepFrom * kCaptureBlockSamples);
        }
        SignalInputClose(*reader);
        // The passes read the sound input's memory: a source opened on no device has no
        // sound input for RecoverySourceOf to find.
        source.sound = &sound->source.sound;
    }

    auto image = std::make_unique<ProgramImage>();
    RecoveryResult result;
    for (auto _ : state) {
        *image = *decoded;
        result = RecoverProgram(source, trace, *image, options);
    }
    SignalInputClose(*file);
    std::filesystem::remove(path);
    if (!result.attempted || !image->crcError) {
        state.SkipWithError("the program was not left damaged");
    }
    state.counters["passes"] = result.passes;
    state.counters["program_s"] = static_cast<double>(trace.end - trace.start) / 44100.0;
    state.counters["ring_s"] = static_cast<double>(kCaptureBlocks * kCaptureBlockSamples) / 44100.0;
    state.counters["memory_MiB"] =
        static_cast<double>(memory.PeakBlocks() * sizeof(SampleMemory::Block)) / (1 << 20);
}
BENCHMARK(BM_RecoverLongProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kasseta

BENCHMARK_MAIN();
