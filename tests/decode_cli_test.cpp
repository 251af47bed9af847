// The kasseta program with a WAV recording as input: one CAS file per program named after the
// tape names, -1, -w, the signal-lost completion, and bad recordings.
#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "decode_signal.h"
#include "support/child_process.h"
#include "support/cli_text.h"

namespace kasseta::test {
namespace {

Bytes Program(std::size_t length, unsigned seed) {
    return Sequence(length, 37, seed * 101);
}

class DecodeCliTest : public ::testing::Test {
protected:
    RunResult Run(const std::vector<std::string>& args) {
        return RunKassetaProgram(dir_.path(), args);
    }
    std::vector<std::string> Files() { return FolderEntries(dir_.path()); }

    TempDir dir_;
};

TEST_F(DecodeCliTest, RecordingWithSeveralProgramsGivesOneCasFileEach) {
    const std::vector<ProgramImage> images = {
        MakeImage("HELLO", Program(300, 1), true), MakeImage("HELLO", Program(20, 2), false),
        MakeImage("", Program(5, 3), false), MakeImage("A:B/C?", Program(1, 4), true)};
    ASSERT_TRUE(GenerateWav(dir_ / "tape.wav", images, TapeSignalOptions{}));
    const RunResult r = Run({"tape.wav"});
    EXPECT_EQ(r.exitCode, 0);  // every program found was saved whole
    EXPECT_EQ(Files(), (std::vector<std::string>{"ABC.cas", "HELLO(1).cas", "HELLO.cas", "tape.wav",
                                                 "tvcdefault.cas"}));
    EXPECT_EQ(ReadBytes(dir_ / "HELLO.cas"), MakeCasBytes(Program(300, 1), true));
    EXPECT_EQ(ReadBytes(dir_ / "HELLO(1).cas"), MakeCasBytes(Program(20, 2), false));
    EXPECT_EQ(ReadBytes(dir_ / "tvcdefault.cas"), MakeCasBytes(Program(5, 3), false));
    EXPECT_EQ(ReadBytes(dir_ / "ABC.cas"), MakeCasBytes(Program(1, 4), true));
    EXPECT_TRUE(r.out.starts_with("Opening WAV file:tape.wav\nTape report: tape.wav\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("Programs found: 4, good: 4, with errors: 0\n")) << r.out;
    // To a file, each saved program is one line, and the progress line is not written.
    EXPECT_EQ(r.err, kBannerLine +
                         "Saving CAS file: HELLO.cas\nSaving CAS file: HELLO(1).cas\n"
                         "Saving CAS file: tvcdefault.cas\nSaving CAS file: ABC.cas\n");

    // On a terminal the progress line names the program being loaded, and each saved program
    // stays on the screen.
    if (TestingWindowsBuild()) {
        return;  // wine's console redraws the screen in its own way
    }
    const RunResult shown = RunKassetaOnTerminal(dir_.path(), {"-o", "tape.wav"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.out.find("), Loading: HELLO"), std::string::npos);
    EXPECT_NE(shown.out.find(TerminalStatusLine("Saving CAS file: HELLO.cas") + "\n"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("Processing: 100% (0h00m"), std::string::npos);
}

TEST_F(DecodeCliTest, StopAfterOneProgram) {
    ASSERT_TRUE(GenerateWav(
        dir_ / "tape.wav",
        {MakeImage("FIRST", Program(10, 1), false), MakeImage("SECOND", Program(10, 2), false)},
        TapeSignalOptions{}));
    const RunResult r = Run({"-1", "tape.wav"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Files(), (std::vector<std::string>{"FIRST.cas", "tape.wav"}));
}

TEST_F(DecodeCliTest, FilterOptionsAndAGivenOutputName) {
    ASSERT_TRUE(GenerateWav(dir_ / "tape.wav", {MakeImage("P", Program(600, 5), false)},
                            TapeSignalOptions{}));
    for (const char* p : {"0,0", "1,1", "3,0", "2,1"}) {
        const RunResult r = Run({"-o", "-p", p, "tape.wav", "out.cas"});
        EXPECT_EQ(r.exitCode, 0) << p;
        EXPECT_EQ(ReadBytes(dir_ / "out.cas"), MakeCasBytes(Program(600, 5), false)) << p;
    }
}

// One 16-bit sample for every sample taken from the input, the padding included; the level
// control's delay makes the first 64 zero.
TEST_F(DecodeCliTest, PreprocessedSignalIsStoredWithW) {
    ASSERT_TRUE(GenerateWav(dir_ / "tape.wav", {MakeImage("W", Program(50, 6), false)},
                            TapeSignalOptions{}));
    const std::size_t inputSamples = ReadBytes(dir_ / "tape.wav").size() - 44;
    const RunResult r = Run({"-w", "pre.wav", "tape.wav"});
    EXPECT_EQ(r.exitCode, 0);
    const Bytes pre = ReadBytes(dir_ / "pre.wav");
    ASSERT_EQ(pre.size(), 44 + 2 * (inputSamples + 32));
    EXPECT_EQ(pre[34], 16);  // bits per sample
    EXPECT_EQ(pre[40] | (pre[41] << 8) | (pre[42] << 16) | (pre[43] << 24),
              static_cast<int>(2 * (inputSamples + 32)));
    EXPECT_TRUE(std::all_of(pre.begin() + 44, pre.begin() + 44 + 128,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_FALSE(std::all_of(pre.begin() + 44, pre.end(), [](std::uint8_t b) { return b == 0; }));
    // The stored signal is itself a recording that decodes.
    const RunResult again = Run({"-p", "0,0", "pre.wav", "again.cas"});
    EXPECT_EQ(ReadBytes(dir_ / "again.cas"), MakeCasBytes(Program(50, 6), false));
}

// The -w store shows which filter ran: -p 3 is resolved to the strong filter for a WAV file.
TEST_F(DecodeCliTest, FilterTypeThreeIsTheStrongFilterForWavFiles) {
    ASSERT_TRUE(GenerateWav(dir_ / "tape.wav", {MakeImage("F", Program(30, 9), false)},
                            TapeSignalOptions{}));
    std::vector<Bytes> stored;
    for (const char* p : {"3,1", "2,1", "1,1"}) {
        std::filesystem::remove(dir_ / "pre.wav");
        Run({"-q", "-o", "-p", p, "-w", "pre.wav", "tape.wav", "out.cas"});
        stored.push_back(ReadBytes(dir_ / "pre.wav"));
    }
    EXPECT_EQ(stored[0], stored[1]);
    EXPECT_NE(stored[1], stored[2]);
}

// One -w file for the whole of a list run, holding the samples of every input.
TEST_F(DecodeCliTest, OneWFileForAListRun) {
    ASSERT_TRUE(
        GenerateWav(dir_ / "a.wav", {MakeImage("A", Program(10, 1), false)}, TapeSignalOptions{}));
    ASSERT_TRUE(
        GenerateWav(dir_ / "b.wav", {MakeImage("B", Program(10, 2), false)}, TapeSignalOptions{}));
    WriteText(dir_ / "list.txt", "a.wav\nb.wav\n");
    const std::size_t samples =
        ReadBytes(dir_ / "a.wav").size() - 44 + ReadBytes(dir_ / "b.wav").size() - 44;
    const RunResult r = Run({"-l", "list.txt", "-w", "pre.wav", "*.cas"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadBytes(dir_ / "pre.wav").size(), 44 + 2 * (samples + 2 * 32));
    EXPECT_EQ(ReadBytes(dir_ / "A.cas"), MakeCasBytes(Program(10, 1), false));
    EXPECT_EQ(ReadBytes(dir_ / "B.cas"), MakeCasBytes(Program(10, 2), false));
}

TEST_F(DecodeCliTest, WFileThatCannotBeCreated) {
    WriteBytes(dir_ / "in.wav", Mono16Wav(std::vector<std::int16_t>(100, 0)));
    const RunResult r = Run({"-w", "no/such/folder/pre.wav", "in.wav"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              kBannerLine +
                  "Error: Output file can't be opened: no/such/folder/pre.wav. No such file or "
                  "directory.\n");
}

// Reading the file that is being written would never end.
TEST_F(DecodeCliTest, InputThatIsAlsoTheOutputIsRefused) {
    ASSERT_TRUE(GenerateWav(dir_ / "tape.wav", {MakeImage("X", Program(5, 1), false)},
                            TapeSignalOptions{}));
    const Bytes recording = ReadBytes(dir_ / "tape.wav");
    for (const char* option : {"-o", "-f"}) {
        RunResult r = Run({option, "tape.wav", "tape.wav"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Error: The input file is also an output file: tape.wav.\n"),
                  std::string::npos);
        EXPECT_EQ(ReadBytes(dir_ / "tape.wav"), recording) << option;
    }
    RunResult r = Run({"-o", "tape.wav", "tape.wav"});
    // A 16-bit recording that -w would append to.
    WriteBytes(dir_ / "pre.wav", Mono16Wav(std::vector<std::int16_t>(1000, 5)));
    r = Run({"-w", "pre.wav", "pre.wav"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Error: The input file is also an output file: pre.wav.\n"),
              std::string::npos);
    EXPECT_EQ(ReadBytes(dir_ / "pre.wav"), Mono16Wav(std::vector<std::int16_t>(1000, 5)));
    EXPECT_EQ(Files(), (std::vector<std::string>{"pre.wav", "tape.wav"}));
}

// The line changes with every new percent or second and is never drawn twice the same.
// On a terminal the progress line is redrawn whenever its percent or seconds change; to a
// file or a pipe it is not written at all.
TEST_F(DecodeCliTest, ProgressLineOfTenSeconds) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "wine's console redraws the screen in its own way";
    }
    WriteBytes(dir_ / "in.wav", Mono16Wav(std::vector<std::int16_t>(441000, 0)));
    const RunResult r = RunKassetaOnTerminal(dir_.path(), {"in.wav"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string opening = kBannerLine + "Opening WAV file:in.wav\n";
    ASSERT_TRUE(r.out.starts_with(opening)) << r.out;
    std::vector<std::string> lines;
    for (std::size_t at = opening.size(); r.out.compare(at, 11, "Processing:") == 0;) {
        const std::size_t end = r.out.find('\r', at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(r.out.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> expected;
    for (std::uint64_t read = 1; read <= 441001; ++read) {
        char text[80];
        std::snprintf(text, sizeof(text), "Processing: %3d%% (0h00m%02us)",
                      static_cast<int>(read * 100 / 441000), static_cast<unsigned>(read / 44100));
        const std::string line = TerminalStatusLine(text).substr(0, 79);
        if (expected.empty() || expected.back() != line) {
            expected.push_back(line);
        }
    }
    // Silence gives nothing at the tones' speed: the line says that the recording is searched
    // by its block structure.
    expected.push_back(
        TerminalStatusLine("Processing: 100% (0h00m10s), looking for programs by the block "
                           "structure")
            .substr(0, 79));
    EXPECT_EQ(lines, expected);

    const RunResult piped = Run({"in.wav"});
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.err, kBannerLine);
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
}

TEST_F(DecodeCliTest, WSwitchRulesAndACasInput) {
    WriteBytes(dir_ / "game.cas", MakeCasBytes(Program(10, 1), false));
    RunResult r = Run({"-w", "pre.wav", "game.cas", "out.wav"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              kBannerLine + "Error: The -w switch can be used only when wav or wave in is used.\n");
    r = Run({"-w", "pre.wav", "game.cas", "copy.cas"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadBytes(dir_ / "pre.wav").size(), 44U);
}

TEST_F(DecodeCliTest, RecordingCutInTheProgramBytes) {
    ASSERT_TRUE(GenerateWav(dir_ / "tape.wav", {MakeImage("CUT", Program(2000, 7), false)},
                            TapeSignalOptions{}));
    Bytes wav = ReadBytes(dir_ / "tape.wav");
    wav.resize(wav.size() - 200000);  // more than half of the data block
    WriteBytes(dir_ / "tape.wav", wav);
    const RunResult r = Run({"tape.wav"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(StatusLine("Failed to load file: CUT (signal lost)")), std::string::npos);
    EXPECT_NE(r.err.find(StatusLine("Saving CAS file: CUT!.cas (CRC Error)")), std::string::npos);
    const Bytes cas = ReadBytes(dir_ / "CUT!.cas");
    ASSERT_EQ(cas.size(), 144U + 2000U);
    const Bytes expected = MakeCasBytes(Program(2000, 7), false);
    EXPECT_TRUE(std::equal(cas.begin(), cas.begin() + 144 + 500, expected.begin()));
    EXPECT_TRUE(std::all_of(cas.end() - 500, cas.end(), [](std::uint8_t b) { return b == 0; }));
}

struct BadInput {
    const char* what;
    Bytes file;
    std::string errors;  // after the banner
};

TEST_F(DecodeCliTest, BadRecordingsEndWithTheirMessage) {
    const Bytes good = PcmWav(1, 8, Bytes(100, 0x80));
    // libsndfile explains a file that the WAV reader does not take either.
    const std::vector<BadInput> cases = {
        {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', '\n'},
         "Error: in.wav: Format not recognised.\n"},
        {"empty", {}, "Error: in.wav: Format not recognised.\n"},
        {"cut in the format chunk", Bytes(good.begin(), good.begin() + 24),
         "Error: in.wav: Error in WAV file. No 'data' chunk marker.\n"},
        {"float of 16 bits", RiffFile({{"fmt ", FmtBody(3, 1, 44100, 16)}, {"data", Bytes(16)}}),
         "Error: in.wav: Unspecified internal error.\n"},
        {"data before format", RiffFile({{"data", Bytes(16)}, {"fmt ", FmtBody(1, 1, 44100, 8)}}),
         "Error: in.wav: Error in WAV file. No 'data' chunk marker.\n"},
    };
    for (const BadInput& c : cases) {
        WriteBytes(dir_ / "in.wav", c.file);
        const RunResult r = Run({"in.wav"});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_EQ(r.err, kBannerLine + c.errors) << c.what;
        EXPECT_EQ(r.out, "Opening WAV file:in.wav\n") << c.what;
        EXPECT_EQ(Files(), std::vector<std::string>{"in.wav"}) << c.what;
    }
    const RunResult r = Run({"missing.wav"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kBannerLine + "Error: missing.wav: No such file or directory.\n");
}

TEST_F(DecodeCliTest, NoiseAndSilenceGiveNoProgram) {
    std::mt19937 random(3);
    std::vector<std::int16_t> noise(441000);
    for (std::int16_t& s : noise) {
        s = static_cast<std::int16_t>(random() % 65536 - 32768);
    }
    const std::vector<std::int16_t> silence(441000, 0);
    for (const std::vector<std::int16_t>* samples : {&std::as_const(noise), &silence}) {
        WriteBytes(dir_ / "in.wav", Mono16Wav(*samples));
        for (const char* p : {"2,1", "1,1", "0,0"}) {
            const RunResult r = Run({"-q", "-p", p, "in.wav"});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, kBannerLine);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(Files(), std::vector<std::string>{"in.wav"});
        }
    }
}

// A data chunk that declares more than the file holds is read up to the file's end.
TEST_F(DecodeCliTest, DataChunkLargerThanTheFile) {
    ASSERT_TRUE(GenerateWav(dir_ / "tape.wav", {MakeImage("BIG", Program(100, 8), true)},
                            TapeSignalOptions{}));
    Bytes wav = ReadBytes(dir_ / "tape.wav");
    wav[43] = 0x7F;
    WriteBytes(dir_ / "tape.wav", wav);
    const RunResult r = Run({"tape.wav"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadBytes(dir_ / "BIG.cas"), MakeCasBytes(Program(100, 8), true));
}

TEST_F(DecodeCliTest, CorpusProgramsThroughTheProgramAndBack) {
    const std::vector<std::filesystem::path> corpus = CorpusFiles();
    ASSERT_GE(corpus.size(), 3U);
    for (const std::filesystem::path& cas : {corpus.front(), corpus[corpus.size() / 2]}) {
        TempDir dir;
        const std::string name = cas.filename().string();
        std::filesystem::copy_file(cas, dir / ("in_" + name));
        ASSERT_EQ(RunKassetaProgram(dir.path(), {"in_" + name, "tape.wav"}).exitCode, 0);
        const RunResult r = RunKassetaProgram(dir.path(), {"-1", "tape.wav"});
        EXPECT_EQ(r.exitCode, 0);
        // The tape name was taken from the input file's name.
        const std::string stem = "in_" + name.substr(0, name.rfind('.'));
        EXPECT_EQ(ReadBytes(dir / (stem.substr(0, 16) + ".cas")), ReadBytes(cas.string())) << name;
    }
}

TEST_F(DecodeCliTest, SoundInputIsRefusedClearly) {
    const RunResult r = Run({"WAVE:"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Error: "), std::string::npos);
}

}  // namespace
}  // namespace kasseta::test
