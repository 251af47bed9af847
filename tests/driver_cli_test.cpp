// The kasseta program run end to end on CAS files: names, lists, messages and exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/usage_text.h"
#include "support/child_process.h"
#include "support/cli_text.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

const std::string kRomHint =
    "Hint: ROM cartridges are written, not read: convert the program it was made from, e.g. "
    "kasseta GAME.cas GAME.rom\n";

const Bytes kProgram = {0x0A, 0x00, 0x0A, 0x00, 0xDD, 0x20, 0x22, 0x48, 0x49, 0x22, 0xFF, 0x00};

TEST(DriverCli, HelpAndMissingNames) {
    TempDir dir;
    auto help = RunKassetaProgram(dir.path(), {"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");  // the usage text alone: no banner besides it
    EXPECT_EQ(help.out, UsageText());

    auto quietHelp = RunKassetaProgram(dir.path(), {"-q", "--help"});
    EXPECT_EQ(quietHelp.exitCode, 0);
    EXPECT_EQ(quietHelp.err, "");
    EXPECT_EQ(quietHelp.out, "");

    auto version = RunKassetaProgram(dir.path(), {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, kBannerLine);
    EXPECT_EQ(version.err, "");
    // Asked for behind options that take a value, or as a value, as the parser reads it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-n", "x", "--version"}, {"--report", "r.json", "-H"}}) {
        auto late = RunKassetaProgram(dir.path(), args);
        EXPECT_EQ(late.exitCode, 0);
        EXPECT_EQ(late.err, "") << args[0];
    }
    auto asValue = RunKassetaProgram(dir.path(), {"-n", "--help"});
    EXPECT_EQ(asValue.exitCode, 1);
    EXPECT_EQ(asValue.err.substr(0, kBannerLine.size()), kBannerLine);

    auto wrong = RunKassetaProgram(dir.path(), {"-p", "9", "in.cas"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.err, kBannerLine +
                             "Error: Invalid value for -p: 9 (expected f,l,r: filter 0-3, level "
                             "control 0 or 1, recovery 0 or 1).\n");

    auto none = RunKassetaProgram(dir.path(), {});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, kBannerLine + "Error: No input file was specified.\n\n" + UsageText());

    test::WriteText(dir / "list.txt", "a.cas\n");
    auto noOutput = RunKassetaProgram(dir.path(), {"-l", "list.txt"});
    EXPECT_EQ(noOutput.exitCode, 1);
    EXPECT_EQ(noOutput.err, kBannerLine + "Error: No output file was specified.\n\n" + UsageText());

    auto quietUnknown = RunKassetaProgram(dir.path(), {"-q", "-x"});
    EXPECT_EQ(quietUnknown.exitCode, 1);
    EXPECT_EQ(quietUnknown.err, kBannerLine);
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"list.txt"});
}

// The usage text says what Kasseta is, lists every option with what it really takes, and keeps
// to 80 columns of plain spaces.
TEST(DriverCli, UsageTextShape) {
    const std::string usage = UsageText();
    EXPECT_EQ(usage.rfind("Kasseta converts the program files of the Videoton TV Computer: CAS, "
                          "WAV, BAS,\nKZT, BIN, HEX, ROM, the sound card and the serial line.\n\n"
                          " Usage:  Kasseta [options] file1 [file2]\n"
                          "         Kasseta [options] file1 file2 ... output\n\n",
                          0),
              0u);
    EXPECT_TRUE(usage.ends_with("Saves the programs of TAPE.WAV in cas/\n"));
    for (const char* line : {
             "\n  -q           quiet (no messages at all; the exit code tells the result)\n",
             "\n  -h, --help   display this help\n",
             "\n  --version    display the name and version\n",
             "\n  -p f,l,r     digital preprocessing parameters (default = 3,1,1)\n",
             "\n         3 - by input: wavein=fast, wav=strong)\n",
             "\n     r - recovery: damaged programs decoded again (0 - off, 1 - on)\n",
             "\n  -u c,b,l,p,s,h Sets serial port (uart) parameters\n",
             "\n         19200, 38400, 57600, 115200 baud)\n",
             "\n     l - length of data units (5,6,7,8(default) bit)\n",
             "\n  -r n         CART ROM loader type (n - 0-3)\n",
             "\n  --report filename writes the tape report of every recording as JSON\n",
             "\n  --           every later argument is a file name\n",
             "\n With more, every file but the last is converted into the last: a folder,\n",
         }) {
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    }
    std::size_t start = 0;
    for (std::size_t end = usage.find('\n'); end != std::string::npos;
         start = end + 1, end = usage.find('\n', start)) {
        const std::string line = usage.substr(start, end - start);
        EXPECT_LE(line.size(), 80u) << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
        EXPECT_FALSE(line.ends_with(' ')) << line;
    }
}

