// Building the header and data blocks of a program with their sector checksums.
#include "tape/tape_blocks.h"

#include <algorithm>

namespace kasseta {

namespace {

// Appends the bytes of a block header, sector header or trailer. One by one: they are a few
// bytes each, and g++ 12 takes a range insert of them into a reserved vector for an overflow.
template <typename Record>
void Append(std::vector<std::uint8_t>& out, const Record& record) {
    for (const std::uint8_t byte : record.bytes) {
        out.push_back(byte);
    }
}

// Appends one sector: header, payload, end marker and checksum. The checksum covers
// everything from `crcFrom` (the block header's sync byte for a block's first sector, the
// sector header for every later one) up to the end marker.
void AppendSector(std::vector<std::uint8_t>& out, std::size_t crcFrom, std::uint8_t number,
                  std::span<const std::uint8_t> payload, std::uint8_t endMarker,
                  std::uint16_t crcStart, bool withChecksums) {
    Append(out, TapeSectorHeader::Make(number, payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    TapeCrc crc;
    crc.Reset(crcStart);
    crc.Add(out.data() + crcFrom, out.size() - crcFrom);
    crc.Add(endMarker);
    Append(out, TapeSectorTrailer::Make(endMarker, withChecksums ? crc.Value() : 0));
}

}  // namespace

bool IsAcceptableTapeBlockHeader(const TapeBlockHeader& header) {
    if (header.LeadByte() != 0x00 || header.SyncByte() != kTapeSyncByte ||
        header.FormatByte() != kTapeFormatByte) {
        return false;
    }
    return (header.IsHeaderBlock() && header.SectorCount() == 1) || header.IsDataBlock();
}

bool IsAcceptableTapeBlockHeader(std::span<const std::uint8_t, kTapeBlockHeaderSize> header) {
    TapeBlockHeader record;
    std::copy(header.begin(), header.end(), record.bytes.begin());
    return IsAcceptableTapeBlockHeader(record);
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
    const auto programHeader = TapeProgramHeader::From(image).Encode();
    // Sized first: g++ 12 takes inserts into a vector this small for overflows.
    std::vector<std::uint8_t> payload(1 + nameLength + programHeader.size());
    payload[0] = static_cast<std::uint8_t>(nameLength);
    const auto nameEnd = std::copy_n(image.name.begin(), nameLength, payload.begin() + 1);
    std::copy(programHeader.begin(), programHeader.end(), nameEnd);

    std::vector<std::uint8_t> out;
    out.reserve(kTapeBlockHeaderSize + kTapeSectorHeaderSize + payload.size() +
                kTapeSectorTrailerSize);
    Append(out, TapeBlockHeader::Make(kHeaderBlockType, 1));
    AppendSector(out, 1, 0, payload, 0x00, crcStart, withChecksums);
    return out;
}

std::vector<std::uint8_t> TapeDataBlock(const ProgramImage& image, std::uint16_t crcStart,
                                        bool withChecksums) {
    const std::size_t length = image.length;
    const std::size_t sectors = TapeDataSectorCount(length);
    std::vector<std::uint8_t> out;
    out.reserve(TapeDataSectorEnd(sectors, length));
    Append(out, TapeBlockHeader::Make(kDataBlockType, static_cast<std::uint8_t>(sectors)));
    for (std::size_t s = 1; s <= sectors; ++s) {
        const std::size_t offset = (s - 1) * kTapeSectorSize;
        const std::size_t count = s < sectors ? kTapeSectorSize : length - offset;
        const std::size_t crcFrom = s == 1 ? 1 : out.size();
        AppendSector(out, crcFrom, static_cast<std::uint8_t>(s),
                     {image.bytes.data() + offset, count}, s == sectors ? kLastSectorMarker : 0x00,
                     crcStart, withChecksums);
    }
    return out;
}

}  // namespace kasseta
