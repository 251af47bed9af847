// Speed of decoding: a long 16-bit recording of real programs through the WAV reader, the
// strong filter, the level control and the decoder, as `kasseta tape.wav` runs it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corpus_signal.h"
#include "decode/signal_input.h"
#include "image/cas_file.h"
#include "tape/sample_sink.h"
#include "tape/signal_generator.h"

namespace kasseta {
namespace {

std::string TempPath(const std::string& name) {
    return BenchTempPath("decode_bench", name);
}

void Put16(std::vector<char>& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutText(std::vector<char>& out, const char* text) {
    for (const char* c = text; *c != 0; ++c) {
        out.push_back(*c);
    }
}
void Put32(std::vector<char>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The corpus played `copies` times in a row (about 54 minutes per copy) as a 16-bit mono file,
// made once per length: the generator writes 8-bit samples, widened here to 16 bits.
struct Recording {
    std::string path;
    std::uint64_t samples = 0;
    std::size_t programs = 0;
};

Recording MakeRecording(int copies) {
    Recording recording;
    recording.path = TempPath(std::to_string(copies) + ".wav");
    const std::string eight = TempPath("8bit.wav");
    std::filesystem::remove(eight);
    recording.programs = WriteCorpusSignal(eight);
    if (recording.programs == 0) {
        return {};
    }
    // Widened block by block, so that making the file does not raise the memory figure.
    const std::uint64_t eightBytes = std::filesystem::file_size(eight);
    if (eightBytes <= 44) {
        return {};
    }
    const std::uint64_t bytes = (eightBytes - 44) * 2 * static_cast<std::uint64_t>(copies);
    std::vector<char> header;
    PutText(header, "RIFF");
    Put32(header, static_cast<std::uint32_t>(36 + bytes));
    PutText(header, "WAVEfmt ");
    Put32(header, 16);
    Put16(header, 1);
    Put16(header, 1);
    Put32(header, 44100);
    Put32(header, 88200);
    Put16(header, 2);
    Put16(header, 16);
    PutText(header, "data");
    Put32(header, static_cast<std::uint32_t>(bytes));
    std::ofstream out(recording.path, std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    std::vector<char> block(1 << 16);
    std::vector<char> wide;
    for (int c = 0; c < copies; ++c) {
        std::ifstream in(eight, std::ios::binary);
        in.seekg(44);
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) ||
               in.gcount() > 0) {
            wide.clear();
            for (std::streamsize i = 0; i < in.gcount(); ++i) {
                Put16(wide,
                      static_cast<std::uint32_t>(
                          (static_cast<unsigned char>(block[static_cast<std::size_t>(i)]) - 128) *
                          256));
            }
            out.write(wide.data(), static_cast<std::streamsize>(wide.size()));
        }
    }
    std::filesystem::remove(eight);
    recording.samples = bytes / 2;
    recording.programs *= static_cast<std::size_t>(copies);
    return recording;
}

// One whole recording per iteration, every program decoded. Counters: samples per second, how
// many times faster than the recording's playing time ("realtime", aimed at 2000 or more on one
// core: "target_realtime"), the recording's minutes, and the process's peak resident memory,
// which does not grow with the length (aimed below 8 MB: "target_peak_rss_KiB").
void BM_DecodeRecording(benchmark::State& state) {
    const Recording recording = MakeRecording(static_cast<int>(state.range(0)));
    if (recording.samples == 0) {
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
    for (auto _ : state) {
        programs = 0;
        if (!SignalInputOpen(*input, SourceKind::WavFile, recording.path, quiet)) {
            state.SkipWithError("the recording can't be opened");
            break;
        }
        while (LoadNextProgram(*input, *image, options, quiet) == LoadStatus::Loaded) {
            programs += image->crcError ? 0 : 1;
        }
        SignalInputClose(*input);
    }
    std::filesystem::remove(recording.path);
    if (programs != recording.programs) {
        state.SkipWithError("not every program decoded");
    }
    const auto samples = static_cast<double>(recording.samples);
    state.counters["minutes"] = samples / 44100.0 / 60.0;
    state.counters["programs"] = static_cast<double>(programs);
    state.counters["samples_per_second"] =
        benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["realtime"] =
        benchmark::Counter(samples / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_KiB"] = static_cast<double>(PeakResidentKiB());
    state.counters["target_realtime"] = 2000;
    state.counters["target_peak_rss_KiB"] = 8192;
}
BENCHMARK(BM_DecodeRecording)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kasseta

BENCHMARK_MAIN();
