// The kasseta program on BAS files: BAS to CAS, CAS to BAS in every encoding, errors.
#include <gtest/gtest.h>

#include <random>

#include "support/cli_text.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

// 10 PRINT "Hi", then the marker and one byte of binary part.
const Bytes kProgram = {0x0A, 0x0A, 0x00, 0xDD, 0x20, 0x22, 0x48, 0x69, 0x22, 0xFF, 0x00, 0xC9};
// The listing kProgram must give, with the line number padded to four columns and CRLF line ends.
// The offset counts the 10 bytes of the BASIC line, whose first byte is its own length, plus the
// end marker 0x00, so 0xC9 stands at index 11.
const std::string kListing = "  10 PRINT \"Hi\"\r\nBYTESOFFSET 11\r\nBYTES \\xc9\r\n";

// The typed text has small-letter keywords, LF line ends and no BYTESOFFSET, and still gives
// exactly the bytes of kProgram: the end marker before 0xC9 is put in for it. The loading line
// goes to standard output, the banner and the saving line to standard error.
TEST(BasicCli, BasAloneMakesCasOfTheSameName) {
    TempDir dir;
    WriteText(dir / "prog.bas", "10 print \"Hi\"\nBYTES \\xC9\nautostart\n");
    auto run = RunKassetaProgram(dir.path(), {"prog.bas"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Loading BAS file:prog.bas\n");
    EXPECT_EQ(run.err, kBannerLine + StatusLine("Saving CAS file: prog.cas"));
    EXPECT_EQ(ReadBytes(dir / "prog.cas"), MakeCasBytes(kProgram, true));

    // A second run does not overwrite the first CAS file.
    auto again = RunKassetaProgram(dir.path(), {"prog.bas"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(FolderEntries(dir.path()),
              (std::vector<std::string>{"prog(1).cas", "prog.bas", "prog.cas"}));
}

// A BAS input without end, here a link to a device, is read up to the size limit and
// refused; no output is left.
TEST(BasicCli, EndlessBasInputIsRefused) {
    TempDir dir;
    // Reading /dev/zero never meets an end of file, so only a limit applied while reading can stop
    // the run.
    std::filesystem::create_symlink("/dev/zero", dir / "prog.bas");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"prog.bas", "out.cas"},
          std::vector<std::string>{"-b", "a", "prog.bas", "out.cas"}}) {
        auto run = RunKassetaProgram(dir.path(), args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "Loading BAS file:prog.bas\n");
        // No saving line stands between the banner and the error, because the input is refused
        // before any output is begun.
        EXPECT_EQ(run.err, kBannerLine + "BAS file larger than 32 MB\n");
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"prog.bas"});
    }
}

TEST(BasicCli, CasToBasInEveryEncoding) {
    TempDir dir;
    WriteBytes(dir / "game.cas", MakeCasBytes(kProgram));
    // No option, 8 and UTF8 all give UTF-8 with a byte-order mark; a gives 8-bit text without a
    // mark; u gives UTF-16 with one.
    const struct {
        std::vector<std::string> options;
        std::string file;
    } cases[] = {
        {{}, "\xEF\xBB\xBF" + kListing},
        {{"-b", "8"}, "\xEF\xBB\xBF" + kListing},
        {{"-b", "a"}, kListing},
        {{"-b", "UTF8"}, "\xEF\xBB\xBF" + kListing},
        {{"-b", "u"},
         [] {
             std::string utf16 = "\xFF\xFE";
             // The listing is pure ASCII, so in little-endian UTF-16 each character is its own
             // byte followed by a zero. A letter beyond ASCII in kListing would need a real
             // conversion here.
             for (const char c : kListing) {
                 utf16 += c;
                 utf16 += '\0';
             }
             return utf16;
         }()},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        // With -o each pass replaces the out.bas and back.cas of the pass before, so the
        // comparisons below see the output of this pass.
        args.insert(args.end(), {"-o", "game.cas", "out.bas"});
        auto run = RunKassetaProgram(dir.path(), args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "Loading CAS file:game.cas\n");
        EXPECT_EQ(run.err, kBannerLine + StatusLine("Saving BAS file: out.bas"));
        EXPECT_EQ(ReadText(dir / "out.bas"), c.file);
        // And back to the same program.
        auto back = RunKassetaProgram(dir.path(), {"-o", "out.bas", "back.cas"});
        // The way back is given no encoding option: the reader has to find the encoding from the
        // file itself.
        EXPECT_EQ(back.exitCode, 0);
        EXPECT_EQ(ReadBytes(dir / "back.cas"), MakeCasBytes(kProgram));
    }
}

