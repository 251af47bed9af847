// The sound devices through ALSA itself: its file plugin on the null device stands in for the
// sound card, so that what is played lands in a file and what is recorded comes from one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "audio/sample_memory.h"
#include "audio/signal_level.h"
#include "audio/sound_input.h"
#include "audio/sound_output.h"
#include "damaged_tape.h"
#include "decode/signal_input.h"
#include "decode_signal.h"
#include "image/cas_file.h"
#include "platform/stop_signals.h"
#include "support/captured_console.h"
#include "support/child_process.h"
#include "support/cli_text.h"
#include "support/pty_pair.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

constexpr std::size_t kBlock = kPlaybackBlockSamples;

// A device on ALSA's file plugin that plays into `play` and records from `capture`.
std::string FilePcm(const std::string& name, const std::string& play, const std::string& capture) {
    return "pcm." + name + " {\n  type file\n  slave.pcm \"null\"\n  file \"" + play +
           "\"\n  infile \"" + capture + "\"\n  format \"raw\"\n}\n";
}

// An ALSA configuration whose "default" device plays into play.raw and records from
// `capture`, and whose device "kassetatest" plays into named-play.raw and records from
// named-capture.raw.
std::string WriteAlsaConfig(const TempDir& dir, const std::string& capture) {
    const std::string path = dir / "asound.conf";
    test::WriteText(
        path, "</usr/share/alsa/alsa.conf>\n" + FilePcm("!default", dir / "play.raw", capture) +
                  FilePcm("kassetatest", dir / "named-play.raw", dir / "named-capture.raw"));
    return path;
}

// This test program's own device, set up before ALSA first reads its configuration.
const TempDir& ProcessDevice() {
    static const TempDir dir;
    static const bool configured = [] {
        setenv("ALSA_CONFIG_PATH", WriteAlsaConfig(dir, dir / "capture.raw").c_str(), 1);
        return true;
    }();
    (void)configured;
    return dir;
}

class AlsaTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SoundDevicesAvailable()) {
            GTEST_SKIP() << "built without ALSA";
        }
        device = &ProcessDevice();
    }
    Bytes Played() const { return ReadBytes(*device / "play.raw"); }

    const TempDir* device = nullptr;
};

Bytes Pattern(std::size_t count) {
    return Sequence(count, 7, 1);
}

// The samples followed by rest level up to the next whole block.
Bytes PaddedToBlocks(Bytes samples) {
    samples.resize((samples.size() + kBlock - 1) / kBlock * kBlock, 0x80);
    return samples;
}

using SoundOutputTest = AlsaTest;

TEST_F(SoundOutputTest, WholeBlocksOnlyAndTheLastPaddedAtClose) {
    for (std::size_t count : {std::size_t{1}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 5}) {
        auto output = std::make_unique<SoundOutput>();
        ASSERT_TRUE(SoundOutputOpen(*output, ""));
        const Bytes samples = Pattern(count);
        for (std::uint8_t s : samples) {
            ASSERT_TRUE(SoundOutputPut(*output, s));
        }
        EXPECT_TRUE(SoundOutputTakeFailure(*output));  // no failure mid-signal
        EXPECT_TRUE(SoundOutputClose(*output));
        EXPECT_EQ(Played(), PaddedToBlocks(samples)) << count << " samples";
    }
}

TEST_F(SoundOutputTest, StopRefusesFromTheNextBlockAndCloseStillPlaysWhatIsQueued) {
    InstallStopSignalHandlers();
    auto output = std::make_unique<SoundOutput>();
    ASSERT_TRUE(SoundOutputOpen(*output, ""));
    const Bytes samples = Pattern(2 * kBlock);
    for (std::size_t i = 0; i < 40000; ++i) {
        ASSERT_TRUE(SoundOutputPut(*output, samples[i]));
    }
    std::raise(SIGINT);
    // The block that was begun is completed; the stop is seen when the next one is due.
    for (std::size_t i = 40000; i < 2 * kBlock; ++i) {
        ASSERT_TRUE(SoundOutputPut(*output, samples[i])) << i;
    }
    EXPECT_FALSE(SoundOutputPut(*output, 0x11));
    ClearStopRequest();
    EXPECT_FALSE(SoundOutputPut(*output, 0x22)) << "the stop holds until the next program";
    SoundOutputResume(*output);
    EXPECT_TRUE(SoundOutputPut(*output, 0x33));
    EXPECT_TRUE(SoundOutputClose(*output));

    Bytes expected = samples;
    expected.push_back(0x33);
    EXPECT_EQ(Played(), PaddedToBlocks(expected));
}

TEST_F(SoundOutputTest, NothingIsTakenBeforeOpenOrAfterClose) {
    auto output = std::make_unique<SoundOutput>();
    EXPECT_FALSE(SoundOutputPut(*output, 0x80));
    EXPECT_TRUE(SoundOutputClose(*output));
    ASSERT_TRUE(SoundOutputOpen(*output, ""));
    EXPECT_TRUE(SoundOutputClose(*output));
    EXPECT_EQ(Played(), Bytes{});
    EXPECT_FALSE(SoundOutputPut(*output, 0x80));
}

