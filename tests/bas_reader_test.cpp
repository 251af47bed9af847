// The BAS reader: the tokeniser, directive lines, encodings, line counting, limits and bad input.
#include "basic/bas_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "core/text.h"
#include "support/test_support.h"

namespace kasseta {
namespace {

using test::Bytes;

// Drives TokeniseLine directly, without a file. The three members carry over from call to call:
// image_ collects the stored bytes, state_ holds the mode, number and error of the lines so far,
// and order_ is only read. A test that wants a fresh program must set image_.length to 0 and
// state_ to {} itself, since lines are appended to what is there.
class TokeniserTest : public ::testing::Test {
protected:
    // Tokenises the lines one after another into a fresh program; the bytes stored so far.
    Bytes Tokenise(std::initializer_list<std::u16string_view> lines, bool expectAccepted = true) {
        for (const std::u16string_view line : lines) {
            const LoadStatus status = TokeniseLine(line, state_, image_, order_);
            EXPECT_EQ(status, expectAccepted ? LoadStatus::Loaded : LoadStatus::Failed)
                << Utf16ToUtf8(line);
            // Stops at the first line that is not Loaded, so the bytes returned are those stored
            // before it and no later line adds to them.
            if (status != LoadStatus::Loaded) {
                break;
            }
        }
        return test::ProgramBytes(image_);
    }

    // Works on the same image and state as Tokenise. A line that is accepted here is therefore
    // stored, and the next call continues behind it.
    bool Fails(std::u16string_view line) {
        return TokeniseLine(line, state_, image_, order_) == LoadStatus::Failed;
    }

