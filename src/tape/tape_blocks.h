// The byte layout of a program on tape (header block, data block, sectors) and its checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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