// 16-bit little-endian samples, as the capture device delivers them.
Bytes CaptureBytes(const std::vector<std::int16_t>& samples) {
    Bytes bytes;
    for (std::int16_t s : samples) {
        bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    return bytes;
}

using SoundInputTest = AlsaTest;

TEST_F(SoundInputTest, SamplesAndThePeakLevelOfEachBlock) {
    constexpr std::size_t n = kCaptureBlockSamples;
    std::vector<std::int16_t> recorded(4 * n, 0);
    for (std::size_t i = 0; i < 2 * n; ++i) {
        recorded[i] = static_cast<std::int16_t>((i * 37) % 2001 - 1000);
    }
    recorded[100] = -32768;  // counts as 32768
    recorded[n + 5] = 1013;
    WriteBytes(*device / "capture.raw", CaptureBytes(recorded));

    auto input = std::make_unique<SoundInput>();
    CapturedConsole out;
    ASSERT_TRUE(SoundInputOpen(*input, "", out.console));
    std::vector<std::int16_t> taken;
    std::vector<std::int32_t> levels;
    for (std::size_t i = 0; i < 3 * n; ++i) {
        std::int32_t x = 0;
        ASSERT_TRUE(NextSoundSample(*input, x));
        taken.push_back(static_cast<std::int16_t>(x));
        if (input->newLevel) {
            levels.push_back(input->level);
            input->newLevel = false;
        }
    }
    // The null device always claims a full ring: every block finds the backlog.
    EXPECT_TRUE(input->overrun);
    SoundInputClose(*input);

    EXPECT_EQ(taken, std::vector<std::int16_t>(recorded.begin(), recorded.begin() + 3 * n));
    EXPECT_EQ(levels, (std::vector<std::int32_t>{32768, 1013, 0}));
    std::int32_t x = 0;
    EXPECT_FALSE(NextSoundSample(*input, x)) << "closed";
}

constexpr std::uint64_t kCaptureBlock = kCaptureBlockSamples;

// The value every test block holds at sample n, so that a block read back shows its number.
std::int16_t SampleAt(std::uint64_t n) {
    return static_cast<std::int16_t>((n * 7919) % 65536 - 32768);
}

TEST(SampleMemory, BlocksKeepTheirNumbersAndTheOldestGivesWayAtTheCapacity) {
    SampleMemory memory(3);
    auto record = [&memory](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            const std::uint64_t first = memory.End();
            SampleMemory::Block& block = memory.Prepare();
            for (std::size_t i = 0; i < block.size(); ++i) {
                block[i] = SampleAt(first + i);
            }
            memory.Commit();
        }
    };
    auto holds = [&memory](std::uint64_t n) {
        const std::int16_t* block = memory.BlockOf(n);
        return block != nullptr && block[n % kCaptureBlock] == SampleAt(n);
    };
    record(2);
    EXPECT_EQ(memory.Begin(), 0U);
    EXPECT_EQ(memory.End(), 2 * kCaptureBlock);
    EXPECT_TRUE(holds(0) && holds(kCaptureBlock + 17) && holds(2 * kCaptureBlock - 1));
    EXPECT_EQ(memory.BlockOf(2 * kCaptureBlock), nullptr);

    // Blocks 0 and 1 give way to blocks 3 and 4, whose recycled storage holds their own samples.
    record(3);
    EXPECT_EQ(memory.Blocks(), 3U);
    EXPECT_EQ(memory.Begin(), 2 * kCaptureBlock);
    EXPECT_EQ(memory.End(), 5 * kCaptureBlock);
    EXPECT_EQ(memory.BlockOf(2 * kCaptureBlock - 1), nullptr);
    for (std::uint64_t n = 2 * kCaptureBlock; n < 5 * kCaptureBlock; n += 331) {
        ASSERT_TRUE(holds(n)) << n;
    }

    // Only blocks all of whose samples come before the sample go.
    memory.DropBefore(4 * kCaptureBlock - 1);
    EXPECT_EQ(memory.Begin(), 3 * kCaptureBlock);
    EXPECT_TRUE(holds(3 * kCaptureBlock) && holds(5 * kCaptureBlock - 1));
    memory.DropBefore(100 * kCaptureBlock);
    EXPECT_EQ(memory.Blocks(), 0U);
    EXPECT_EQ(memory.Begin(), memory.End());
    record(1);
    EXPECT_EQ(memory.Begin(), 5 * kCaptureBlock) << "numbering runs on after the memory emptied";
    EXPECT_TRUE(holds(6 * kCaptureBlock - 1));

    memory.Clear();
    record(1);
    EXPECT_EQ(memory.Begin(), 0U);
    EXPECT_TRUE(holds(kCaptureBlock - 1));
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Silence, a program, ten seconds of silence and another program, as the device records them.
// With recovery on, the memory reaches back exactly the look-back before the program in
// progress, to the block; the first program is gone once the second is in, and no silence is
// kept beyond the look-back. With recovery off, only the block being read is kept. A recovery that
// reads ahead of the loop records into the memory, and the loop then finds the rest there.
TEST_F(SoundInputTest, TheMemoryKeepsTheLookBackBeforeTheProgramInProgress) {
    const ProgramImage first = MakeImage("ONE", Sequence(600, 7));
    const ProgramImage second = MakeImage("TWO", Sequence(900, 13, 5));
    ToneSynth synth;
    synth.Silence(20 * 44100);
    synth.Program(first);
    synth.Silence(10 * 44100);
    synth.Program(second);
    synth.Silence(44100);
    const std::vector<std::int16_t> recorded = synth.samples();
    WriteBytes(*device / "capture.raw", CaptureBytes(recorded));

    std::vector<ProgramTrace> traces[2];
    for (const bool recover : {false, true}) {
        auto input = std::make_unique<SignalInput>();
        auto image = std::make_unique<ProgramImage>();
        CapturedConsole out;
        out.console.errTerminal = out.console.outTerminal = true;  // the meter is drawn
        ASSERT_TRUE(SignalInputOpen(*input, SourceKind::SoundDevice, "", out.console));
        DecoderOptions options;
        options.filter = FilterType::Fast;
        options.recover = recover;
        SoundInput& sound = input->source.sound;
        const SampleMemory& memory = sound.memory;
        for (const ProgramImage* expected : {&first, &second}) {
            ASSERT_EQ(LoadNextProgram(*input, *image, options, out.console), LoadStatus::Loaded);
            EXPECT_EQ(ProgramBytes(*image), ProgramBytes(*expected));
            EXPECT_FALSE(image->crcError);
            const ProgramTrace& trace = input->decoder.trace;
            traces[recover].push_back(trace);
            if (!recover) {
                EXPECT_EQ(memory.PeakBlocks(), 1U);
                EXPECT_NE(memory.BlockOf(trace.end - 1), nullptr);
                continue;
            }
            ASSERT_GT(trace.start, kRecoveryLookBack);
            EXPECT_EQ(memory.Begin(),
                      (trace.start - kRecoveryLookBack) / kCaptureBlock * kCaptureBlock);
            if (expected == &second) {
                EXPECT_GT(memory.Begin(), traces[1][0].end);
                // Never more than the longer program with its look-back, the blocks read ahead
                // and the blocks the look-back starts and ends in: the silences were not kept.
                std::uint64_t longest = 0;
                for (const ProgramTrace& t : traces[1]) {
                    longest = std::max(longest, t.end - t.start);
                }
                EXPECT_LE(memory.PeakBlocks(), (longest + kRecoveryLookBack) / kCaptureBlock + 5);
                break;
            }
            // Read ahead three blocks past what was recorded: the same samples, kept, and the
            // meter drawn for each block waited for.
            const std::uint64_t from = trace.start - 1000;
            const std::uint64_t to = memory.End() + 3 * kCaptureBlock;
            const std::size_t meters = Count(out.Out(), "Signal: [");
            RememberedSamples samples(sound, from);
            for (std::uint64_t n = from; n < to; ++n) {
                std::int32_t x = 0;
                ASSERT_TRUE(samples(x)) << n;
                ASSERT_EQ(x, recorded[n]) << n;
            }
            EXPECT_EQ(memory.End(), to);
            EXPECT_EQ(Count(out.Out(), "Signal: ["), meters + 3);
            std::int32_t x = 0;
            EXPECT_FALSE(RememberedSamples(sound, memory.Begin() - 1)(x)) << "dropped";
        }
        SignalInputClose(*input);
    }
    // The loop took the blocks read ahead from the memory, where it had left off.
    ASSERT_EQ(traces[0].size(), 2U);
    ASSERT_EQ(traces[1].size(), 2U);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(traces[1][i].start, traces[0][i].start) << i;
        EXPECT_EQ(traces[1][i].end, traces[0][i].end) << i;
    }
}

