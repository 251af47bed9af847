// The byte layout of a program on tape (header block, data block, sectors) and its checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "core/program_image.h"

namespace kasseta {

// The 16-bit tape checksum: CRC-16 with the polynomial 0x1021, bits fed least significant
// first, no final inversion. It restarts from the start value (-t) for every sector.
struct TapeCrc {
    std::uint16_t value = 0;

    void Reset(std::uint16_t start) { value = start; }
    void Add(std::uint8_t byte) {
        for (int bit = 0; bit < 8; ++bit) {
            const unsigned feedback = ((value >> 15) ^ (byte >> bit)) & 1U;
            value = static_cast<std::uint16_t>((value << 1) ^ (feedback != 0 ? 0x1021U : 0U));
        }
    }
    std::uint16_t Add(const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            Add(bytes[i]);
        }
        return value;
    }
    std::uint16_t Value() const { return value; }
};

inline constexpr std::uint8_t kTapeSyncByte = 0x6A;
inline constexpr std::uint8_t kTapeFormatByte = 0x11;
inline constexpr std::uint8_t kHeaderBlockType = 0xFF;
inline constexpr std::uint8_t kDataBlockType = 0x00;
inline constexpr std::size_t kTapeBlockHeaderSize = 6;
inline constexpr std::size_t kTapeSectorHeaderSize = 2;
inline constexpr std::size_t kTapeSectorTrailerSize = 3;
inline constexpr std::size_t kTapeSectorSize = 256;
// The sector count is one byte, so one data block holds at most 255 full sectors.
inline constexpr std::size_t kMaxTapeProgramLength = 255 * kTapeSectorSize;

// The end marker of a block's last sector; every other sector has 0x00.
inline constexpr std::uint8_t kLastSectorMarker = 0xFF;
// A program whose header block was lost gets the type and autostart that most programs have:
// every program of the corpus is of type 1, and 53 of its 64 start by themselves.
inline constexpr std::uint8_t kMostCommonFileType = 1;
inline constexpr bool kMostCommonAutostart = true;

// The six bytes that open every block: a zero, the sync byte, the block type, the format
// byte, a reserved byte (written as zero, never looked at) and the sector count.
struct TapeBlockHeader {
    std::array<std::uint8_t, kTapeBlockHeaderSize> bytes{};

    static TapeBlockHeader Make(std::uint8_t type, std::uint8_t sectorCount) {
        TapeBlockHeader header;
        header.bytes[1] = kTapeSyncByte;
        header.bytes[2] = type;
        header.bytes[3] = kTapeFormatByte;
        header.bytes[5] = sectorCount;
        return header;
    }
    std::uint8_t LeadByte() const { return bytes[0]; }
    std::uint8_t SyncByte() const { return bytes[1]; }
    std::uint8_t BlockType() const { return bytes[2]; }
    std::uint8_t FormatByte() const { return bytes[3]; }
    std::uint8_t SectorCount() const { return bytes[5]; }
    bool IsDataBlock() const { return BlockType() == kDataBlockType; }
    bool IsHeaderBlock() const { return BlockType() == kHeaderBlockType; }
};

// The two bytes ahead of a sector's payload: its number (0 in a header block, 1 to N in a
// data block) and its length, where 0 stands for a full sector.
struct TapeSectorHeader {
    std::array<std::uint8_t, kTapeSectorHeaderSize> bytes{};

    static TapeSectorHeader Make(std::uint8_t number, std::size_t length) {
        return {{number, static_cast<std::uint8_t>(length & 0xFF)}};
    }
    std::uint8_t Number() const { return bytes[0]; }
    std::uint16_t Length() const {
        return bytes[1] != 0 ? bytes[1] : static_cast<std::uint16_t>(kTapeSectorSize);
    }
};

// The three bytes behind a sector's payload: the end marker, then the checksum, low byte
// first. The checksum covers the end marker but not itself.
struct TapeSectorTrailer {
    std::array<std::uint8_t, kTapeSectorTrailerSize> bytes{};

    static TapeSectorTrailer Make(std::uint8_t endMarker, std::uint16_t checksum) {
        TapeSectorTrailer trailer{{endMarker}};
        WriteLe16(&trailer.bytes[1], checksum);
        return trailer;
    }
    std::uint8_t EndMarker() const { return bytes[0]; }
    bool IsLastSector() const { return EndMarker() == kLastSectorMarker; }
    std::uint16_t Checksum() const { return ReadLe16(&bytes[1]); }
};

// One sector per started 256 bytes.
inline std::size_t TapeDataSectorCount(std::size_t length) {
    return (length + kTapeSectorSize - 1) / kTapeSectorSize;
}

// False when the program is too long for the one-byte sector count of a data block.
inline bool FitsInTapeBlock(const ProgramImage& image) {
    return image.length <= kMaxTapeProgramLength;
}

// The rule every reader applies to a block header: zero byte, sync byte and format byte,
// and either a header block of one sector or a data block with any sector count.
bool IsAcceptableTapeBlockHeader(const TapeBlockHeader& header);
bool IsAcceptableTapeBlockHeader(std::span<const std::uint8_t, kTapeBlockHeaderSize> header);

// Number of bytes of the tape name before its terminating zero, at most 16.
std::size_t TapeNameLength(const ProgramImage& image);

// The complete header block of the image, checksum from `crcStart`. With `withChecksums`
// false both checksum bytes are 0, as a KZT container stores them.
std::vector<std::uint8_t> TapeHeaderBlock(const ProgramImage& image, std::uint16_t crcStart,
                                          bool withChecksums = true);

// The complete data block of the image; the image must fit in one block.
std::vector<std::uint8_t> TapeDataBlock(const ProgramImage& image, std::uint16_t crcStart,
                                        bool withChecksums = true);

// Offset in the data block just past sector `sector` (1 to N) of a program of `length` bytes.
inline std::size_t TapeDataSectorEnd(std::size_t sector, std::size_t length) {
    const std::size_t payload =
        sector * kTapeSectorSize < length ? sector * kTapeSectorSize : length;
    return kTapeBlockHeaderSize + sector * (kTapeSectorHeaderSize + kTapeSectorTrailerSize) +
           payload;
}

}  // namespace kasseta
