// BIN files: loading with the tape name, the size limit, the binary part behind BASIC lines.
#include "image/bin_file.h"

#include <gtest/gtest.h>

#include "support/program_file_test.h"
#include "support/test_support.h"

namespace kasseta {
namespace {

using test::Bytes;
using test::ReadBytes;
using test::WriteBytes;

// The base class brings the image, the temporary folder and the error capture that the tests use.
// This class starts each test with the leftovers of another program, so a field the reader forgets
// to set shows up as a wrong value.
class BinFileTest : public test::ProgramFileTest {
protected:
    void SetUp() override {
        // A program of the run before: every field the reader resets is dirty.
        image_->name = {'O', 'L', 'D', 0};
        image_->length = 3;
        image_->loaded = 3;
        image_->autostart = true;
        image_->crcError = true;
        image_->fileType = 0;
    }
    std::string TapeName() const { return test::NameOf(*image_); }
};

TEST_F(BinFileTest, LoadsTheWholeFileAndResetsTheProgram) {
    const Bytes content = {0x10, 0x00, 0xFF, 0x7A};
    WriteBytes(dir_ / "GAME.BIN", content);
    ASSERT_TRUE(Took(ReadBinFile(*image_, dir_ / "GAME.BIN")));
    // A BIN file has no header: its first byte is already the first byte of the program.
    EXPECT_EQ(test::ProgramBytes(*image_), content);
    EXPECT_EQ(TapeName(), "GAME.BIN");
    EXPECT_FALSE(image_->autostart);
    EXPECT_FALSE(image_->crcError);
    EXPECT_EQ(image_->fileType, 1);
    EXPECT_EQ(image_->loaded, 0);
}

TEST_F(BinFileTest, TapeNameKeepsTheExtensionAndSixteenUnits) {
    // Unlike the name taken from a CAS path, this one keeps its extension and is only cut: twenty
    // letters and .bin leave the first sixteen letters.
    const struct {
        std::string file;
        std::string name;
    } cases[] = {
        {"abcdefghijklmnopqrst.bin", "abcdefghijklmnop"},
        {"prog.v2.dat", "prog.v2.dat"},
        {"noext", "noext"},
    };
    for (const auto& c : cases) {
        WriteBytes(dir_ / c.file, {1});
        ASSERT_TRUE(Took(ReadBinFile(*image_, dir_ / c.file)));
        EXPECT_EQ(TapeName(), c.name);
    }
}

TEST_F(BinFileTest, EmptyFileIsAnEmptyProgram) {
    WriteBytes(dir_ / "empty.bin", {});
    ASSERT_TRUE(Took(ReadBinFile(*image_, dir_ / "empty.bin")));
    // An empty file is a success with length 0, and the length of 3 set in SetUp must not survive
    // it.
    EXPECT_EQ(image_->length, 0);
}

TEST_F(BinFileTest, SizeLimitIs65535Bytes) {
    Bytes content(65535);
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so lost
        // or shifted bytes are likely to show in the comparison.
        content[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    WriteBytes(dir_ / "full.bin", content);
    ASSERT_TRUE(Took(ReadBinFile(*image_, dir_ / "full.bin")));
    EXPECT_EQ(image_->length, 65535);
    EXPECT_EQ(test::ProgramBytes(*image_), content);
    EXPECT_EQ(Errors(), "");

    // One byte more makes 65536, the first length that does not fit in 16 bits.
    content.push_back(0);
    WriteBytes(dir_ / "long.bin", content);
    EXPECT_FALSE(Took(ReadBinFile(*image_, dir_ / "long.bin")));
    EXPECT_EQ(Errors(),
              "Error: The BIN file is longer than 65535 bytes: " + (dir_ / "long.bin") + ".\n");
}

// A file that cannot be opened gives only the failed result, while one that is too long also gives
// a message.
TEST_F(BinFileTest, MissingFileFailsWithoutMessage) {
    EXPECT_FALSE(Took(ReadBinFile(*image_, dir_ / "missing.bin")));
    EXPECT_EQ(Errors(), "");
}

// Two BASIC lines of 8 and 6 bytes, the end marker, then five bytes of machine code.
const Bytes kBasicAndCode = {8,    0x0A, 0x00, 0x96, 0x20, 0x31, 0x32, 0xFF,  // 10 ...
                             6,    0x14, 0x00, 0xFB, 0x41, 0xFF,              // 20 ...
                             0x00, 0xC3, 0x00, 0x20, 0x3E, 0x01};

// In kBasicAndCode the walk goes from 0 by 8 to 8, then by 6 to 14, finds the zero there and
// returns 15, the byte behind it. A found part starts at 1 or later, so 0 is free to mean that
// there is none.
TEST_F(BinFileTest, FindBinaryPartWalksTheLineLengths) {
    const struct {
        Bytes program;
        std::size_t start;
    } cases[] = {
        {kBasicAndCode, 15},
        {{3, 0x0A, 0x00, 0x00}, 4},  // the marker is the last byte
        {{4, 1, 2, 3, 9, 0, 0}, 0},  // steps past the end
        {{0x00, 0x11, 0x22}, 1},     // no BASIC lines
        {{0xC3, 0x00, 0x40}, 0},     // machine code: the first step leaves
        {{2, 0xAA, 0x00, 5}, 3},     // a zero it happens to land on
        {{}, 0},
    };
    for (const auto& c : cases) {
        SetProgram(c.program);
        EXPECT_EQ(FindBinaryPart(*image_), c.start) << ::testing::PrintToString(c.program);
    }
}

TEST_F(BinFileTest, WritesTheProgramOrOnlyItsBinaryPart) {
    SetProgram(kBasicAndCode);
    ASSERT_TRUE(WriteBinFile(*image_, dir_ / "all.bin", false));
    EXPECT_EQ(ReadBytes(dir_ / "all.bin"), kBasicAndCode);
    ASSERT_TRUE(WriteBinFile(*image_, dir_ / "code.bin", true));
    EXPECT_EQ(ReadBytes(dir_ / "code.bin"), Bytes({0xC3, 0x00, 0x20, 0x3E, 0x01}));

    // The marker is the last byte here, so the binary part is found but empty, and an empty file
    // is written.
    SetProgram({3, 0x0A, 0x00, 0x00});
    ASSERT_TRUE(WriteBinFile(*image_, dir_ / "none.bin", true));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "none.bin"));
    EXPECT_EQ(ReadBytes(dir_ / "none.bin"), Bytes());

    // The first step leads to index 4 and the next, by 9, past the end. No binary part is found,
    // so the whole program is written although only that part was asked for.
    SetProgram({4, 1, 2, 3, 9, 0x77});
    ASSERT_TRUE(WriteBinFile(*image_, dir_ / "whole.bin", true));
    EXPECT_EQ(ReadBytes(dir_ / "whole.bin"), Bytes({4, 1, 2, 3, 9, 0x77}));
}

TEST_F(BinFileTest, UnwritableOutputFails) {
    SetProgram(kBasicAndCode);
    EXPECT_FALSE(WriteBinFile(*image_, dir_ / "no-such-folder/out.bin", false));
    // /dev/full can be opened but refuses the bytes, so this reaches a failure of the write
    // itself, which the missing folder above does not. The device does not exist on every system.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(WriteBinFile(*image_, "/dev/full", false));
    }
}

}  // namespace
}  // namespace kasseta