TEST(SignalLevel, CellsOfAPeakLevel) {
    struct Case {
        std::int32_t level;
        int cells;
    };
    for (const Case& c : {Case{0, 0}, Case{1012, 0}, Case{1013, 1}, Case{1799, 1}, Case{1800, 2},
                          Case{14295, 6}, Case{32000, 9}, Case{32001, 10}, Case{32768, 10}}) {
        EXPECT_EQ(SignalLevelCells(c.level), c.cells) << c.level;
    }
}

TEST(SignalLevel, TheBarFallsBackOneCellPerRedraw) {
    CapturedConsole out;
    out.console.errTerminal = out.console.outTerminal = true;  // the meter is drawn
    int last = 0;
    ShowSignalLevel(out.console, last, 32768, true, " Loading: %s", "GAME");
    for (int i = 0; i < 11; ++i) {
        ShowSignalLevel(out.console, last, 0, false, "%s", "");
    }
    ShowSignalLevel(out.console, last, 3201, false, "%s", "");
    ShowSignalLevel(out.console, last, 1013, false, "%s", "");
    EXPECT_EQ(out.Out(),
              "Signal: [==========]CPU "
              "Signal: [========= ]    Signal: [========  ]    Signal: [=======   ]    "
              "Signal: [======    ]    Signal: [=====     ]    Signal: [====      ]    "
              "Signal: [===       ]    Signal: [==        ]    Signal: [=         ]    "
              "Signal: [          ]    Signal: [          ]    "
              "Signal: [===       ]    Signal: [==        ]    ");
    const std::string blank(55, ' ');
    std::string expected = " Loading: GAME" + std::string(55 - 14, ' ') + "\r";
    for (int i = 0; i < 13; ++i) {
        expected += blank + "\r";
    }
    EXPECT_EQ(out.Err(), expected);
}