TEST(BasicCli, NamePatternGivesBasFilesNamedAfterTheTape) {
    TempDir dir;
    WriteBytes(dir / "a.cas", MakeCasBytes(kProgram, true));
    // The two comment lines, one of them indented, are skipped, which leaves a.cas as the only
    // input.
    WriteText(dir / "list.txt", "# programs\n  # more\na.cas\n");
    // The star is filled with the tape name, here "a" from a.cas, which makes a.bas.
    auto run = RunKassetaProgram(dir.path(), {"-l", "list.txt", "*.bas"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, kBannerLine + StatusLine("Saving BAS file: a.bas"));
    EXPECT_EQ(ReadText(dir / "a.bas"), "\xEF\xBB\xBF" + kListing + "AUTOSTART\r\n");
}

// A line appended to a listing is a program line, also behind an AUTOSTART that had no line
// end; behind a binary part it is a syntax error. It is never dropped.
TEST(BasicCli, LineAppendedToAListingIsKeptOrRefused) {
    TempDir dir;
    // Without the last byte, 0xC9, the program is one line and its end marker, with no binary
    // part.
    const Bytes linesOnly(kProgram.begin(), kProgram.end() - 1);
    const Bytes added{0x09, 0xC8, 0x0F, 0xDD, 0x20, 0x22, 0x58, 0x22, 0xFF};
    // The new line belongs before the end marker, so the old marker is taken off here and one is
    // put back behind the line.
    Bytes withAdded(linesOnly.begin(), linesOnly.end() - 1);
    withAdded.insert(withAdded.end(), added.begin(), added.end());
    withAdded.push_back(0x00);
    const struct {
        Bytes program;
        bool cutLastLineEnd;  // as listings were written before they ended with a line end
        int exitCode;
        std::string error;
    } cases[] = {
        {linesOnly, false, 0, ""},
        {linesOnly, true, 0, ""},
        {kProgram, false, 1,
         "Syntax error at line: 5: numbered line after the end of the program lines\n"},
    };
    for (const auto& c : cases) {
        WriteBytes(dir / "a.cas", MakeCasBytes(c.program, true));
        ASSERT_EQ(RunKassetaProgram(dir.path(), {"-o", "a.cas", "a.bas"}).exitCode, 0);
        std::string listing = ReadText(dir / "a.bas");
        // Eleven characters are the nine of AUTOSTART and CRLF. Checking them first makes sure the
        // cut below takes off the line end and nothing else.
        ASSERT_EQ(listing.substr(listing.size() - 11), "AUTOSTART\r\n");
        if (c.cutLastLineEnd) {
            listing.resize(listing.size() - 2);
        }
        // After the cut the last line reads AUTOSTART 4040 PRINT "X"; the leading space keeps the
        // number apart from the keyword.
        WriteText(dir / "a.bas", listing + " 4040 PRINT \"X\"\n");
        auto run = RunKassetaProgram(dir.path(), {"-o", "a.bas", "back.cas"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(ReadBytes(dir / "back.cas"), MakeCasBytes(withAdded, true));
        } else {
            EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        }
    }
}

// The text is already in listing form, with capital keywords and padded numbers, so only the
// byte-order mark and the line ends may differ on the way back. Accented letters stand in a
// remark, in quoted strings and in unquoted DATA.
TEST(BasicCli, EditorTextWithHungarianLettersListsBackTheSame) {
    // Typed in an editor: no byte-order mark, LF line ends.
    const std::string typed =
        "  10 REM ÁRVÍZTŰRŐ TÜKÖRFÚRÓGÉP\n"
        "  20 PRINT \"árvíztűrő tükörfúrógép\"\n"
        "  30 DATA \"Ő\",ő,ÉÜ\n"
        "  40 A$=\"őŐűŰ\":IF A$<>\"\" THEN GOTO 10\n";
    std::string crlf;
    // Copying byte by byte and changing only the line feed leaves the multi-byte UTF-8 letters
    // whole.
    for (const char c : typed) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    TempDir dir;
    WriteText(dir / "magyar.bas", typed);
    auto toCas = RunKassetaProgram(dir.path(), {"magyar.bas"});
    ASSERT_EQ(toCas.exitCode, 0) << toCas.err;
    auto toBas = RunKassetaProgram(dir.path(), {"magyar.cas", "listed.bas"});
    ASSERT_EQ(toBas.exitCode, 0) << toBas.err;
    EXPECT_EQ(ReadText(dir / "listed.bas"), "\xEF\xBB\xBF" + crlf);

    // The same text in code page 1250 gives the same program.
    auto toAnsi = RunKassetaProgram(dir.path(), {"-b", "a", "magyar.cas", "ansi.bas"});
    ASSERT_EQ(toAnsi.exitCode, 0);
    const std::string ansi = ReadText(dir / "ansi.bas");
    EXPECT_NE(ansi.find("\"\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p\""),
              std::string::npos);
    // Neither magyar.bas nor ansi.bas has a mark, and no option is given, so the reader must tell
    // the two encodings apart by their bytes: 0xE1 followed by "r", for instance, is not valid
    // UTF-8.
    auto fromAnsi = RunKassetaProgram(dir.path(), {"ansi.bas", "fromansi.cas"});
    ASSERT_EQ(fromAnsi.exitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "fromansi.cas"), ReadBytes(dir / "magyar.cas"));
}

// Each error names the file and its line as compilers do; all are said, and nothing is written.
TEST(BasicCli, BadBasInputFailsWithItsLines) {
    TempDir dir;
    const struct {
        std::string file;
        std::string messages;
    } cases[] = {
        {"10 PRINT\n\n70000 PRINT \"open\n",
         "bad.bas:3: Syntax error at line: 3: line number above 65535\n"},
        {"10 A\nAUTOSTART\nBYTES \\x01\n30 B\n",
         "bad.bas:4: Syntax error at line: 4: numbered line after the end of the program lines\n"},
        {"10 A\nAUTOSTART PRINT\n",
         "bad.bas:2: Syntax error at line: 2: text after AUTOSTART that is no numbered line\n"},
        {"10 A \\x4", "bad.bas:1: Syntax error at line: 1: \\x without two hexadecimal digits\n"},
        {std::string("\x00\x01\x02\x7F\xFF"
                     "binary",
                     11),
         "bad.bas:1: Syntax error at line: 1: neither a numbered line nor BYTES, BYTESOFFSET or "
         "AUTOSTART\n"},
        {"10 PRINT \\xG1\n20 GOTO 10\nPRNT\n30 B\n40 \\x4\n",
         "bad.bas:1: Syntax error at line: 1: \\x without two hexadecimal digits\n"
         "bad.bas:3: Syntax error at line: 3: neither a numbered line nor BYTES, BYTESOFFSET or "
         "AUTOSTART\n"
         "bad.bas:5: Syntax error at line: 5: \\x without two hexadecimal digits\n"},
    };
    for (const auto& c : cases) {
        WriteText(dir / "bad.bas", c.file);
        auto run = RunKassetaProgram(dir.path(), {"bad.bas"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "Loading BAS file:bad.bas\n");
        // The syntax errors are the only messages.
        EXPECT_EQ(run.err, kBannerLine + c.messages);
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"bad.bas"});
    }
    // The file as it was named, and the line of the text, not the BASIC line number.
    std::filesystem::create_directory(dir / "sub");
    // Twenty-five line ends put the bad line at 26 of the text, while its BASIC number is 10, so
    // the two cannot be confused.
    WriteText(dir / "sub/x.bas", std::string(25, '\n') + "10 \\xq\n");
    auto named = RunKassetaProgram(dir.path(), {"sub/x.bas", "x.cas"});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(named.err, kBannerLine +
                             "sub/x.bas:26: Syntax error at line: 26: \\x without two "
                             "hexadecimal digits\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "x.cas"));
    auto missing = RunKassetaProgram(dir.path(), {"none.bas"});
    EXPECT_EQ(missing.exitCode, 1);
    // The loading line is not printed for an input that does not exist.
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, kBannerLine + "Error: none.bas: No such file or directory.\n");

    // Random bytes: a clear failure, never a crash.
    std::mt19937 random(11);
    // One mebibyte is far below the 32 MB limit, so the refusal comes from the content and not
    // from the size. The generator has a fixed seed, so a failure can be repeated with the same
    // bytes.
    std::string noise(1 << 20, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xFF);
    }
    WriteText(dir / "noise.bas", noise);
    auto run = RunKassetaProgram(dir.path(), {"-q", "noise.bas"});
    EXPECT_EQ(run.exitCode, 1);
    // With -q even the syntax errors are silent, and the exit code alone tells of the failure.
    EXPECT_EQ(run.err, kBannerLine);
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"bad.bas", "noise.bas", "sub"}));
}

