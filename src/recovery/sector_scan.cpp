// The blocks of a stretch read by their structure: a program's data block among the blocks
// from a given sample on, or every program whose header block holds.
#include "recovery/sector_scan.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/sample_rate.h"
#include "platform/stop_signals.h"
#include "recovery/block_reading.h"
#include "recovery/half_wave_bits.h"
#include "recovery/stretch_crossings.h"
#include "tape/tape_blocks.h"
#include "tape/tape_tones.h"

namespace kasseta {

namespace {

std::size_t EndOf(const std::vector<BlockStart>& blocks, std::size_t i,
                  const HalfWaveBits& signal) {
    return i + 1 < blocks.size() ? blocks[i + 1].leaderBegin : signal.HalfWaves();
}

// The first data block of the program (by its sector count) among the blocks [i, last] whose
// leader begins at or after `notBefore`.
BlockScan ScanFrom(HalfWaveBits& signal, const std::vector<BlockStart>& blocks, std::size_t i,
                   std::size_t last, std::uint64_t first, std::uint64_t notBefore,
                   ChecksumRule checksum, ProgramImage& image, std::size_t* used = nullptr,
                   bool lengthUnknown = false) {
    const std::size_t count = TapeDataSectorCount(image.length);
    for (; i < blocks.size() && i <= last && !StopRequested(); ++i) {
        if (first + static_cast<std::uint64_t>(signal.Time(blocks[i].leaderBegin)) < notBefore) {
            continue;
        }
        const std::size_t end = EndOf(blocks, i, signal);
        signal.TakeBits(blocks[i].period, blocks[i].bits, end);
        if (!signal.Has(blocks[i].bits, 8 * kTapeBlockHeaderSize)) {
            continue;
        }
        std::array<std::uint8_t, kTapeBlockHeaderSize> header{};
        signal.Bytes(blocks[i].bits, kTapeBlockHeaderSize, header.data());
        // The sync byte and the block type may have suffered; the count must fit.
        if (header[2] == kHeaderBlockType || header[5] != count) {
            continue;
        }
        if (used != nullptr) {
            *used = i;
        }
        return ReadDataBlock(signal, blocks[i], end, first, checksum, image, lengthUnknown);
    }
    return {};
}

}  // namespace

bool BlockScan::Whole() const {
    return found && std::all_of(sectors.begin(), sectors.end(), [](const SectorReading& s) {
               return s.state == SectorState::Read || s.state == SectorState::Repaired;
           });
}

std::vector<std::uint16_t> BlockScan::Places(SectorState state) const {
    std::vector<std::uint16_t> places;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        if (sectors[i].state == state) {
            places.push_back(static_cast<std::uint16_t>(i + 1));
        }
    }
    return places;
}

std::vector<std::uint64_t> BlockScan::Starts() const {
    std::vector<std::uint64_t> starts;
    for (const SectorReading& sector : sectors) {
        starts.push_back(sector.at);
    }
    return starts;
}

double SpeedOfLeader(double leaderPeriod) {
    return leaderPeriod <= 0.0 ? 0.0 : static_cast<double>(kSampleRate) / kLeaderHz / leaderPeriod;
}

BlockScan ScanDataBlock(const StretchReading& read, std::uint64_t first, std::uint64_t notBefore,
                        ChecksumRule checksum, ProgramImage& image, RecoveryWork* work,
                        bool lengthUnknown) {
    if (checksum.off || image.length == 0) {
        return {};
    }
    return ScanDataBlockIn(StretchCrossings(read), first, notBefore, checksum, image, work,
                           lengthUnknown);
}

BlockScan ScanDataBlockIn(std::vector<double> crossings, std::uint64_t first,
                          std::uint64_t notBefore, ChecksumRule checksum, ProgramImage& image,
                          RecoveryWork* work, bool lengthUnknown) {
    if (checksum.off || image.length == 0) {
        return {};
    }
    HalfWaveBits signal(std::move(crossings), work);
    const std::vector<BlockStart> blocks = signal.Blocks();
    // The program's data block is the first block from `notBefore` on, or the one after its
    // header block or a block that is no part of it: the blocks further on are other programs'.
    std::size_t i = 0;
    while (i < blocks.size() &&
           first + static_cast<std::uint64_t>(signal.Time(blocks[i].leaderBegin)) < notBefore) {
        ++i;
    }
    return ScanFrom(signal, blocks, i, i + 2, first, notBefore, checksum, image, nullptr,
                    lengthUnknown);
}

std::vector<ScannedProgram> ScanPrograms(const StretchReading& read, std::uint64_t first,
                                         ChecksumRule checksum, RecoveryWork* work,
                                         const StretchMeasure* measured) {
    std::vector<ScannedProgram> programs;
    if (checksum.off) {
        return programs;
    }
    HalfWaveBits signal(StretchCrossings(read, measured), work);
    const std::vector<BlockStart> blocks = signal.Blocks();
    for (std::size_t i = 0; i < blocks.size() && !StopRequested(); ++i) {
        auto image = std::make_unique<ProgramImage>();
        if (!ReadHeaderBlock(signal, blocks[i], EndOf(blocks, i, signal), checksum, *image) ||
            image->length == 0) {
            continue;
        }
        std::size_t used = i;
        // Its data block comes next, or after a block that is no part of it; a header block
        // with none behind it costs the reading of those two blocks alone.
        BlockScan scan = ScanFrom(signal, blocks, i + 1, i + 2, first, 0, checksum, *image, &used);
        if (!scan.found) {
            continue;
        }
        scan.start = first + static_cast<std::uint64_t>(signal.Time(blocks[i].leaderBegin));
        programs.push_back({std::move(image), scan});
        i = used;
    }
    return programs;
}

}  // namespace kasseta
