// The command line parser, the list files and the console output operations.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <tuple>

#include "app/stage_options.h"
#include "app/usage_text.h"
#include "core/console.h"
#include "support/captured_console.h"
#include "support/test_support.h"

namespace kasseta {
namespace {

// Every name of a list, in its order.
std::vector<std::string> NamesOf(const InputList& list) {
    // Walks the list with a position of its own, which NameAt moves on. The list's own place, the
    // one Next uses, is not disturbed, so a test can call both.
    std::vector<std::string> names;
    std::string name;
    for (std::size_t at = 0; list.NameAt(at, name);) {
        names.push_back(name);
    }
    return names;
}

using test::CapturedConsole;
using test::TempDir;

// One accepted command line and the check of what it leaves in the settings. Each case starts from
// fresh settings, so a field that no option sets shows its default.
struct ParseCase {
    std::vector<std::string> args;
    std::function<void(const Settings&)> check;
};

TEST(ParseCommandLine, AcceptedOptions) {
    const std::vector<ParseCase> cases = {
        {{}, [](const Settings& s) { EXPECT_TRUE(s.inputName.empty()); }},
        {{"-a1", "1", "game.cas"},
         [](const Settings& s) {
             // Only the letter after the dash counts, so "-a1" is -a. The 1 attached to it is not
             // the value.
             EXPECT_EQ(s.autostartOverride, true);
             EXPECT_EQ(s.inputName, "game.cas") << "the value is the next argument";
         }},
        {{"-a", " 0 ", "in.cas"},
         [](const Settings& s) {
             // Blanks around a number are ignored.
             EXPECT_EQ(s.autostartOverride, false);
             EXPECT_EQ(s.inputName, "in.cas");
         }},
        {{"-b", "UTF8"}, [](const Settings& s) { EXPECT_EQ(s.basEncoding, BasEncoding::Utf8); }},
        {{"-b", "utf-16"}, [](const Settings& s) { EXPECT_EQ(s.basEncoding, BasEncoding::Utf16); }},
        {{"-b", "U"}, [](const Settings& s) { EXPECT_EQ(s.basEncoding, BasEncoding::Utf16); }},
        {{"-b", "ansi"}, [](const Settings& s) { EXPECT_EQ(s.basEncoding, BasEncoding::Ansi); }},
        {{"-b", "8"}, [](const Settings& s) { EXPECT_EQ(s.basEncoding, BasEncoding::Utf8); }},
        {{"-g", "40,200,600"},
         [](const Settings& s) {
             EXPECT_EQ(s.frequencyOffset, 40);
             EXPECT_EQ(s.gapMs, 200);
             EXPECT_EQ(s.leaderMs, 600);
         }},
        {{"-g", ",,600"},
         [](const Settings& s) {
             // The first item that is not empty fills the first field, so 600 becomes the offset
             // and not the leader. Gap and leader keep their defaults of 1000 and 4812.
             EXPECT_EQ(s.frequencyOffset, 600) << "empty items are skipped";
             EXPECT_EQ(s.gapMs, 1000);
             EXPECT_EQ(s.leaderMs, 4812);
         }},
        {{"-g", "755,0,65535"},
         [](const Settings& s) {
             // These are the ends of the ranges: 756 and 65536 are refused in
             // WrongValuesAreRefused.
             EXPECT_EQ(s.frequencyOffset, 755);
             EXPECT_EQ(s.gapMs, 0);
             EXPECT_EQ(s.leaderMs, 65535);
         }},
        {{"-t", "OFF"},
         [](const Settings& s) {
             EXPECT_TRUE(s.checksumOff);
             EXPECT_EQ(s.checksumStart, 0);
         }},
        {{"-t", "off", "-t", "123"},
         [](const Settings& s) {
             // The last -t wins, and a number switches the checksum on again.
             EXPECT_FALSE(s.checksumOff);
             EXPECT_EQ(s.checksumStart, 123);
         }},
        {{"-t", "65535"}, [](const Settings& s) { EXPECT_EQ(s.checksumStart, 65535); }},
        {{"-u", "2"},
         [](const Settings& s) {
             // Items left out at the end keep their defaults, here 1200 baud and 8 bits.
             EXPECT_EQ(s.comPort, 2);
             EXPECT_EQ(s.baudRate, 1200);
             EXPECT_EQ(s.dataBits, 8);
         }},
        {{"-u", "3,9600,7,e,2,h"},
         [](const Settings& s) {
             // All six items are given. Parity e, 2 stop bits and handshake h are accepted along
             // with the three values checked here.
             EXPECT_EQ(s.comPort, 3);
             EXPECT_EQ(s.baudRate, 9600);
             EXPECT_EQ(s.dataBits, 7);
         }},
        {{"-r", "0"}, [](const Settings& s) { EXPECT_EQ(s.romLoader, 0); }},
        {{"-r", "3"}, [](const Settings& s) { EXPECT_EQ(s.romLoader, 3); }},
        {{"-p", "0,0,1"},
         [](const Settings& s) {
             EXPECT_EQ(s.filterType, FilterType::None);
             EXPECT_EQ(s.levelControl, 0);
         }},
        {{"-p", "2,1,0"},
         [](const Settings& s) {
             EXPECT_EQ(s.filterType, FilterType::Strong);
             EXPECT_EQ(s.recovery, 0);
             // The third item reaches the decoder through DecoderOptionsOf. The next case leaves
             // it out, and recovery is then on.
             EXPECT_FALSE(DecoderOptionsOf(s, s.filterType).recover);
         }},
        {{"-p", "1"},
         [](const Settings& s) { EXPECT_TRUE(DecoderOptionsOf(s, s.filterType).recover); }},
        {{"in.wav"}, [](const Settings& s) { EXPECT_EQ(s.jobs, 0u) << "one a processor"; }},
        {{"-j", "1"}, [](const Settings& s) { EXPECT_EQ(s.jobs, 1u); }},
        {{"-J", "64"}, [](const Settings& s) { EXPECT_EQ(s.jobs, 64u); }},
        {{"--jobs", "4"}, [](const Settings& s) { EXPECT_EQ(s.jobs, 4u); }},
        {{"--jobs=3", "in.wav"},
         [](const Settings& s) {
             // With an equals sign the value is part of the argument, so the next argument is free
             // to be the input name.
             EXPECT_EQ(s.jobs, 3u);
             EXPECT_EQ(s.inputName, "in.wav");
         }},
        {{"-m", " 4096 "}, [](const Settings& s) { EXPECT_EQ(s.lomem, 4096); }},
        {{"-m", "0x4000"}, [](const Settings& s) { EXPECT_EQ(s.lomem, 0x4000); }},
        {{"-m", "0XfFfF"}, [](const Settings& s) { EXPECT_EQ(s.lomem, 65535); }},
        {{"-m", "0"}, [](const Settings& s) { EXPECT_EQ(s.lomem, 0); }},
        {{"--", "-in.cas", "-q"},
         [](const Settings& s) {
             // After "--" arguments are names even when they start with a dash, so "-q" is the
             // output and doesn't silence anything.
             EXPECT_EQ(s.inputName, "-in.cas");
             EXPECT_EQ(s.outputName, "-q");
             EXPECT_FALSE(s.quiet);
         }},
        {{"-1", "-e", "-f", "-o", "-Quiet"},
         [](const Settings& s) {
             // "-Quiet" works as -q, because a word after a single dash counts by its first
             // letter, in either case.
             EXPECT_TRUE(s.singleBitWav && s.stopAfterOne && s.excludeBasic && s.append &&
                         s.overwrite && s.quiet);
         }},
        {{"in.cas", "-n", "-MY GAME", "-w", "pre.wav", "out.wav"},
         [](const Settings& s) {
             // Options may stand before, between and after the names. The value of -n is taken as
             // it is, although it starts with a dash and has a blank in it.
             EXPECT_EQ(s.inputName, "in.cas");
             EXPECT_EQ(s.outputName, "out.wav");
             EXPECT_TRUE(s.forceName);
             EXPECT_EQ(s.forcedName, "-MY GAME");
             EXPECT_EQ(s.preprocessedWav, "pre.wav");
         }},
    };
    for (const ParseCase& c : cases) {
        CapturedConsole captured;
        Settings settings;
        // The checks run inside the table's functions, where a failure alone would not tell which
        // command line it belongs to.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(ParseCommandLine(c.args, settings, captured.console), ParseResult::Run);
        c.check(settings);
        EXPECT_EQ(captured.Err(), "");
    }
}

TEST(ParseCommandLine, Errors) {
    // An option that lacks its value at the end of the line is an invalid flag, while an empty
    // value after "--jobs=" makes the next argument the value. List files that fail give two
    // lines, the flag and then the reason. In the last case the surplus name is reported and the
    // missing list is not, so the names are counted before the list is read.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-x"}, "Error: Unknown flag: -x\n"},
        {{"-d", "a.cas"}, "Error: Unknown flag: -d\n"},
        {{"-Z"}, "Error: Unknown flag: -Z\n"},
        {{"-"}, "Error: Unknown flag: -\n"},
        {{"-0"}, "Error: Unknown flag: -0\n"},
        {{"-\xC3\xA9"}, "Error: Unknown flag: -\xC3\xA9\n"},
        {{"--verbose"}, "Error: Unknown flag: --verbose\n"},
        {{"a.cas", "-m"}, "Error: Invalid flag: -m\n"},
        {{"a.cas", "--jobs"}, "Error: Invalid flag: --jobs\n"},
        {{"--jobs=", "a.cas"}, "Error: Invalid value for --jobs: a.cas (expected 1-64).\n"},
        {{"-l", "/nonexistent/list.txt"},
         "Error: Invalid flag: -l\nError: The list file can't be read: /nonexistent/list.txt (No "
         "such file or directory).\n"},
        {{"-l", "."},
         "Error: Invalid flag: -l\nError: The list file can't be read: . (" +
             test::FolderAsFileReason() + ").\n"},
        // An endless file is read up to the limit, not until memory runs out.
        {{"-l", "/dev/zero"},
         "Error: Invalid flag: -l\nError: The list file can't be read: "
         "/dev/zero (larger than 64 MB).\n"},
        {{"-s", "/nonexistent/dir/list.txt"},
         "Error: Invalid flag: -s\nError: The list of output files can't be created: "
         "/nonexistent/dir/list.txt (No such file or directory).\n"},
        {{"-s", "."},
         "Error: Invalid flag: -s\nError: The list of output files can't be created: . (" +
             test::FolderAsFileReason() + ").\n"},
        // A -l run takes one name: its output.
        {{"-l", "missing.txt", "out/", "extra.cas"},
         "Error: Too many file name specified: extra.cas.\n"},
    };
    for (const auto& [args, message] : cases) {
        CapturedConsole captured;
        Settings settings;
        EXPECT_EQ(ParseCommandLine(args, settings, captured.console), ParseResult::Failed)
            << ::testing::PrintToString(args);
        EXPECT_EQ(captured.Err(), message);
        // Errors go to the error output alone, so a command that reads standard output gets none
        // of them.
        EXPECT_EQ(captured.Out(), "");
    }
}

// Three or more names: all but the last are inputs, taken as they are (a name may start with
// '#'), and the last is the output of them all.
TEST(ParseCommandLine, ManyInputsAndTheirOutput) {
    CapturedConsole captured;
    Settings settings;
    // The options between the names don't break up the list, and "--" lets "-c.cas" count as a
    // name. Three names go into the list, and the fourth is the output.
    const std::vector<std::string> args{"a.cas", "-o", "#b.cas", "--", "-c.cas", "out/"};
    ASSERT_EQ(ParseCommandLine(args, settings, captured.console), ParseResult::Run);
    ASSERT_NE(settings.inputList, nullptr);
    EXPECT_EQ(NamesOf(*settings.inputList),
              (std::vector<std::string>{"a.cas", "#b.cas", "-c.cas"}));
    // The names came from the command line, so the list has no file of its own.
    EXPECT_EQ(settings.inputList->path, "");
    EXPECT_EQ(settings.inputName, "out/");  // as with -l, the one name left is the output
    EXPECT_TRUE(settings.overwrite);
}

// Every value an option does not accept is refused with the option, the value and what the
// option takes; nothing is taken silently.
TEST(ParseCommandLine, WrongValuesAreRefused) {
    // The text expected for each wrong -u value, whichever of its six items is at fault.
    const std::string kPorts =
        "c,b,l,p,s,h: port 1-255, baud rate 110-115200, 5-8 data bits, parity n, o or e, 1 or 2 "
        "stop bits, handshake n or h";
    // Each case is an option, a value and the text that says what the option takes. Many stand one
    // step outside a range: 256 for a port, 65536 for an address, 756 for the offset. The address
    // of twenty digits is more than 64 bits hold and must be refused, not wrapped into range. An
    // item too many is refused as well, and "-A" and "-R" show that the option is repeated as it
    // was typed.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"-a", "no", "0 or 1"},
        {"-a", "2", "0 or 1"},
        {"-a", "-1", "0 or 1"},
        {"-a", "0x", "0 or 1"},
        {"-A", "", "0 or 1"},
        {"-b", "utf32", "a, u or 8"},
        {"-b", "x", "a, u or 8"},
        {"-m", "70000", "an address 0-65535, decimal or 0x hexadecimal"},
        {"-m", "0x10000", "an address 0-65535, decimal or 0x hexadecimal"},
        {"-m", "4096abc", "an address 0-65535, decimal or 0x hexadecimal"},
        {"-m", "0x", "an address 0-65535, decimal or 0x hexadecimal"},
        {"-m", "-1", "an address 0-65535, decimal or 0x hexadecimal"},
        {"-m", "99999999999999999999", "an address 0-65535, decimal or 0x hexadecimal"},
        {"-p", "9", "f,l,r: filter 0-3, level control 0 or 1, recovery 0 or 1"},
        {"-p", "2,2", "f,l,r: filter 0-3, level control 0 or 1, recovery 0 or 1"},
        {"-p", "2,1,5", "f,l,r: filter 0-3, level control 0 or 1, recovery 0 or 1"},
        {"-p", "2,1,1,1", "f,l,r: filter 0-3, level control 0 or 1, recovery 0 or 1"},
        {"-p", ",", "f,l,r: filter 0-3, level control 0 or 1, recovery 0 or 1"},
        {"-g", "fast", "f,g,l: frequency offset 0-755 %, gap and leader 0-65535 ms"},
        {"-g", "756", "f,g,l: frequency offset 0-755 %, gap and leader 0-65535 ms"},
        {"-g", "0,65536", "f,g,l: frequency offset 0-755 %, gap and leader 0-65535 ms"},
        {"-g", "0,1000,-5", "f,g,l: frequency offset 0-755 %, gap and leader 0-65535 ms"},
        {"-t", "65536", "0-65535 or off"},
        {"-t", "on", "0-65535 or off"},
        {"-u", "0", kPorts},
        {"-u", "256", kPorts},
        {"-u", "1,1000", kPorts},
        {"-u", "1,9600,9", kPorts},
        {"-u", "1,9600,8,x", kPorts},
        {"-u", "1,9600,8,n,3", kPorts},
        {"-u", "1,9600,8,n,1,x", kPorts},
        {"-u", "1,9600,8,n,1,h,7", kPorts},
        {"-r", "4", "0-3"},
        {"-R", "-1", "0-3"},
        {"-r", "1x", "0-3"},
        {"-j", "0", "1-64"},
        {"-j", "65", "1-64"},
        {"-j", "2,2", "1-64"},
        {"--jobs", "0", "1-64"},
        {"--jobs", "all", "1-64"},
    };
    for (const auto& [option, value, expected] : cases) {
        CapturedConsole captured;
        Settings settings;
        // The value is followed by a good input name, so the value is the only thing wrong.
        const std::vector<std::string> args{option, value, "in.cas"};
        EXPECT_EQ(ParseCommandLine(args, settings, captured.console), ParseResult::Failed)
            << option << " " << value;
        // For -j and 65 this makes "Error: Invalid value for -j: 65 (expected 1-64)." An empty
        // value leaves two blanks in a row after the colon.
        std::string message = "Error: Invalid value for ";
        message += option + ": " + value + " (expected " + expected + ").\n";
        EXPECT_EQ(captured.Err(), message);
    }
}

