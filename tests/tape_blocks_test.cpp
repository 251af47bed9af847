// The tape block layout and its checksum.
#include "tape/tape_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.h"

namespace kasseta {
namespace {

using test::Bytes;
using test::MakeImage;

// A bit-at-a-time CRC written from the definition: register shifted left, 0x1021 when the
// feedback bit (bit 15 xor data bit, data least significant bit first) is 1.
std::uint16_t ReferenceCrc(std::uint16_t start, const Bytes& bytes) {
    // The register lives in an unsigned wider than 16 bits, so the shift below can push a bit past
    // bit 15 before the mask removes it.
    unsigned reg = start;
    for (std::uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            const unsigned feedback = ((reg >> 15) & 1U) ^ ((byte >> bit) & 1U);
            if (feedback != 0) {
                // Flipped before the shift: 0x0810 moves up to 0x1020, and the feedback bit ORed
                // in at the bottom makes it the full 0x1021.
                reg ^= 0x0810;
            }
            reg = ((reg << 1) | feedback) & 0xFFFF;
        }
    }
    return static_cast<std::uint16_t>(reg);
}

Bytes Pattern(std::size_t size) {
    return test::Sequence(size, 7, 3);
}

TEST(TapeCrc, KnownValueAndRunsEqualSingleBytes) {
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    TapeCrc crc;
    crc.Reset(0);
    EXPECT_EQ(crc.Add(digits.data(), digits.size()), 0x9184);
    // A run of no bytes leaves the register alone and returns the value it already had.
    EXPECT_EQ(crc.Add(digits.data(), 0), 0x9184);

    const Bytes data = Pattern(300);
    // The same 300 bytes go in singly and as one run, and both must agree with the bitwise
    // reference, from several start values so that a start that is ignored shows up.
    for (std::uint16_t start : {0x0000, 0x0001, 0x1234, 0xFFFF}) {
        TapeCrc one;
        one.Reset(start);
        for (std::uint8_t b : data) {
            one.Add(b);
        }
        TapeCrc run;
        run.Reset(start);
        EXPECT_EQ(run.Add(data.data(), data.size()), one.Value()) << start;
        EXPECT_EQ(one.Value(), ReferenceCrc(start, data)) << start;
    }
}

TEST(TapeBlocks, WorkedExample) {
    const ProgramImage image = MakeImage("TEST", {1, 2, 3}, true);
    // Six block header bytes, then sector number 0 and length 0x15 = 21: 17 fixed bytes plus the
    // four letters of the name. The end marker 0xFF and the checksum, low byte first, close the
    // block.
    const Bytes header = {0x00, 0x6A, 0xFF, 0x11, 0x00, 0x01, 0x00, 0x15, 0x04, 0x54, 0x45,
                          0x53, 0x54, 0x00, 0x01, 0x03, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x86, 0x3F};
    const Bytes data = {0x00, 0x6A, 0x00, 0x11, 0x00, 0x01, 0x01,
                        0x03, 0x01, 0x02, 0x03, 0xFF, 0x01, 0xF2};
    EXPECT_EQ(TapeHeaderBlock(image, 0), header);
    EXPECT_EQ(TapeDataBlock(image, 0), data);

    // Without checksums the block keeps its size and layout; just the two checksum bytes are zero.
    Bytes unchecked = data;
    unchecked[12] = unchecked[13] = 0;
    EXPECT_EQ(TapeDataBlock(image, 0, false), unchecked);
}

// The records read the fields of hand-written blocks: the data block of the worked example, and
// sector headers whose length byte 0 stands for a full sector.
TEST(TapeBlocks, RecordsReadTheirFields) {
    TapeBlockHeader block;
    TapeSectorHeader sector;
    TapeSectorTrailer trailer;
    // A sector count of 3 and a sector number of 2 show that the two come from separate bytes; in
    // the worked example both are 1.
    const Bytes data = {0x00, 0x6A, 0x00, 0x11, 0x7E, 0x03, 0x02,
                        0x03, 0x01, 0x02, 0x03, 0xFF, 0x01, 0xF2};
    std::copy_n(data.begin(), 6, block.bytes.begin());
    std::copy_n(data.begin() + 6, 2, sector.bytes.begin());
    // The trailer starts at 11: six block header bytes, two sector header bytes and three data
    // bytes come before it.
    std::copy_n(data.begin() + 11, 3, trailer.bytes.begin());
    EXPECT_EQ(block.SyncByte(), 0x6A);
    EXPECT_EQ(block.BlockType(), kDataBlockType);
    EXPECT_TRUE(block.IsDataBlock());
    EXPECT_FALSE(block.IsHeaderBlock());
    EXPECT_EQ(block.FormatByte(), 0x11);
    EXPECT_EQ(block.SectorCount(), 3);
    EXPECT_EQ(sector.Number(), 2);
    EXPECT_EQ(sector.Length(), 3);
    EXPECT_EQ(trailer.EndMarker(), 0xFF);
    EXPECT_TRUE(trailer.IsLastSector());
    EXPECT_EQ(trailer.Checksum(), 0xF201);

    const struct {
        std::uint8_t lengthByte;
        // Wider than the length byte, since a full sector's 256 does not fit in eight bits.
        std::uint16_t length;
    } lengths[] = {{0x00, 256}, {0x01, 1}, {0xFF, 255}};
    for (const auto& c : lengths) {
        sector.bytes = {1, c.lengthByte};
        EXPECT_EQ(sector.Length(), c.length) << int(c.lengthByte);
    }
    trailer.bytes = {0x00, 0x34, 0x12};
    EXPECT_FALSE(trailer.IsLastSector());
    EXPECT_EQ(trailer.Checksum(), 0x1234);
}

TEST(TapeBlocks, EmptyNameAndEmptyProgram) {
    const ProgramImage image = MakeImage("", {});
    const Bytes header = TapeHeaderBlock(image, 0);
    // 6 block header bytes + 2 sector header bytes + 17 payload bytes + 3 trailer bytes.
    ASSERT_EQ(header.size(), 28U);
    EXPECT_EQ(header[7], 17);
    EXPECT_EQ(header[8], 0);
    EXPECT_EQ(header[25], 0x00);  // end marker of the header block's only sector
    // An empty program gets no sector at all: the count is 0, and no end marker or checksum
    // follows the block header.
    EXPECT_EQ(TapeDataBlock(image, 0), (Bytes{0x00, 0x6A, 0x00, 0x11, 0x00, 0x00}));
}

// Sector layout by program length: sector count, then per sector its length byte and marker.
TEST(TapeBlocks, SectorsByLength) {
    struct Case {
        std::size_t length;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> sectors;  // length byte, end marker
    };
    // The lengths sit around the 256-byte sector limit. 257 bytes give a full sector marked 0x00
    // and a one-byte sector marked 0xFF, while 512 bytes end with a full sector, not with an extra
    // empty one.
    const Case cases[] = {
        {1, {{1, 0xFF}}},
        {255, {{255, 0xFF}}},
        {256, {{0, 0xFF}}},
        {257, {{0, 0x00}, {1, 0xFF}}},
        {512, {{0, 0x00}, {0, 0xFF}}},
    };
    for (const Case& c : cases) {
        const Bytes program = Pattern(c.length);
        const ProgramImage image = MakeImage("X", program);
        const Bytes block = TapeDataBlock(image, 0);
        // For 257 bytes the second sector ends at 6 + 257 + 2 * 5 = 273. A wrong size stops the
        // test here, before the loop indexes into the block.
        ASSERT_EQ(block.size(), TapeDataSectorEnd(c.sectors.size(), c.length)) << c.length;
        EXPECT_EQ(block[5], c.sectors.size()) << c.length;
        std::size_t at = 6;
        for (std::size_t s = 0; s < c.sectors.size(); ++s) {
            EXPECT_EQ(block[at], s + 1);
            EXPECT_EQ(block[at + 1], c.sectors[s].first) << c.length;
            const std::size_t count = c.sectors[s].first == 0 ? 256 : c.sectors[s].first;
            // Every sector before the last is full, so sector s takes its data from offset s * 256
            // of the program.
            EXPECT_TRUE(std::equal(program.begin() + s * 256, program.begin() + s * 256 + count,
                                   block.begin() + at + 2));
            EXPECT_EQ(block[at + 2 + count], c.sectors[s].second) << c.length;
            at += 2 + count + 3;
        }
    }
}

TEST(TapeBlocks, EveryDataSectorChecksumStartsFromTheStartValue) {
    const Bytes program = Pattern(600);
    const ProgramImage image = MakeImage("CRC", program);
    const std::uint16_t start = 0xBEEF;
    const Bytes block = TapeDataBlock(image, start);
    // 600 bytes split into 256 + 256 + 88, each sector adding 5 bytes of its own, 621 in all.
    ASSERT_EQ(block.size(), 6U + 3 * 5 + 600);
    // Sector 1 covers block header bytes 1-5 too; later sectors only themselves.
    std::size_t sectorStart = 6;
    for (std::size_t s = 1; s <= 3; ++s) {
        const std::size_t end = TapeDataSectorEnd(s, 600);
        // Byte 0 of the block is left out of the checksum, so the first range begins at 1.
        const std::size_t from = s == 1 ? 1 : sectorStart;
        // Stopping two bytes short of the sector's end leaves out the stored checksum but keeps
        // the end marker in the sum.
        const Bytes covered(block.begin() + from, block.begin() + end - 2);
        const std::uint16_t sum = ReferenceCrc(start, covered);
        EXPECT_EQ(block[end - 2], sum & 0xFF) << s;
        EXPECT_EQ(block[end - 1], sum >> 8) << s;
        sectorStart = end;
    }
    const Bytes header = TapeHeaderBlock(image, start);
    // The header block follows the same rule as sector 1: everything after byte 0 up to and
    // including the end marker.
    const std::uint16_t sum = ReferenceCrc(start, Bytes(header.begin() + 1, header.end() - 2));
    EXPECT_EQ(header[header.size() - 2], sum & 0xFF);
    EXPECT_EQ(header.back(), sum >> 8);
}

TEST(TapeBlocks, LongestProgramAndLimit) {
    // 65280 is 255 * 256, the most that a one-byte sector count can describe with full sectors.
    ProgramImage image = MakeImage("BIG", Pattern(65280));
    EXPECT_TRUE(FitsInTapeBlock(image));
    const Bytes block = TapeDataBlock(image, 0);
    EXPECT_EQ(block[5], 255);
    EXPECT_EQ(block.size(), 6U + 255 * 5 + 65280);
    EXPECT_EQ(block[block.size() - 3], 0xFF);
    EXPECT_EQ(block[block.size() - 3 - 256 - 2], 255);  // the last sector's number
    // Only the length field changes, the stored program does not, so the limit must be judged by
    // that field.
    image.length = 65281;
    EXPECT_FALSE(FitsInTapeBlock(image));
}

TEST(TapeBlocks, AcceptableBlockHeaders) {
    struct Case {
        std::array<std::uint8_t, 6> header;
        bool accepted;
    };
    // A header block (0xFF) must announce exactly one sector, while a data block (0x00) may
    // announce 0 to 255. Each remaining rejected case changes one of bytes 0 to 3.
    const Case cases[] = {
        {{0x00, 0x6A, 0xFF, 0x11, 0x00, 0x01}, true},
        {{0x00, 0x6A, 0xFF, 0x11, 0x7E, 0x01}, true},  // reserved byte not looked at
        {{0x00, 0x6A, 0x00, 0x11, 0x00, 0x00}, true},
        {{0x00, 0x6A, 0x00, 0x11, 0x00, 0xFF}, true},
        {{0x00, 0x6A, 0xFF, 0x11, 0x00, 0x02}, false},
        {{0x01, 0x6A, 0x00, 0x11, 0x00, 0x01}, false},
        {{0x00, 0x6B, 0x00, 0x11, 0x00, 0x01}, false},
        {{0x00, 0x6A, 0x01, 0x11, 0x00, 0x01}, false},
        {{0x00, 0x6A, 0x00, 0x12, 0x00, 0x01}, false},
    };
    for (const Case& c : cases) {
        // The cast to int makes a failure print numbers, as a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(IsAcceptableTapeBlockHeader(c.header), c.accepted)
            << int(c.header[0]) << " " << int(c.header[2]) << " " << int(c.header[5]);
    }
}

}  // namespace
}  // namespace kasseta