TEST(SignalLevel, LongTextIsCutQuietPrintsNothing) {
    CapturedConsole out;
    out.console.errTerminal = out.console.outTerminal = true;  // the meter is drawn
    int last = 0;
    const std::string name(100, 'N');
    ShowSignalLevel(out.console, last, 0, false, " Loading: %s", name.c_str());
    EXPECT_EQ(out.Err(), " Loading: " + std::string(70, 'N') + "\r");

    CapturedConsole quiet;
    quiet.console.quiet = true;
    ShowSignalLevel(quiet.console, last, 32768, true, "%s", "x");
    EXPECT_EQ(quiet.Out(), "");
    EXPECT_EQ(quiet.Err(), "");
}

TEST(SignalLevel, ColoursOnlyOnATerminal) {
    test::PtyPair terminal;
    ASSERT_TRUE(terminal.ok());
    std::FILE* stream = fdopen(dup(terminal.slave()), "w");
    ASSERT_NE(stream, nullptr);
    CapturedConsole out;
    out.console.errTerminal = out.console.outTerminal = true;  // the meter is drawn
    out.console.out = stream;
    int last = 0;
    ShowSignalLevel(out.console, last, 32768, true, "%s", "");
    std::fclose(stream);
    std::string shown;
    ASSERT_TRUE(WaitUntil([&] {
        const Bytes bytes = terminal.ReadMaster();
        shown.append(bytes.begin(), bytes.end());
        return shown.find("\x1b[0m", shown.find("CPU")) != std::string::npos;
    })) << shown;
    EXPECT_EQ(shown, "Signal: [\x1b[92m========\x1b[93m=\x1b[91m=\x1b[0m]\x1b[91mCPU \x1b[0m");
}

// The program itself, with ALSA's file plugin as its sound card.
class SoundCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SoundDevicesAvailable()) {
            GTEST_SKIP() << "built without ALSA";
        }
        config = WriteAlsaConfig(device, device / "capture.raw");
    }
    ChildOptions Options() const { return {{{"ALSA_CONFIG_PATH", config}}, {}}; }
    // Recording through wine: ALSA's file plugin cannot feed wine's capture (wine asks it for
    // more frames than the plugin's buffer holds), so the sound input of the Windows build is
    // not tested here.
    void SkipRecordingUnderWine() {
        if (TestingWindowsBuild()) {
            GTEST_SKIP() << "ALSA's file plugin cannot feed wine's capture";
        }
    }
    test::RunResult Run(const std::vector<std::string>& args) {
        ChildProgram child(dir.path(), args, Options());
        return child.Finish();
    }
    Bytes Played() const { return ReadBytes(device / "play.raw"); }

    TempDir dir;
    TempDir device;
    std::string config;
};

Bytes WavSamples(const std::string& path) {
    const Bytes wav = ReadBytes(path);
    return Bytes(wav.begin() + std::min<std::size_t>(44, wav.size()), wav.end());
}

