// Intel HEX files: the records written at LOMEM, and reading records with their placing rules
// and every error with its line number.
#include "image/hex_file.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/program_file_test.h"
#include "support/test_support.h"

namespace kasseta {
namespace {

using test::Bytes;
using test::WriteText;

// One record line, its checksum computed here: the two's complement of the byte sum.
std::string Record(int type, unsigned address, const Bytes& data, const char* end = "\n") {
    // The longest text written here is nine characters and its closing zero: a colon, two digits
    // of count, four of address, two of type. An address has to stay within 0xFFFF to keep to four
    // digits.
    char text[16];
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) +
                   static_cast<unsigned>(type);
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                  static_cast<unsigned>(type));
    std::string line = text;
    for (const std::uint8_t b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum += b;
    }
    // The outer mask turns 0x100 into 00 when the sum is a multiple of 256. Record(0, 0, {4}) sums
    // to 1 + 4 = 5 and ends in FB.
    std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text + end;
}

// Bytes going up by one and wrapping after 0xFF: Counting(20, 0xF0) is F0 to FF, then 00 to 03.
Bytes Counting(std::size_t n, std::uint8_t first = 0) {
    return test::Sequence(n, 1, first);
}

class HexFileTest : public test::ProgramFileTest {
protected:
    // Passes the text through a real file, the same in.hex on each call, and loads it into image_,
    // where the tests then look at the program and its fields.
    bool Read(const std::string& text) {
        WriteText(dir_ / "in.hex", text);
        return Took(ReadHexFile(*image_, dir_ / "in.hex"));
    }
};

TEST_F(HexFileTest, WritesRecordsOfSixteenFromLomem) {
    SetProgram(Counting(20, 0xF0));
    // The text is written out here, so it does not depend on Record(). The second record starts at
    // 0x19EF + 16 = 0x19FF; its bytes 04 + 19 + FF + 00 + 01 + 02 + 03 sum to 0x122, which gives
    // the checksum DE.
    EXPECT_EQ(HexFileText(*image_, false, 0x19EF),
              ":1019EF00F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF70\r\n"
              ":0419FF0000010203DE\r\n"
              ":00000001FF\r\n");
}

TEST_F(HexFileTest, AddressesWrapPastFFFF) {
    SetProgram(Counting(20));
    // A record that crosses the top of memory is not split: sixteen bytes start at 0xFFF8, and the
    // next address, 0x10008, is cut to 0x0008.
    EXPECT_EQ(HexFileText(*image_, false, 0xFFF8), Record(0, 0xFFF8, Counting(16), "\r\n") +
                                                       Record(0, 0x0008, Counting(4, 16), "\r\n") +
                                                       ":00000001FF\r\n");
}

TEST_F(HexFileTest, EmptyProgramIsTheEndRecordAlone) {
    SetProgram({});
    EXPECT_EQ(HexFileText(*image_, false, 0x19EF), ":00000001FF\r\n");
    // With -e a program whose end marker is its last byte has no binary part.
    SetProgram({3, 0x0A, 0x00, 0x00});
    EXPECT_EQ(HexFileText(*image_, true, 0x19EF), ":00000001FF\r\n");
}

TEST_F(HexFileTest, BinaryPartStartsAtLomemToo) {
    // The first byte of a BASIC line is its length, so 4 covers the line up to 0xFF. The 0x00
    // behind it is the end marker, and the binary part is C9 3E.
    SetProgram({4, 0x0A, 0x00, 0xFF, 0x00, 0xC9, 0x3E});
    EXPECT_EQ(HexFileText(*image_, true, 0x4000),
              Record(0, 0x4000, {0xC9, 0x3E}, "\r\n") + ":00000001FF\r\n");
}