TEST(BasicCli, TypedTextWithLinesOutOfOrderIsKeptAsWritten) {
    TempDir dir;
    WriteText(dir / "typed.bas",
              "20 print \"Szia\"\n10 rem első sor\n10 data egy,kettő\n30 load\"pipe\n");
    auto run = RunKassetaProgram(dir.path(), {"typed.bas"});
    EXPECT_EQ(run.exitCode, 0);
    // Warnings do not stop the run. The first 10 is lower than the 20 before it and the second
    // equals its predecessor; 30 is higher again and gives no warning.
    EXPECT_EQ(run.err, kBannerLine +
                           "Warning: line number 10 out of order at line: 2\n"
                           "Warning: line number 10 repeated at line: 3\n" +
                           StatusLine("Saving CAS file: typed.cas"));
    const Bytes lines[] = {
        {0x0C, 0x14, 0x00, 0xDD, 0x20, 0x22, 0x53, 0x7A, 0x69, 0x61, 0x22, 0xFF},
        {0x0E, 0x0A, 0x00, 0xFC, 0x20, 0x65, 0x6C, 0x73, 0x15, 0x20, 0x73, 0x6F, 0x72, 0xFF},
        {0x0F, 0x0A, 0x00, 0xFB, 0x20, 0x65, 0x67, 0x79, 0x2C, 0x6B, 0x65, 0x74, 0x74, 0x15, 0xFF},
        {0x0A, 0x1E, 0x00, 0xE8, 0x22, 0x70, 0x69, 0x70, 0x65, 0xFF},
        {0x00},
    };
    Bytes program;
    for (const Bytes& line : lines) {
        program.insert(program.end(), line.begin(), line.end());
    }
    EXPECT_EQ(ReadBytes(dir / "typed.cas"), MakeCasBytes(program));
    // Listed in the order stored, and read back to the same program.
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-q", "typed.cas", "listed.bas"}).exitCode, 0);
    // Keywords come back in capitals because they were stored as tokens, while the text behind REM
    // and DATA and inside quotes keeps its small letters.
    EXPECT_EQ(ReadText(dir / "listed.bas"),
              "\xEF\xBB\xBF  20 PRINT \"Szia\"\r\n  10 REM els\xC5\x91 sor\r\n"
              "  10 DATA egy,kett\xC5\x91\r\n  30 LOAD\"pipe\r\n");
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-q", "listed.bas", "back.cas"}).exitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "back.cas"), ReadBytes(dir / "typed.cas"));
}