TEST_F(SoundCli, PlaysWhatAWavFileWouldHoldWithProgressLines) {
    const Bytes program = Pattern(300);
    WriteBytes(dir / "game.cas", test::MakeCasBytes(program));
    ASSERT_EQ(Run({"game.cas", "game.wav"}).exitCode, 0);
    const Bytes samples = WavSamples(dir / "game.wav");
    ASSERT_GT(samples.size(), 3 * kBlock);

    const auto played = Run({"game.cas", "WAVE:"});
    EXPECT_EQ(played.exitCode, 0) << played.err.substr(0, 300);
    EXPECT_EQ(Played(), PaddedToBlocks(samples));
    // Progress is drawn on a terminal only.
    EXPECT_EQ(played.out,
              "Loading CAS file:game.cas\n"
              "Generating tape signal. Press <ESC> to stop.\n");
    if (TestingWindowsBuild()) {
        return;  // wine's console redraws the screen in its own way
    }
    const auto shown = test::RunKassetaOnTerminal(dir.path(), {"game.cas", "WAVE:"}, Options());
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_TRUE(
        shown.out.ends_with("Generating tape signal. Press <ESC> to stop.\n"
                            "Saving header:   0% [          ]\rSaving header:  50% [=====     ]\r"
                            "Saving header: 100% [==========]\r\n"
                            "Saving data  :   0% [          ]\rSaving data  :  85% [========  ]\r"
                            "Saving data  : 100% [==========]\r\n"))
        << shown.out;
    EXPECT_EQ(Played(), PaddedToBlocks(samples));

    const auto quiet = Run({"-q", "game.cas", "WAVE:"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(Played(), PaddedToBlocks(samples));
}

TEST_F(SoundCli, ASignalShorterThanABlockIsOnePaddedBlock) {
    WriteBytes(dir / "p.cas", test::MakeCasBytes({0x42}));
    ASSERT_EQ(Run({"-g", "0,0,0", "p.cas", "short.wav"}).exitCode, 0);
    const Bytes samples = WavSamples(dir / "short.wav");
    ASSERT_GT(samples.size(), 0u);
    ASSERT_LT(samples.size(), kBlock);

    EXPECT_EQ(Run({"-g", "0,0,0", "p.cas", "WAVE:"}).exitCode, 0);
    EXPECT_EQ(Played(), PaddedToBlocks(samples));
}

TEST_F(SoundCli, ADeviceThatCannotBeOpenedIsAClearErrorThatNamesIt) {
    test::WriteText(config, "</usr/share/alsa/alsa.conf>\npcm.!default { type hw card 9 }\n");
    WriteBytes(dir / "p.cas", test::MakeCasBytes({1, 2, 3}));
    struct Case {
        std::string argument, device;
    };
    for (const Case& c : {Case{"WAVE:", "default"}, Case{"wave:nosuchdevice", "nosuchdevice"}}) {
        const std::string reason = std::string("can't be opened: the ") +
                                   (TestingWindowsBuild() ? "sound" : "ALSA") + " device \"" +
                                   c.device + "\" can't be opened (";
        const auto output = Run({"p.cas", c.argument});
        EXPECT_EQ(output.exitCode, 1);
        EXPECT_NE(output.err.find("\nError: The sound output " + reason), std::string::npos)
            << output.err.substr(0, 300);
        EXPECT_TRUE(output.err.ends_with(").\n"));

        const auto input = Run({c.argument});
        EXPECT_EQ(input.exitCode, 1);
        EXPECT_NE(input.err.find("\nError: The sound input " + reason), std::string::npos)
            << input.err.substr(0, 300);
        EXPECT_TRUE(input.err.ends_with(").\n"));
        EXPECT_EQ(test::FolderEntries(dir.path()), std::vector<std::string>{"p.cas"});
    }
}

TEST(SoundWithoutAlsa, BothDirectionsEndWithAClearError) {
    if (SoundDevicesAvailable()) {
        GTEST_SKIP() << "built with ALSA";
    }
    TempDir dir;
    WriteBytes(dir / "p.cas", test::MakeCasBytes({1, 2, 3}));
    const std::string reason = "can't be opened: this build has no sound device support.\n";

    const auto output = test::RunKassetaProgram(dir.path(), {"p.cas", "WAVE:"});
    EXPECT_EQ(output.exitCode, 1);
    EXPECT_TRUE(output.err.ends_with("\nError: The sound output " + reason)) << output.err;

    const auto input = test::RunKassetaProgram(dir.path(), {"WAVE:"});
    EXPECT_EQ(input.exitCode, 1);
    EXPECT_TRUE(input.err.ends_with("\nError: The sound input " + reason)) << input.err;
    EXPECT_EQ(test::FolderEntries(dir.path()), std::vector<std::string>{"p.cas"});
}

// A program heard twice, damaged in another sector each time: the sound card's signal is
// decoded once, and the sectors that decoding read are combined as for a recording file.
TEST_F(SoundCli, CopiesOfAProgramHeardTwiceAreCombined) {
    SkipRecordingUnderWine();
    if (IsSkipped()) {
        return;
    }
    const Bytes program = Sequence(700, 3);
    const auto image = NewImage("TWICE", program);
    ToneSynth synth;
    for (const int sector : {1, 3}) {
        std::vector<std::uint8_t> data = TapeDataBlock(*image, 0);
        data[kTapeBlockHeaderSize + static_cast<std::size_t>(sector - 1) * (256 + 5) + 10] ^= 0xFF;
        synth.Block(TapeHeaderBlock(*image, 0));
        synth.Block(data);
        synth.Silence(2205);
    }
    synth.Silence(44100);
    WriteBytes(device / "capture.raw", CaptureBytes(synth.samples()));

    ChildProgram child(dir.path(), {"WAVE:"}, Options());
    const std::string whole = dir / "TWICE.cas";
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(whole); }));
    ASSERT_TRUE(WaitUntil([&] { return !ReadBytes(whole).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child.Signal(SIGINT);
    const auto run = child.Finish(std::chrono::seconds(10));

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadBytes(whole), MakeCasBytes(program));
    EXPECT_TRUE(
        run.out.ends_with("Programs found: 2, good: 1, with errors: 0, whole in another copy: 1\n"))
        << run.out;
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"TWICE!.cas", "TWICE.cas"}));
}

