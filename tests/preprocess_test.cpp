// The band-pass filters and the level control: exact values, the strong filter against its
// plain formula, and the level control's delay, envelope and muting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/exact_division.h"
#include "decode/block_kernels.h"
#include "decode/filter.h"
#include "decode/level_control.h"
#include "decode/strong_filter_kernels.h"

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

// The strong filter's plain formula over a signal: the sum of c[j] * x[i - j] (zeros before the
// signal), divided by 2^18 and truncated toward zero.
std::vector<std::int32_t> PlainStrongFilter(const std::vector<std::int32_t>& x) {
    std::vector<std::int32_t> y;
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::int64_t sum = 0;
        for (std::size_t j = 0; j < 64 && j <= i; ++j) {
            sum += std::int64_t{kStrongFilterTaps[j]} * x[i - j];
        }
        y.push_back(static_cast<std::int32_t>(sum / 262144));
    }
    return y;
}

// Random samples, stretches of full-scale square wave and of the extremes, and impulses that
// make sums of exact multiples of 2^18 (696 * -32768 = -87 * 2^18), where rounding shows.
std::vector<std::int32_t> FilterTestSignal(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::int32_t> x;
    for (std::size_t n = 0; n < length; ++n) {
        std::int32_t v = static_cast<std::int32_t>(random() % 65536) - 32768;
        switch (n / 97 % 4) {
            case 1:
                v = (n & 1) != 0 ? 32767 : -32768;
                break;
            case 2:
                v = n % 50 == 0 ? -32768 : 0;
                break;
            default:
                break;
        }
        x.push_back(v);
    }
    return x;
}

class StrongFilterKernelTest : public ::testing::TestWithParam<std::string> {
protected:
    NamedStrongFilterKernel Kernel() const {
        for (const NamedStrongFilterKernel& kernel : StrongFilterKernels()) {
            if (GetParam() == kernel.name) {
                return kernel;
            }
        }
        return {nullptr, nullptr, false};
    }
};