    const TokenOrder order_ = BuildTokenOrder();
    ProgramImage image_;
    TokeniserState state_;
};

// The bytes as hexadecimal pairs, so that a difference shows where it is.
std::string HexOf(const Bytes& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // Two digits, the space and the terminating NUL fill the four characters exactly.
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    return text;
}

// A stored line: length, number, the content, the terminator.
Bytes StoredLine(std::uint16_t number, const Bytes& content) {
    // The length byte counts itself, the two number bytes and the terminator, hence the 4. The
    // number is stored low byte first. StoredLine(10, {0xDD}) gives 05 0A 00 DD FF. Content above
    // 251 bytes would wrap the length byte, so callers stay within that.
    Bytes line = {static_cast<std::uint8_t>(content.size() + 4),
                  static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(number >> 8)};
    for (const std::uint8_t byte : content) {
        line.push_back(byte);
    }
    line.push_back(0xFF);
    return line;
}

Bytes Line10(const Bytes& content) {
    return StoredLine(10, content);
}

TEST_F(TokeniserTest, Lines) {
    // Keywords are found inside longer words: TOTAL becomes the token 0xB4 and the letters TAL,
    // and Cannot becomes CAN and 0xC2. Two-character operators are one token only when nothing
    // stands between the characters, so "< =" gives 0x99, a space and 0x9A. A letter written as an
    // escape takes no part in the search for keywords: \x50RINT stays five letters. A colon is
    // stored as 0xFD where it separates statements, but as 0x3A inside strings and comments.
    const struct {
        std::u16string_view text;
        Bytes content;
    } cases[] = {
        {u"10 print a$", {0xDD, 0x20, 0x41, 0x24}},
        {u"10PRINT", {0xDD}},
        {u" \t10 \t PRINT", {0xDD}},
        {u"10 ?", {0x3F}},
        {u"10 A<=B", {0x41, 0x9B, 0x42}},
        {u"10 A=<B", {0x41, 0xA3, 0x42}},
        {u"10 A< =B", {0x41, 0x99, 0x20, 0x9A, 0x42}},
        {u"10 TOTAL", {0xB4, 0x54, 0x41, 0x4C}},
        {u"10 inkey$:atn(1)", {0xC5, 0xFD, 0xB1, 0x96, 0x31, 0x95}},
        {u"10 TOKEN#A9 Cannot", {0xA9, 0x20, 0x43, 0x41, 0x4E, 0xC2}},
        {u"10 PRINT \"abc\"", {0xDD, 0x20, 0x22, 0x61, 0x62, 0x63, 0x22}},
        // Comments and DATA items keep their case, as strings do; keywords stay letters there.
        {u"10 REM abc:print", {0xFC, 0x20, 0x61, 0x62, 0x63, 0x3A, 0x70, 0x72, 0x69, 0x6E, 0x74}},
        {u"10 !x:Y", {0xFE, 0x78, 0x3A, 0x59}},
        {u"10 REM \"ab\" cd", {0xFC, 0x20, 0x22, 0x61, 0x62, 0x22, 0x20, 0x63, 0x64}},
        {u"10 REM \"open", {0xFC, 0x20, 0x22, 0x6F, 0x70, 0x65, 0x6E}},
        {u"10 DATA a:print b", {0xFB, 0x20, 0x61, 0xFD, 0xDD, 0x20, 0x42}},
        {u"10 DATA \"a:b\",print:PRINT",
         {0xFB, 0x20, 0x22, 0x61, 0x3A, 0x62, 0x22, 0x2C, 0x70, 0x72, 0x69, 0x6E, 0x74, 0xFD,
          0xDD}},
        {u"10 data x:rem y", {0xFB, 0x20, 0x78, 0xFD, 0xFC, 0x20, 0x79}},
        // A string may stay open at the line end; an escaped quotation mark does not close it.
        {u"10 PRINT \"abc", {0xDD, 0x20, 0x22, 0x61, 0x62, 0x63}},
        {u"10 \"a\\x22", {0x22, 0x61, 0x22}},
        {u"10 LOAD\"pipe", {0xE8, 0x22, 0x70, 0x69, 0x70, 0x65}},
        {u"10 PRINT \"ő\":Ő", {0xDD, 0x20, 0x22, 0x15, 0x22, 0xFD, 0x05}},
        {u"10 \"ÁÉÍÓÖŐÚÜŰáéíóöőúüű\"",
         {0x22, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
          0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x22}},
        {u"10 é\u00DF\u0085\u00A0\u00C0", {0x11, 0x05, 0x20, 0x40}},
        {u"10 A\tB", {0x41, 0x42}},
        {u"10 \"\tb\"", {0x22, 0x62, 0x22}},
        {u"10 \\x41\\X4a\\xff\\x0d", {0x41, 0x4A, 0xFF, 0x0D}},
        {u"10 \"a\\x22b\"", {0x22, 0x61, 0x22, 0x62, 0x22}},
        {u"10 REM \\xdd\\\\", {0xFC, 0x20, 0xDD, 0x5C}},
        {u"10 A\\qB", {0x41, 0x42}},
        {u"10 A\\", {0x41}},
        {u"10 \\x50RINT", {0x50, 0x52, 0x49, 0x4E, 0x54}},
        {u"10", {}},
        {u"10 A\r\n", {0x41}},
    };
    for (const auto& c : cases) {
        // TokeniseLine appends, so without this reset a case would be compared with its own line
        // and those of the cases before it.
        image_.length = 0;
        state_ = {};
        EXPECT_EQ(Tokenise({c.text}), Line10(c.content)) << Utf16ToUtf8(c.text);
        // A numbered line leaves the mode at 0; the directives tested further down set it to
        // kLineModeDirective.
        EXPECT_EQ(state_.lineMode, 0) << Utf16ToUtf8(c.text);
    }
}

TEST_F(TokeniserTest, LineNumbersAndIgnoredLines) {
    // The minus before 7 is passed over and the leading zeros of 00020 do not matter, so the
    // numbers stored are 65535, 7, 20 and 0. Lines without any number or word store nothing. The
    // falling numbers are accepted here: the order is the subject of warnings when a whole file is
    // read, not a failure of the tokeniser.
    EXPECT_EQ(Tokenise({u"65535 A", u"  ", u"--- ;", u"", u"-7 C", u"00020 D", u"0 E"}),
              (Bytes{0x05, 0xFF, 0xFF, 0x41, 0xFF, 0x05, 0x07, 0x00, 0x43, 0xFF,
                     0x05, 0x14, 0x00, 0x44, 0xFF, 0x05, 0x00, 0x00, 0x45, 0xFF}));
    EXPECT_EQ(state_.lineNumber, 0);
    // The blank line is tokenised by this call, which is what moves lineNumber from 0 to -1. The
    // value -1 keeps "no numbered line" apart from the valid line number 0.
    EXPECT_FALSE(Fails(u"  "));
    EXPECT_EQ(state_.lineNumber, -1);
}

TEST_F(TokeniserTest, SyntaxErrorsSayWhatIsWrong) {
    // 252 letters and the 4 other bytes make 256, one more than the length byte can hold. The
    // string has a name because the table below keeps only a view of it.
    const std::u16string longLine = u"20 " + std::u16string(252, u'A');
    const struct {
        std::u16string_view line;
        std::string_view error;
    } cases[] = {
        {u"10 \\x4", "\\x without two hexadecimal digits"},
        {u"10 \\x4g", "\\x without two hexadecimal digits"},
        {u"10 \\xg4", "\\x without two hexadecimal digits"},
        {u"10 \\x", "\\x without two hexadecimal digits"},
        {u"10 REM \"\\x2", "\\x without two hexadecimal digits"},
        {u"65536 A", "line number above 65535"},
        {u"70000", "line number above 65535"},
        {u"1234567890123456789012345 A", "line number above 65535"},
        {longLine, "line longer than 255 bytes"},
    };
    for (const auto& c : cases) {
        image_.length = 0;
        state_ = {};
        EXPECT_TRUE(Fails(c.line)) << Utf16ToUtf8(c.line);
        // The assertion ends the test before a null error could be turned into a string view for
        // the comparison.
        ASSERT_NE(state_.error, nullptr) << Utf16ToUtf8(c.line);
        EXPECT_EQ(state_.error, c.error) << Utf16ToUtf8(c.line);
        // A syntax error must be distinguishable from a program that has run out of room, because
        // the file reader goes on after the first and stops at the second.
        EXPECT_FALSE(state_.programFull);
    }
}

TEST_F(TokeniserTest, LineOf255BytesAtMost) {
    // 3 bytes of length and number, the content, the terminator: what the length byte counts.
    const std::u16string fits = u"10 " + std::u16string(251, u'A');
    const Bytes stored = Tokenise({fits});
    ASSERT_EQ(stored.size(), 255u);
    EXPECT_EQ(stored[0], 255);
    // 252 + 4 = 256 bytes. The program itself still has plenty of room, so programFull stays false
    // and only the limit of the line is met.
    EXPECT_TRUE(Fails(u"20 " + std::u16string(252, u'A')));
    EXPECT_FALSE(state_.programFull);
    // Tokens count as one byte each.
    image_.length = 0;
    state_ = {};
    // The source text is 1258 characters long, yet it is stored as 251 tokens and fits. The limit
    // applies to the stored bytes, not to the text.
    std::u16string tokens = u"10 ";
    for (int i = 0; i < 251; ++i) {
        tokens += u"PRINT";
    }
    EXPECT_EQ(Tokenise({tokens})[0], 255);
    // The colon adds one token, which takes the line from 255 to 256 bytes.
    EXPECT_TRUE(Fails(tokens + u":"));
}

TEST_F(TokeniserTest, ProgramTypedInLowercaseWithHungarianLetters) {
    // As a person types it into an editor; the computer's BASIC stores it so.
    const Bytes stored = Tokenise({
        u"10 rem Játék: a kígyó",
        u"20 print \"Üdvözöllek, Ödön!\";tab(5);a$",
        u"30 data alma,\"körte\",szilva:read x$",
        u"40 if x$<>\"\" then goto 20 ! vissza az elejére",
        u"50 ő=1:print ő",
    });
    const Bytes lines[] = {
        StoredLine(10, {0xFC, 0x20, 0x4A, 0x10, 0x74, 0x11, 0x6B, 0x3A, 0x20, 0x61, 0x20, 0x6B,
                        0x12, 0x67, 0x79, 0x13}),
        StoredLine(20, {0xDD, 0x20, 0x22, 0x07, 0x64, 0x76, 0x14, 0x7A, 0x14, 0x6C,
                        0x6C, 0x65, 0x6B, 0x2C, 0x20, 0x04, 0x64, 0x14, 0x6E, 0x21,
                        0x22, 0xA0, 0xB6, 0x96, 0x35, 0x95, 0xA0, 0x41, 0x24}),
        StoredLine(30,
                   {0xFB, 0x20, 0x61, 0x6C, 0x6D, 0x61, 0x2C, 0x22, 0x6B, 0x14, 0x72, 0x74, 0x65,
                    0x22, 0x2C, 0x73, 0x7A, 0x69, 0x6C, 0x76, 0x61, 0xFD, 0xDB, 0x20, 0x58, 0x24}),
        StoredLine(40, {0xED, 0x20, 0x58, 0x24, 0x9D, 0x22, 0x22, 0x20, 0xB5, 0x20, 0xEF, 0x20,
                        0x32, 0x30, 0x20, 0xFE, 0x20, 0x76, 0x69, 0x73, 0x73, 0x7A, 0x61, 0x20,
                        0x61, 0x7A, 0x20, 0x65, 0x6C, 0x65, 0x6A, 0x11, 0x72, 0x65}),
        StoredLine(50, {0x15, 0x9A, 0x31, 0xFD, 0xDD, 0x20, 0x15}),
    };
    // The lines follow one another directly and nothing closes them: the tokeniser writes no end
    // marker after numbered lines, that is left to the reading of the file.
    Bytes expected;
    for (const Bytes& line : lines) {
        expected.insert(expected.end(), line.begin(), line.end());
    }
    EXPECT_EQ(HexOf(stored), HexOf(expected));
}

TEST_F(TokeniserTest, Directives) {
    // The first BYTES puts the end-of-program marker 0x00 in front of its own bytes, so two
    // escapes give three bytes.
    EXPECT_EQ(Tokenise({u"BYTES \\x01\\X02"}), (Bytes{0x00, 0x01, 0x02}));
    EXPECT_EQ(state_.lineMode, kLineModeDirective);

    image_.length = 0;
    state_ = {};
    // The marker is written once, before the first bytes. An offset of 99 stores nothing and
    // leaves the marker in place, a bare BYTES adds nothing more, and directives are recognised in
    // either case and behind blanks.
    EXPECT_EQ(
        Tokenise({u"10 A", u"bytesoffset 99", u"  BYTES\t\\xaB", u"autostart", u"BYTES", u"   "}),
        (Bytes{0x05, 0x0A, 0x00, 0x41, 0xFF, 0x00, 0xAB}));
    EXPECT_TRUE(image_.autostart);

    // These run one after another on the state left by the directives above. That is why the
    // well-formed "20 PRINT" fails: BYTES has already ended the program lines. A space between or
    // behind the escapes is refused as well.
    const std::u16string_view failing[] = {
        u"20 PRINT", u"BYTES \\x01 \\x02", u"BYTES \\x0",
        u"BYTES 01", u"BYTES \\y01",       u"*** Broken BASIC program",
        u"HELLO",    u"BYTES \\x01 ",      u"AUTOSTARTXYZ",
    };
    for (const std::u16string_view line : failing) {
        EXPECT_TRUE(Fails(line)) << Utf16ToUtf8(line);
    }
}

TEST_F(TokeniserTest, ProgramNeverPassesItsLimit) {
    // The marker and 65534 bytes fill the program exactly.
    const std::u16string seventeen = u"BYTES " + [] {
        std::u16string escapes;
        for (int i = 0; i < 17; ++i) {
            escapes += u"\\x5a";
        }
        return escapes;
    }();
    ASSERT_FALSE(Fails(seventeen));
    // Fills up in steps of 17 while a whole step fits. From 18 bytes the length climbs to 65519,
    // where 16 bytes are left.
    while (image_.length + 17u <= kMaxProgramLength) {
        ASSERT_FALSE(Fails(seventeen));
    }
    // Closes the gap with one escape per free byte, so the length lands on the limit itself and
    // not just near it.
    std::u16string rest = u"BYTES";
    for (std::size_t i = image_.length; i < kMaxProgramLength; ++i) {
        rest += u"\\x5a";
    }
    ASSERT_FALSE(Fails(rest));
    EXPECT_EQ(image_.length, kMaxProgramLength);
    EXPECT_TRUE(Fails(u"BYTES \\x01"));
    EXPECT_TRUE(state_.programFull);
    // The refused byte must leave no trace: the length is unchanged, and the element behind the
    // last usable one is still 0.
    EXPECT_EQ(image_.length, kMaxProgramLength);
    EXPECT_EQ(image_.bytes[65535], 0x00);

    // A BASIC line stops there too.
    image_ = {};
    state_ = {};
    // 248 letters make a stored line of 252 bytes, well within the limit of a line, so the failure
    // below can only come from the full program. 260 such lines take 65520 bytes and leave 15.
    const std::u16string line = u"1 " + std::u16string(248, u'A');
    while (image_.length + 252u <= kMaxProgramLength) {
        ASSERT_FALSE(Fails(line));
    }
    EXPECT_TRUE(Fails(line));
    EXPECT_TRUE(state_.programFull);
    EXPECT_LE(image_.length, kMaxProgramLength);
}

// Whole files: encodings, line ends, line counting, messages.
class BasFileTest : public ::testing::Test {
protected:
    LoadStatus Read(const std::string& bytes, BasEncoding encoding = BasEncoding::Default) {
        test::WriteText(dir_ / "in.bas", bytes);
        return ReadFile(dir_ / "in.bas", encoding);
    }