// A recording of two real programs, as 16-bit samples for the capture device and as a 16-bit
// WAV file holding the same samples, for comparison with the decoding of a file.
class SoundInputCli : public SoundCli {
protected:
    void SetUp() override {
        SoundCli::SetUp();
        SkipRecordingUnderWine();
        if (IsSkipped()) {
            return;
        }
        TempDir work;
        std::vector<std::filesystem::path> corpus = test::CorpusFiles();
        ASSERT_GE(corpus.size(), 2u);
        std::sort(corpus.begin(), corpus.end(), [](const auto& a, const auto& b) {
            return std::filesystem::file_size(a) < std::filesystem::file_size(b);
        });
        for (int i = 0; i < 2; ++i) {
            names.push_back(corpus[i].stem().string());
            std::filesystem::copy_file(corpus[i], work.path() / corpus[i].filename());
        }
        test::WriteText(work / "list.txt", names[0] + ".cas\n" + names[1] + ".cas\n");
        capture = Recording(work, {"-l", "list.txt", "tape.wav"});
        WriteBytes(device / "capture.raw", capture);
        WriteBytes(dir / "tape16.wav", Wav16(capture));
    }

    // The tape signal that the arguments write to tape.wav, with short gaps and leaders, as
    // 16-bit samples and a second of silence after it.
    static Bytes Recording(const TempDir& work, std::vector<std::string> args) {
        args.insert(args.begin(), {"-g", "0,200,1000"});
        EXPECT_EQ(test::RunKassetaProgram(work.path(), args).exitCode, 0);
        std::vector<std::int16_t> recorded;
        for (std::uint8_t s : WavSamples(work / "tape.wav")) {
            recorded.push_back(static_cast<std::int16_t>((s - 128) * 256));
        }
        recorded.resize(recorded.size() + 44100, 0);
        return CaptureBytes(recorded);
    }