// A wrong value ends the run before the list files are touched, wherever it stands.
TEST(ParseCommandLine, WrongValueLeavesListFilesUntouched) {
    TempDir dir;
    CapturedConsole captured;
    Settings settings;
    // The -s option comes before the wrong value of -a, so its file would exist already if list
    // files were created as the arguments are read.
    const std::vector<std::string> args{"-s", dir / "made.txt", "-a", "yes", "in.cas"};
    EXPECT_EQ(ParseCommandLine(args, settings, captured.console), ParseResult::Failed);
    EXPECT_FALSE(std::filesystem::exists(dir / "made.txt"));
    // The file is created only once the whole command line has been accepted, so no output list is
    // set either.
    EXPECT_EQ(settings.outputList, nullptr);
}

TEST(ParseCommandLine, HelpAndVersionGoToStandardOutput) {
    // "-Help" is -h by its first letter. Help is a result and not an error, so it goes to standard
    // output, and Done tells the caller that nothing is left to run.
    for (const char* flag : {"-h", "--help", "-Help"}) {
        CapturedConsole captured;
        Settings settings;
        const std::vector<std::string> args{flag};
        EXPECT_EQ(ParseCommandLine(args, settings, captured.console), ParseResult::Done);
        EXPECT_EQ(captured.Out(), UsageText());
        EXPECT_EQ(captured.Err(), "");
    }
    CapturedConsole captured;
    Settings settings;
    // An input name behind --version does not start a run.
    const std::vector<std::string> args{"--version", "in.cas"};
    EXPECT_EQ(ParseCommandLine(args, settings, captured.console), ParseResult::Done);
    EXPECT_EQ(captured.Out(), "Kasseta v0.7\n");
}

