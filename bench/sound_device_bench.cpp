// Speed of the sound devices' sample paths, with ALSA's null device as the sound card: the
// generator's samples into the playback blocks, and recorded blocks out to the decoder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "audio/sound_input.h"
#include "audio/sound_output.h"

namespace kasseta {
namespace {

// ALSA reads its configuration once, so the null device is set up before the first open.
bool UseNullDevice() {
    static const bool configured = [] {
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("kasseta_sound_bench_" + std::to_string(getpid()) + ".conf"))
                                     .string();
        std::ofstream(path) << "</usr/share/alsa/alsa.conf>\npcm.!default { type null }\n";
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
        return true;
    }();
    return configured && SoundDevicesAvailable();
}

// One minute of signal per iteration, sample by sample, as the generator hands it over.
void BM_SoundOutputPut(benchmark::State& state) {
    if (!UseNullDevice()) {
        state.SkipWithError("built without ALSA");
        return;
    }
    constexpr std::size_t kSamples = 60 * kSampleRate;
    auto output = std::make_unique<SoundOutput>();
    if (!SoundOutputOpen(*output, "")) {
        state.SkipWithError("no null device");
        return;
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < kSamples; ++i) {
            benchmark::DoNotOptimize(SoundOutputPut(*output, static_cast<std::uint8_t>(i * 7)));
        }
    }
    SoundOutputClose(*output);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kSamples) / kSampleRate,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundOutputPut)->Unit(benchmark::kMillisecond);

// One minute of recording per iteration, sample by sample, as the decoder takes it. Arg 0:
// only the block being read is kept (recovery off); 1: every block is kept, the memory filling
// up to its eight minutes and then giving up its oldest block for each new one. Counter: the
// memory's peak in MiB.
void BM_NextSoundSample(benchmark::State& state) {
    const bool keepAll = state.range(0) == 1;
    if (!UseNullDevice()) {
        state.SkipWithError("built without ALSA");
        return;
    }
    constexpr std::size_t kSamples = 60 * kSampleRate;
    Console console;
    auto input = std::make_unique<SoundInput>();
    if (!SoundInputOpen(*input, "", console)) {
        state.SkipWithError("no null device");
        return;
    }
    std::int64_t sum = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kSamples; ++i) {
            std::int32_t x = 0;
            NextSoundSample(*input, x, [keepAll] { return keepAll ? 0 : kKeepNoSamples; });
            sum += x;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["memory_MiB"] =
        static_cast<double>(input->memory.PeakBlocks() * sizeof(SampleMemory::Block)) / (1 << 20);
    SoundInputClose(*input);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kSamples) / kSampleRate,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NextSoundSample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kasseta

BENCHMARK_MAIN();