// Every kernel gives the plain formula's numbers, for blocks of every length around its width
// and for long ones, from any point of the signal (their history is the signal before them).
TEST_P(StrongFilterKernelTest, GivesThePlainFormulasNumbers) {
    const NamedStrongFilterKernel kernel = Kernel();
    if (kernel.run == nullptr) {
        GTEST_SKIP() << GetParam() << " is not built into this program";
    }
    if (!kernel.supported) {
        GTEST_SKIP() << "this processor lacks the instructions of " << GetParam();
    }
    const std::vector<std::int32_t> x = FilterTestSignal(20000, 3);
    const std::vector<std::int32_t> expected = PlainStrongFilter(x);
    // 63 zeros before the signal, then the signal, split into its planes.
    std::vector<std::int16_t> high(63, 0);
    std::vector<std::int16_t> low(63, 0);
    for (const std::int32_t v : x) {
        high.push_back(static_cast<std::int16_t>(v >> 8));
        low.push_back(static_cast<std::int16_t>(v & 0xFF));
    }
    std::size_t start = 0;
    std::size_t length = 0;
    while (start < x.size()) {
        length = std::min(x.size() - start, length < 70 ? length + 1 : length * 2);
        std::vector<std::int32_t> out(length + 1, 12345);
        kernel.run(high.data() + 63 + start, low.data() + 63 + start, out.data(), length);
        for (std::size_t i = 0; i < length; ++i) {
            ASSERT_EQ(out[i], expected[start + i])
                << "sample " << start + i << " of a block of " << length;
        }
        ASSERT_EQ(out[length], 12345) << "written beyond a block of " << length;
        start += length;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, StrongFilterKernelTest,
                         ::testing::Values("plain", "sse2", "avx2", "avx512bw"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

// Blocks of any length, and samples given back and filtered again, leave the filter where one
// sample at a time would have: through the window's slides back to the start of its buffer.
TEST(FilterTest, BlocksAndGivenBackSamplesMatchOneSampleAtATime) {
    const std::vector<std::int32_t> x = FilterTestSignal(5 * StrongFilter::kBuffer, 8);
    const std::vector<std::int32_t> expected = PlainStrongFilter(x);
    auto filter = std::make_unique<StrongFilter>();
    std::mt19937 random(4);
    std::size_t done = 0;
    std::vector<std::int32_t> out(StrongFilter::kLongestBlock);
    while (done < x.size()) {
        const std::size_t length = std::min<std::size_t>(
            x.size() - done, 1 + random() % (random() % 2 == 0 ? 40 : StrongFilter::kLongestBlock));
        StrongFilterBlock(*filter, x.data() + done, out.data(), length);
        const std::size_t kept = random() % 3 == 0 ? 1 + random() % length : length;
        StrongFilterGiveBack(*filter, length - kept);
        for (std::size_t i = 0; i < kept; ++i) {
            ASSERT_EQ(out[i], expected[done + i]) << done + i;
        }
        done += kept;
        if (done < x.size() && random() % 5 == 0) {
            ASSERT_EQ(StrongFilterSample(*filter, x[done]), expected[done]) << done;
            ++done;
        }
    }
}

// Quotients just below, at and just above whole numbers, of both signs, up to the largest
// dividends allowed, where a double quotient rounded the wrong way would show.
TEST(ExactDivisionTest, DoubleQuotientTruncatesLikeIntegerDivision) {
    constexpr std::int64_t kLargest = (std::int64_t{1} << 53) - 1;
    const std::vector<std::int64_t> divisors = {
        1, 2, 3, 7, 100, 32000, 65537, 2147483647, (std::int64_t{1} << 40) + 1, kLargest};
    for (const std::int64_t b : divisors) {
        for (const std::int64_t whole : {std::int64_t{0}, std::int64_t{1}, std::int64_t{12345},
                                         kLargest / b - 1, kLargest / b}) {
            if (whole < 0 || whole > kLargest / b) {
                continue;
            }
            for (const std::int64_t offset : {-1, 0, 1}) {
                const std::int64_t a = whole * b + offset;
                if (a > kLargest || a < -kLargest) {
                    continue;
                }
                for (const std::int64_t sign : {1, -1}) {
                    ASSERT_EQ(TruncatedQuotient(sign * a, b), sign * a / b) << sign * a << "/" << b;
                    ASSERT_EQ(TruncatedQuotient(a, sign * b), a / (sign * b))
                        << a << "/" << sign * b;
                }
            }
        }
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
    SetEnvelopeAnchor(level_, 1000, 1);  // the line passes slot 0, which keeps its 1000
    level_.write = 0;
    EXPECT_EQ(Put(0), 30464);  // 96000 in its low 16 bits
}

// The output is the exact integer quotient, truncated toward zero, in its low 16 bits: for
// samples and envelopes of any size and sign.
TEST(LevelOutputTest, IsTheExactQuotientInSixteenBits) {
    std::mt19937_64 random(5);
    std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {2147483647, 1},  {-2147483647 - 1, 1}, {2147483647, -1}, {2147483647, 2147483647},
        {2147483647, 3},  {-2147483647, 7},     {65535, 32000},   {-65535, 32000},
        {1, 2147483647},  {-1, 2147483647},     {32000, 32000},   {2147483646, 2147483647},
        {1234567, 32001}, {-1234567, -32001}};
    for (int i = 0; i < 200000; ++i) {
        const auto sample = static_cast<std::int32_t>(random());
        auto envelope = static_cast<std::int32_t>(random() >> (random() % 32));
        cases.emplace_back(sample, envelope == 0 ? 1 : envelope);
    }
    for (const auto& [sample, envelope] : cases) {
        const std::int64_t quotient = std::int64_t{sample} * 32000 / envelope;
        ASSERT_EQ(LevelOutput(sample, envelope),
                  static_cast<std::int16_t>(static_cast<std::uint16_t>(quotient & 0xFFFF)))
            << sample << " / " << envelope;
    }
    EXPECT_EQ(LevelOutput(12345, 0), 0);
}

// The level control as a plain model: every output divided out when its turn comes.
class PlainLevelControl {
public:
    void Reset() {
        delay_.fill(0);
        write_ = 0;
        anchor_ = 0;
        previous_ = 0;
        lastDirection_ = Direction::None;
        mode.Search();
    }
    std::int32_t Put(std::int32_t x) {
        constexpr unsigned kMask = 63;
        const unsigned w = write_;
        const std::int32_t threshold = mode.threshold;
        std::int32_t output = 0;
        if (envelope_[w] != 0) {
            const std::int64_t quotient = std::int64_t{delay_[w]} * 32000 / envelope_[w];
            output = static_cast<std::int16_t>(static_cast<std::uint16_t>(quotient & 0xFFFF));
        }
        const unsigned p = (w - 1) & kMask;
        const std::int32_t prev = previous_;
        const Direction direction = prev > x   ? Direction::Falling
                                    : prev < x ? Direction::Rising
                                               : Direction::None;
        std::int64_t peak = 0;
        if (prev > 0 && lastDirection_ == Direction::Rising && direction == Direction::Falling &&
            prev > threshold) {
            peak = prev;
        } else if (prev < 0 && lastDirection_ == Direction::Falling &&
                   direction == Direction::Rising && -std::int64_t{prev} > threshold) {
            peak = -std::int64_t{prev};
        }
        if (mode.locked) {
            if (peak != 0) {
                Anchor(static_cast<std::int32_t>(peak), p);
            }
        } else if (peak != 0) {
            quiet_ = 0;
            Anchor(static_cast<std::int32_t>(std::max<std::int64_t>(peak, 32000)), p);
        } else if (std::abs(std::int64_t{x}) < threshold) {
            ++quiet_;
            if (quiet_ == 5) {
                Anchor(0, p);
            } else if (quiet_ > 5) {
                envelope_[p] = 0;
                anchor_ = p;
            }
        }
        if (anchor_ == ((w + 1) & kMask)) {
            Anchor(0, p);
        }
        previous_ = x;
        if (direction != Direction::None) {
            lastDirection_ = direction;
        }
        delay_[w] = x;
        write_ = (w + 1) & kMask;
        return output;
    }
    LevelControlMode mode;

private:
    void Anchor(std::int32_t v, unsigned i) {
        const unsigned last = anchor_;
        if (last != i) {
            const std::int32_t start = envelope_[last] != 0 ? envelope_[last] : 32767;
            const auto n = static_cast<std::int32_t>((i - last) & 63);
            for (std::int32_t j = 0; j < n; ++j) {
                const unsigned k = (last + static_cast<unsigned>(j)) & 63;
                std::int32_t e = start + (j * (v - start)) / n;
                const std::int64_t magnitude = std::abs(std::int64_t{delay_[k]});
                if (magnitude > mode.threshold && e < magnitude) {
                    e = static_cast<std::int32_t>(magnitude);
                }
                envelope_[k] = e;
            }
        }
        envelope_[i] = v;
        anchor_ = i;
    }
    std::array<std::int32_t, 64> delay_{};
    std::array<std::int32_t, 64> envelope_{};
    unsigned write_ = 0;
    unsigned anchor_ = 0;
    std::int32_t previous_ = 0;
    Direction lastDirection_ = Direction::None;
    std::int32_t quiet_ = 0;
};

// Outputs worked out ahead, when an anchor passes their slots, are those of dividing each out
// in its turn: over tones of every level (filter outputs reach beyond 16 bits), silence, quiet
// and loud noise, with the mode switched as a decoder would and inputs opened anew.
TEST(LevelControlModelTest, GivesThePlainModelsOutputs) {
    auto level = std::make_unique<LevelControl>();
    PlainLevelControl plain;
    ResetLevelControl(*level);
    plain.Reset();
    std::mt19937 random(21);
    std::size_t n = 0;
    for (int segment = 0; segment < 3000; ++segment) {
        const int kind = static_cast<int>(random() % 5);
        const double amplitude = std::array{3.0, 900.0, 5000.0, 31000.0, 90000.0}[random() % 5];
        const double hz = 1000.0 + random() % 2000;
        const int length = 20 + static_cast<int>(random() % 400);
        for (int i = 0; i < length; ++i, ++n) {
            std::int32_t x = 0;
            switch (kind) {
                case 0:
                case 1:
                    x = static_cast<std::int32_t>(
                        std::lround(amplitude * std::sin(2 * 3.14159265358979 * hz * i / 44100.0)));
                    break;
                case 2:
                    x = static_cast<std::int32_t>(random() % 2001) - 1000;
                    break;
                case 3:
                    x = static_cast<std::int32_t>(random() % 200001) - 100000;
                    break;
                default:
                    break;  // silence
            }
            ASSERT_EQ(LevelControlSample(*level, 1, x), plain.Put(x)) << "sample " << n;
        }
        switch (random() % 6) {
            case 0:
                level->mode.Lock();
                plain.mode.Lock();
                break;
            case 1:
                level->mode.Search();
                plain.mode.Search();
                break;
            case 2:
                if (random() % 4 == 0) {
                    ResetLevelControl(*level);
                    plain.Reset();
                }
                break;
            default:
                break;
        }
    }
}

// Every slot between two anchors lies on the straight line, truncated toward zero, rising or
// falling, over any distance the ring allows.
TEST_F(LevelControlTest, EnvelopeLineHoldsAtEverySlot) {
    for (const std::int32_t start : {1, 700, 32000, 32767, 100000}) {
        for (const std::int32_t end : {1, 3, 999, 32000, 31999, 131071}) {
            for (unsigned n = 1; n < LevelControl::kSlots; ++n) {
                ResetLevelControl(level_);
                level_.mode.Lock();
                level_.envelope.fill(0);
                level_.anchor = 60;
                level_.envelope[60] = start;
                const unsigned to = (60 + n) % LevelControl::kSlots;
                SetEnvelopeAnchor(level_, end, to);
                for (unsigned j = 0; j < n; ++j) {
                    const auto step = static_cast<std::int32_t>(j);
                    ASSERT_EQ(level_.envelope[(60 + j) % LevelControl::kSlots],
                              start + step * (end - start) / static_cast<std::int32_t>(n))
                        << start << " -> " << end << " over " << n << ", slot " << j;
                }
                ASSERT_EQ(level_.envelope[to], end);
            }
        }
    }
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

// A signal for the level control: stretches of tone at every level (filter outputs reach beyond
// 16 bits), of quiet and loud noise, of steps held for a few samples (runs of equal samples,
// some of them exactly at a threshold), and of silence.
std::vector<std::int32_t> LevelTestSignal(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::int32_t> x;
    while (x.size() < length) {
        const unsigned kind = random() % 6;
        const double amplitude = std::array{3.0, 900.0, 5000.0, 31000.0, 90000.0}[random() % 5];
        const double hz = 1000.0 + random() % 2000;
        const int stretch = 20 + static_cast<int>(random() % 400);
        for (int i = 0; i < stretch; ++i) {
            std::int32_t v = 0;
            switch (kind) {
                case 0:
                case 1:
                    v = static_cast<std::int32_t>(
                        std::lround(amplitude * std::sin(2 * 3.14159265358979 * hz * i / 44100.0)));
                    break;
                case 2:
                    v = static_cast<std::int32_t>(random() % 2001) - 1000;
                    break;
                case 3:
                    v = static_cast<std::int32_t>(random() % 200001) - 100000;
                    break;
                case 4:
                    v = std::array{4096, -4096, 2, -2, 4095, 0, 20000}[i / 3 % 7];
                    break;
                default:
                    break;
            }
            x.push_back(v);
        }
    }
    x.resize(length);
    return x;
}

class BlockKernelTest : public ::testing::TestWithParam<std::string> {
protected:
    // The set named by the parameter, or nullptr when it is not built in or not supported.
    const BlockKernels* Kernels() {
        for (const BlockKernels& set : AllBlockKernels()) {
            if (GetParam() == set.name && set.supported) {
                kernels_ = set;
                return &kernels_;
            }
        }
        return nullptr;
    }
    BlockKernels kernels_{};
};

// Every set gives the plain set's bits, peaks and crossings and the exact lines and outputs, for
// runs of every length around its widths, from any point of a signal.
TEST_P(BlockKernelTest, GivesThePlainKernelsNumbers) {
    const BlockKernels* kernels = Kernels();
    if (kernels == nullptr) {
        GTEST_SKIP() << GetParam() << " is not built in or not supported here";
    }
    const BlockKernels plain = AllBlockKernels().front();
    const std::vector<std::int32_t> x = LevelTestSignal(5000, 9);
    std::mt19937 random(6);
    using Words = std::array<std::uint64_t, 33>;
    for (std::size_t n = 1; n <= 2048; n += n < 70 ? 1 : 331) {
        const std::int32_t* run = x.data() + 1 + random() % (x.size() - n - 1);
        for (const std::int32_t threshold : {2, 4096}) {
            std::array<Words, 5> got{};
            std::array<Words, 5> expected{};
            kernels->levelBits(
                run, n, threshold,
                {got[0].data(), got[1].data(), got[2].data(), got[3].data(), got[4].data()});
            plain.levelBits(run, n, threshold,
                            {expected[0].data(), expected[1].data(), expected[2].data(),
                             expected[3].data(), expected[4].data()});
            ASSERT_EQ(got, expected) << "level bits of " << n << ", threshold " << threshold;
        }
        std::array<Words, 2> got{};
        std::array<Words, 2> expected{};
        kernels->signBits(run, n, got[0].data(), got[1].data());
        plain.signBits(run, n, expected[0].data(), expected[1].data());
        ASSERT_EQ(got, expected) << "sign bits of " << n;
        ASSERT_EQ(kernels->magnitudePeak(run, n, 7), plain.magnitudePeak(run, n, 7)) << n;

        // Crossings between samples of opposite signs, or from 0.
        std::vector<std::int32_t> before;
        std::vector<std::int32_t> after;
        for (std::size_t k = 0; k < n; ++k) {
            const std::int32_t a = run[k] == 0 ? 0 : run[k] < 0 ? run[k] : -run[k];
            before.push_back(k % 5 == 0 ? 0 : a);
            after.push_back(k % 2 == 0 ? 1 + static_cast<std::int32_t>(random() % 100000)
                                       : -1 - static_cast<std::int32_t>(random() % 100000));
            if (before.back() < 0 && after.back() < 0) {
                after.back() = -after.back();
            }
        }
        std::vector<std::int32_t> fractions(n);
        kernels->crossings(before.data(), after.data(), fractions.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::int64_t b = before[k];
            ASSERT_EQ(fractions[k], b * 100 / (b - after[k])) << before[k] << " " << after[k];
        }

        // Outputs of every size and sign, over envelopes of 0 too.
        std::vector<std::int32_t> envelope;
        for (std::size_t k = 0; k < n; ++k) {
            const auto e = static_cast<std::int32_t>(random() >> (random() % 32));
            envelope.push_back(k % 7 == 0 ? 0 : k % 7 == 1 ? 1 : e);
        }
        std::vector<std::int32_t> outputs(n);
        kernels->outputs(run, envelope.data(), outputs.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_EQ(outputs[k], LevelOutput(run[k], envelope[k])) << run[k] << "/" << envelope[k];
        }
    }
    // Lines of every length, rising and falling, against their formula: the magic's claim.
    std::vector<std::int32_t> envelope(64 + 16);
    for (std::int32_t n = 1; n < 64; ++n) {
        for (const auto& [start, end] : std::vector<std::pair<std::int32_t, std::int32_t>>{
                 {32767, 0}, {1, 131071}, {700, 699}, {100000, 3}, {5, 5 + 62 * 63}}) {
            for (const std::int32_t threshold : {2, 4096}) {
                const std::int32_t* delay = x.data() + random() % (x.size() - 80);
                const std::int32_t distance = std::abs(end - start);
                const EnvelopeLine line{
                    start,    n, end < start, distance / n, distance % n, EnvelopeLineMagic(n),
                    threshold};
                kernels->line(delay, envelope.data(), line);
                for (std::int32_t j = 0; j < n; ++j) {
                    const std::int64_t e = start + std::int64_t{j} * (end - start) / n;
                    const std::int64_t magnitude = std::abs(std::int64_t{delay[j]});
                    ASSERT_EQ(envelope[static_cast<std::size_t>(j)],
                              magnitude > threshold && e < magnitude ? magnitude : e)
                        << start << " -> " << end << " over " << n << ", slot " << j;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BlockKernelTest, ::testing::Values("plain", "avx2", "avx512"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

// The level control a block at a time is the level control one sample at a time: the outputs
// and everything in the ring, for blocks of any length (the ring wraps inside them and between
// them), with the mode switched and the input opened anew between blocks, with every set.
TEST_P(BlockKernelTest, LevelControlBlockIsOneSampleAtATime) {
    const BlockKernels* kernels = Kernels();
    if (kernels == nullptr) {
        GTEST_SKIP() << GetParam() << " is not built in or not supported here";
    }
    const std::vector<std::int32_t> x = LevelTestSignal(400000, 12);
    auto one = std::make_unique<LevelControl>();
    auto block = std::make_unique<LevelControl>();
    auto scratch = std::make_unique<LevelControlScratch>();
    std::vector<std::int32_t> y(LevelControlScratch::kLongest);
    std::mt19937 random(13);
    for (std::size_t done = 0; done < x.size();) {
        const std::size_t n = std::min<std::size_t>(
            x.size() - done,
            1 + random() % (random() % 3 == 0 ? 8 : LevelControlScratch::kLongest));
        LevelControlBlock(*block, *scratch, x.data() + done, y.data(), n, *kernels);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(y[i], LevelControlSample(*one, 1, x[done + i])) << "sample " << done + i;
        }
        done += n;
        ASSERT_EQ(block->delay, one->delay) << done;
        ASSERT_EQ(block->envelope, one->envelope) << done;
        ASSERT_EQ(block->output, one->output) << done;
        ASSERT_EQ(block->write, one->write);
        ASSERT_EQ(block->anchor, one->anchor) << done;
        ASSERT_EQ(block->previous, one->previous);
        ASSERT_EQ(block->lastDirection, one->lastDirection) << done;
        ASSERT_EQ(block->quietCounter, one->quietCounter) << done;
        switch (random() % 8) {
            case 0:
                one->mode.Lock();
                break;
            case 1:
                one->mode.Search();
                break;
            case 2:
                ResetLevelControl(*one);
                break;
            default:
                break;
        }
        if (random() % 50 == 0) {
            one->quietCounter = std::numeric_limits<std::int32_t>::max() - 3;  // saturates
        }
        *block = *one;
    }
}

}  // namespace
}  // namespace kasseta