TEST(DriverCli, CasToCasWithMessages) {
    TempDir dir;
    WriteBytes(dir / "in.cas", MakeCasBytes(kProgram, true));
    auto run = RunKassetaProgram(dir.path(), {"in.cas", "out.cas"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Loading CAS file:in.cas\n");
    EXPECT_EQ(run.err, kBannerLine + StatusLine("Saving CAS file: out.cas"));
    EXPECT_EQ(ReadBytes(dir / "out.cas"), MakeCasBytes(kProgram, true));

    auto quiet = RunKassetaProgram(dir.path(), {"-q", "in.cas", "quiet.cas"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, kBannerLine);
    EXPECT_EQ(ReadBytes(dir / "quiet.cas"), MakeCasBytes(kProgram, true));
}

TEST(DriverCli, ExistingOutputsAreKeptUnlessOverwriteIsOn) {
    TempDir dir;
    WriteBytes(dir / "in.cas", MakeCasBytes(kProgram));
    test::WriteText(dir / "out.cas", "keep me");
    if (TestingWindowsBuild()) {
        std::filesystem::create_directory(dir / "out(1).cas");  // wine does not show links
    } else {
        std::filesystem::create_symlink("nowhere", dir / "out(1).cas");  // dangling, still a name
    }

    ASSERT_EQ(RunKassetaProgram(dir.path(), {"in.cas", "out.cas"}).exitCode, 0);
    EXPECT_EQ(test::ReadText(dir / "out.cas"), "keep me");
    EXPECT_EQ(ReadBytes(dir / "out(2).cas"), MakeCasBytes(kProgram));

    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-o", "in.cas", "out.cas"}).exitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "out.cas"), MakeCasBytes(kProgram));

    // A full stop in a folder name is not an extension.
    std::filesystem::create_directory(dir / "dir.v2");
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"in.cas", "dir.v2/game.cas"}).exitCode, 0);
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"in.cas", "dir.v2/game.cas"}).exitCode, 0);
    EXPECT_EQ(FolderEntries(dir / "dir.v2"), (std::vector<std::string>{"game(1).cas", "game.cas"}));
}

TEST(DriverCli, AutostartOverride) {
    TempDir dir;
    WriteBytes(dir / "off.cas", MakeCasBytes(kProgram, false));
    WriteBytes(dir / "on.cas", MakeCasBytes(kProgram, true));
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-a", "1", "off.cas", "a1.cas"}).exitCode, 0);
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-a", "0", "on.cas", "a0.cas"}).exitCode, 0);
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"on.cas", "keep.cas"}).exitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "a1.cas")[132], 0xFF);
    EXPECT_EQ(ReadBytes(dir / "a0.cas")[132], 0x00);
    EXPECT_EQ(ReadBytes(dir / "keep.cas")[132], 0xFF);
}

