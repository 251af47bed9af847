// The BAS writer: line layout, line modes, escapes, binary part, autostart and encodings.
#include "basic/bas_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.h"

namespace kasseta {
namespace {

using test::Bytes;

class BasWriterTest : public ::testing::Test {
protected:
    std::string List(const Bytes& program, BasEncoding encoding = BasEncoding::Utf8,
                     bool autostart = false) {
        test::SetProgram(image_, program);
        image_.autostart = autostart;
        return ListBasProgram(image_, encoding);
    }

    // The UTF-8 listing without its byte-order mark.
    std::string Text(const Bytes& program, bool autostart = false) {
        const std::string file = List(program, BasEncoding::Utf8, autostart);
        EXPECT_EQ(file.substr(0, 3), "\xEF\xBB\xBF");
        return file.substr(3);
    }

    ProgramImage image_;
};

// A stored line: length, number, content, terminator.
Bytes Line(std::uint16_t number, const Bytes& content) {
    Bytes line = {static_cast<std::uint8_t>(content.size() + 4),
                  static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(number >> 8)};
    for (const std::uint8_t byte : content) {
        line.push_back(byte);
    }
    line.push_back(0xFF);
    return line;
}

Bytes Program(const Bytes& content) {
    Bytes program = Line(10, content);
    program.push_back(0x00);
    return program;
}

// A program of no bytes at all has no end marker either, which BYTESOFFSET 0 says (an empty
// listing would read back as the marker alone).
TEST_F(BasWriterTest, EmptyProgramsInEveryEncoding) {
    EXPECT_EQ(List({}, BasEncoding::Default),
              "\xEF\xBB\xBF"
              "BYTESOFFSET 0\r\n");
    EXPECT_EQ(List({}, BasEncoding::Utf8),
              "\xEF\xBB\xBF"
              "BYTESOFFSET 0\r\n");
    EXPECT_EQ(List({}, BasEncoding::Utf16), "\xFF\xFE" + test::Utf16Le(u"BYTESOFFSET 0\r\n"));
    EXPECT_EQ(List({}, BasEncoding::Ansi), "BYTESOFFSET 0\r\n");
    EXPECT_EQ(List({}, BasEncoding::Utf8, true),
              "\xEF\xBB\xBF"
              "BYTESOFFSET 0\r\nAUTOSTART\r\n");
    EXPECT_EQ(List({0x00}, BasEncoding::Ansi), "");
    EXPECT_EQ(List({0x00}, BasEncoding::Ansi, true), "AUTOSTART\r\n");
}

TEST_F(BasWriterTest, LineNumbers) {
    EXPECT_EQ(Text({0x04, 0x0A, 0x00, 0xFF, 0x00}), "  10 \r\n");
    EXPECT_EQ(Text({0x04, 0xFF, 0xFF, 0xFF, 0x00}), "65535 \r\n");
    EXPECT_EQ(Text({0x05, 0x01, 0x00, 0x41, 0xFF, 0x05, 0xE8, 0x03, 0x42, 0xFF, 0x00}),
              "   1 A\r\n1000 B\r\n");
    // Lines out of order are listed as they stand.
    EXPECT_EQ(Text({0x05, 0x14, 0x00, 0x41, 0xFF, 0x05, 0x0A, 0x00, 0x42, 0xFF, 0x00}),
              "  20 A\r\n  10 B\r\n");
}

TEST_F(BasWriterTest, LineModes) {
    const struct {
        const char* what;
        Bytes content;
        std::string text;
    } cases[] = {
        {"plain bytes",
         {0xDD, 0x85, 0xFF, 0x05, 0x09, 0x5C, 0x7F, 0x41},
         "PRINT\\x85\\xffŐ\\x09\\\\\\x7fA"},
        {"string", {0xDD, 0x22, 0x90, 0x05, 0x09, 0x61, 0x22, 0xDD}, "PRINT\"\\x90Ő\\x09a\"PRINT"},
        {"comment", {0xFC, 0xDD, 0xFD, 0xDD, 0x15, 0x61}, "REM\\xdd\\xfd\\xddőa"},
        {"comment mark", {0xFE, 0xFD, 0x22, 0xDD, 0x22, 0xDD}, "!\\xfd\"\\xdd\"\\xdd"},
        {"data", {0xFB, 0x41, 0xDD, 0xFD, 0xDD}, "DATAA\\xdd:PRINT"},
        {"colon in a data string", {0xFB, 0x22, 0xFD, 0x22, 0xFD, 0xDD}, "DATA\"\\xfd\":PRINT"},
        // As typed: a plain colon would read back the same, and so would its escape.
        {"colon that ends a data line", {0xFB, 0x20, 0x31, 0x2C, 0x32, 0xFD}, "DATA 1,2:"},
        {"rem inside data", {0xFB, 0xFC, 0xFD, 0xDD}, "DATA\\xfc\\xfd\\xdd"},
        {"3-byte line has no content", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(Program(c.content)), "  10 " + c.text + "\r\n") << c.what;
    }
}

TEST_F(BasWriterTest, TextThatWouldReadBackChangedIsEscaped) {
    // Each line is listed plainly where its text reads back as the same bytes; elsewhere the
    // bytes that would change, and only those, are escaped.
    const struct {
        const char* what;
        Bytes content;
        std::string text;
    } cases[] = {
        {"lowercase in program text", {0x41, 0x61, 0x9A, 0x31}, "A\\x61=1"},
        {"lowercase in comments, DATA and strings",
         {0xFC, 0x61, 0xFD, 0xFB, 0x62, 0x22, 0x63},
         "REMa\\xfd\\xfbb\"c"},
        {"DATA items", {0xFB, 0x61, 0x2C, 0x22, 0x62, 0x22, 0xFD, 0xDD}, "DATAa,\"b\":PRINT"},
        {"message fragment", {0xDD, 0x90, 0x41}, "PRINT\\x90A"},
        {"message fragment in a string", {0x22, 0x90, 0x22}, "\"\\x90\""},
        {"OR then the letter D", {0xBF, 0x44}, "OR\\x44"},
        {"< then =", {0x41, 0x99, 0x9A, 0x42}, "A<\\x9aB"},
        {"letters that spell a keyword", {0x54, 0x4F, 0x54, 0x41, 0x4C}, "T\\x4fTAL"},
        {"letters that end in a keyword", {0x41, 0x41, 0x54}, "AA\\x54"},
        {"a letter ahead of a keyword", {0x41, 0xDD}, "APRINT"},
        {"letters that spell a keyword ahead of one", {0x41, 0x54, 0xDD}, "A\\x54PRINT"},
        {"symbols that are tokens as bytes", {0x2A, 0x2B, 0x41}, "\\x2a\\x2bA"},
        {"space first", {0x20, 0x41}, "\\x20A"},
        {"space first, spelled by a token", {0x94, 0x41}, "\\x94A"},
        {"plain colon in DATA", {0xFB, 0x41, 0x3A, 0x42}, "DATAA\\x3aB"},
        {"string open at the line end", {0xE8, 0x22, 0x70, 0x69, 0x70, 0x65}, "LOAD\"pipe"},
        {"keyword letters in a comment", {0xFE, 0x50, 0x52, 0x49, 0x4E, 0x54}, "!PRINT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(Program(c.content)), "  10 " + c.text + "\r\n") << c.what;
    }
}

TEST_F(BasWriterTest, LongLineStaysWithinOneLineOfTheReader) {
    // 125 keywords of nine letters, each before a letter: 1250 characters plainly, more than
    // the reader takes as one line; written with the keywords escaped, the letters plain.
    Bytes content;
    std::string text;
    for (int i = 0; i < 125; ++i) {
        content.insert(content.end(), {0xC8, 0x41});
        text += "\\xc8A";
    }
    EXPECT_EQ(Text(Program(content)), "  10 " + text + "\r\n");
    // 100 of them fit plainly.
    content.resize(200);
    text.clear();
    for (int i = 0; i < 100; ++i) {
        text += "CHARACTERA";
    }
    EXPECT_EQ(Text(Program(content)), "  10 " + text + "\r\n");
}

TEST_F(BasWriterTest, LineWithoutTerminatorStartsTheBinaryPart) {
    // A line whose last byte is not 0xFF, and a 3-byte line, which has no room for one, are
    // no text lines: the reader ends every line with 0xFF. The bytes from their length byte
    // on are the binary part, with no end-of-program marker.
    EXPECT_EQ(Text({0x05, 0x0A, 0x00, 0x41, 0xFF, 0x04, 0x14, 0x00, 0x42, 0x00, 0x07}),
              "  10 A\r\nBYTESOFFSET 5\r\nBYTES \\x04\\x14\\x00\\x42\\x00\\x07\r\n");
    EXPECT_EQ(Text({0x03, 0x14, 0x00, 0x00}), "BYTESOFFSET 0\r\nBYTES \\x03\\x14\\x00\\x00\r\n");
    // Lines up to the program's end, with no marker behind them.
    EXPECT_EQ(Text({0x05, 0x0A, 0x00, 0x41, 0xFF}), "  10 A\r\nBYTESOFFSET 5\r\n");
}

std::string Escapes(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", i);
        text += escape;
    }
    return text;
}

TEST_F(BasWriterTest, BinaryPartInLinesOf17) {
    Bytes program = {0x00};
    for (int i = 0; i < 18; ++i) {
        program.push_back(static_cast<std::uint8_t>(0xA0 + i));
    }
    EXPECT_EQ(Text(program, true),
              "BYTESOFFSET 1\r\nBYTES " + Escapes(0xA0, 0xB0) + "\r\nBYTES \\xb1\r\nAUTOSTART\r\n");
    program.pop_back();
    EXPECT_EQ(Text(program), "BYTESOFFSET 1\r\nBYTES " + Escapes(0xA0, 0xB0) + "\r\n");
    // The offset counts from the start of the program, behind the marker.
    Bytes behindLine = Program({0x41});
    behindLine.push_back(0x7F);
    EXPECT_EQ(Text(behindLine), "  10 A\r\nBYTESOFFSET 6\r\nBYTES \\x7f\r\n");
}

TEST_F(BasWriterTest, BrokenProgram) {
    Bytes program = Line(5, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46});  // offsets 0-9
    program.push_back(0x02);                                        // offset 10
    for (int i = 11; i < 30; ++i) {
        program.push_back(static_cast<std::uint8_t>(i));
    }
    // The bytes from the broken length byte on are the binary part, that byte included.
    EXPECT_EQ(Text(program, true), "   5 ABCDE\\x46\r\nBYTESOFFSET 10\r\nBYTES \\x02" +
                                       Escapes(11, 26) +
                                       "\r\nBYTES \\x1b\\x1c\\x1d\r\nAUTOSTART\r\n");
    EXPECT_EQ(Text({0x01, 0x41}), "BYTESOFFSET 0\r\nBYTES \\x01\\x41\r\n");
}

TEST_F(BasWriterTest, LineReachingPastTheProgramIsBinary) {
    Bytes program = Line(10, {0x41});
    program.insert(program.end(), {0x20, 0x14, 0x00, 0x41, 0x42});
    EXPECT_EQ(Text(program), "  10 A\r\nBYTESOFFSET 5\r\nBYTES \\x20\\x14\\x00\\x41\\x42\r\n");
    // Nothing is read behind the program, even when only the length byte is left.
    Bytes lengthOnly = Line(10, {0x41});
    lengthOnly.push_back(0x05);
    EXPECT_EQ(Text(lengthOnly), "  10 A\r\nBYTESOFFSET 5\r\nBYTES \\x05\r\n");
    image_.bytes.fill(0x41);
    EXPECT_EQ(Text({0xFF}), "BYTESOFFSET 0\r\nBYTES \\xff\r\n");
}

TEST_F(BasWriterTest, Encodings) {
    const Bytes program = Program({0xDD, 0x22, 0x15, 0x05, 0x22});
    EXPECT_EQ(List(program, BasEncoding::Ansi), "  10 PRINT\"\xF5\xD5\"\r\n");
    EXPECT_EQ(List(program, BasEncoding::Default),
              "\xEF\xBB\xBF  10 PRINT\"\xC5\x91\xC5\x90\"\r\n");
    EXPECT_EQ(List(program, BasEncoding::Utf16),
              "\xFF\xFE" + test::Utf16Le(u"  10 PRINT\"őŐ\"\r\n"));
}

TEST_F(BasWriterTest, WriteBasFileChecksTheFile) {
    test::TempDir dir;
    const Bytes program = Program({0xDD});
    List(program);
    ASSERT_TRUE(WriteBasFile(image_, dir / "out.bas", BasEncoding::Ansi));
    EXPECT_EQ(test::ReadText(dir / "out.bas"), "  10 PRINT\r\n");

    const Done missing = WriteBasFile(image_, dir / "missing/out.bas", BasEncoding::Ansi);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Fault().what, "Can't create BAS file\n");
    const Done full = WriteBasFile(image_, "/dev/full", BasEncoding::Ansi);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.Fault().what, "Error: Output file can't be written: /dev/full.\n");
}

}  // namespace
}  // namespace kasseta
