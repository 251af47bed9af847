// Building the header and data blocks of a program with their sector checksums.
#include "tape/tape_blocks.h"

#include "core/bytes.h"

namespace kasseta {

namespace {

// Appends one sector: header, payload, end marker and checksum. The checksum covers
// everything from `crcFrom` (the block header's sync byte for a block's first sector, the
// sector header for every later one) up to the end marker.
void AppendSector(std::vector<std::uint8_t>& out, std::size_t crcFrom, std::uint8_t number,
                  std::span<const std::uint8_t> payload, std::uint8_t endMarker,
                  std::uint16_t crcStart, bool withChecksums) {
    out.push_back(number);
    out.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(endMarker);
    TapeCrc crc;
    crc.Reset(crcStart);
    const std::uint16_t sum = crc.Add(out.data() + crcFrom, out.size() - crcFrom);
    AppendLe16(out, withChecksums ? sum : 0);
}

void AppendBlockHeader(std::vector<std::uint8_t>& out, std::uint8_t type,
                       std::uint8_t sectorCount) {
    for (const std::uint8_t byte : {std::uint8_t{0x00}, kTapeSyncByte, type, kTapeFormatByte,
                                    std::uint8_t{0x00}, sectorCount}) {
        out.push_back(byte);
    }
}

}  // namespace

bool IsAcceptableTapeBlockHeader(std::span<const std::uint8_t, kTapeBlockHeaderSize> header) {
    if (header[0] != 0x00 || header[1] != kTapeSyncByte || header[3] != kTapeFormatByte) {
        return false;
    }
    return (header[2] == kHeaderBlockType && header[5] == 1) || header[2] == kDataBlockType;
}

std::size_t TapeNameLength(const ProgramImage& image) {
    std::size_t length = 0;
    while (length < kMaxTapeNameLength && image.name[length] != 0) {
        ++length;
    }
    return length;
}

std::vector<std::uint8_t> TapeHeaderBlock(const ProgramImage& image, std::uint16_t crcStart,
                                          bool withChecksums) {
    const std::size_t nameLength = TapeNameLength(image);
    std::vector<std::uint8_t> payload;
    payload.push_back(static_cast<std::uint8_t>(nameLength));
    payload.insert(payload.end(), image.name.begin(), image.name.begin() + nameLength);
    const auto programHeader = TapeProgramHeader::From(image).Encode();
    payload.insert(payload.end(), programHeader.begin(), programHeader.end());

    std::vector<std::uint8_t> out;
    out.reserve(kTapeBlockHeaderSize + kTapeSectorHeaderSize + payload.size() +
                kTapeSectorTrailerSize);
    AppendBlockHeader(out, kHeaderBlockType, 1);
    AppendSector(out, 1, 0, payload, 0x00, crcStart, withChecksums);
    return out;
}

std::vector<std::uint8_t> TapeDataBlock(const ProgramImage& image, std::uint16_t crcStart,
                                        bool withChecksums) {
    const std::size_t length = image.length;
    const std::size_t sectors = TapeDataSectorCount(length);
    std::vector<std::uint8_t> out;
    out.reserve(TapeDataSectorEnd(sectors, length));
    AppendBlockHeader(out, kDataBlockType, static_cast<std::uint8_t>(sectors));
    for (std::size_t s = 1; s <= sectors; ++s) {
        const std::size_t offset = (s - 1) * kTapeSectorSize;
        const std::size_t count = s < sectors ? kTapeSectorSize : length - offset;
        const std::size_t crcFrom = s == 1 ? 1 : out.size();
        AppendSector(out, crcFrom, static_cast<std::uint8_t>(s),
                     {image.bytes.data() + offset, count}, s == sectors ? 0xFF : 0x00, crcStart,
                     withChecksums);
    }
    return out;
}

}  // namespace kasseta