TEST_F(HexFileTest, WriteHexFileWritesTheText) {
    SetProgram(Counting(40));
    ASSERT_TRUE(WriteHexFile(*image_, dir_ / "out.hex", false, 0x1234));
    EXPECT_EQ(test::ReadText(dir_ / "out.hex"), HexFileText(*image_, false, 0x1234));
    EXPECT_FALSE(WriteHexFile(*image_, dir_ / "missing/out.hex", false, 0x1234));
    // This device opens normally but refuses the data, so the failure shows up while writing and
    // not at the open. Systems without it skip the check.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(WriteHexFile(*image_, "/dev/full", false, 0x1234));
    }
}

TEST_F(HexFileTest, WrittenTextReadsBack) {
    const Bytes program = Counting(1000, 0x55);
    SetProgram(program);
    const std::string text = HexFileText(*image_, false, 0xFC00);  // wraps on the way
    // A fresh image, so that the bytes compared below can come from the file alone.
    image_ = std::make_unique<ProgramImage>();
    ASSERT_TRUE(Read(text));
    EXPECT_EQ(Program(), program);
}

TEST_F(HexFileTest, FirstRecordLandsAtOffsetZero) {
    // Leftovers of an earlier load: reading has to clear the name and both flags and set the file
    // type to 1.
    image_->name = {'O', 'L', 'D', 0};
    image_->autostart = true;
    image_->crcError = true;
    image_->fileType = 0;
    ASSERT_TRUE(
        Read(Record(0, 0x4000, Counting(16)) + Record(0, 0x4010, {0xAA, 0xBB}) + ":00000001FF\n"));
    Bytes expected = Counting(16);
    expected.push_back(0xAA);
    expected.push_back(0xBB);
    EXPECT_EQ(Program(), expected);
    EXPECT_EQ(image_->name[0], 0);
    EXPECT_FALSE(image_->autostart);
    EXPECT_FALSE(image_->crcError);
    EXPECT_EQ(image_->fileType, 1);
}

TEST_F(HexFileTest, PlacingRules) {
    // The first data record sets the origin, and later ones land at their address minus it. The
    // length ends behind the record read last, not the highest one: after offsets 0 and 16 to 19,
    // a record at 4 and 5 leaves six bytes.
    const struct {
        const char* what;
        std::string text;
        Bytes program;
    } cases[] = {
        {"segment 0x0100 moves by 0x1000",
         Record(0, 0, {1, 2}) + Record(2, 0, {0x01, 0x00}) + Record(0, 0, {3}),
         [] {
             // Segment 0x0100 times 16 is 0x1000, so the 3 lands at offset 0x1000 and the length
             // is 0x1001. The gap from offset 2 up to it reads as zeros.
             Bytes b(0x1001, 0);
             b[0] = 1;
             b[1] = 2;
             b[0x1000] = 3;
             return b;
         }()},
        {"segment 0x1000 moves by 0x10000, which wraps to no move",
         Record(0, 0, {1, 2}) + Record(2, 0, {0x10, 0x00}) + Record(0, 0, {3}),
         {3}},
        {"linear base does not place data",
         Record(4, 0, {0x00, 0x01}) + Record(0, 0x100, {7, 8}),
         {7, 8}},
        {"records after the end record are read",
         Record(0, 0x19EF, {1}) + ":00000001FF\n" + Record(0, 0x19F0, {2}),
         {1, 2}},
        {"descending order ends behind the last record read",
         Record(0, 0x2000, {1}) + Record(0, 0x2010, Counting(4)) + Record(0, 0x2004, {9, 9}),
         {1, 0, 0, 0, 9, 9}},
        {"CR LF line ends and empty lines",
         "\r\n" + Record(0, 0x10, {5, 6}, "\r\n") + "\r\n\n" + Record(0, 0x12, {7}, "\r\n"),
         {5, 6, 7}},
        {"lowercase digits", ":02000000abcd86\n", {0xAB, 0xCD}},
        {"no line end at the end", Record(0, 0, {4}, ""), {4}},
        {"the last offset 65534", Record(0, 0, {1}) + Record(0, 0xFFFE, {2}),
         [] {
             // 0xFFFE is offset 65534, and one byte there makes the longest program, 65535 bytes.
             // Two bytes at the same address are an error in the test below.
             Bytes b(65535, 0);
             b[0] = 1;
             b[65534] = 2;
             return b;
         }()},
        {"no records", "", {}},
    };
    for (const auto& c : cases) {
        // Bytes of an earlier program must not show through gaps.
        image_->bytes.fill(0xEE);
        ASSERT_TRUE(Read(c.text)) << c.what;
        EXPECT_EQ(Program(), c.program) << c.what;
        EXPECT_EQ(Errors(), "") << c.what;
    }
}

