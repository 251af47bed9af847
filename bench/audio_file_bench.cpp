// Speed of decoding a recording that only libsndfile reads: an hour of real programs at
// 48000 Hz in 24 bits, read, resampled to 44100 Hz and decoded as `kasseta tape.wav` runs it.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <soxr.h>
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

constexpr int kRate = 48000;
constexpr sf_count_t kHour = 3600LL * kRate;

std::string TempPath(const std::string& name) {
    return BenchTempPath("audio_file_bench", name);
}

struct Recording {
    std::string path;
    sf_count_t frames = 0;
    std::size_t programsPerCopy = 0;  // the corpus plays about 54 minutes
};

// The corpus as the generator writes it (44100 Hz, 8 bits), played again and again through a
// resampler into a 48000 Hz 24-bit WAV file until it holds one hour, block by block.
Recording MakeRecording() {
    Recording recording;
    const std::string eight = TempPath("8bit.wav");
    recording.programsPerCopy = WriteCorpusSignal(eight);
    if (recording.programsPerCopy == 0) {
        return {};
    }

    recording.path = TempPath("48k24.wav");
    SF_INFO outInfo{};
    outInfo.samplerate = kRate;
    outInfo.channels = 1;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* out = sf_open(recording.path.c_str(), SFM_WRITE, &outInfo);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t resampler = soxr_create(44100, kRate, 1, nullptr, nullptr, &quality, nullptr);
    std::vector<float> in(1 << 16);
    std::vector<float> resampled(in.size() * 2);
    while (out != nullptr && resampler != nullptr && recording.frames < kHour) {
        SF_INFO inInfo{};
        SNDFILE* file = sf_open(eight.c_str(), SFM_READ, &inInfo);
        if (file == nullptr) {
            break;
        }
        sf_count_t got = 0;
        while (recording.frames < kHour &&
               (got = sf_readf_float(file, in.data(), static_cast<sf_count_t>(in.size()))) > 0) {
            std::size_t done = 0;
            soxr_process(resampler, in.data(), static_cast<std::size_t>(got), nullptr,
                         resampled.data(), resampled.size(), &done);
            const sf_count_t keep =
                std::min(static_cast<sf_count_t>(done), kHour - recording.frames);
            for (sf_count_t i = 0; i < keep; ++i) {
                resampled[static_cast<std::size_t>(i)] *= 0.5F;  // peaks at -6 dBFS
            }
            recording.frames += sf_writef_float(out, resampled.data(), keep);
        }
        sf_close(file);
    }
    soxr_delete(resampler);
    if (out == nullptr || sf_close(out) != 0 || recording.frames < kHour) {
        recording.frames = 0;
    }
    std::filesystem::remove(eight);
    return recording;
}

// One hour per iteration, every program decoded. Counters: how many times faster than the
// recording's playing time ("realtime"), the programs decoded without a checksum error (every
// one of the first copy of the corpus, and those of the second that fit the hour), and the
// process's peak resident memory, which does not grow with the length.
void BM_DecodeFortyEightKilohertz24Bit(benchmark::State& state) {
    const Recording recording = MakeRecording();
    if (recording.frames == 0) {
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
        if (!SignalInputOpen(*input, SourceKind::WavFile, recording.path, quiet) ||
            input->source.row != SourceRowOf(SourceKind::AudioFile)) {
            state.SkipWithError("the recording can't be opened with libsndfile");
            break;
        }
        while (LoadNextProgram(*input, *image, options, quiet) == LoadStatus::Loaded) {
            programs += image->crcError ? 0 : 1;
        }
        SignalInputClose(*input);
    }
    std::filesystem::remove(recording.path);
    if (programs < recording.programsPerCopy) {
        state.SkipWithError("not every program decoded");
    }
    const double seconds = static_cast<double>(recording.frames) / kRate;
    state.counters["minutes"] = seconds / 60.0;
    state.counters["programs"] = static_cast<double>(programs);
    state.counters["realtime"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_KiB"] = static_cast<double>(PeakResidentKiB());
}
BENCHMARK(BM_DecodeFortyEightKilohertz24Bit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kasseta

BENCHMARK_MAIN();
