// The kasseta program with a folder, a pattern or several inputs on its command line: where the
// files go, what they are named, what is refused before anything is read, and names as long as
// a file system takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/cli_text.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

namespace fs = std::filesystem;

// Two programs with tape names of their own (a CAS file is named after its tape name), and a
// BASIC text, which holds none.
class OutputNamesCli : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(dir / "alpha.cas", MakeCasBytes(Sequence(700, 3)));
        WriteBytes(dir / "beta.cas", MakeCasBytes(Sequence(300, 5), true));
        WriteText(dir / "prog.bas", "10 PRINT \"HI\"\n");
        // What a single conversion makes of each, to compare with.
        for (const auto& [input, output] :
             std::vector<std::pair<std::string, std::string>>{{"alpha.cas", "ref/alpha.wav"},
                                                              {"beta.cas", "ref/beta.wav"},
                                                              {"prog.bas", "ref/prog.cas"},
                                                              {"alpha.cas", "ref/alpha.kzt"},
                                                              {"beta.cas", "ref/beta.kzt"}}) {
            fs::create_directories(dir / "ref");
            ASSERT_EQ(Run({input, output}).exitCode, 0) << output;
        }
    }
    RunResult Run(const std::vector<std::string>& args) {
        return RunKassetaProgram(dir.path(), args);
    }
    Bytes Ref(const std::string& name) { return ReadBytes(dir / ("ref/" + name)); }

    TempDir dir;
};

TEST_F(OutputNamesCli, AnExistingFolderTakesWhatEachInputMakesWithoutAnOutputName) {
    fs::create_directory(dir / "out");
    for (const char* folder : {"out/", "out"}) {
        SCOPED_TRACE(folder);
        const RunResult run = Run({"-o", "alpha.cas", folder});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadBytes(dir / "out/alpha.wav"), Ref("alpha.wav"));
        EXPECT_EQ(FolderEntries(dir / "out"), std::vector<std::string>{"alpha.wav"});
    }
    // A recording: one CAS file a program, named after its tape name.
    ASSERT_EQ(Run({"alpha.cas", "beta.cas", "tape.wav"}).exitCode, 0);
    fs::create_directory(dir / "fromtape");
    const RunResult tape = Run({"tape.wav", "fromtape"});
    EXPECT_EQ(tape.exitCode, 0) << tape.err;
    EXPECT_EQ(FolderEntries(dir / "fromtape"), (std::vector<std::string>{"alpha.cas", "beta.cas"}));
    EXPECT_EQ(ReadBytes(dir / "fromtape/beta.cas"), ReadBytes(dir / "beta.cas"));
}

// Names that would make no file, or a hidden one nobody asked for, are refused before anything
// is read or written.
TEST_F(OutputNamesCli, NamesThatAreNoFileAreRefused) {
    const auto before = FolderEntries(dir.path());
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"alpha.cas", "nodir/"}, "Error: The output folder does not exist: nodir/.\n"},
        {{"alpha.cas", ".wav"},
         "Error: The output name has no file name, only an extension: .wav.\n"},
        {{"alpha.cas", "ref/.bin"},
         "Error: The output name has no file name, only an extension: ref/.bin.\n"},
        {{"alpha.cas", "beta.cas", "all.cas"},
         "Error: With several inputs the last name must be a folder, a name pattern (out/*.cas), "
         "a WAV or KZT file or a device: all.cas.\n"},
        {{"-l", "list.txt", "out/", "extra.cas"},
         "Error: Too many file name specified: extra.cas.\n"},
    };
    for (const auto& c : cases) {
        const RunResult run = Run(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.args.back();
        EXPECT_EQ(run.err, kBannerLine + c.error);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(FolderEntries(dir.path()), before);
    }
}

// Three or more names: every one but the last is an input, and the last is a folder, a
// pattern, a container or a device, as the output of a -l run.
TEST_F(OutputNamesCli, ManyInputsIntoAFolderAPatternOrAContainer) {
    fs::create_directory(dir / "out");
    const RunResult folder = Run({"alpha.cas", "beta.cas", "prog.bas", "out"});
    EXPECT_EQ(folder.exitCode, 0) << folder.err;
    EXPECT_EQ(FolderEntries(dir / "out"),
              (std::vector<std::string>{"alpha.wav", "beta.wav", "prog.cas"}));
    EXPECT_EQ(ReadBytes(dir / "out/alpha.wav"), Ref("alpha.wav"));
    EXPECT_EQ(ReadBytes(dir / "out/beta.wav"), Ref("beta.wav"));
    EXPECT_EQ(ReadBytes(dir / "out/prog.cas"), Ref("prog.cas"));

    // One container for all: the same bytes as the -l run of the same inputs.
    WriteText(dir / "list.txt", "alpha.cas\nbeta.cas\n");
    ASSERT_EQ(Run({"-l", "list.txt", "listed.kzt"}).exitCode, 0);
    const RunResult container = Run({"alpha.cas", "beta.cas", "named.kzt"});
    EXPECT_EQ(container.exitCode, 0) << container.err;
    EXPECT_EQ(ReadBytes(dir / "named.kzt"), ReadBytes(dir / "listed.kzt"));
}

