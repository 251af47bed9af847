// The shape every data sector of a program must have, the test that a reading of one holds,
// and the mending of a sector whose damage its two neighbours enclose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "decode/tape_decoder.h"
#include "recovery/half_wave_bits.h"
#include "tape/tape_blocks.h"

namespace kasseta {

// What a sector must be: its number, length byte, payload size and end marker, and the block
// header bytes its checksum starts with (the first sector's only).
struct SectorShape {
    std::uint8_t number = 0;
    std::uint8_t lengthByte = 0;
    std::size_t payload = 0;
    std::uint8_t endMarker = 0;
    const std::uint8_t* blockHeader = nullptr;  // bytes 1 to 5 of the block header, or null

    std::size_t Bytes() const { return kTapeSectorHeaderSize + payload + kTapeSectorTrailerSize; }
};

// Data sector n of `count` of a program of `length` bytes.
SectorShape DataSector(std::size_t n, std::size_t count, std::uint16_t length,
                       const std::uint8_t* blockHeader);

// The sector's bytes (header, payload, trailer) fit the shape and its checksum holds.
bool Holds(const std::uint8_t* bytes, const SectorShape& shape, ChecksumRule checksum);

// A sector whose checksum failed between two whose places are known: it began at half-wave
// `a`, the next one begins at `b`. Its bits are read forwards from `a` and backwards from `b`
// up to the first cycle of impossible length; the bits between are tried in every
// combination. Where no cycle looks wrong, the splice is looked for at the least likely cycles
// (bits lost or repeated there, as the count of half-waves tells), and else the least certain
// bits are flipped one at a time. Where a second damage stopped the backward reading, the bits
// between the two damages are read on their own and the bits each damage took are tried in
// combination with the other's. The one reading whose checksum holds, if exactly one does; at
// most `budget` readings are tried, and those tried are taken off it, so that every search of
// one sector together stays within kMaxRepairCandidates.
std::optional<std::vector<std::uint8_t>> Repair(const HalfWaveBits& signal, std::size_t a,
                                                std::size_t b, const SectorShape& shape,
                                                ChecksumRule checksum, int& budget);

}  // namespace kasseta