    static Bytes Wav16(const Bytes& data) {
        Bytes wav{'R',  'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                  ' ',  16,  0,   0,   0,  1, 0,   1,   0,   0x44, 0xAC, 0,   0,   0x88, 0x58,
                  0x01, 0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
        auto put32 = [&wav](std::size_t at, std::size_t v) {
            for (int i = 0; i < 4; ++i) {
                wav[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
            }
        };
        put32(4, 36 + data.size());
        put32(40, data.size());
        wav.resize(44 + data.size());
        std::copy(data.begin(), data.end(), wav.begin() + 44);
        return wav;
    }

    std::vector<std::string> names;
    Bytes capture;
};

TEST_F(SoundInputCli, OneCasFilePerProgramUntilCtrlC) {
    ChildProgram child(dir.path(), {"WAVE:"}, Options());
    const std::string second = dir / (names[1] + ".cas");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(second); }));
    ASSERT_TRUE(WaitUntil([&] { return !ReadBytes(second).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child.Signal(SIGINT);
    const auto run = child.Finish(std::chrono::seconds(10));

    // Ctrl-C is how a recording from the sound card ends: both programs came whole.
    EXPECT_EQ(run.exitCode, 0);
    // To a file the level meter is not drawn, and each saved program is one line.
    EXPECT_TRUE(run.out.starts_with("Processing audio input. Press <ESC> to stop.\nTape report"))
        << run.out;
    EXPECT_TRUE(run.out.ends_with("Programs found: 2, good: 2, with errors: 0\n")) << run.out;
    EXPECT_EQ(run.err, kBannerLine + "Saving CAS file: " + names[0] +
                           ".cas\nSaving CAS file: " + names[1] + ".cas\n");
    for (const std::string& name : names) {
        ProgramImage received, original;
        ASSERT_EQ(ReadCasFile(received, dir / (name + ".cas")), LoadStatus::Loaded) << name;
        ASSERT_EQ(ReadCasFile(original, std::string(KASSETA_CORPUS_DIR) + "/" + name + ".cas"),
                  LoadStatus::Loaded);
        EXPECT_EQ(ProgramBytes(received), ProgramBytes(original)) << name;
        EXPECT_EQ(received.autostart, original.autostart) << name;
    }
    EXPECT_EQ(test::FolderEntries(dir.path()),
              (std::vector<std::string>{names[0] + ".cas", names[1] + ".cas", "tape16.wav"}));
}

TEST_F(SoundInputCli, MinusOneStopsAfterTheFirstAndTheFilterIsFastUnlessMinusPSaysOtherwise) {
    struct Case {
        std::vector<std::string> sound, file;
    };
    for (const Case& c : {Case{{}, {"-p", "1"}}, Case{{"-p", "2"}, {"-p", "2"}}}) {
        TempDir run;
        WriteBytes(run / "tape16.wav", Wav16(capture));
        std::vector<std::string> sound{"-1", "-w", "sound.wav"};
        sound.insert(sound.end(), c.sound.begin(), c.sound.end());
        sound.push_back("WAVE:");
        std::vector<std::string> file{"-1", "-w", "file.wav"};
        file.insert(file.end(), c.file.begin(), c.file.end());
        file.push_back("tape16.wav");

        ChildProgram child(run.path(), sound, Options());
        const auto fromSound = child.Finish();
        EXPECT_EQ(fromSound.exitCode, 0) << fromSound.err.substr(0, 300);
        std::filesystem::rename(run / (names[0] + ".cas"), run / "sound.cas");
        ASSERT_EQ(test::RunKassetaProgram(run.path(), file).exitCode, 0);

        EXPECT_EQ(test::FolderEntries(run.path()),
                  (std::vector<std::string>{names[0] + ".cas", "file.wav", "sound.cas", "sound.wav",
                                            "tape16.wav"}));
        EXPECT_EQ(ReadBytes(run / "sound.cas"), ReadBytes(run / (names[0] + ".cas")));
        // The preprocessed samples show the filter: the same input and the same filter give
        // the same samples.
        const Bytes soundSamples = ReadBytes(run / "sound.wav");
        EXPECT_GT(soundSamples.size(), 44u + 44100u);
        EXPECT_TRUE(soundSamples == ReadBytes(run / "file.wav")) << c.file[1];
    }
}

TEST_F(SoundInputCli, ANamedDeviceRecordsAndPlaysWhileTheDefaultStaysUntouched) {
    // Without its recording the default device cannot be opened for capture.
    std::filesystem::rename(device / "capture.raw", device / "named-capture.raw");
    const auto recorded = Run({"-1", "WAVE:kassetatest"});
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err.substr(0, 300);
    // The status line names the device that is really used.
    EXPECT_TRUE(recorded.out.starts_with(
        "Processing audio input from 'WAVE:kassetatest'. Press <ESC> to stop.\n"))
        << recorded.out;
    const std::string received = names[0] + ".cas";
    ProgramImage image, original;
    ASSERT_EQ(ReadCasFile(image, dir / received), LoadStatus::Loaded);
    ASSERT_EQ(ReadCasFile(original, std::string(KASSETA_CORPUS_DIR) + "/" + received),
              LoadStatus::Loaded);
    EXPECT_EQ(ProgramBytes(image), ProgramBytes(original));

    ASSERT_EQ(Run({received, "tape.wav"}).exitCode, 0);
    std::filesystem::remove(device / "named-play.raw");  // the plugin keeps the recording too
    const auto played = Run({received, "wave:kassetatest"});
    EXPECT_EQ(played.exitCode, 0) << played.err.substr(0, 300);
    EXPECT_TRUE(played.out.ends_with(
        "Generating tape signal on 'wave:kassetatest'. Press <ESC> to stop.\n"))
        << played.out;
    EXPECT_EQ(ReadBytes(device / "named-play.raw"), PaddedToBlocks(WavSamples(dir / "tape.wav")));
    EXPECT_EQ(Played(), Bytes{});
}

TEST_F(SoundInputCli, CtrlCOrEscapeWhileAProgramArrivesSavesNothing) {
    // A program of a few kilobytes, whose data block takes most of its signal.
    std::vector<std::filesystem::path> corpus = test::CorpusFiles();
    const auto middling = std::find_if(corpus.begin(), corpus.end(), [](const auto& path) {
        const auto size = std::filesystem::file_size(path);
        return size > 2000 && size < 4000;
    });
    ASSERT_NE(middling, corpus.end());
    TempDir work;
    std::filesystem::copy_file(*middling, work / "prog.cas");
    const Bytes recording = Recording(work, {"prog.cas", "tape.wav"});
    // Well into the program's data, in whole blocks of the device.
    constexpr std::size_t kBlockBytes = 2 * kCaptureBlockSamples;
    const std::size_t part = std::min<std::size_t>(
        recording.size() * 3 / 5 / kBlockBytes * kBlockBytes, (std::size_t{1} << 20) - kBlockBytes);

    for (const bool escape : {false, true}) {
        TempDir folder;
        TempDir pipeDir;
        // A pipe as the recording: the program waits for samples in the middle of the data,
        // as it would wait for a sound card.
        const std::string fifo = pipeDir / "capture.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        config = WriteAlsaConfig(pipeDir, fifo);
        const int pipe = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(pipe, 0);
        ASSERT_GT(fcntl(pipe, F_SETPIPE_SZ, 1 << 20), 0);
        ASSERT_EQ(write(pipe, recording.data(), part), static_cast<ssize_t>(part));
        test::PtyPair keyboard;
        ASSERT_TRUE(keyboard.ok());
        ChildOptions options = Options();
        options.terminal = keyboard.slaveName();
        options.outputsOnTerminal = true;  // where the program being loaded is shown
        termios before{};
        ASSERT_EQ(tcgetattr(keyboard.slave(), &before), 0);

        ChildProgram child(folder.path(), {"WAVE:"}, options);
        std::string shown;
        const auto drain = [&] {
            const Bytes bytes = keyboard.ReadMaster();
            shown.append(bytes.begin(), bytes.end());
        };
        ASSERT_TRUE(WaitUntil([&] {
            drain();
            return shown.find(" Loading: ") != std::string::npos;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(child.Running());
        EXPECT_EQ(keyboard.SlaveSettings().c_lflag & ICANON, 0u) << "Escape is watched";
        if (escape) {
            // Escape is seen when the next block is due; one more block arrives after it.
            keyboard.WriteMaster({0x1B});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(write(pipe, recording.data() + part, kBlockBytes),
                      static_cast<ssize_t>(kBlockBytes));
        } else {
            child.Signal(SIGINT);
        }
        const auto run = child.Finish(std::chrono::seconds(10));
        close(pipe);
        drain();

        EXPECT_EQ(run.exitCode, 1) << (escape ? "Escape" : "Ctrl-C");
        EXPECT_EQ(test::FolderEntries(folder.path()), std::vector<std::string>{})
            << (escape ? "Escape" : "Ctrl-C");
        EXPECT_EQ(shown.find("Failed to load"), std::string::npos);
        const termios after = keyboard.SlaveSettings();
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal is restored";
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    }
}

// Two programs with short dropouts in some of their sectors, recorded by the sound card: the
// fast filter loses the signal in them, the first one halfway through, and they come whole
// from the samples the sound input kept, recorded ahead where the recovery reads past the loss,
// as a recording file of the same samples is recovered.
class SoundRecoveryCli : public SoundCli {
protected:
    void SetUp() override {
        SoundCli::SetUp();
        SkipRecordingUnderWine();
        if (IsSkipped()) {
            return;
        }
        DamagedTape tape;
        tape.Add(MakeImage("ONE", kFirst));
        tape.Add(MakeImage("TWO", kSecond));
        tape.Dropout(0, 2, 5, 0.003);
        tape.Dropout(1, 1, 5, 0.03);
        tape.Dropout(1, 4, 5, 0.03);
        std::vector<std::int16_t> recorded = tape.samples();
        recorded.resize(recorded.size() + 44100, 0);
        WriteBytes(device / "capture.raw", CaptureBytes(recorded));
        WriteBytes(file / "tape.wav", Mono16Wav(recorded));
    }

    // The sound card recorded into `folder` until both programs were saved, then Ctrl-C.
    test::RunResult Record(const TempDir& folder, const std::vector<std::string>& args) {
        ChildProgram child(folder.path(), args, Options());
        const bool saved = WaitUntil([&] {
            int cas = 0;
            for (const std::string& name : test::FolderEntries(folder.path())) {
                cas += name.ends_with(".cas") && !ReadBytes(folder / name).empty() ? 1 : 0;
            }
            return cas == 2;
        });
        EXPECT_TRUE(saved) << child.Stdout();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        child.Signal(SIGINT);
        return child.Finish(std::chrono::seconds(20));
    }

    const Bytes kFirst = Sequence(1000, 7);
    const Bytes kSecond = Sequence(1200, 13, 5);
    TempDir file;
};

TEST_F(SoundRecoveryCli, DamagedProgramsAreRecoveredWhileRecording) {
    TempDir off;
    const auto damaged = Record(off, {"-p", "1,1,0", "WAVE:"});
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(test::FolderEntries(off.path()), (std::vector<std::string>{"ONE!.cas", "TWO!.cas"}));
    EXPECT_NE(ReadBytes(off / "ONE!.cas"), MakeCasBytes(kFirst));
    const std::vector<std::string> offStates = States(damaged.out);
    ASSERT_EQ(offStates.size(), 2U) << damaged.out;
    for (const std::string& state : offStates) {
        EXPECT_NE(state.find("signal lost"), std::string::npos) << state;
        EXPECT_EQ(state.find("recovered"), std::string::npos) << state;
    }

    TempDir on;
    const auto whole = Record(on, {"--report", "on.json", "WAVE:"});
    EXPECT_EQ(whole.exitCode, 0) << whole.out;
    EXPECT_EQ(test::FolderEntries(on.path()),
              (std::vector<std::string>{"ONE.cas", "TWO.cas", "on.json"}));
    EXPECT_EQ(ReadBytes(on / "ONE.cas"), MakeCasBytes(kFirst));
    EXPECT_EQ(ReadBytes(on / "TWO.cas"), MakeCasBytes(kSecond));
    EXPECT_TRUE(whole.out.ends_with("Programs found: 2, good: 2, with errors: 0\n")) << whole.out;
    EXPECT_NE(ReadText(on / "on.json").find("\"good\": 2, \"withErrors\": 0"), std::string::npos);

    // The recording file of the same samples, through the same filter, is recovered alike.
    const auto fromFile = test::RunKassetaProgram(file.path(), {"-p", "1", "tape.wav"});
    EXPECT_EQ(fromFile.exitCode, 0);
    const std::vector<std::string> states = States(whole.out);
    EXPECT_EQ(states, States(fromFile.out));
    ASSERT_EQ(states.size(), 2U);
    for (const std::string& state : states) {
        EXPECT_TRUE(state.starts_with("recovered")) << state;
    }
}

}  // namespace
}  // namespace kasseta::test
