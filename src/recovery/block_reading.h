// The structure reader's reading of one block: a header block's name, length and autostart,
// and a data block sector by sector, each found by its number, its length and its checksum
// wherever damage moved it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/program_image.h"
#include "decode/tape_decoder.h"
#include "recovery/half_wave_bits.h"
#include "recovery/sector_scan.h"

namespace kasseta {

// The data block that begins at `block` and ends before half-wave `blockEnd`, read sector by
// sector into `image`, whose header (name, length, autostart) is known: every sector found and
// the ones mended go into `image.bytes`, a sector whose checksum failed keeps its bytes as
// read, one never found is zeros. `first` is the sample the stretch begins with. With
// `lengthUnknown` (no header block gave it) the last sector's length byte, where its checksum
// holds, gives the image its length.
BlockScan ReadDataBlock(HalfWaveBits& signal, const BlockStart& block, std::size_t blockEnd,
                        std::uint64_t first, ChecksumRule checksum, ProgramImage& image,
                        bool lengthUnknown = false);

// The header block that begins at `block`, its bytes parsed by the tape decoder: its name,
// length and autostart into `image` when its checksum holds and its sector has the shape of a
// header block's.
bool ReadHeaderBlock(HalfWaveBits& signal, const BlockStart& block, std::size_t blockEnd,
                     ChecksumRule checksum, ProgramImage& image);

}  // namespace kasseta