    // The warnings and the failure's message go to `errors_`, in their order.
    LoadStatus ReadFile(const std::string& path, BasEncoding encoding = BasEncoding::Default) {
        const Warned read = ReadBasFile(image_, path, encoding, order_);
        // Cleared on each read, so errors_ describes the last file only.
        errors_.clear();
        for (const std::string& warning : read.warnings) {
            errors_ += warning;
        }
        // The fault is asked for only when the read failed. It comes after the warnings, and a
        // failed file can therefore leave both in errors_.
        if (!read) {
            errors_ += read.done.Fault().what;
        }
        return read ? LoadStatus::Loaded : LoadStatus::Failed;
    }

    Bytes Program() const { return test::ProgramBytes(image_); }

    // An error as it names the file read by Read and its line.
    std::string At(long long line, const std::string& message) const {
        // At(4, "x") gives the path of in.bas followed by ":4: x" and a line end.
        return dir_ / "in.bas" + ":" + std::to_string(line) + ": " + message + "\n";
    }

    test::TempDir dir_;
    const TokenOrder order_ = BuildTokenOrder();
    ProgramImage image_;
    std::string errors_;
};

std::string Utf16File(std::u16string_view text) {
    // FF FE is the byte order mark of little-endian UTF-16.
    return "\xFF\xFE" + test::Utf16Le(text);
}

TEST_F(BasFileTest, EncodingDetection) {
    const Bytes expected = {0x08, 0x0A, 0x00, 0x22, 0x15, 0x22, 0x05, 0xFF, 0x00};
    // The mark is a string literal of its own because a hexadecimal escape takes in as many digits
    // as follow: "\xBF10" would be read as one escape. A mark at the start of the file outranks
    // the encoding asked for. In the mixed file the lone F5 is not valid UTF-8, so C5 91 in the
    // line before it is also read as two 8-bit characters and gives just 0x11.
    const struct {
        const char* what;
        std::string file;
        BasEncoding encoding;
        Bytes program;
    } cases[] = {
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "10 \"\xC5\x91\"\xC5\x90\n",
         BasEncoding::Default, expected},
        {"UTF-16 mark", Utf16File(u"10 \"ő\"Ő\r\n"), BasEncoding::Default, expected},
        {"UTF-8 without mark", "10 \"\xC5\x91\"\xC5\x90\n", BasEncoding::Default, expected},
        {"8-bit", "10 \"\xF5\"\xD5\r\n", BasEncoding::Default, expected},
        {"8-bit forced", "10 \"\xF5\"\xD5\r\n", BasEncoding::Ansi, expected},
        {"UTF-8 mark under -b u",
         "\xEF\xBB\xBF"
         "10 \"\xC5\x91\"\xC5\x90\n",
         BasEncoding::Utf16, expected},
        {"UTF-16 mark under -b 8", Utf16File(u"10 \"ő\"Ő\r\n"), BasEncoding::Utf8, expected},
        // U+00C5 is no letter of the computer and U+0091 is stored as 0x11.
        {"UTF-8 read as 8-bit",
         "10 \"\xC5\x91\"\n",
         BasEncoding::Ansi,
         {0x07, 0x0A, 0x00, 0x22, 0x11, 0x22, 0xFF, 0x00}},
        // Valid UTF-8 up to a stray 8-bit byte: the whole file is 8-bit.
        {"mixed",
         "10 \"\xC5\x91\"\n20 \"\xF5\"\n",
         BasEncoding::Default,
         {0x07, 0x0A, 0x00, 0x22, 0x11, 0x22, 0xFF, 0x07, 0x14, 0x00, 0x22, 0x15, 0x22, 0xFF,
          0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.file, c.encoding), LoadStatus::Loaded) << c.what;
        EXPECT_EQ(Program(), c.program) << c.what;
        EXPECT_EQ(errors_, "") << c.what;
    }
}

TEST_F(BasFileTest, ResetsTheProgramRecord) {
    // Fills the record with leftovers of another program, each different from what a read BAS file
    // must show afterwards.
    image_.name = {'O', 'L', 'D', 0};
    image_.autostart = true;
    image_.crcError = true;
    image_.fileType = 0;
    image_.loaded = 5;
    ASSERT_EQ(Read("10 A\n"), LoadStatus::Loaded);
    EXPECT_EQ(image_.name[0], 0);
    EXPECT_FALSE(image_.autostart);
    EXPECT_FALSE(image_.crcError);
    EXPECT_EQ(image_.fileType, 1);
    EXPECT_EQ(image_.loaded, 0);
}

TEST_F(BasFileTest, LineEndsMarkerAndAutostart) {
    // CR LF, LF, CR and the end of the file each end a line here, and all four may be mixed in one
    // file.
    ASSERT_EQ(Read("10 A\r\n20 B\n30 C\r40 D"), LoadStatus::Loaded);
    EXPECT_EQ(Program(), (Bytes{0x05, 0x0A, 0x00, 0x41, 0xFF, 0x05, 0x14, 0x00, 0x42, 0xFF, 0x05,
                                0x1E, 0x00, 0x43, 0xFF, 0x05, 0x28, 0x00, 0x44, 0xFF, 0x00}));

    // The line takes 5 bytes and the marker one, so the bytes start at offset 6, where they are
    // stored without the directive too.
    ASSERT_EQ(Read("10 A\r\nBYTESOFFSET 6\r\nBYTES \\x01\\x02\r\nAUTOSTART"), LoadStatus::Loaded);
    EXPECT_EQ(Program(), (Bytes{0x05, 0x0A, 0x00, 0x41, 0xFF, 0x00, 0x01, 0x02}));
    EXPECT_TRUE(image_.autostart);

    ASSERT_EQ(Read("BYTES \\x01\\x02\n"), LoadStatus::Loaded);
    EXPECT_EQ(Program(), (Bytes{0x00, 0x01, 0x02}));
    // The read before this one set autostart, so this also shows that the flag does not survive
    // into the next file.
    EXPECT_FALSE(image_.autostart);

    // An empty file is a valid program without lines: only the marker is stored.
    ASSERT_EQ(Read(""), LoadStatus::Loaded);
    EXPECT_EQ(Program(), Bytes{0x00});
}

// The message counts every line read, pieces of long lines included; the name before it
// gives the line of the text.
TEST_F(BasFileTest, SyntaxErrorsCountEveryLineRead) {
    const struct {
        std::string file;
        long long line;
        std::string message;
    } cases[] = {
        {"10 A\n\n   \n20 \\xq0\n30 B\n", 4,
         "Syntax error at line: 4: \\x without two hexadecimal digits"},
        {"10 A\nAUTOSTART\nBYTES \\x01\n20 B\n", 4,
         "Syntax error at line: 4: numbered line after the end of the program lines"},
        {"10 A\nBYTESOFFSET 6\nAUTOSTART 20 B", 3,
         "Syntax error at line: 3: numbered line after the end of the program lines"},
        {"10 A\nAUTOSTART GOTO 10\n", 2,
         "Syntax error at line: 2: text after AUTOSTART that is no numbered line"},
        {"10 A\nAUTOSTARTED\n", 2,
         "Syntax error at line: 2: text after AUTOSTART that is no numbered line"},
        {"10 A\n*** Broken BASIC program\n", 2,
         "Syntax error at line: 2: neither a numbered line nor BYTES, BYTESOFFSET or AUTOSTART"},
        {"\n\n\n\\x4", 4,
         "Syntax error at line: 4: neither a numbered line nor BYTES, BYTESOFFSET or AUTOSTART"},
        {"10 A\nBYTES \\x01 \\x02\n", 2, "Syntax error at line: 2: BYTES takes only \\x escapes"},
        {"BYTES \\x0g\n", 1, "Syntax error at line: 1: \\x without two hexadecimal digits"},
        {"10 A\n65536 B\n", 2, "Syntax error at line: 2: line number above 65535"},
        {"10 " + std::string(252, 'A') + "\n", 1,
         "Syntax error at line: 1: line longer than 255 bytes"},
        // A physical line of more than 1023 characters is read in pieces, each a line.
        {"1 " + std::string(1021, ' ') + "PRINT\n", 1,
         "Syntax error at line: 2: neither a numbered line nor BYTES, BYTESOFFSET or AUTOSTART"},
        {"1 " + std::string(1021, ' ') + "\n2 \\x\n", 2,
         "Syntax error at line: 3: \\x without two hexadecimal digits"},
        {"1 " + std::string(1020, ' ') + "\n2 \\x\n", 2,
         "Syntax error at line: 2: \\x without two hexadecimal digits"},
        {"1 " + std::string(1021, ' ') + "\r\n\r\n2 \\x\r\n", 3,
         "Syntax error at line: 4: \\x without two hexadecimal digits"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.file), LoadStatus::Failed) << c.file.substr(0, 40);
        EXPECT_EQ(errors_, At(c.line, c.message)) << c.file.substr(0, 40);
    }
}

