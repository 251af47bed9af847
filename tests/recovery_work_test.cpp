// The recovery's work grows with the length of the recording and never faster, whatever it
// holds: steady tones, square waves, header blocks alone, random bits, noise, chords, silence,
// and real programs.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ostream>
#include <string>

#include "support/odd_signals.h"
#include "support/test_support.h"

namespace kasseta::odd {

// The kind by its name in the test's messages and in the names CTest lists.
void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.name;
}

}  // namespace kasseta::odd

namespace kasseta::test {
namespace {

constexpr int kShort = 20;
constexpr int kLong = 80;
// Four times as long may cost at most six times the work: linear work with fixed costs passes
// (a fixed cost weighs less per second in the longer recording), work that grows with the square
// of the length does not (sixteen times).
constexpr double kPerSecondFactor = 1.5;

// A counter of RecoveryWork, and what the longer recording may do beyond the factor: a chance
// find that only the longer one holds (a stretch of noise that looks like a leader, a header
// block that a random bit pattern made): one recovery of a 5-second stretch, that is twelve
// passes (two gains, three filters, level control on and off, less the first decoding's
// settings, and the correlating demodulator) over it, the leader search over it once (a
// window every 512 samples), a sine fitted to every cycle of its highest bit tone, the
// structure reader's two readings of it and a few blocks.
struct Counter {
    const char* name;
    std::uint64_t RecoveryWork::*count;
    double allowance;
};
constexpr double kStretch = 5.0 * 44100;
constexpr std::array<Counter, 6> kCounters{{
    {"passes", &RecoveryWork::passes, 12},
    {"passSamples", &RecoveryWork::passSamples, 12 * kStretch},
    {"leaderWindows", &RecoveryWork::leaderWindows, kStretch / 512},
    {"sineFits", &RecoveryWork::sineFits, 5.0 * 2577},
    {"stretchSamples", &RecoveryWork::stretchSamples, 2 * kStretch},
    {"blockReads", &RecoveryWork::blockReads, 4},
}};

class RecoveryWorkTest : public ::testing::TestWithParam<odd::Kind> {
protected:
    odd::Decoding Decode(int seconds) {
        const std::string path = dir_ / (std::to_string(seconds) + ".wav");
        EXPECT_TRUE(odd::WriteRecording(GetParam(), seconds, path));
        return odd::DecodeRecording(path);
    }

    TempDir dir_;
};

TEST_P(RecoveryWorkTest, GrowsNoFasterThanTheRecording) {
    const odd::Kind& kind = GetParam();
    const odd::Decoding shorter = Decode(kShort);
    const odd::Decoding longer = Decode(kLong);
    ASSERT_TRUE(shorter.opened && longer.opened);
    if (kind.readable) {
        // The clean recording's programs all come out whole (it holds one at 20 s).
        EXPECT_GT(longer.programs, shorter.programs);
        EXPECT_EQ(shorter.good, shorter.programs);
        EXPECT_EQ(longer.good, longer.programs);
    } else {
        EXPECT_EQ(longer.good, 0U) << "a good program out of a recording that holds none";
    }
    std::string line = kind.name;
    for (const Counter& c : kCounters) {
        const std::uint64_t s = shorter.work.*c.count;
        const std::uint64_t l = longer.work.*c.count;
        const std::string counts = std::to_string(s) + " in " + std::to_string(kShort) + " s, " +
                                   std::to_string(l) + " in " + std::to_string(kLong) + " s";
        RecordProperty(c.name, counts);
        line += std::string("\n  ") + c.name + ": " + counts;
        EXPECT_LE(static_cast<double>(l) / kLong,
                  kPerSecondFactor * static_cast<double>(s) / kShort + c.allowance / kLong)
            << c.name << ": " << counts;
    }
    std::printf("%s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecoveryWorkTest, ::testing::ValuesIn(odd::Kinds()),
                         [](const ::testing::TestParamInfo<odd::Kind>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kasseta::test