TEST(DriverCli, NamesDerivedFromTapeNames) {
    TempDir dir;
    for (const char* folder : {"d1", "d2", "d3"}) {
        std::filesystem::create_directory(dir / folder);
    }
    WriteBytes(dir / "d1/HELLO.cas", MakeCasBytes({1}));
    WriteBytes(dir / "d2/HELLO.cas", MakeCasBytes({2}));
    WriteBytes(dir / "d3/.cas", MakeCasBytes({3}));
    // Characters no file name may hold are left out (Windows names cannot hold them at all).
    const std::string odd = TestingWindowsBuild() ? "ABC" : "A:B|C?";
    WriteBytes(dir / ("d3/" + odd + ".cas"), MakeCasBytes({4}));
    WriteBytes(dir / "d3/V1.2.cas", MakeCasBytes({5}));
    test::WriteText(dir / "list.txt",
                    "# converted in this order\n  # an indented comment\n"
                    "../d1/HELLO.cas\n../d2/HELLO.cas\n../d3/.cas\n../d3/" +
                        odd + ".cas\n../d3/V1.2.cas\n");
    std::filesystem::create_directory(dir / "out");
    auto run = RunKassetaProgram(dir / "out", {"-l", "../list.txt", "-s", "../made.txt", "*.cas"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FolderEntries(dir / "out"),
              (std::vector<std::string>{"ABC.cas", "HELLO(1).cas", "HELLO.cas", "V1.2.cas",
                                        "tvcdefault.cas"}));
    EXPECT_EQ(ReadBytes(dir / "out/HELLO.cas"), MakeCasBytes({1}));
    EXPECT_EQ(ReadBytes(dir / "out/HELLO(1).cas"), MakeCasBytes({2}));
    EXPECT_EQ(ReadBytes(dir / "out/tvcdefault.cas"), MakeCasBytes({3}));
    EXPECT_EQ(ReadBytes(dir / "out/ABC.cas"), MakeCasBytes({4}));
    EXPECT_EQ(ReadBytes(dir / "out/V1.2.cas"), MakeCasBytes({5}));
    // In a list run the lines of messages are not ended.
    EXPECT_EQ(run.out,
              "Loading CAS file:../d1/HELLO.cas\nLoading CAS file:../d2/HELLO.cas\n"
              "Loading CAS file:../d3/.cas\nLoading CAS file:../d3/" +
                  odd +
                  ".cas\nLoading CAS file:../d3/V1.2.cas\n"
                  "Total: 5 inputs, 5 programs, 5 good, 0 repaired, 0 with errors\n");

    EXPECT_EQ(test::ReadText(dir / "made.txt"),
              "HELLO.cas\nHELLO(1).cas\ntvcdefault.cas\nABC.cas\nV1.2.cas\n");
}

// A line is a name as it stands, blanks and all; a blank line is none. An input that cannot be read
// fails the run, which goes on with the next one and names the failures at its end, as cp and tar
// do.
TEST(DriverCli, ListLinesAreTakenWholeAndAFailedLineFailsTheRun) {
    TempDir dir;
    WriteBytes(dir / "a.cas", MakeCasBytes({1}));
    WriteBytes(dir / "b.cas", {'n', 'o'});
    WriteBytes(dir / "c.cas", MakeCasBytes({3}));
    // Lines of nothing but blanks, the last one too, name no input.
    test::WriteText(dir / "list.txt", "a.cas\n a.cas\n\nb.cas\n \t\r\nc.cas\n\n");
    auto run = RunKassetaProgram(dir.path(), {"-l", "list.txt", "out/*.cas"});
    EXPECT_EQ(run.exitCode, 1);
    // The inputs that could not be read count among the inputs; they gave no program.
    EXPECT_EQ(run.out,
              "Loading CAS file:a.cas\nLoading CAS file:b.cas\nLoading CAS file:c.cas\n"
              "Total: 4 inputs, 2 programs, 2 good, 0 repaired, 0 with errors\n");
    EXPECT_EQ(run.err, kBannerLine + StatusLine("Saving CAS file: out/a.cas") +
                           "Error:  a.cas: No such file or directory.\n" +
                           InvalidInput("b.cas", "CAS") + StatusLine("Saving CAS file: out/c.cas") +
                           "Error: 2 of 4 inputs could not be read:  a.cas, b.cas.\n");
    EXPECT_EQ(FolderEntries(dir / "out"), (std::vector<std::string>{"a.cas", "c.cas"}));
}

// Of many inputs that cannot be read, each is said as it comes and the end names the first ten.
TEST(DriverCli, TheEndOfAListRunNamesTenFailedInputsAtMost) {
    TempDir dir;
    WriteBytes(dir / "good.cas", MakeCasBytes({1}));
    std::string list = "good.cas\n";
    std::string named;
    for (int i = 1; i <= 12; ++i) {
        const std::string name = "no" + std::to_string(i) + ".cas";
        list += name + "\n";
        named += i > 10 ? "" : (i > 1 ? ", " : "") + name;
    }
    const struct {
        std::string list;
        std::string end;  // the last input's error and the closing line
    } cases[] = {
        {list,
         "Error: no12.cas: No such file or directory.\n"
         "Error: 12 of 13 inputs could not be read: " +
             named + " and 2 more.\n"},
        {"no1.cas\nno2.cas\n",
         "Error: no2.cas: No such file or directory.\n"
         "Error: 2 of 2 inputs could not be read: no1.cas, no2.cas.\n"},
    };
    for (const auto& c : cases) {
        test::WriteText(dir / "list.txt", c.list);
        const RunResult run = RunKassetaProgram(dir.path(), {"-l", "list.txt", "out/*.cas"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.ends_with(c.end)) << run.err;
    }
    EXPECT_EQ(FolderEntries(dir / "out"), std::vector<std::string>{"good.cas"});
}

TEST(DriverCli, BadInputs) {
    TempDir dir;
    Bytes truncated = MakeCasBytes(kProgram);
    truncated.resize(truncated.size() - 3);
    WriteBytes(dir / "short.cas", truncated);
    test::WriteText(dir / "text.cas",
                    "this is not a tape image at all, but long enough to be read "
                    "as one: 128 bytes of a CAS header and 16 bytes more......"
                    "...........................................................");
    std::filesystem::create_directory(dir / "folder.cas");
    for (const char* input : {"short.cas", "text.cas"}) {
        auto run = RunKassetaProgram(dir.path(), {input, "out.cas"});
        EXPECT_EQ(run.exitCode, 1) << input;
        EXPECT_EQ(run.err, kBannerLine + InvalidInput(input, "CAS")) << input;
        EXPECT_EQ(run.out, std::string("Loading CAS file:") + input + "\n") << input;
    }
    // What is not there, or no file, is told by the system's reason, before anything is made;
    // a folder, with how the files in it are named.
    const struct {
        std::string input;
        std::string reason;
        std::string hint;
    } absent[] = {{"folder.cas", FolderAsFileReason(),
                   "Hint: folder.cas/ is a folder: to convert the files in it, name them, e.g. "
                   "kasseta folder.cas/*.cas out/\n"},
                  {"missing.cas", "No such file or directory", ""}};
    for (const auto& c : absent) {
        auto run = RunKassetaProgram(dir.path(), {c.input});
        EXPECT_EQ(run.exitCode, 1) << c.input;
        EXPECT_EQ(run.err, kBannerLine + "Error: " + c.input + ": " + c.reason + ".\n" + c.hint)
            << c.input;
        EXPECT_EQ(run.out, "") << c.input;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cas"));
}

// An empty program (a KZT record can hold one) goes into every kind of file and reads back from
// it; a ROM cartridge cannot hold one and is refused before a file is made.
TEST(DriverCli, AnEmptyProgramReadsBackFromEveryOutputKind) {
    TempDir dir;
    const Bytes empty = MakeCasBytes({}, true);
    WriteBytes(dir / "empty.cas", empty);
    for (const std::string kind : {"cas", "bas", "bin", "hex", "kzt", "wav"}) {
        const std::string made = "made." + kind;
        const RunResult out = RunKassetaProgram(dir.path(), {"empty.cas", made});
        ASSERT_EQ(out.exitCode, 0) << kind << out.err;
        const std::string back = kind + "-back";
        const RunResult in = RunKassetaProgram(dir.path(), {made, back + "/*.cas"});
        EXPECT_EQ(in.exitCode, 0) << kind << in.err;
        const std::vector<std::string> files = FolderEntries(dir / back);
        ASSERT_EQ(files.size(), 1u) << kind;
        Bytes read = ReadBytes(dir / (back + "/" + files[0]));
        if (kind == "bin" || kind == "hex") {
            read[132] = 0xFF;  // these files hold no autostart flag
        }
        EXPECT_EQ(read, empty) << kind;
    }
    const RunResult rom = RunKassetaProgram(dir.path(), {"empty.cas", "made.rom"});
    EXPECT_EQ(rom.exitCode, 1);
    EXPECT_NE(rom.err.find("Error: An empty program can't be put on a ROM cartridge.\n"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "made.rom"));
}

// A list that is a folder or an endless device is refused with the reason; the run does
// not abort and writes nothing.
TEST(DriverCli, UnreadableListsAreRefused) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {".", FolderAsFileReason()},
        {"/dev/zero", "larger than 64 MB"},
    };
    for (const auto& [list, why] : cases) {
        const auto run = RunKassetaProgram(dir.path(), {"-l", list, "out.cas"});
        EXPECT_EQ(run.exitCode, 1) << list;
        EXPECT_EQ(run.err, kBannerLine +
                               "Error: Invalid flag: -l\nError: The list file can't be read: " +
                               list + " (" + why + ").\n")
            << list;
        EXPECT_TRUE(FolderEntries(dir.path()).empty()) << list;
    }
}

// Tape names (here from the names of CAS inputs) that leave no usable file name, into an
// output pattern with folders, which are made.
TEST(DriverCli, TapeNamesIntoAPatternFolder) {
    TempDir dir;
    std::string list;
    for (const std::string name : {".", "..", ".HIDDEN", "   ", "?*:", "..A"}) {
        if (TestingWindowsBuild() && name == "?*:") {
            continue;  // no Windows file name holds these
        }
        WriteBytes(dir / (std::string(name) + ".cas"), MakeCasBytes({7}));
        list += std::string(name) + ".cas\n";
    }
    test::WriteText(dir / "list.txt", list);
    const RunResult run = RunKassetaProgram(dir.path(), {"-l", "list.txt", "out/sub/*.cas"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FolderEntries(dir / "out/sub"),
              TestingWindowsBuild()
                  ? (std::vector<std::string>{"A.cas", "HIDDEN.cas", "tvcdefault(1).cas",
                                              "tvcdefault(2).cas", "tvcdefault.cas"})
                  : (std::vector<std::string>{"A.cas", "HIDDEN.cas", "tvcdefault(1).cas",
                                              "tvcdefault(2).cas", "tvcdefault(3).cas",
                                              "tvcdefault.cas"}));
    EXPECT_EQ(ReadBytes(dir / "out/sub/A.cas"), MakeCasBytes({7}));

    // A folder that cannot be made ends the run before anything is read.
    WriteBytes(dir / "file", {});
    const RunResult blocked = RunKassetaProgram(dir.path(), {"..A.cas", "file/*.cas"});
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_TRUE(
        blocked.err.starts_with(kBannerLine + "Error: Output folder can't be created: file/ ("))
        << blocked.err;
}

// In a list run a step that failed fails the run, though the last one worked; -s names only
// the files written whole; the same error for file after file is said once, with a count.
TEST(DriverCli, ListRunReportsEveryFailure) {
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) {
        WriteBytes(dir / (std::string(name) + ".cas"), MakeCasBytes({1}));
    }
    test::WriteText(dir / "list.txt", "a.cas\nb.cas\nc.cas\n");
    // Folders where the first two outputs would go: with -o they are opened, and refused.
    std::filesystem::create_directories(dir / "out/a.cas");
    std::filesystem::create_directories(dir / "out/b.cas");
    const RunResult run =
        RunKassetaProgram(dir.path(), {"-o", "-s", "made.txt", "-l", "list.txt", "out/*.cas"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, kBannerLine +
                           "Saving CAS file: out/a.cas\n"
                           "Error: Output file can't be written: out/a.cas. " +
                           FolderAsFileReason() +
                           ".\n"
                           "Saving CAS file: out/b.cas\nSaving CAS file: out/c.cas\n"
                           "Error: The same for 1 more output file.\n");
    EXPECT_EQ(ReadBytes(dir / "out/c.cas"), MakeCasBytes({1}));
    EXPECT_EQ(test::ReadText(dir / "made.txt"), "out/c.cas\n");
}

TEST(DriverCli, InputKindsThatNeedAnOutputOrCannotBeRead) {
    TempDir dir;
    WriteBytes(dir / "p.hex", {});
    WriteBytes(dir / "p.bin", {});
    WriteBytes(dir / "p.rom", {});
    WriteBytes(dir / "foo.xyz", {});
    WriteBytes(dir / "noextension", {});
    const struct {
        std::string input;
        std::string kind;
        std::string notice;  // a name that is a BIN file for want of a known extension
    } inputs[] = {{"p.hex", "HEX", ""},
                  {"p.bin", "BIN", ""},
                  {"foo.xyz", "BIN", "foo.xyz: no known extension, read as a BIN file\n"},
                  {"noextension", "BIN", "noextension: no known extension, read as a BIN file\n"}};
    for (const auto& c : inputs) {
        auto run = RunKassetaProgram(dir.path(), {c.input});
        EXPECT_EQ(run.exitCode, 1) << c.input;
        EXPECT_EQ(run.err, kBannerLine + c.notice + "Error: A " + c.kind +
                               " input needs an output file name.\n")
            << c.input;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"p.rom", "out.cas"}, {"p.rom"}}) {
        auto rom = RunKassetaProgram(dir.path(), args);
        EXPECT_EQ(rom.exitCode, 1);
        EXPECT_EQ(rom.err, kBannerLine + "Error: Invalid input file type: p.rom.\n" + kRomHint);
    }
    EXPECT_EQ(FolderEntries(dir.path()),
              (std::vector<std::string>{"foo.xyz", "noextension", "p.bin", "p.hex", "p.rom"}));

    auto both = RunKassetaProgram(dir.path(), {"WAVE:", "wave:"});
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_EQ(both.err,
              kBannerLine + "Error: Wave In/Wav and Wave out/Wav can't be used together.\n");
}

