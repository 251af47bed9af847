// The correlating demodulator of the recovery: it reads a program at any level, either
// polarity, off speed, and in noise that moves zero crossings too far for the first decoding.
#include "recovery/tone_demodulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "decode_signal.h"

namespace kasseta::test {
namespace {

// Each case turns one synthesized program into samples, with a chosen speed, level, polarity and
// noise, and has the demodulator read it back whole. The samples go straight to the demodulator;
// only a case marked as beyond the first decoding also goes through a WAV file, to show that the
// settings tried there fail on it. A separate test feeds plain noise and expects no program.
struct Case {
    const char* what;
    double speed = 1.0;
    double amplitude = 12000.0;
    double sign = 1.0;
    double snrDb = 0.0;  // 0: no noise
    // No setting of the first decoding reads the program.
    bool beyondZeroCrossings = false;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.what;
}

class ToneDemodulatorTest : public ::testing::TestWithParam<Case> {};

TEST_P(ToneDemodulatorTest, ReadsTheProgramWhole) {
    const Case& c = GetParam();
    const Bytes program = Sequence(700, 11, 3);
    auto image = NewImage("NOISY", program, true);
    ToneSynth synth(c.speed, c.amplitude);
    synth.Silence(4410);
    synth.Program(*image);
    synth.Silence(4410);
    std::vector<std::int16_t> samples;
    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(7);
    // The added half keeps the result strictly between 0 and 1, so the logarithm below never gets
    // 0.
    auto uniform = [&random] { return (static_cast<double>(random()) + 0.5) / 4294967296.0; };
    // The tone's power is amplitude^2 / 2.
    const double sigma =
        c.snrDb == 0.0 ? 0.0 : c.amplitude / std::sqrt(2.0) * std::pow(10.0, -c.snrDb / 20.0);
    for (const std::int16_t s : synth.samples()) {
        // Box-Muller turns two uniform draws into one Gaussian value. At amplitude 12000 and 6 dB,
        // sigma is about 8485 * 0.501 = 4253; at sigma 0 the tone stays as it is.
        const double noise =
            sigma * std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307 * uniform());
        samples.push_back(static_cast<std::int16_t>(
            std::clamp(std::lround(c.sign * s + noise), -32768L, 32767L)));
    }

    // A setting that yields no program at all passes too, as the inner loop then has nothing to
    // check.
    if (c.beyondZeroCrossings) {
        TempDir dir;
        WriteBytes(dir / "noisy.wav", Mono16Wav(samples));
        for (const int filter : {2, 1, 0}) {
            for (const unsigned level : {1U, 0U}) {
                for (const Decoded& d :
                     DecodeWav(dir / "noisy.wav", DecodeOptions(filter, level))) {
                    EXPECT_TRUE(d.crcError) << "-p " << filter << "," << level << " reads it";
                }
            }
        }
    }
    auto read = std::make_unique<ProgramImage>();
    ProgramTrace trace;
    ASSERT_TRUE(DemodulateProgram({samples, 1000}, 0, ~std::uint64_t{0}, {}, *read, trace));
    EXPECT_FALSE(read->crcError);
    EXPECT_EQ(ProgramBytes(*read), program);
    EXPECT_EQ(NameOf(*read), "NOISY");
    EXPECT_TRUE(read->autostart);
    EXPECT_TRUE(trace.headerGood);
    EXPECT_EQ(trace.goodSectors.size(), 3U);
    // Sample positions count from the stretch's first sample, 1000.
    EXPECT_GE(trace.start, 1000U + 4410U);
    // The start must fall within 44100 samples of the end of the leading silence, from 5410 up to
    // 49509.
    EXPECT_LT(trace.start, 1000U + 4410U + 44100U);
    EXPECT_LE(trace.end, 1000U + samples.size());
}

// Amplitude 328 is about a hundredth of the full scale 32768, hence -40 dB.
INSTANTIATE_TEST_SUITE_P(
    Signals, ToneDemodulatorTest,
    ::testing::Values(
        Case{"clean"}, Case{.what = "inverted", .sign = -1.0},
        Case{.what = "at -40 dB", .amplitude = 328.0}, Case{.what = "10 % slow", .speed = 0.9},
        Case{.what = "10 % fast, inverted", .speed = 1.1, .sign = -1.0},
        Case{.what = "noise 6 dB below the tones", .snrDb = 6.0, .beyondZeroCrossings = true}),
    [](const ::testing::TestParamInfo<Case>& info) {
        // Test names may hold only letters, digits and underscores, so "10 % slow" becomes
        // "10___slow".
        std::string name;
        for (const char* c = info.param.what; *c != 0; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
        }
        return name;
    });

// Nothing but noise gives no program.
TEST(ToneDemodulator, NoiseAloneGivesNothing) {
    std::vector<std::int16_t> samples(44100 * 3);
    std::mt19937 random(3);
    for (std::int16_t& s : samples) {
        // The cast to int comes before the subtraction, which would wrap in unsigned arithmetic;
        // values run from -4000 to 4000.
        s = static_cast<std::int16_t>(static_cast<int>(random() % 8001) - 4000);
    }
    auto read = std::make_unique<ProgramImage>();
    ProgramTrace trace;
    EXPECT_FALSE(DemodulateProgram({samples, 0}, 0, ~std::uint64_t{0}, {}, *read, trace));
}

}  // namespace
}  // namespace kasseta::test
