// A reader of the tape signal by its block structure, used only by the recovery: it measures
// the leader's frequency and scales every timing to it (so it reads tapes played fast or slow),
// finds each data sector by its number, its length and its checksum wherever damage moved it,
// and mends a sector whose damage its two neighbours enclose when exactly one reading of the
// damaged stretch makes its checksum hold.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/program_image.h"
#include "decode/tape_decoder.h"
#include "recovery/recovery_work.h"
#include "recovery/stretch_crossings.h"

namespace kasseta {

enum class SectorState : std::uint8_t {
    Read,           // its checksum held as it came
    Repaired,       // exactly one reading of its damaged stretch made its checksum hold
    ChecksumError,  // found where it belongs, its checksum failed: its bytes are as read
    NotRead,        // never found: its bytes are zeros
};

// One data sector of a program, by its place in the block (1 to N).
struct SectorReading {
    SectorState state = SectorState::NotRead;
    std::uint64_t at = 0;  // the sample at which it began, or would have begun
};

// The most readings of one damaged sector tried, every combination of the readings of two
// damages in it counted. With a 16-bit checksum each wrong one holds by chance once in 65536
// tries, so N tried let a wrong repair through about N/65536 of the time: with 64, less than
// once in a thousand.
inline constexpr int kMaxRepairCandidates = 64;

struct BlockScan {
    bool found = false;                  // a block of the program came to light
    double leaderPeriod = 0;             // in samples, as measured on the block's leader
    std::uint64_t start = 0;             // the sample at which that leader began
    std::uint64_t end = 0;               // the sample at which its last sector ended
    std::vector<SectorReading> sectors;  // the data sectors, place 1 first

    bool Whole() const;
    // The places of the sectors in `state`, sector 1 first.
    std::vector<std::uint16_t> Places(SectorState state) const;
    // Where each data sector began (or would have begun), sector 1 first.
    std::vector<std::uint64_t> Starts() const;
};

// The data block of the program whose header block `image` holds (its name, length and
// autostart), the first one whose leader begins at or after `notBefore`: every sector found
// and the ones mended go into `image.bytes`, a sector whose checksum failed keeps its bytes as
// read, one never found is zeros. Nothing when the checksums are off (-t off).
// The stretch is read twice (see StretchCrossings); `first` is the sample it begins with.
// The blocks whose bits are taken are counted in `work`, when given. With `lengthUnknown` (no
// header block gave it) the last sector's length byte gives the image its length.
BlockScan ScanDataBlock(const StretchReading& read, std::uint64_t first, std::uint64_t notBefore,
                        ChecksumRule checksum, ProgramImage& image, RecoveryWork* work = nullptr,
                        bool lengthUnknown = false);

// The same over zero crossings found otherwise (in samples from the stretch's first sample,
// `first`): the tone demodulator's, which keep their phase through noise.
BlockScan ScanDataBlockIn(std::vector<double> crossings, std::uint64_t first,
                          std::uint64_t notBefore, ChecksumRule checksum, ProgramImage& image,
                          RecoveryWork* work = nullptr, bool lengthUnknown = false);

// Every program of the stretch whose header block holds, in order, each with its data block
// as ScanDataBlock reads it.
struct ScannedProgram {
    std::unique_ptr<ProgramImage> image;
    BlockScan scan;
};

// `measured`, when given, is what a first reading of the stretch told (StretchMayHoldLeader).
std::vector<ScannedProgram> ScanPrograms(const StretchReading& read, std::uint64_t first,
                                         ChecksumRule checksum, RecoveryWork* work = nullptr,
                                         const StretchMeasure* measured = nullptr);

// The speed of a tape against the nominal one, from a leader period in samples.
double SpeedOfLeader(double leaderPeriod);

}  // namespace kasseta