// Every error of the file is listed, in its order: a line that fails counts for nothing, so
// the lines after it give no errors of its making.
TEST_F(BasFileTest, EveryErrorOfTheFileIsListed) {
    const struct {
        std::string file;
        std::vector<std::pair<long long, std::string>> errors;
    } cases[] = {
        // A misspelt line in the program does not end the program lines.
        {"10 A\nPRNT X\n20 B\n30 \\x\n40 C\n",
         {{2,
           "Syntax error at line: 2: neither a numbered line nor BYTES, BYTESOFFSET or "
           "AUTOSTART"},
          {4, "Syntax error at line: 4: \\x without two hexadecimal digits"}}},
        // A failed directive leaves the program lines open to go on behind AUTOSTART.
        {"10 A\nAUTOSTART\nBYTES q\n20 B\nBYTES \\x01 x\n",
         {{3, "Syntax error at line: 3: BYTES takes only \\x escapes"},
          {5, "Syntax error at line: 5: BYTES takes only \\x escapes"}}},
        // Too long ends the reading: every later line would find no room either.
        {[] {
             std::string file = "1 \\x\n";
             for (int i = 2; i <= 300; ++i) {
                 file += std::to_string(i) + " " + std::string(248, 'A') + "\n";
             }
             return file + "BYTES q\n";
         }(),
         {{1, "Syntax error at line: 1: \\x without two hexadecimal digits"},
          {262, "Program too long at line: 262"}}},
    };
    for (const auto& c : cases) {
        std::string expected;
        for (const auto& [line, message] : c.errors) {
            expected += At(line, message);
        }
        EXPECT_EQ(Read(c.file), LoadStatus::Failed) << c.file.substr(0, 40);
        EXPECT_EQ(errors_, expected) << c.file.substr(0, 40);
    }
    // Of a file that fails as a whole, the first 20 errors, then how many more.
    const struct {
        int count;
        std::string more;
    } many[] = {
        {20, ""}, {21, ": 1 more error not listed\n"}, {1000, ": 980 more errors not listed\n"}};
    for (const auto& c : many) {
        std::string file;
        std::string expected;
        for (int i = 1; i <= c.count; ++i) {
            // The number 10 is repeated on purpose without any warning being expected: a line that
            // fails does not count for the order of the numbers.
            file += "10 \\x\n";
            if (i <= 20) {
                expected += At(i, "Syntax error at line: " + std::to_string(i) +
                                      ": \\x without two hexadecimal digits");
            }
        }
        if (!c.more.empty()) {
            expected += dir_ / "in.bas" + c.more;
        }
        EXPECT_EQ(Read(file), LoadStatus::Failed) << c.count;
        EXPECT_EQ(errors_, expected) << c.count;
    }
}

