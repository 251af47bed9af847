// The signal input reads and filters a block of samples ahead of the decoder: what the decoder
// has not taken when its input closes goes back to the filter, whose history runs on into the
// next input as if the block had been read sample by sample.
#include "decode/signal_input.h"

#include <gtest/gtest.h>

#include <random>

#include "decode_signal.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

TEST(SignalInputTest, SamplesTheDecoderDidNotTakeGoBackToTheFilter) {
    TempDir dir;
    const std::string path = dir / "two.wav";
    ToneSynth synth;
    synth.Program(MakeImage("FIRST", Bytes(300, 0x41)));
    synth.Program(MakeImage("SECOND", Bytes(200, 0x42)));
    const std::vector<std::int16_t> samples = synth.samples();
    WriteBytes(path, Mono16Wav(samples));
    Console quiet;
    quiet.quiet = true;
    for (const FilterType filter : {FilterType::Fast, FilterType::Strong}) {
        SCOPED_TRACE(static_cast<int>(filter));
        for (const std::int32_t gain : {kUnityGain, 3 * kUnityGain}) {
            auto input = std::make_unique<SignalInput>();
            auto image = std::make_unique<ProgramImage>();
            DecoderOptions options;
            options.filter = filter;
            ASSERT_TRUE(SignalInputOpen(*input, SourceKind::WavFile, path, quiet));
            input->gain = gain;
            ASSERT_EQ(LoadNextProgram(*input, *image, options, quiet), LoadStatus::Loaded);
            const std::uint64_t taken = input->decoder.samples;
            ASSERT_LT(taken + SampleBlock::kLongest, samples.size()) << "the second is not read";
            SignalInputClose(*input);

            // The same samples, one at a time, into filters of their own.
            auto expected = std::make_unique<FilterState>();
            for (std::uint64_t i = 0; i < taken; ++i) {
                FilterSample(*expected, filter, ApplyGain(samples[i], gain));
            }
            // Both go on alike.
            std::mt19937 random(3);
            for (int i = 0; i < 500; ++i) {
                const std::int32_t x = static_cast<std::int32_t>(random() % 65536) - 32768;
                ASSERT_EQ(FilterSample(input->filter, filter, x),
                          FilterSample(*expected, filter, x))
                    << "sample " << i << " after the close, gain " << gain;
            }
        }
    }
}

}  // namespace
}  // namespace kasseta::test
