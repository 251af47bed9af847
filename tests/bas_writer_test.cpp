// The BAS writer: line layout, line modes, escapes, binary part, autostart and encodings.
#include "basic/bas_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/captured_console.h"
#include "support/test_support.h"

namespace kasseta {
namespace {

using test::Bytes;
using test::CapturedConsole;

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

TEST_F(BasWriterTest, EmptyProgramsInEveryEncoding) {
    EXPECT_EQ(List({}, BasEncoding::Default), "\xEF\xBB\xBF");
    EXPECT_EQ(List({}, BasEncoding::Utf8), "\xEF\xBB\xBF");
    EXPECT_EQ(List({}, BasEncoding::Utf16), "\xFF\xFE");
    EXPECT_EQ(List({}, BasEncoding::Ansi), "");
    EXPECT_EQ(List({}, BasEncoding::Utf8, true),
              "\xEF\xBB\xBF"
              "AUTOSTART");
    EXPECT_EQ(List({0x00}, BasEncoding::Ansi), "");
    EXPECT_EQ(List({0x00}, BasEncoding::Ansi, true), "AUTOSTART");
}

TEST_F(BasWriterTest, LineNumbers) {
    EXPECT_EQ(Text({0x04, 0x0A, 0x00, 0xFF, 0x00}), "  10 \r\n");
    EXPECT_EQ(Text({0x04, 0xFF, 0xFF, 0xFF, 0x00}), "65535 \r\n");
    EXPECT_EQ(Text({0x05, 0x01, 0x00, 0x41, 0xFF, 0x05, 0xE8, 0x03, 0x42, 0xFF}),
              "   1 A\r\n1000 B\r\n");
}

TEST_F(BasWriterTest, LineModes) {
    const struct {
        const char* what;
        Bytes content;
        std::string text;
    } cases[] = {
        {"plain bytes",
         {0xDD, 0x90, 0x85, 0xFF, 0x05, 0x09, 0x5C, 0x7F, 0x61},
         "PRINTCannot \\x85\\xffŐ\\x09\\\\\\x7fa"},
        {"string", {0xDD, 0x22, 0x90, 0x05, 0x09, 0x61, 0x22, 0xDD}, "PRINT\"\\x90Ő\\x09a\"PRINT"},
        {"comment", {0xFC, 0xDD, 0xFD, 0xDD, 0x15, 0x61}, "REM\\xdd\\xfd\\xddőa"},
        {"comment mark", {0xFE, 0xFD, 0x22, 0xDD, 0x22, 0xDD}, "!\\xfd\"\\xdd\"\\xdd"},
        {"data", {0xFB, 0x41, 0xDD, 0xFD, 0xDD}, "DATAA\\xdd:PRINT"},
        {"colon in a data string", {0xFB, 0x22, 0xFD, 0x22, 0xFD, 0xDD}, "DATA\"\\xfd\":PRINT"},
        {"rem inside data", {0xFB, 0xFC, 0xFD, 0xDD}, "DATA\\xfc\\xfd\\xdd"},
        {"3-byte line has no content", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(Program(c.content)), "  10 " + c.text + "\r\n") << c.what;
    }
}

TEST_F(BasWriterTest, ContentWithoutTerminatorIsListedWhole) {
    // A line whose last byte is not 0xFF keeps it; a 3-byte line has no content at all.
    EXPECT_EQ(Text({0x04, 0x0A, 0x00, 0x41, 0x03, 0x14, 0x00, 0x00}), "  10 A\r\n  20 \r\n");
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
              "BYTESOFFSET 1\r\nBYTES " + Escapes(0xA0, 0xB0) + "\r\nBYTES \\xb1\r\nAUTOSTART");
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
    EXPECT_EQ(Text(program, true),
              "   5 ABCDEF\r\n*** Broken BASIC program\r\nBYTESOFFSET 11\r\n"
              "BYTES " +
                  Escapes(11, 27) + "\r\nBYTES \\x1c\\x1d\r\nAUTOSTART");
    EXPECT_EQ(Text({0x01, 0x41}), "*** Broken BASIC program\r\nBYTESOFFSET 1\r\nBYTES \\x41\r\n");
}

TEST_F(BasWriterTest, LineReachingPastTheProgramIsBinary) {
    Bytes program = Line(10, {0x41});
    program.insert(program.end(), {0x20, 0x14, 0x00, 0x41, 0x42});
    EXPECT_EQ(Text(program), "  10 A\r\nBYTESOFFSET 6\r\nBYTES \\x14\\x00\\x41\\x42\r\n");
    // Nothing is read behind the program, even when only the length byte is left.
    Bytes lengthOnly = Line(10, {0x41});
    lengthOnly.push_back(0x05);
    EXPECT_EQ(Text(lengthOnly), "  10 A\r\n");
    image_.bytes.fill(0x41);
    EXPECT_EQ(Text({0xFF}), "");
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
    CapturedConsole captured;
    const Console& console = captured.console;

    ASSERT_TRUE(WriteBasFile(image_, dir / "out.bas", BasEncoding::Ansi, console));
    EXPECT_EQ(test::ReadText(dir / "out.bas"), "  10 PRINT\r\n");

    EXPECT_FALSE(WriteBasFile(image_, dir / "missing/out.bas", BasEncoding::Ansi, console));
    EXPECT_FALSE(WriteBasFile(image_, "/dev/full", BasEncoding::Ansi, console));

    EXPECT_EQ(captured.Err(),
              "Can't create BAS file\nError: Output file can't be written: /dev/full.\n");
}

}  // namespace
}  // namespace kasseta