// A line appended to a listing whose AUTOSTART had no line end, or written below it, is a
// program line: it is never dropped.
TEST_F(BasFileTest, ProgramLinesBehindAutostartAreKept) {
    const Bytes twoLines{0x05, 0x0A, 0x00, 0x41, 0xFF, 0x05, 0x14, 0x00, 0x42, 0xFF, 0x00};
    for (const std::string file :
         {"10 A\nAUTOSTART\n20 B\n", "10 A\r\nAUTOSTART 20 B", "10 A\nautostart\t 20 B\n",
          "AUTOSTART\n10 A\n20 B\n", "10 A\nAUTOSTART\n\nAUTOSTART\n20 B\n"}) {
        ASSERT_EQ(Read(file), LoadStatus::Loaded) << file;
        EXPECT_EQ(Program(), twoLines) << file;
        EXPECT_TRUE(image_.autostart) << file;
        EXPECT_EQ(errors_, "") << file;
    }
}

TEST_F(BasFileTest, LinesOutOfOrderAreKeptWithAWarningEach) {
    ASSERT_EQ(Read("20 A\n10 B\n\n10 C\n30 D\n5 E\n"), LoadStatus::Loaded);
    EXPECT_EQ(Program(), (Bytes{0x05, 0x14, 0x00, 0x41, 0xFF, 0x05, 0x0A, 0x00, 0x42,
                                0xFF, 0x05, 0x0A, 0x00, 0x43, 0xFF, 0x05, 0x1E, 0x00,
                                0x44, 0xFF, 0x05, 0x05, 0x00, 0x45, 0xFF, 0x00}));
    EXPECT_EQ(errors_,
              "Warning: line number 10 out of order at line: 2\n"
              "Warning: line number 10 repeated at line: 4\n"
              "Warning: line number 5 out of order at line: 6\n");
    // Line 0 first is in order.
    ASSERT_EQ(Read("0 A\n1 B\n"), LoadStatus::Loaded);
    EXPECT_EQ(errors_, "");
}