// A pattern gives every program a file of its own, a WAV or KZT one too; a program without a
// tape name is named after its input file, while a recording's keep the numbered default.
TEST_F(OutputNamesCli, PatternsOfEveryKindNameProgramsAfterTheirTapeOrInput) {
    WriteText(dir / "list.txt", "alpha.cas\nbeta.cas\n");
    const RunResult wav = Run({"-s", "made.txt", "-l", "list.txt", "w/*.wav"});
    EXPECT_EQ(wav.exitCode, 0) << wav.err;
    EXPECT_EQ(ReadBytes(dir / "w/alpha.wav"), Ref("alpha.wav"));
    EXPECT_EQ(ReadBytes(dir / "w/beta.wav"), Ref("beta.wav"));
    EXPECT_EQ(ReadText(dir / "made.txt"), "w/alpha.wav\nw/beta.wav\n");

    const RunResult kzt = Run({"alpha.cas", "beta.cas", "k/*.kzt"});
    EXPECT_EQ(kzt.exitCode, 0) << kzt.err;
    EXPECT_EQ(ReadBytes(dir / "k/alpha.kzt"), Ref("alpha.kzt"));
    EXPECT_EQ(ReadBytes(dir / "k/beta.kzt"), Ref("beta.kzt"));

    const RunResult bas = Run({"prog.bas", "c/*.cas"});
    EXPECT_EQ(bas.exitCode, 0) << bas.err;
    EXPECT_EQ(FolderEntries(dir / "c"), std::vector<std::string>{"prog.cas"});
    EXPECT_EQ(ReadBytes(dir / "c/prog.cas"), Ref("prog.cas"));

    // The BASIC program goes on tape without a name.
    ASSERT_EQ(Run({"prog.bas", "alpha.cas", "tape.wav"}).exitCode, 0);
    const RunResult tape = Run({"tape.wav", "t/*.cas"});
    EXPECT_EQ(tape.exitCode, 0) << tape.err;
    EXPECT_EQ(FolderEntries(dir / "t"), (std::vector<std::string>{"alpha.cas", "tvcdefault.cas"}));
}

// Names at the file system's limit of 255 bytes: -o replaces one of 250 bytes (its hidden
// temporary is cut to fit), and a taken name of 255 bytes gets a numbered name whose stem is
// cut, never inside a character, so that number and extension stay.
TEST_F(OutputNamesCli, NamesAtTheLengthLimitAreReplacedAndNumbered) {
    const std::string long250 = std::string(246, 'r') + ".cas";
    WriteText(dir / long250, "old");
    const RunResult replaced = Run({"-q", "-o", "prog.bas", long250});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(ReadBytes(dir / long250), Ref("prog.cas"));

    // "x", 125 two-byte letters and ".cas": 255 bytes. "(1)" takes the room of the last
    // letter and a half, so two letters go.
    std::string stem = "x";
    for (int i = 0; i < 125; ++i) {
        stem += "\u00E9";
    }
    const std::string taken = stem + ".cas";
    ASSERT_EQ(taken.size(), 255u);
    const std::string numbered = stem.substr(0, stem.size() - 4) + "(1).cas";
    WriteText(dir / taken, "old");
    const RunResult run = Run({"-q", "-s", "made.txt", "prog.bas", taken});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadText(dir / taken), "old");
    EXPECT_EQ(ReadBytes(dir / numbered), Ref("prog.cas"));
    EXPECT_EQ(ReadText(dir / "made.txt"), numbered + "\n");
    std::vector<std::string> entries = {long250,    "alpha.cas", "beta.cas", "made.txt",
                                        "prog.bas", "ref",       taken,      numbered};
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(FolderEntries(dir.path()), entries);
}

}  // namespace
}  // namespace kasseta::test
