// Time of decoding recordings that hold no readable program (steady tones, square waves, header
// blocks alone, random bits, noise, chords, silence) as `kasseta rec.wav folder/` does, at 20 and
// 80 seconds, beside a clean recording of real programs as long; then a table of the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "corpus_signal.h"
#include "support/odd_signals.h"

namespace kasseta {
namespace {

constexpr int kShort = 20;
constexpr int kLong = 80;
// The aims: 80 s take at most 5 times as long as 20 s (4 times would be linear; the rest is the
// fixed costs), and no kind at 80 s takes more than 15 times the clean recording as long.
constexpr double kLengthAim = 5.0;
constexpr double kCleanAim = 15.0;

// Counters: the programs found and those read whole, and the recovery's work per second of
// signal: its passes and the samples they and the structure reader went through.
void DecodeKind(benchmark::State& state, const odd::Kind& kind, int seconds) {
    const std::string path = BenchTempPath(
        "odd_signal_bench", std::string(kind.name) + std::to_string(seconds) + ".wav");
    if (!odd::WriteRecording(kind, seconds, path)) {
        state.SkipWithError("the recording can't be made");
        return;
    }
    odd::Decoding decoding;
    for (auto _ : state) {
        decoding = odd::DecodeRecording(path);
    }
    std::filesystem::remove(path);
    if (!decoding.opened) {
        state.SkipWithError("the recording can't be opened");
        return;
    }
    const auto perSecond = [seconds](std::uint64_t n) { return static_cast<double>(n) / seconds; };
    state.counters["programs"] = static_cast<double>(decoding.programs);
    state.counters["good"] = static_cast<double>(decoding.good);
    state.counters["passes_s"] = perSecond(decoding.work.passes);
    state.counters["passSamples_s"] = perSecond(decoding.work.passSamples);
    state.counters["stretch_s"] = perSecond(decoding.work.stretchSamples);
}

// Collects the real time of every run besides showing it as usual.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred) {
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / 1000.0;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

std::string RunName(const odd::Kind& kind, int seconds) {
    return std::string("Decode/") + kind.name + "/" + std::to_string(seconds);
}

void PrintTable(const std::map<std::string, double>& seconds) {
    const odd::Kind& clean = odd::Kinds().back();
    const auto found = seconds.find(RunName(clean, kLong));
    const double cleanLong = found != seconds.end() ? found->second : 0.0;
    std::printf("\n%-20s %9s %9s %7s %9s %7s\n", "kind", "20 s", "80 s", "80/20", "80 clean",
                "/clean");
    for (const odd::Kind& kind : odd::Kinds()) {
        const auto shortRun = seconds.find(RunName(kind, kShort));
        const auto longRun = seconds.find(RunName(kind, kLong));
        if (shortRun == seconds.end() || longRun == seconds.end()) {
            continue;  // filtered out, or skipped
        }
        const double ratio = longRun->second / shortRun->second;
        const double toClean = cleanLong > 0.0 ? longRun->second / cleanLong : 0.0;
        std::printf("%-20s %8.3fs %8.3fs %6.2f%s %8.3fs %6.1f%s\n", kind.name, shortRun->second,
                    longRun->second, ratio, ratio > kLengthAim ? "!" : " ", cleanLong, toClean,
                    toClean > kCleanAim ? "!" : " ");
    }
    std::printf(
        "(aims: 80/20 at most %.0f, 80 s at most %.0f times the clean recording's 80 s; "
        "! marks a miss)\n",
        kLengthAim, kCleanAim);
}

}  // namespace
}  // namespace kasseta

int main(int argc, char** argv) {
    using namespace kasseta;
    for (const odd::Kind& kind : odd::Kinds()) {
        for (const int seconds : {kShort, kLong}) {
            benchmark::RegisterBenchmark(RunName(kind, seconds).c_str(), DecodeKind, kind, seconds)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter.seconds);
    benchmark::Shutdown();
    return 0;
}
