// A recovery pass decodes only its window of the recording, from the file or from the samples
// the sound input kept: it never reads past the window's end, takes that end for no loss of
// signal, and finds the program the window asks for, the same one from either source.
#include "recovery/recovery_pass.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "audio/sample_source.h"
#include "decode_signal.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

constexpr std::uint64_t kEver = std::numeric_limits<std::uint64_t>::max();

class RecoveryPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        ToneSynth synth;
        // A second of silence between programs: more than a block of the sound input.
        synth.Program(MakeImage("FIRST", Bytes(600, 0x41)));
        synth.Silence(44100);
        synth.Program(MakeImage("SECOND", Bytes(700, 0x42)));
        synth.Silence(44100);
        synth.Program(MakeImage("THIRD", Bytes(500, 0x43)));
        synth.Silence(4410);
        samples_ = synth.samples();
        path_ = dir_ / "three.wav";
        WriteBytes(path_, Mono16Wav(samples_));
        // The programs as the first decoding sees them.
        Console quiet;
        quiet.quiet = true;
        auto input = std::make_unique<SignalInput>();
        auto image = std::make_unique<ProgramImage>();
        ASSERT_TRUE(SignalInputOpen(*input, SourceKind::WavFile, path_, quiet));
        while (LoadNextProgram(*input, *image, options_, quiet) == LoadStatus::Loaded) {
            traces_.push_back(input->decoder.trace);
        }
        SignalInputClose(*input);
        ASSERT_EQ(traces_.size(), 3U);
    }

    // The recording's samples from block `firstBlock` on, as the sound input's memory keeps
    // them.
    void Remember(SoundInput& sound, std::uint64_t firstBlock) const {
        for (std::uint64_t n = 0; n < samples_.size(); n += kCaptureBlockSamples) {
            SampleMemory::Block& block = sound.memory.Prepare();
            for (std::size_t i = 0; i < block.size(); ++i) {
                block[i] = n + i < samples_.size() ? samples_[n + i] : 0;
            }
            sound.memory.Commit();
        }
        sound.memory.DropBefore(firstBlock * kCaptureBlockSamples);
    }

    TempDir dir_;
    std::string path_;
    std::vector<std::int16_t> samples_;
    std::vector<ProgramTrace> traces_;
    DecoderOptions options_;
};

// The window's end cuts into the data block of SECOND: as if the file had ended there, the
// program would come back as lost and be taken.
TEST_F(RecoveryPassTest, AWindowGivesItsProgramAndNothingPastItsEnd) {
    const ProgramTrace& first = traces_[0];
    const ProgramTrace& second = traces_[1];
    const std::uint64_t before = second.start - kMargin;
    const struct Case {
        const char* what;
        std::uint64_t from, to, notBefore, latestStart;
        const ProgramTrace* found;  // null: none
        bool readsAll;              // no program ends the pass before the window's end
    } cases[] = {
        {"the whole recording", 0, kEver, 0, kEver, &first, false},
        {"from the second on", before, kEver, first.end, kEver, &second, false},
        {"the second may begin no later than the first", 0, kEver, first.end, first.start, nullptr,
         false},
        {"the second's data block cut by the window", before, second.end - 2000, first.end, kEver,
         nullptr, true},
        {"the second whole in the window", before, second.end + kMargin, first.end, kEver, &second,
         false},
        {"a window between programs", first.end + 100, second.start, 0, kEver, nullptr, true},
    };
    const PassSettings settings{FilterType::Strong, 1U, kUnityGain, ChannelPick::Mix};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecoveryWork work;
        RecoverySource source;
        source.path = path_;
        source.work = &work;
        auto image = std::make_unique<ProgramImage>();
        ProgramTrace trace;
        const bool found = DecodePass({source, options_, c.from, c.to, c.notBefore, c.latestStart},
                                      settings, *image, trace);
        ASSERT_EQ(found, c.found != nullptr);
        if (found) {
            EXPECT_EQ(trace.start, c.found->start);
            EXPECT_EQ(trace.end, c.found->end);
            EXPECT_FALSE(image->crcError);
        }
        // A pass ends where it finds its program, and never reads past the window's end.
        const std::uint64_t to = std::min<std::uint64_t>(c.to, samples_.size());
        EXPECT_LE(work.passSamples, to - c.from);
        if (c.readsAll) {
            EXPECT_EQ(work.passSamples, to - c.from) << "the whole window is read";
        }
        EXPECT_EQ(work.passes, 1U);
    }
}

// The sound input's memory that no longer holds the window's beginning is read from the first
// sample it holds; what it holds decodes as the file does, by either kind of pass.
TEST_F(RecoveryPassTest, TheMemoryOfTheSoundInputGivesWhatTheFileGives) {
    const ProgramTrace& second = traces_[1];
    const std::uint64_t firstBlock = (second.start - kMargin) / kCaptureBlockSamples;
    auto sound = std::make_unique<SoundInput>();
    Remember(*sound, firstBlock);
    ASSERT_GT(sound->memory.Begin(), traces_[0].end);
    for (const bool correlate : {false, true}) {
        SCOPED_TRACE(correlate ? "correlated" : "decoded");
        PassSettings settings{FilterType::Fast, 1U, kUnityGain, ChannelPick::Mix, correlate};
        RecoveryWork fromFile;
        RecoveryWork fromMemory;
        RecoverySource file;
        file.path = path_;
        file.work = &fromFile;
        RecoverySource memory = file;
        memory.sound = sound.get();
        memory.work = &fromMemory;
        auto image = std::make_unique<ProgramImage>();
        ProgramTrace byFile;
        ProgramTrace byMemory;
        const std::uint64_t to = second.end + kMargin;
        ASSERT_TRUE(DecodePass({file, options_, sound->memory.Begin(), to, 0, kEver}, settings,
                               *image, byFile));
        const Bytes expected = ProgramBytes(*image);
        ASSERT_TRUE(DecodePass({memory, options_, 0, to, 0, kEver}, settings, *image, byMemory));
        EXPECT_EQ(ProgramBytes(*image), expected);
        EXPECT_EQ(NameOf(*image), "SECOND");
        EXPECT_EQ(byMemory.start, byFile.start);
        EXPECT_EQ(byMemory.end, byFile.end);
        EXPECT_EQ(fromMemory.passSamples, fromFile.passSamples);
    }
}

}  // namespace
}  // namespace kasseta::test