TEST(BasicCli, BasOutputThatCannotBeWritten) {
    TempDir dir;
    WriteBytes(dir / "game.cas", MakeCasBytes(kProgram));
    auto run = RunKassetaProgram(dir.path(), {"game.cas", "no/such/dir.bas"});
    EXPECT_EQ(run.exitCode, 1);
    // The saving line is already out when the file cannot be created, so the two error lines
    // follow it.
    EXPECT_EQ(run.err, kBannerLine + StatusLine("Saving BAS file: no/such/dir.bas") +
                           "Can't create BAS file\n"
                           "Error: Output file can't be written: no/such/dir.bas. No such file "
                           "or directory.\n");
}

TEST(BasicCli, CorpusProgramThroughBasFiles) {
    TempDir dir;
    const auto corpus = test::CorpusFiles();
    const auto mandel = std::find_if(corpus.begin(), corpus.end(), [](const auto& path) {
        return path.filename() == "MANDEL.cas";
    });
    ASSERT_NE(mandel, corpus.end());
    // The copy gets another name so that the mandel.cas compared at the end can only be the one
    // made from mandel.bas.
    WriteBytes(dir / "original.cas", ReadBytes(mandel->string()));
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-b", "u", "original.cas", "mandel.bas"}).exitCode, 0);
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"mandel.bas"}).exitCode, 0);
    // Whole files are compared, headers included. That works under different names because a CAS
    // file does not hold the tape name.
    EXPECT_EQ(ReadBytes(dir / "mandel.cas"), ReadBytes(dir / "original.cas"));
}

}  // namespace
}  // namespace kasseta::test
