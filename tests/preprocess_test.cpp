// The band-pass filters and the level control: exact values, the strong filter against its
// plain formula, and the level control's delay, envelope and muting.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "decode/filter.h"
#include "decode/level_control.h"

namespace kasseta {
namespace {

TEST(FilterTest, NoFilterAndUnknownTypesPassSamplesThrough) {
    auto state = std::make_unique<FilterState>();
    for (const int type : {0, 7, -1}) {
        for (const std::int32_t x : {0, 1, -32768, 32767, 1234}) {
            EXPECT_EQ(FilterSample(*state, static_cast<FilterType>(type), x), x);
        }
    }
    // Nothing reached the histories.
    EXPECT_EQ(state->fast.x, (std::array<std::int32_t, 4>{}));
    EXPECT_EQ(FilterSample(*state, FilterType::Strong, 0), 0);
}

TEST(FilterTest, FastFilterImpulseAndStep) {
    FastFilter filter;
    EXPECT_EQ(FastFilterSample(filter, 32767), 639);
    FastFilter constant;
    std::int32_t y = 0;
    for (int i = 0; i < 2000; ++i) {
        y = FastFilterSample(constant, 20000);
    }
    EXPECT_EQ(y, 0);
}

TEST(FilterTest, FastFilterFollowsItsRecurrence) {
    FastFilter filter;
    std::vector<std::int64_t> x(5, 0);  // x[k]: the input k steps old
    std::vector<std::int64_t> y(5, 0);  // y[k]: the full-scale state k steps old
    std::mt19937 random(7);
    for (int n = 0; n < 5000; ++n) {
        x.insert(x.begin(), static_cast<std::int64_t>(random() % 65536) - 32768);
        x.pop_back();
        const std::int64_t acc = 10231 * x[0] - 20462 * x[2] + 10231 * x[4] + 14300 * y[0] -
                                 19145 * y[1] + 11666 * y[2] - 2737 * y[3];
        y.insert(y.begin(), acc / 4096);
        y.pop_back();
        ASSERT_EQ(FastFilterSample(filter, static_cast<std::int32_t>(x[0])),
                  static_cast<std::int32_t>(y[0] / 128))
            << n;
    }
}

// c0 multiplies the newest sample: an impulse walks out through the taps in order.
TEST(FilterTest, StrongFilterImpulseAndStep) {
    auto filter = std::make_unique<StrongFilter>();
    for (std::size_t i = 0; i < 64; ++i) {
        const std::int32_t y = StrongFilterSample(*filter, i == 0 ? 32767 : 0);
        EXPECT_EQ(y, static_cast<std::int32_t>(std::int64_t{kStrongFilterTaps[i]} * 32767 / 262144))
            << i;
    }
    auto constant = std::make_unique<StrongFilter>();
    std::int32_t y = 0;
    for (int i = 0; i < 100; ++i) {
        y = StrongFilterSample(*constant, 32767);
    }
    EXPECT_EQ(y, -2655);
}

// The split into high and low bytes must give the exact 64-bit sum, for any input, and across
// the points where the history window slides back to the start of its buffer.
TEST(FilterTest, StrongFilterMatchesThePlainSum) {
    auto filter = std::make_unique<StrongFilter>();
    std::vector<std::int32_t> history(64, 0);
    std::mt19937 random(11);
    for (int n = 0; n < 3 * static_cast<int>(StrongFilter::kBuffer) + 100; ++n) {
        std::int32_t x = static_cast<std::int32_t>(random() % 65536) - 32768;
        if (n % 97 < 10) {
            x = (n & 1) != 0 ? 32767 : -32768;  // stretches of full-scale square wave
        }
        history.insert(history.begin(), x);
        history.pop_back();
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < 64; ++i) {
            sum += std::int64_t{kStrongFilterTaps[i]} * history[i];
        }
        ASSERT_EQ(StrongFilterSample(*filter, x), static_cast<std::int32_t>(sum / 262144)) << n;
    }
}

class LevelControlTest : public ::testing::Test {
protected:
    void SetUp() override { ResetLevelControl(level_); }
    std::int32_t Put(std::int32_t x) { return LevelControlSample(level_, 1, x); }
    // A sine tone with the level control running on it; returns the outputs.
    std::vector<std::int32_t> Tone(double hz, double amplitude, int samples) {
        std::vector<std::int32_t> out;
        for (int i = 0; i < samples; ++i) {
            out.push_back(Put(static_cast<std::int32_t>(
                std::lround(amplitude * std::sin(2 * 3.14159265358979 * hz * i / 44100.0)))));
        }
        return out;
    }
    LevelControl level_;
};

TEST_F(LevelControlTest, OffPassesThroughAndTouchesNothing) {
    for (const std::int32_t x : {5, -70000, 123456}) {
        EXPECT_EQ(LevelControlSample(level_, 0, x), x);
        EXPECT_EQ(LevelControlSample(level_, 2, x), x);
    }
    EXPECT_EQ(level_.write, 0U);
    EXPECT_EQ(level_.delay, (std::array<std::int32_t, 64>{}));
}

TEST_F(LevelControlTest, FirstSixtyFourOutputsAreZero) {
    const std::vector<std::int32_t> out = Tone(2128, 20000, 200);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(out[static_cast<std::size_t>(i)], 0) << i;
    }
    EXPECT_NE(std::count(out.begin() + 64, out.end(), 0), 200 - 64);
}