TEST_F(BasFileTest, OffsetAtTheMarkerMeansTheProgramHasNone) {
    const struct {
        const char* what;
        std::string file;
        Bytes program;
    } cases[] = {
        {"lines to the end", "10 A\nBYTESOFFSET 5\n", {0x05, 0x0A, 0x00, 0x41, 0xFF}},
        {"bytes right behind the lines",
         "10 A\nBYTESOFFSET 5\nBYTES \\x02\\x01\nAUTOSTART",
         {0x05, 0x0A, 0x00, 0x41, 0xFF, 0x02, 0x01}},
        {"bytes only", "BYTESOFFSET 0\nBYTES \\x01\\x41\n", {0x01, 0x41}},
        {"behind the marker, as always",
         "10 A\nBYTESOFFSET 6\nBYTES \\x02\n",
         {0x05, 0x0A, 0x00, 0x41, 0xFF, 0x00, 0x02}},
        {"any other offset is not read", "BYTESOFFSET 7\nBYTES \\x01\n", {0x00, 0x01}},
        {"offset after the bytes", "BYTES \\x01\nBYTESOFFSET 0\n", {0x00, 0x01}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.file), LoadStatus::Loaded) << c.what;
        EXPECT_EQ(Program(), c.program) << c.what;
        EXPECT_EQ(errors_, "") << c.what;
    }
    // A program of 65535 bytes without a marker has room for no marker.
    std::string file;
    // 251 letters and 4 other bytes make 255, and 257 × 255 = 65535, the whole program space.
    for (int i = 0; i < 257; ++i) {
        file += std::to_string(i) + " " + std::string(251, 'A') + "\n";  // 255 bytes each
    }
    ASSERT_EQ(Read(file + "BYTESOFFSET 65535\n"), LoadStatus::Loaded) << errors_;
    EXPECT_EQ(image_.length, 65535);
    // The last line starts at 65280, and its length byte shows that it was stored in full.
    EXPECT_EQ(image_.bytes[65535 - 255], 255);
    // The same lines without the directive need the marker as byte 65536. The failure is reported
    // at the last line read.
    EXPECT_EQ(Read(file), LoadStatus::Failed);
    EXPECT_EQ(errors_, At(257, "Program too long at line: 257"));
}

