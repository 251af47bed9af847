// The structure reader's look for leaders, made before any minutes are stored: it may let a
// stretch through that holds no program, but never one that does.
#include "recovery/sector_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "decode_signal.h"
#include "recovery/stretch_crossings.h"

namespace kasseta::test {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The stretch handed over in blocks of an odd size, so that the smoothing runs across them.
StretchReading ReadingOf(const std::vector<std::int16_t>& samples) {
    return [&samples](const StretchTake& take) {
        for (std::size_t at = 0; at < samples.size(); at += 1237) {
            const std::size_t n = std::min<std::size_t>(1237, samples.size() - at);
            take(std::span<const std::int16_t>(samples.data() + at, n));
        }
    };
}

std::vector<std::int16_t> Program(double speed, double noise) {
    ToneSynth synth(speed);
    synth.Program(MakeImage("GATE", Bytes(700, 0x5A)));
    std::mt19937 random(5);
    std::normal_distribution<double> gauss(0.0, noise);
    for (std::int16_t& x : synth.samples()) {
        x = static_cast<std::int16_t>(std::clamp(x + gauss(random), -32768.0, 32767.0));
    }
    return synth.samples();
}

std::vector<std::int16_t> Noise(std::size_t n) {
    std::mt19937 random(9);
    std::normal_distribution<double> gauss(0.0, 6000.0);
    std::vector<std::int16_t> x(n);
    for (std::int16_t& v : x) {
        v = static_cast<std::int16_t>(std::clamp(gauss(random), -32768.0, 32767.0));
    }
    return x;
}

// Notes of a few harmonics with a bass beneath, a new note every eighth of a second.
std::vector<std::int16_t> Music(std::size_t n) {
    std::mt19937 random(3);
    std::vector<std::int16_t> x(n);
    double note = 440.0;
    double bass = 110.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 5512 == 0) {
            note = 261.63 * std::pow(2.0, static_cast<double>(random() % 25) / 12.0);
            bass = 65.4 * std::pow(2.0, static_cast<double>(random() % 13) / 12.0);
        }
        const double t = static_cast<double>(i) / 44100.0;
        const double v = 0.5 * std::sin(kTwoPi * note * t) +
                         0.25 * std::sin(2 * kTwoPi * note * t) +
                         0.12 * std::sin(3 * kTwoPi * note * t) + 0.3 * std::sin(kTwoPi * bass * t);
        x[i] = static_cast<std::int16_t>(std::lround(12000.0 * v));
    }
    return x;
}

std::vector<std::int16_t> Tone(double hz, std::size_t n) {
    ToneSynth synth;
    synth.Cycles(hz, static_cast<int>(hz * static_cast<double>(n) / 44100.0));
    return synth.samples();
}

struct GateCase {
    std::string name;
    std::function<std::vector<std::int16_t>()> make;
    bool leader;   // what the look says
    bool program;  // what the structure reader finds
};

class LeaderGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(LeaderGateTest, LetsThroughEveryStretchThatHoldsAProgram) {
    const std::vector<std::int16_t> samples = GetParam().make();
    const bool leader = StretchMayHoldLeader(ReadingOf(samples));
    const std::vector<ScannedProgram> programs =
        ScanPrograms(ReadingOf(samples), 0, ChecksumRule{});
    EXPECT_EQ(leader, GetParam().leader);
    EXPECT_EQ(!programs.empty(), GetParam().program);
    EXPECT_TRUE(leader || programs.empty()) << "a program behind a stretch called empty";
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, LeaderGateTest,
    ::testing::Values(GateCase{"NormalSpeed", [] { return Program(1.0, 0.0); }, true, true},
                      GateCase{"Slow", [] { return Program(0.6, 0.0); }, true, true},
                      GateCase{"Fast", [] { return Program(2.5, 0.0); }, true, true},
                      GateCase{"Noisy", [] { return Program(1.0, 2500.0); }, true, true},
                      // A leader's tone without a block behind it: let through, and nothing found.
                      GateCase{"LeaderToneOnly", [] { return Tone(2128.0, 88200); }, true, false},
                      GateCase{"Noise", [] { return Noise(441000); }, false, false},
                      GateCase{"Music", [] { return Music(441000); }, false, false},
                      GateCase{"LowTone", [] { return Tone(440.0, 88200); }, false, false},
                      GateCase{"Silence", [] { return std::vector<std::int16_t>(44100, 0); }, false,
                               false},
                      GateCase{"TooShort",
                               [] {
                                   return std::vector<std::int16_t>{1, -1};
                               },
                               false, false}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kasseta::test