// The record with spaces before its line end, to `length` characters without the line end.
std::string Padded(std::string record, std::size_t length) {
    // The record must hold a line feed no further along than `length`, as the subtraction is
    // unsigned. An empty record has 11 characters, so padding it to 1025 adds 1014 spaces.
    const std::size_t end = record.find('\n');
    record.insert(end, std::string(length - end, ' '));
    return record;
}

TEST_F(HexFileTest, ErrorsNameTheirLine) {
    const std::string good = Record(0, 0x4000, Counting(16));
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"missing colon", good + "1000000000\n", "Illegal format at line 2\n"},
        {"leading space", " " + good, "Illegal format at line 1\n"},
        {"below the origin", good + Record(0, 0x4010, {1}) + Record(0, 0x3FF0, {1}),
         "Illegal address at line: 3\n"},
        {"empty record below the origin", good + Record(0, 0x3FFF, {}),
         "Illegal address at line: 2\n"},
        {"past offset 65534", Record(0, 0, {1}) + Record(0, 0xFFFE, {1, 2}),
         "Illegal address at line: 2\n"},
        {"record type 03", good + Record(3, 0, {0, 0, 0, 0}), "Illegal record type at line: 2\n"},
        {"record type 05", Record(5, 0, {0, 0, 0, 0}), "Illegal record type at line: 1\n"},
        {"bad checksum", good + ":0140100001FF\n", "Bad checksum at line: 2\n"},
        {"bad checksum of a segment record", ":020000020100FA\n", "Bad checksum at line: 1\n"},
        {"empty lines are not counted", "\n\n" + good + "\n" + good + "\nx\n",
         "Illegal format at line 3\n"},
        // Without a message of their own: the driver reports the input as invalid.
        {"bad digit in the data", ":02000000AG0052\n", ""},
        {"bad digit in the count", ":0G\n", ""},
        {"cut off inside the data", ":04000000AABB", ""},
        {"cut off before the checksum", ":01000000AA", ""},
        {"colon alone", ":", ""},
        // Characters after the checksum are skipped, but not without end.
        {"10,000 characters on one line", ":0000000000" + std::string(9989, '0') + "\n",
         "Line too long at line: 1\n"},
        {"one character past 1024", good + Padded(Record(0, 0x4010, {}), 1025),
         "Line too long at line: 2\n"},
    };
    for (const auto& c : cases) {
        // Reading must fail in each case, also where the expected message is empty.
        EXPECT_FALSE(Read(c.text)) << c.what;
        EXPECT_EQ(Errors(), c.message) << c.what;
    }
}

// The longest record, and room after it up to 1024 characters on its line.
TEST_F(HexFileTest, LinesUpTo1024CharactersAreRead) {
    // The count has two hex digits, so 255 data bytes are the most. They make 11 + 510 = 521
    // characters, and 503 spaces fill the line to 1024.
    const std::string text = Padded(Record(0, 0x4000, Counting(255)), 1024);
    ASSERT_EQ(text.find('\n'), 1024u);
    EXPECT_TRUE(Read(text));
    EXPECT_EQ(image_->length, 255);
    EXPECT_EQ(Errors(), "");
}

TEST_F(HexFileTest, MissingFileFailsWithoutMessage) {
    EXPECT_FALSE(Took(ReadHexFile(*image_, dir_ / "missing.hex")));
    EXPECT_EQ(Errors(), "");
}

}  // namespace
}  // namespace kasseta