TEST_F(BasFileTest, ProgramTooLong) {
    std::string file;
    const std::string line = " " + std::string(248, 'A') + "\n";
    for (int i = 1; i <= 300; ++i) {
        file += std::to_string(i) + line;
    }
    EXPECT_EQ(Read(file), LoadStatus::Failed);
    // 260 lines of 252 bytes fill 65520 bytes; the 261st has no room.
    EXPECT_EQ(errors_, At(261, "Program too long at line: 261"));

    // The end-of-program marker needs its byte too.
    file.clear();
    for (int i = 0; i < 260; ++i) {
        file += std::to_string(i) + line;
    }
    file += "260 " + std::string(11, 'A') + "\n";  // 15 bytes: 65535 in all
    EXPECT_EQ(Read(file), LoadStatus::Failed);
    EXPECT_EQ(errors_, At(261, "Program too long at line: 261"));
    EXPECT_EQ(image_.length, 65535);
}

TEST_F(BasFileTest, FilesThatCannotBeRead) {
    EXPECT_EQ(ReadFile(dir_ / "missing.bas"), LoadStatus::Failed);
    EXPECT_EQ(errors_, "Can't open BAS file\n");
    // A directory is refused with the same message as a file that does not exist.
    EXPECT_EQ(ReadFile(dir_.path().string()), LoadStatus::Failed);
    EXPECT_EQ(errors_, "Can't open BAS file\n");
}

// A device without end is read up to the limit in every encoding, not until memory runs out;
// a file at the limit is still read.
TEST_F(BasFileTest, FilesPastTheSizeLimitAreRefused) {
#ifdef _WIN32
    const std::string zero = "/dev/zero";  // wine's name of the device
#else
    const std::string zero = dir_ / "zero.bas";
    std::filesystem::create_symlink("/dev/zero", zero);
#endif
    // The device reports no end, so the limit has to be met while reading, whichever way the
    // encoding is settled.
    for (const BasEncoding encoding :
         {BasEncoding::Default, BasEncoding::Ansi, BasEncoding::Utf8, BasEncoding::Utf16}) {
        EXPECT_EQ(ReadFile(zero, encoding), LoadStatus::Failed);
        EXPECT_EQ(errors_, "BAS file larger than 32 MB\n");
    }
    // NUL bytes read as empty lines; the files are sparse.
    const std::string file = dir_ / "zeros.bas";
    test::WriteText(file, "");
    // Growing the empty file fills it with zero bytes up to exactly the limit, which is still
    // accepted; one byte more is refused below.
    std::filesystem::resize_file(file, kMaxBasFileSize);
    EXPECT_EQ(ReadFile(file, BasEncoding::Ansi), LoadStatus::Loaded);
    EXPECT_EQ(errors_, "");
    std::filesystem::resize_file(file, kMaxBasFileSize + 1);
    EXPECT_EQ(ReadFile(file, BasEncoding::Ansi), LoadStatus::Failed);
    EXPECT_EQ(errors_, "BAS file larger than 32 MB\n");
}