TEST(DriverCli, UnwritableOutputsFail) {
    TempDir dir;
    WriteBytes(dir / "in.cas", MakeCasBytes(Bytes(3000, 0x11)));
    for (const char* output : {"full.cas", "missing/out.cas"}) {
        const std::vector<std::string> args{"-o", "-s", "made.txt", "in.cas", output};
        const bool full = std::string(output) == "full.cas";
        if (full && TestingWindowsBuild()) {
            continue;  // a file size limit is a POSIX resource limit
        }
        // The disk is full before the program's file is whole.
        auto run = full ? RunKassetaOnFullDisk(dir.path(), args, 2000)
                        : RunKassetaProgram(dir.path(), args);
        EXPECT_EQ(run.exitCode, 1) << output;
        EXPECT_NE(run.err.find(std::string("Error: Output file can't be written: ") + output),
                  std::string::npos)
            << run.err;
        // The list names only files written whole, and no part of one is left.
        EXPECT_EQ(test::ReadText(dir / "made.txt"), "");
        EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"in.cas", "made.txt"}));
    }
}

TEST(DriverCli, CorpusConvertsUnchanged) {
    TempDir dir;
    std::ofstream list(dir / "list.txt");
    for (const auto& path : test::CorpusFiles()) {
        list << path.string() << "\n";
    }
    list.close();
    std::filesystem::create_directory(dir / "out");
    auto run = RunKassetaProgram(dir / "out", {"-l", "../list.txt", "*.cas"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& path : test::CorpusFiles()) {
        const Bytes original = ReadBytes(path.string());
        ASSERT_GE(original.size(), 144u);
        const std::size_t length = original[130] | (original[131] << 8);
        const Bytes program(original.begin() + 144, original.begin() + 144 + length);
        EXPECT_EQ(ReadBytes(dir / ("out/" + path.filename().string())),
                  MakeCasBytes(program, original[132] != 0))
            << path.filename();
    }
}

// Writes `text` into a FIFO again and again, about 4 MB a second, until the reader closes
// it or the feed is destroyed.
class EndlessFeed {
public:
    EndlessFeed(const std::filesystem::path& fifo, const std::string& text)
        : thread_([this, fifo, text] { Run(fifo, text); }) {}
    ~EndlessFeed() {
        stop_ = true;
        thread_.join();
    }
    EndlessFeed(const EndlessFeed&) = delete;
    EndlessFeed& operator=(const EndlessFeed&) = delete;

    std::size_t Fed() const { return fed_; }

private:
    // Feeds every reader that opens the FIFO, one after the other: a reader may open an input
    // more than once (to look at its start, or in the file system layer under wine).
    void Run(const std::filesystem::path& fifo, const std::string& text) {
        std::string block;
        while (block.size() < 4096) {
            block += text;
        }
        std::size_t at = 0;  // a full pipe takes part of a block; the rest follows
        while (!stop_) {
            // Without a reader the FIFO does not open yet.
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            while (!stop_) {
                const ssize_t n = write(fd, block.data() + at, block.size() - at);
                if (n > 0) {
                    fed_ += static_cast<std::size_t>(n);
                    at = (at + static_cast<std::size_t>(n)) % block.size();
                } else if (n < 0 && errno != EAGAIN) {
                    break;  // this reader is gone
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            close(fd);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> fed_{0};
    std::thread thread_;
};

// BAS and HEX text fed without end through a FIFO: Ctrl-C or SIGTERM ends the run at once
// with exit code 1, and no output file is left.
TEST(DriverCli, EndlessTextInputsStopOnSignals) {
    if (TestingWindowsBuild()) {
        // Windows has no FIFOs: wine opens one without waiting for its writer, and the program
        // finds the input empty.
        GTEST_SKIP() << "wine does not wait for a FIFO's writer";
    }
    signal(SIGPIPE, SIG_IGN);  // the feed learns of the closed FIFO from its write
    const struct {
        const char* input;
        std::string text;
        int signal;
    } cases[] = {
        {"prog.bas", "\n", SIGINT},       {"prog.bas", "\n", SIGTERM},
        {"prog.bas", "10 REM\n", SIGINT}, {"prog.hex", ":0000000000\r\n", SIGINT},
        {"prog.hex", "\n", SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + std::to_string(c.signal));
        TempDir dir;
        ASSERT_EQ(mkfifo((dir / c.input).c_str(), 0600), 0);
        ChildProgram child(dir.path(), {c.input, "out.cas"});
        EndlessFeed feed(dir / c.input, c.text);
        ASSERT_TRUE(WaitUntil([&] { return feed.Fed() > 200000; }, std::chrono::seconds(10)));
        ASSERT_TRUE(child.Running());
        child.Signal(c.signal);
        const auto begin = std::chrono::steady_clock::now();
        const RunResult run = child.Finish(std::chrono::seconds(5));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.find("larger"), std::string::npos) << run.err;
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{c.input});
    }
}

// A FIFO that nobody writes to, or whose writer sends nothing: Ctrl-C and SIGTERM end the wait,
// also when they come before it began, and the run ends with exit code 1 and no output.
TEST(DriverCli, EveryWaitForAFifoEndsOnASignal) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "wine does not wait for a FIFO's writer";
    }
    const struct {
        std::vector<std::string> args;
        bool writerHoldsIt;
        int signal;
    } cases[] = {
        {{"wait.wav"}, false, SIGTERM},
        {{"wait.wav"}, true, SIGINT},
        {{"wait.cas"}, false, SIGINT},
        {{"wait.kzt", "o.cas"}, true, SIGTERM},
        {{"-l", "wait.txt", "*.cas"}, false, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + std::to_string(c.signal));
        TempDir dir;
        const std::string fifo = c.args[0] == "-l" ? c.args[1] : c.args[0];
        ASSERT_EQ(mkfifo((dir / fifo).c_str(), 0600), 0);
        // A writer that opens the FIFO and keeps it open without a byte.
        int writer = -1;
        ChildProgram child(dir.path(), c.args);
        if (c.writerHoldsIt) {
            ASSERT_TRUE(WaitUntil(
                [&] { return (writer = open((dir / fifo).c_str(), O_WRONLY | O_NONBLOCK)) >= 0; },
                std::chrono::seconds(10)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(child.Running());
        child.Signal(c.signal);
        const RunResult run = child.Finish(std::chrono::seconds(10));
        if (writer >= 0) {
            close(writer);
        }
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{fifo});
    }
}

// Ctrl-C while the program waits for an input ends the run with exit code 1, after the
// outputs written so far were completed.
TEST(DriverCli, InterruptEndsWithFailure) {
    TempDir dir;
    WriteBytes(dir / "a.cas", MakeCasBytes({1, 2}));
    ASSERT_EQ(mkfifo((dir / "wait.cas").c_str(), 0600), 0);
    test::WriteText(dir / "list.txt", "a.cas\nwait.cas\n");
    ChildProgram child(dir.path(), {"-q", "-s", "made.txt", "-l", "list.txt", "*.cas"});
    // Give it time to reach the FIFO, where it blocks until interrupted.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir / "a(1).cas"); },
                          std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child.Signal(SIGINT);
    const RunResult run = child.Finish();
    ASSERT_LT(run.exitCode, 128) << "ended by the signal itself";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ReadBytes(dir / "a(1).cas"), MakeCasBytes({1, 2}));
    EXPECT_EQ(test::ReadText(dir / "made.txt"), "a(1).cas\n");
}

// A run stopped while it waits for the writer of a FIFO says so, and how many inputs of its
// list it did not begin; none of them is converted.
TEST(DriverCli, AStoppedRunSaysHowFarItCame) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "POSIX signals and FIFOs";
    }
    struct Case {
        const char* list;  // empty: wait.cas is the only input
        const char* said;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"a.cas\nwait.cas\nb.cas\nc.cas\n",
         "Stopped while waiting for wait.cas. 2 inputs were not begun.\n",
         {"a.wav"}},
        {"a.cas\nwait.cas\nb.cas\n",
         "Stopped while waiting for wait.cas. 1 input was not begun.\n",
         {"a.wav"}},
        {"a.cas\nwait.cas\n", "Stopped while waiting for wait.cas.\n", {"a.wav"}},
        {"", "Stopped while waiting for wait.cas.\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        TempDir dir;
        WriteBytes(dir / "a.cas", MakeCasBytes({1, 2}));
        WriteBytes(dir / "b.cas", MakeCasBytes({3}));
        WriteBytes(dir / "c.cas", MakeCasBytes({4}));
        ASSERT_EQ(mkfifo((dir / "wait.cas").c_str(), 0600), 0);
        std::filesystem::create_directory(dir / "out");
        test::WriteText(dir / "list.txt", c.list);
        const std::vector<std::string> args =
            *c.list != 0 ? std::vector<std::string>{"-l", "list.txt", "out/"}
                         : std::vector<std::string>{"wait.cas", "out/"};
        ChildProgram child(dir.path(), args);
        // The wait has opened the FIFO, without blocking, and looks for its writer.
        const std::string fd = "/proc/" + std::to_string(child.pid()) + "/fd";
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::error_code error;
                for (const auto& entry : std::filesystem::directory_iterator(fd, error)) {
                    if (std::filesystem::read_symlink(entry.path(), error).filename() ==
                        "wait.cas") {
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(60)));
        child.Signal(SIGINT);
        const RunResult run = child.Finish();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.ends_with(c.said)) << run.err;
        EXPECT_EQ(FolderEntries(dir / "out"), c.written);
    }
}

