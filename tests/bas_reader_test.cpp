// The BAS reader: the tokeniser, directive lines, encodings, line counting, limits and bad input.
#include "basic/bas_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/text.h"
#include "support/captured_console.h"
#include "support/test_support.h"

namespace kasseta {
namespace {

using test::Bytes;
using test::CapturedConsole;

class TokeniserTest : public ::testing::Test {
protected:
    // Tokenises the lines one after another into a fresh program; the bytes stored so far.
    Bytes Tokenise(std::initializer_list<std::u16string_view> lines, bool expectAccepted = true) {
        for (const std::u16string_view line : lines) {
            const LoadStatus status = TokeniseLine(line, state_, image_, order_);
            EXPECT_EQ(status, expectAccepted ? LoadStatus::Loaded : LoadStatus::Failed)
                << Utf16ToUtf8(line);
            if (status != LoadStatus::Loaded) {
                break;
            }
        }
        return test::ProgramBytes(image_);
    }

    bool Fails(std::u16string_view line) {
        return TokeniseLine(line, state_, image_, order_) == LoadStatus::Failed;
    }

    const TokenOrder order_ = BuildTokenOrder();
    ProgramImage image_;
    TokeniserState state_;
};

// A stored line 10 with the content.
Bytes Line10(const Bytes& content) {
    Bytes line = {static_cast<std::uint8_t>(content.size() + 4), 0x0A, 0x00};
    for (const std::uint8_t byte : content) {
        line.push_back(byte);
    }
    line.push_back(0xFF);
    return line;
}

TEST_F(TokeniserTest, Lines) {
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
        {u"10 REM abc:print", {0xFC, 0x20, 0x41, 0x42, 0x43, 0x3A, 0x50, 0x52, 0x49, 0x4E, 0x54}},
        {u"10 !x:y", {0xFE, 0x58, 0x3A, 0x59}},
        {u"10 REM \"ab\" cd", {0xFC, 0x20, 0x22, 0x61, 0x62, 0x22, 0x20, 0x43, 0x44}},
        {u"10 REM \"open", {0xFC, 0x20, 0x22, 0x6F, 0x70, 0x65, 0x6E}},
        {u"10 DATA a:PRINT", {0xFB, 0x20, 0x41, 0xFD, 0xDD}},
        {u"10 DATA \"a:b\",print:PRINT",
         {0xFB, 0x20, 0x22, 0x61, 0x3A, 0x62, 0x22, 0x2C, 0x50, 0x52, 0x49, 0x4E, 0x54, 0xFD,
          0xDD}},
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
        image_.length = 0;
        state_ = {};
        EXPECT_EQ(Tokenise({c.text}), Line10(c.content)) << Utf16ToUtf8(c.text);
        EXPECT_EQ(state_.lineMode, 0) << Utf16ToUtf8(c.text);
    }
}

TEST_F(TokeniserTest, LineNumbersAndIgnoredLines) {
    EXPECT_EQ(Tokenise({u"65535 A", u"70000 B", u"  ", u"--- ;", u"", u"-7 C"}),
              (Bytes{0x05, 0xFF, 0xFF, 0x41, 0xFF, 0x05, 0x70, 0x11, 0x42, 0xFF, 0x05, 0x07, 0x00,
                     0x43, 0xFF}));
}

TEST_F(TokeniserTest, SyntaxErrors) {
    const std::u16string_view cases[] = {
        u"10 \\x4", u"10 \\x4g", u"10 \\xg4", u"10 \\x", u"10 PRINT \"abc", u"10 \"a\\x22",
    };
    for (const std::u16string_view line : cases) {
        image_.length = 0;
        state_ = {};
        EXPECT_TRUE(Fails(line)) << Utf16ToUtf8(line);
        EXPECT_FALSE(state_.programFull);
    }
}

TEST_F(TokeniserTest, LineOf252BytesAtMost) {
    // 3 bytes of length and number, the content, the terminator.
    const std::u16string fits = u"10 " + std::u16string(248, u'A');
    const Bytes stored = Tokenise({fits});
    ASSERT_EQ(stored.size(), 252u);
    EXPECT_EQ(stored[0], 252);
    EXPECT_TRUE(Fails(u"20 " + std::u16string(249, u'A')));
    EXPECT_FALSE(state_.programFull);
    // Tokens count as one byte each.
    image_.length = 0;
    state_ = {};
    std::u16string tokens = u"10 ";
    for (int i = 0; i < 248; ++i) {
        tokens += u"PRINT";
    }
    EXPECT_EQ(Tokenise({tokens})[0], 252);
}

TEST_F(TokeniserTest, Directives) {
    EXPECT_EQ(Tokenise({u"BYTES \\x01\\X02"}), (Bytes{0x00, 0x01, 0x02}));
    EXPECT_EQ(state_.lineMode, kLineModeDirective);

    image_.length = 0;
    state_ = {};
    EXPECT_EQ(Tokenise({u"10 A", u"bytesoffset 99", u"  BYTES\t\\xaB", u"autostartXYZ", u"BYTES",
                        u"   "}),
              (Bytes{0x05, 0x0A, 0x00, 0x41, 0xFF, 0x00, 0xAB}));
    EXPECT_TRUE(image_.autostart);

    const std::u16string_view failing[] = {
        u"20 PRINT",    u"BYTES \\x01 \\x02",        u"BYTES \\x0", u"BYTES 01",
        u"BYTES \\y01", u"*** Broken BASIC program", u"HELLO",      u"BYTES \\x01 ",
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
    while (image_.length + 17u <= kMaxProgramLength) {
        ASSERT_FALSE(Fails(seventeen));
    }
    std::u16string rest = u"BYTES";
    for (std::size_t i = image_.length; i < kMaxProgramLength; ++i) {
        rest += u"\\x5a";
    }
    ASSERT_FALSE(Fails(rest));
    EXPECT_EQ(image_.length, kMaxProgramLength);
    EXPECT_TRUE(Fails(u"BYTES \\x01"));
    EXPECT_TRUE(state_.programFull);
    EXPECT_EQ(image_.length, kMaxProgramLength);
    EXPECT_EQ(image_.bytes[65535], 0x00);

    // A BASIC line stops there too.
    image_ = {};
    state_ = {};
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

    LoadStatus ReadFile(const std::string& path, BasEncoding encoding = BasEncoding::Default) {
        CapturedConsole captured;
        const LoadStatus status = ReadBasFile(image_, path, encoding, order_, captured.console);
        errors_ = captured.Err();
        return status;
    }

    Bytes Program() const { return test::ProgramBytes(image_); }

    test::TempDir dir_;
    const TokenOrder order_ = BuildTokenOrder();
    ProgramImage image_;
    std::string errors_;
};

std::string Utf16File(std::u16string_view text) {
    return "\xFF\xFE" + test::Utf16Le(text);
}

TEST_F(BasFileTest, EncodingDetection) {
    const Bytes expected = {0x08, 0x0A, 0x00, 0x22, 0x15, 0x22, 0x05, 0xFF, 0x00};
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
    ASSERT_EQ(Read("10 A\r\n20 B\n30 C\r40 D"), LoadStatus::Loaded);
    EXPECT_EQ(Program(), (Bytes{0x05, 0x0A, 0x00, 0x41, 0xFF, 0x05, 0x14, 0x00, 0x42, 0xFF, 0x05,
                                0x1E, 0x00, 0x43, 0xFF, 0x05, 0x28, 0x00, 0x44, 0xFF, 0x00}));

    ASSERT_EQ(Read("10 A\r\nBYTESOFFSET 6\r\nBYTES \\x01\\x02\r\nAUTOSTART"), LoadStatus::Loaded);
    EXPECT_EQ(Program(), (Bytes{0x05, 0x0A, 0x00, 0x41, 0xFF, 0x00, 0x01, 0x02}));
    EXPECT_TRUE(image_.autostart);

    ASSERT_EQ(Read("BYTES \\x01\\x02\n"), LoadStatus::Loaded);
    EXPECT_EQ(Program(), (Bytes{0x00, 0x01, 0x02}));
    EXPECT_FALSE(image_.autostart);

    ASSERT_EQ(Read(""), LoadStatus::Loaded);
    EXPECT_EQ(Program(), Bytes{0x00});
}

TEST_F(BasFileTest, SyntaxErrorsCountEveryLineRead) {
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {"10 A\n\n   \n20 \"x\n30 B\n", "Syntax error at line: 4\n"},
        {"10 A\nAUTOSTART\n20 B\n", "Syntax error at line: 3\n"},
        {"10 A\n*** Broken BASIC program\n", "Syntax error at line: 2\n"},
        {"\n\n\n\\x4", "Syntax error at line: 4\n"},
        // A physical line of more than 1023 characters is read in pieces, each a line.
        {"1 " + std::string(1021, ' ') + "PRINT\n", "Syntax error at line: 2\n"},
        {"1 " + std::string(1021, ' ') + "\n2 \"\n", "Syntax error at line: 3\n"},
        {"1 " + std::string(1020, ' ') + "\n2 \"\n", "Syntax error at line: 2\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.file), LoadStatus::Failed) << c.file.substr(0, 40);
        EXPECT_EQ(errors_, c.message) << c.file.substr(0, 40);
    }
}

TEST_F(BasFileTest, ProgramTooLong) {
    std::string file;
    const std::string line = " " + std::string(248, 'A') + "\n";
    for (int i = 1; i <= 300; ++i) {
        file += std::to_string(i % 10) + line;
    }
    EXPECT_EQ(Read(file), LoadStatus::Failed);
    // 260 lines of 252 bytes fill 65520 bytes; the 261st has no room.
    EXPECT_EQ(errors_, "Program too long at line: 261\n");

    // The end-of-program marker needs its byte too.
    file.clear();
    for (int i = 0; i < 260; ++i) {
        file += "1" + line;
    }
    file += "1 " + std::string(11, 'A') + "\n";  // 15 bytes: 65535 in all
    EXPECT_EQ(Read(file), LoadStatus::Failed);
    EXPECT_EQ(errors_, "Program too long at line: 261\n");
    EXPECT_EQ(image_.length, 65535);
}

TEST_F(BasFileTest, FilesThatCannotBeRead) {
    EXPECT_EQ(ReadFile(dir_ / "missing.bas"), LoadStatus::Failed);
    EXPECT_EQ(errors_, "Can't open BAS file\n");
    EXPECT_EQ(ReadFile(dir_.path().string()), LoadStatus::Failed);
    EXPECT_EQ(errors_, "Can't open BAS file\n");
}

TEST_F(BasFileTest, BadInputNeverOverrunsTheProgram) {
    std::mt19937 random(7);
    auto randomText = [&](std::size_t size, int lineEvery) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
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
        if (status == LoadStatus::Failed) {
            EXPECT_TRUE(errors_.starts_with("Syntax error at line: ") ||
                        errors_.starts_with("Program too long at line: "))
                << errors_;
        } else {
            EXPECT_EQ(errors_, "");
        }
    }
    // Many digits make many short lines until the program is full.
    const std::string digits = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) {
            text += "1\n";
        }
        return text;
    }();
    EXPECT_EQ(Read(digits), LoadStatus::Failed);
    EXPECT_EQ(errors_, "Program too long at line: 16384\n");
}

TEST_F(BasFileTest, HugeFileOfEmptyLines) {
    // 24 MB of blank lines read in pieces, then one line of BASIC.
    {
        std::FILE* file = std::fopen((dir_ / "huge.bas").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string block(1 << 20, '\n');
        for (int i = 0; i < 24; ++i) {
            std::fwrite(block.data(), 1, block.size(), file);
        }
        std::fputs("10 PRINT\n20 \"", file);
        std::fclose(file);
    }
    EXPECT_EQ(ReadFile(dir_ / "huge.bas"), LoadStatus::Failed);
    EXPECT_EQ(errors_, "Syntax error at line: " + std::to_string(24 * (1 << 20) + 2) + "\n");
}

}  // namespace
}  // namespace kasseta