TEST_F(BasFileTest, BadInputNeverOverrunsTheProgram) {
    // The fixed seed gives the same sequence on every run, so a failing input can be produced
    // again.
    std::mt19937 random(7);
    auto randomText = [&](std::size_t size, int lineEvery) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
            // With lineEvery at 0 the first test fails and the remainder by zero is not computed.
            // Otherwise about one character in lineEvery is a line end, in addition to those among
            // the random bytes.
            text += lineEvery > 0 && random() % lineEvery == 0 ? '\n'
                                                               : static_cast<char>(random() & 0xFF);
        }
        return text;
    };
    // Binary data, long lines, digits with escapes cut short, quotes: a result and a message,
    // never a crash; the sanitizer build watches the bounds.
    const std::string inputs[] = {
        randomText(200000, 0),
        randomText(200000, 40),
        "\xFF\xFE" + randomText(100000, 0),
        "\xEF\xBB\xBF" + randomText(100000, 30),
        std::string(300000, '1'),
        std::string(300000, '\\'),
        "1" + std::string(5000, 'A') + "\\x",
        "1 \"" + std::string(100000, '"'),
    };
    for (const std::string& input : inputs) {
        const LoadStatus status = Read(input);
        EXPECT_LE(image_.length, kMaxProgramLength);
        // Warnings about the line order, then the errors that name the file and their line,
        // at most 20 and a count of the rest.
        std::size_t from = 0;
        // The prefix is 21 characters long. The walk relies on a line end behind each message:
        // without one, find gives npos, and npos + 1 starts again at 0.
        while (errors_.compare(from, 21, "Warning: line number ") == 0) {
            from = errors_.find('\n', from) + 1;
        }
        const std::string name = dir_ / "in.bas" + ":";
        int lines = 0;
        for (std::size_t at = from; at < errors_.size(); at = errors_.find('\n', at) + 1) {
            const std::string line = errors_.substr(at, errors_.find('\n', at) - at);
            ++lines;
            ASSERT_TRUE(line.starts_with(name)) << line;
            const std::string rest = line.substr(name.size());
            if (lines == 21) {
                EXPECT_TRUE(rest.ends_with(" not listed")) << line;
                continue;
            }
            const std::size_t text = rest.find(": ");
            ASSERT_NE(text, std::string::npos) << line;
            // all_of is true for an empty range, so the digits in front of the colon need this
            // check that there is at least one.
            EXPECT_GT(text, 0u) << line;
            EXPECT_TRUE(std::all_of(rest.begin(), rest.begin() + text, [](char c) {
                return c >= '0' && c <= '9';
            })) << line;
            const std::string message = rest.substr(text + 2);
            EXPECT_TRUE(message.starts_with("Syntax error at line: ") ||
                        message.starts_with("Program too long at line: "))
                << line;
        }
        EXPECT_LE(lines, 21);
        // Warnings alone must not make the read fail, and a failure must have at least one error
        // to show.
        EXPECT_EQ(status == LoadStatus::Failed, lines > 0) << errors_.substr(from, 200);
    }
    // Many digits make many short lines until the program is full.
    const std::string digits = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) {
            text += std::to_string(i) + "\n";
        }
        return text;
    }();
    EXPECT_EQ(Read(digits), LoadStatus::Failed);
    EXPECT_EQ(errors_, At(16384, "Program too long at line: 16384"));
}

TEST_F(BasFileTest, HugeFileOfEmptyLines) {
    // 24 MB of blank lines read in pieces, then one line of BASIC.
    {
        // Binary mode keeps the line ends as they are; text mode on Windows would write two bytes
        // for each and change the size of the file.
        std::FILE* file = std::fopen((dir_ / "huge.bas").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string block(1 << 20, '\n');
        for (int i = 0; i < 24; ++i) {
            std::fwrite(block.data(), 1, block.size(), file);
        }
        std::fputs("10 PRINT\n20 \\x", file);
        // Closing writes out what is still buffered. The reader opens the file by name afterwards
        // and would otherwise miss the last lines.
        std::fclose(file);
    }
    EXPECT_EQ(ReadFile(dir_ / "huge.bas"), LoadStatus::Failed);
    // 24 × 1048576 blank lines, then 10 PRINT and the faulty line, which makes 25165826. The
    // pieces are shorter than the limit, so the count in the message equals the line of the text.
    const long long line = 24 * (1 << 20) + 2;
    EXPECT_EQ(errors_, dir_ / "huge.bas" + ":" + std::to_string(line) + ": Syntax error at line: " +
                           std::to_string(line) + ": \\x without two hexadecimal digits\n");
}

}  // namespace
}  // namespace kasseta