// SIGTERM ends a long list of inputs that cannot be read between two of them, long before the
// list's end, and the run names how many it tried.
TEST(DriverCli, ASignalEndsAListOfInputsThatCannotBeRead) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "the signal is a POSIX one";
    }
    TempDir dir;
    constexpr std::size_t kLines = 500000;
    {
        std::ofstream list(dir / "list.txt");
        for (std::size_t i = 0; i < kLines; ++i) {
            list << "no" << i << ".cas\n";
        }
    }
    ChildProgram child(dir.path(), {"-l", "list.txt", "out/*.cas"});
    ASSERT_TRUE(
        WaitUntil([&] { return child.Stderr().find("Error: no1.cas: ") != std::string::npos; },
                  std::chrono::seconds(60)));
    child.Signal(SIGTERM);
    const RunResult run = child.Finish(std::chrono::seconds(20));

    EXPECT_EQ(run.exitCode, 1);
    const std::size_t last = run.err.rfind("Error: ");
    ASSERT_NE(last, std::string::npos);
    std::size_t failed = 0;
    std::size_t tried = 0;
    ASSERT_EQ(std::sscanf(run.err.c_str() + last, "Error: %zu of %zu inputs", &failed, &tried), 2)
        << run.err.substr(last);
    EXPECT_EQ(failed, tried);
    EXPECT_LT(tried, kLines);
    EXPECT_TRUE(run.err.ends_with(" and " + std::to_string(tried - 10) + " more.\n"))
        << run.err.substr(last);
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"list.txt"});
}

// Ctrl-C while the -l list or the -s list (replaced with -o) waits at its FIFO: the reason
// alone, not an invalid option before it.
TEST(DriverCli, AnInterruptedListFileSaysOnlyWhy) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "wine does not wait at a FIFO";
    }
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-o", "-s", "list.txt", "a.cas", "out.cas"},
         "Error: The list of output files can't be created: list.txt (Interrupted system "
         "call).\n"},
        {{"-l", "list.txt", "out.cas"},
         "Error: The list file can't be read: list.txt (Interrupted system call).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        TempDir dir;
        WriteBytes(dir / "a.cas", MakeCasBytes({1}));
        ASSERT_EQ(mkfifo((dir / "list.txt").c_str(), 0600), 0);
        ChildProgram child(dir.path(), c.args);
        ASSERT_TRUE(WaitUntil([&] { return child.Stderr() == kBannerLine; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(child.Running());
        child.Signal(SIGINT);
        const RunResult run = child.Finish(std::chrono::seconds(10));

        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, kBannerLine + c.error);
        EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"a.cas", "list.txt"}));
    }
}

}  // namespace
}  // namespace kasseta::test