TEST_F(LevelControlTest, LockedToneComesOutWithPeaksOfExactly32000) {
    for (const double amplitude : {10.0, 500.0, 20000.0}) {
        ResetLevelControl(level_);
        level_.mode.Lock();
        const std::vector<std::int32_t> out = Tone(2128, amplitude, 4000);
        const auto [low, high] = std::minmax_element(out.begin() + 1000, out.end());
        EXPECT_EQ(*high, 32000) << amplitude;
        EXPECT_EQ(*low, -32000) << amplitude;
    }
}

// The output is the input of 64 samples before, times 32000 over its envelope.
TEST_F(LevelControlTest, SearchingLeavesTonesBelow32000AloneAndCutsLouderOnes) {
    const std::vector<std::int32_t> in = [] {
        std::vector<std::int32_t> v;
        for (int i = 0; i < 3000; ++i) {
            v.push_back(static_cast<std::int32_t>(
                std::lround(20000 * std::sin(2 * 3.14159265358979 * 2128 * i / 44100.0))));
        }
        return v;
    }();
    std::vector<std::int32_t> out;
    for (const std::int32_t x : in) {
        out.push_back(Put(x));
    }
    for (std::size_t i = 1000; i < in.size(); ++i) {
        ASSERT_EQ(out[i], in[i - 64]) << i;  // gain exactly 1
    }
    ResetLevelControl(level_);
    const std::vector<std::int32_t> loud = Tone(2128, 40000, 3000);
    const auto [low, high] = std::minmax_element(loud.begin() + 1000, loud.end());
    EXPECT_EQ(*high, 32000);
    EXPECT_EQ(*low, -32000);
}

TEST_F(LevelControlTest, PeaksOfExactly32000PassUnchanged) {
    // A triangle whose peaks are exactly +-32000.
    std::vector<std::int32_t> in;
    for (int i = 0; i < 2000; ++i) {
        const int phase = i % 20;
        in.push_back(phase < 10 ? -32000 + phase * 6400 : 32000 - (phase - 10) * 6400);
    }
    std::vector<std::int32_t> out;
    for (const std::int32_t x : in) {
        out.push_back(Put(x));
    }
    for (std::size_t i = 500; i < in.size(); ++i) {
        ASSERT_EQ(out[i], in[i - 64]) << i;
    }
}

TEST_F(LevelControlTest, SearchingMutesFromTheFifthQuietSample) {
    std::vector<std::int32_t> in;
    for (int i = 0; i < 1000; ++i) {
        in.push_back(static_cast<std::int32_t>(
            std::lround(20000 * std::sin(2 * 3.14159265358979 * 2128 * i / 44100.0))));
    }
    const std::size_t toneEnd = in.size();
    in.insert(in.end(), 300, 1000);  // below the threshold of 4096, never a peak
    std::vector<std::int32_t> out;
    for (const std::int32_t x : in) {
        out.push_back(Put(x));
    }
    // The fifth quiet sample and all after it come out 64 samples later as 0.
    for (std::size_t i = toneEnd + 4 + 64; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0) << i;
    }
    // Before, the envelope falls toward 0 so the output is above the input.
    EXPECT_GT(out[toneEnd + 2 + 64], 1000);
}

TEST_F(LevelControlTest, QuotientBeyond16BitsWraps) {
    level_.delay[0] = 3000;
    level_.envelope[0] = 1000;
    level_.anchor = 0;
    EXPECT_EQ(Put(0), 30464);  // 96000 in its low 16 bits
}

TEST_F(LevelControlTest, EnvelopeAnchorDrawsALineButNotBelowLoudSamples) {
    level_.mode.Lock();
    level_.anchor = 10;
    level_.envelope[10] = 1000;
    level_.delay[12] = -1500;  // louder than the line there
    SetEnvelopeAnchor(level_, 2000, 14);
    EXPECT_EQ(level_.envelope[10], 1000);
    EXPECT_EQ(level_.envelope[11], 1250);
    EXPECT_EQ(level_.envelope[12], 1500);
    EXPECT_EQ(level_.envelope[13], 1750);
    EXPECT_EQ(level_.envelope[14], 2000);
    EXPECT_EQ(level_.anchor, 14U);
    // From an envelope of 0 the line starts at 32767, and wraps around the ring.
    level_.envelope[14] = 0;
    SetEnvelopeAnchor(level_, 32767 - 3 * 100, 1);  // 14 -> 1 is 51 slots
    EXPECT_EQ(level_.envelope[14], 32767);
    EXPECT_EQ(level_.envelope[1], 32467);
    EXPECT_EQ(level_.envelope[(14 + 17) % 64], 32767 - 100);
}

}  // namespace
}  // namespace kasseta