TEST(ParseCommandLine, QuietSilencesErrorsAndHelp) {
    // The first and last lines fail and the middle one is done, so the test only asks that none of
    // them runs. Being quiet changes what is printed, not the result.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "-x"}, {"-q", "-h"}, {"-q", "-r", "7"}}) {
        CapturedConsole captured;
        Settings settings;
        EXPECT_NE(ParseCommandLine(args, settings, captured.console), ParseResult::Run);
        EXPECT_EQ(captured.Err(), "");
        EXPECT_EQ(captured.Out(), "");
    }
}

// Comments and lines of nothing but blanks name no input; a name keeps its blanks.
TEST(InputList, EncodingsLineEndsCommentsAndBlankLines) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
    };
    // These strings contain zero bytes, so each is built with its length: a plain literal would
    // end at the first zero. The second part is seven characters of two bytes, hence 14. The last
    // character, 0x51 0x01 with the low byte first, is the same as 0xC5 0x91 in UTF-8.
    const std::string utf16 = std::string("\xFF\xFE", 2) +
                              std::string("a\0.\0c\0a\0s\0\r\0\n\0", 14) +
                              std::string("\x51\x01\0\0", 2);  // ő
    // Spaces before a '#' still leave a comment, but a tab before it makes the line a name.
    // Without a mark, the zero in each second byte tells UTF-16 from 8-bit text, and the byte
    // 0xE9, which is not valid UTF-8 here, is kept as it is. In the NUL case the literal is split
    // after the mark because the 'a' would otherwise be read as part of the hexadecimal escape.
    // Its third line has only a blank before the NUL, so it names nothing.
    const std::vector<Case> cases = {
        {"UTF-8 with mark, CR LF", "\xEF\xBB\xBF# note\r\n  a.cas\r\nb.cas", {"  a.cas", "b.cas"}},
        {"UTF-8 without mark", "\xC5\x91.cas\n\nlast\n", {"\xC5\x91.cas", "last"}},
        {"blank lines, of spaces and tabs, with CR LF, and a last one",
         "\n \n\t\r\na.cas\n \t \r\n \tb.cas \n\t# not a comment\n  # a comment\n\r\n   ",
         {"a.cas", " \tb.cas ", "\t# not a comment"}},
        {"UTF-16 blank lines", std::string("\xFF\xFE \0\r\0\n\0x\0\n\0\n\0", 14), {"x"}},
        {"nothing but blank lines", std::string(100000, '\n'), {}},
        {"a NUL ends a name, as the system reads it",
         std::string("\xFF\xFE"
                     "a\0\0\0b\0\n\0 \0\0\0x\0",
                     16),
         {"a"}},
        {"UTF-16 with mark", utf16, {"a.cas", "\xC5\x91"}},
        {"UTF-16 without mark", std::string("x\0\n\0y\0", 6), {"x", "y"}},
        {"8-bit text is not UTF-16", "g\xE9p.cas\n", {"g\xE9p.cas"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        test::WriteText(dir / "list.txt", c.bytes);
        InputList list;
        ASSERT_TRUE(ReadInputList(dir / "list.txt", list)) << c.what;
        // This reads all the names without moving the list's place, so Next below still begins at
        // the first one.
        EXPECT_EQ(NamesOf(list), c.names) << c.what;
        std::string name;
        for (const std::string& expected : c.names) {
            ASSERT_TRUE(list.Next(name)) << c.what;
            EXPECT_EQ(name, expected) << c.what;
        }
        // At the end Next reports that there is nothing more. For the list of blank lines this is
        // its first answer.
        EXPECT_FALSE(list.Next(name)) << c.what;
    }
    InputList list;
    // A file that can't be read is a failure, unlike a file without names, which reads as an empty
    // list.
    EXPECT_FALSE(ReadInputList("/nonexistent/list.txt", list));
}

TEST(InputList, LongLinesStayWhole) {
    TempDir dir;
    // The name is longer than many fixed line buffers. It must come back as one name, neither cut
    // nor split in two.
    const std::string name(700, 'n');
    test::WriteText(dir / "list.txt", name + "\n");
    InputList list;
    ASSERT_TRUE(ReadInputList(dir / "list.txt", list));
    EXPECT_EQ(NamesOf(list), std::vector<std::string>{name});
}

// Plain text that the tools of this platform read, and that -l reads back.
TEST(OutputList, IsUtf8WithLineFeeds) {
    TempDir dir;
    OutputList list;
    ASSERT_TRUE(list.Create(dir / "out.txt", Creation::New));
    list.Add("A.cas");
    list.Add("\xC5\x91.cas");
    // The list is closed before it is read back, so that what was added is in the file.
    ASSERT_TRUE(list.Close());
    // There is no mark at the start, and the last name has its line feed too. Reading it back then
    // finds UTF-8 by its content.
    EXPECT_EQ(test::ReadText(dir / "out.txt"), "A.cas\n\xC5\x91.cas\n");
    InputList back;
    ASSERT_TRUE(ReadInputList(dir / "out.txt", back));
    EXPECT_EQ(NamesOf(back), (std::vector<std::string>{"A.cas", "\xC5\x91.cas"}));
}

TEST(Console, StatusLinesAreSeventyNineCharactersOnATerminal) {
    CapturedConsole captured;
    // The captured output counts as no terminal unless a test says so, and lines are padded and
    // cut only on one.
    captured.console.errTerminal = true;
    // One text has exactly the full width and one is longer, so both sides of the limit are
    // covered.
    const std::string exact(79, 'x');
    const std::string longer(100, 'y');
    PrintStatus(captured.console, "%s", "Saving CAS file: A.cas");
    PrintStatus(captured.console, "%s", exact.c_str());
    PrintStatus(captured.console, "%s", longer.c_str());
    PrintProgressStatus(captured.console, "%s", "\xC5\x91");  // one character, two bytes
    EndStatusLine(captured.console);
    EndStatusLine(captured.console);  // the line has been ended already
    // The first text has 22 characters and so gets 57 blanks, which wipe out the rest of a longer
    // line before it. The text of 79 gets none, and the one of 100 is cut to 79. The last has two
    // bytes but one character, so it gets 78 blanks. The single line feed at the end shows that
    // the second EndStatusLine wrote nothing.
    const std::string expected = "Saving CAS file: A.cas" + std::string(57, ' ') + "\r" + exact +
                                 "\r" + std::string(79, 'y') + "\r" + "\xC5\x91" +
                                 std::string(78, ' ') + "\r\n";
    EXPECT_EQ(captured.Err(), expected);
    EXPECT_EQ(captured.Out(), "");
}

// To a file or a pipe each status line is written once, whole, with a line end; progress is
// not written at all.
TEST(Console, StatusLinesToAFileEndThemselves) {
    CapturedConsole captured;
    // A file has no width, so all 100 characters have to arrive.
    const std::string longer(100, 'y');
    PrintStatus(captured.console, "%s", "Saving CAS file: A.cas");
    PrintProgressStatus(captured.console, "Processing: %3d%%", 5);
    PrintStatus(captured.console, "%s", longer.c_str());
    // The status lines have ended themselves and the progress was not drawn, so neither of the two
    // End calls has a line to finish.
    EndStatusLine(captured.console);
    ShowProgress(captured.console, "Data sent", 31, 3);
    EndProgressLine(captured.console);
    EXPECT_EQ(captured.Err(), "Saving CAS file: A.cas\n" + longer + "\n");
    EXPECT_EQ(captured.Out(), "");
}

TEST(Console, ProgressLinesOnATerminal) {
    CapturedConsole captured;
    captured.console.outTerminal = true;
    // Both values are rounded down: 5 of 16 is 31.25%, shown as 31, and 3.125 of the ten cells,
    // shown as 3.
    ShowProgress(captured.console, "Data sent", ProgressPercent(5, 16), ProgressCells(5, 16));
    ShowProgress(captured.console, "Data sent", ProgressPercent(16, 16), ProgressCells(16, 16));
    // A lower value simply replaces the line. The percentage is padded to three characters, so
    // each line has the same length and covers the one before it.
    ShowProgress(captured.console, "Data sent", ProgressPercent(0, 16), ProgressCells(0, 16));
    EndProgressLine(captured.console);
    EXPECT_EQ(captured.Out(),
              "Data sent:  31% [===       ]\r"
              "Data sent: 100% [==========]\r"
              "Data sent:   0% [          ]\r\n");
}

TEST(Console, QuietSilencesEverything) {
    CapturedConsole captured;
    captured.console.quiet = true;
    // With both outputs marked as terminals the status and the progress would be drawn, so only
    // the quiet flag can explain the empty output.
    captured.console.errTerminal = captured.console.outTerminal = true;
    PrintInfo(captured.console, "info %d\n", 1);
    PrintError(captured.console, "error\n");
    PrintStatus(captured.console, "status");
    ShowProgress(captured.console, "x", 10, 1);
    EXPECT_EQ(captured.Out(), "");
    EXPECT_EQ(captured.Err(), "");
}

}  // namespace
}  // namespace kasseta
