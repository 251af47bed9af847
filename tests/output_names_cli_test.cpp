// The kasseta program with a folder, a pattern or several inputs on its command line: where the
// files go, what they are named, what is refused before anything is read, and names as long as
// a file system takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/cli_text.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

namespace fs = std::filesystem;

// Every file and folder under `folder` with what it holds, to show that a run wrote nothing.
std::map<std::string, Bytes> Contents(const fs::path& folder) {
    std::map<std::string, Bytes> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        contents[entry.path().lexically_relative(folder).generic_string()] =
            entry.is_regular_file() ? ReadBytes(entry.path().string()) : Bytes{};
    }
    return contents;
}

// The number of times `part` is in `text`.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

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

// A name without an extension that is neither a file nor a folder, named for what may hold
// several programs, is refused before anything is read or written: the programs would become
// numbered BIN files, tape names and autostart flags lost, where a folder or a pattern was
// meant. For one program the BIN file stays.
TEST_F(OutputNamesCli, ABareNameForSeveralProgramsIsRefused) {
    ASSERT_EQ(Run({"-q", "alpha.cas", "beta.cas", "tape.wav"}).exitCode, 0);
    ASSERT_EQ(Run({"-q", "alpha.cas", "beta.cas", "two.kzt"}).exitCode, 0);
    WriteText(dir / "list.txt", "alpha.cas\n");
    const auto refusal = [](const std::string& name, const std::string& programs) {
        return "Error: " + name + " is no folder, and without an extension the programs of " +
               programs + " would be written as BIN files " + name + ".bin, " + name +
               "(1).bin and so on. Name an existing folder as " + name +
               "/, or a pattern such as " + name + "/*.cas (its folder is made).\n";
    };
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"tape.wav", "cas"}, refusal("cas", "tape.wav")},
        {{"-s", "made.txt", "two.kzt", "ref/cas"}, refusal("ref/cas", "two.kzt")},
        {{"alpha.cas", "beta.cas", "cas"}, refusal("cas", "the inputs")},
        {{"-l", "list.txt", "cas"}, refusal("cas", "the inputs")},
    };
    const auto before = Contents(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        const RunResult run = Run(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, kBannerLine + c.error);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Contents(dir.path()), before);
    }
    // Both ways the message names do what was meant.
    fs::create_directory(dir / "cas");
    const RunResult folder = Run({"tape.wav", "cas/"});
    EXPECT_EQ(folder.exitCode, 0) << folder.err;
    EXPECT_EQ(FolderEntries(dir / "cas"), (std::vector<std::string>{"alpha.cas", "beta.cas"}));
    const RunResult pattern = Run({"two.kzt", "new/*.cas"});
    EXPECT_EQ(pattern.exitCode, 0) << pattern.err;
    EXPECT_EQ(ReadBytes(dir / "new/beta.cas"), ReadBytes(dir / "beta.cas"));
    // One program: the BIN file the name asks for.
    const RunResult one = Run({"alpha.cas", "raw"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(ReadBytes(dir / "raw.bin"), Sequence(700, 3));
}

// An output named on the command line that exists is kept and another name taken: told once,
// with the way to convert several files when a program file was named for another's programs
// (what `kasseta *.cas` gives in a folder of two). With -o it is replaced without a word.
TEST_F(OutputNamesCli, AnExistingOutputThatIsKeptIsTold) {
    ASSERT_EQ(Run({"-q", "alpha.cas", "beta.cas", "tape.wav"}).exitCode, 0);
    WriteText(dir / "out.cas", "old");
    const std::string hint =
        "To convert several files, name a folder as the last name: kasseta *.cas out/\n";
    const struct {
        std::vector<std::string> args;
        std::string warning;  // empty: none
        std::string taken;
        Bytes content;
    } cases[] = {
        {{"alpha.cas", "beta.cas"},
         "Warning: beta.cas exists and is kept; the output is beta(1).cas.\n" + hint,
         "beta(1).cas",
         ReadBytes(dir / "alpha.cas")},
        {{"alpha.cas", "ref/alpha.wav"},
         "Warning: ref/alpha.wav exists and is kept; the output is ref/alpha(1).wav.\n",
         "ref/alpha(1).wav",
         Ref("alpha.wav")},
        {{"alpha.cas", "ref/alpha.kzt"},
         "Warning: ref/alpha.kzt exists and is kept; the output is ref/alpha(1).kzt.\n" + hint,
         "ref/alpha(1).kzt",
         Ref("alpha.kzt")},
        // Two programs: the second takes the next number without another warning.
        {{"tape.wav", "out.cas"},
         "Warning: out.cas exists and is kept; the output is out(1).cas.\n",
         "out(2).cas",
         ReadBytes(dir / "beta.cas")},
        {{"-o", "alpha.cas", "ref/beta.wav"}, "", "ref/beta.wav", Ref("alpha.wav")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        const Bytes old = ReadBytes(dir / c.args.back());
        const RunResult run = Run(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadBytes(dir / c.taken), c.content);
        EXPECT_EQ(Count(run.err, "Warning:"), c.warning.empty() ? 0u : 1u) << run.err;
        if (!c.warning.empty()) {
            EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
            EXPECT_EQ(ReadBytes(dir / c.args.back()), old);
        }
    }
    // A name the run made itself, and one no file holds, are no kept file.
    const RunResult fresh = Run({"tape.wav", "fresh.cas"});
    EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
    EXPECT_EQ(ReadBytes(dir / "fresh(1).cas"), ReadBytes(dir / "beta.cas"));
    EXPECT_EQ(Count(fresh.err, "Warning:"), 0u) << fresh.err;
}

// An input named as the output, under any of its names and without -o or -f, is refused as cp
// refuses it, and nothing is written: a numbered copy of it, or of another input under its
// name, is never what was meant.
TEST_F(OutputNamesCli, AnInputNamedAsTheOutputIsTheSameFile) {
    ASSERT_EQ(Run({"-q", "alpha.cas", "beta.cas", "two.kzt"}).exitCode, 0);
    WriteText(dir / "list.txt", "prog.bas\nalpha.cas\n");
    const bool posix = !TestingWindowsBuild();
    if (posix) {
        fs::create_hard_link(dir / "alpha.cas", dir / "hard.cas");
        fs::create_symlink("beta.cas", dir / "soft.cas");
    }
    const auto same = [](const std::string& input, const std::string& output) {
        return "Error: " + input + " and " + output + " are the same file.\n";
    };
    const struct {
        std::vector<std::string> args;
        std::string error;
        bool posixOnly = false;
    } cases[] = {
        {{"alpha.cas", "alpha.cas"}, same("alpha.cas", "alpha.cas")},
        {{"-s", "made.txt", "alpha.cas", "./alpha.cas"}, same("alpha.cas", "./alpha.cas")},
        {{"prog.bas", "ref/../prog.bas"}, same("prog.bas", "ref/../prog.bas")},
        {{"two.kzt", "two.kzt"}, same("two.kzt", "two.kzt")},
        {{"prog.bas", "two.kzt", "two.kzt"}, same("two.kzt", "two.kzt")},
        {{"-l", "list.txt", "alpha.cas"}, same("alpha.cas", "alpha.cas")},
        {{"-l", "list.txt", "list.txt"},
         "list.txt: no known extension, written as a BIN file\n" + same("list.txt", "list.txt")},
        {{"alpha.cas", "hard.cas"}, same("alpha.cas", "hard.cas"), true},
        {{"soft.cas", "beta.cas"}, same("soft.cas", "beta.cas"), true},
    };
    const auto before = Contents(dir.path());
    for (const auto& c : cases) {
        if (c.posixOnly && !posix) {
            continue;
        }
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        const RunResult run = Run(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, kBannerLine + c.error);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Contents(dir.path()), before);
    }
}

}  // namespace
}  // namespace kasseta::test
