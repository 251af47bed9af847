// A data block read sector by sector, with repairs where both ends of a failed sector are
// known; a header block through the tape decoder's byte level.
#include "recovery/block_reading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "recovery/sector_repair.h"
#include "tape/tape_blocks.h"

namespace kasseta {

namespace {

// How far from where it belongs a sector's start is looked for when its header read wrong
// there, in half-waves: 64 bit cycles either way.
constexpr std::ptrdiff_t kSectorReach = 128;

// Where the closing tone begins behind the block's last sector, which began at half-wave `a`:
// the first of three cycles of the leader's period near where the sector should end; 0 when
// there is none.
std::size_t ClosingTone(const HalfWaveBits& signal, std::size_t a, const SectorShape& shape,
                        double leaderPeriod) {
    const std::size_t expected = a + 16 * shape.Bytes();
    auto leaderLike = [&](std::size_t k) {
        return signal.Has(k, 1) && std::abs(signal.Period(k) - leaderPeriod) < 0.05 * leaderPeriod;
    };
    for (std::ptrdiff_t d = 0; d <= kSectorReach; ++d) {
        for (const std::ptrdiff_t sign : {1, -1}) {
            const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(expected) + sign * d;
            if (k < static_cast<std::ptrdiff_t>(a) + 2) {
                continue;
            }
            const auto j = static_cast<std::size_t>(k);
            if (leaderLike(j) && leaderLike(j + 2) && leaderLike(j + 4) && !leaderLike(j - 1) &&
                !leaderLike(j - 2)) {
                return j;
            }
        }
    }
    return 0;
}

struct Located {
    std::size_t at = 0;
    bool found = false;
};

// One data block's sectors: first the places where each one holds, then where each one that
// failed began, then all of them into the image.
class DataBlockReading {
public:
    DataBlockReading(HalfWaveBits& signal, const BlockStart& block, ChecksumRule checksum,
                     ProgramImage& image, bool lengthUnknown)
        : signal_(signal),
          block_(block),
          checksum_(checksum),
          image_(image),
          length_(image.length),
          count_(TapeDataSectorCount(length_)),
          canonical_(
              TapeBlockHeader::Make(kDataBlockType, static_cast<std::uint8_t>(count_)).bytes),
          sectorsFrom_(block.bits + 16 * kTapeBlockHeaderSize),
          bytes_(kTapeSectorHeaderSize + kTapeSectorSize + kTapeSectorTrailerSize),
          place_(count_ + 1),
          begin_(count_ + 2),
          lengthUnknown_(lengthUnknown) {
        if (signal.Has(block.bits, 8 * kTapeBlockHeaderSize)) {
            signal.Bytes(block.bits, kTapeBlockHeaderSize, header_.data());
        }
    }

    std::size_t Count() const { return count_; }

    // Every place where a sector of the program holds, the first one of each number.
    void FindHolding() {
        std::size_t after = sectorsFrom_;
        for (std::size_t k = sectorsFrom_; k + 32 <= signal_.To() && count_ > 0; ++k) {
            const std::uint8_t n = signal_.Byte(k);
            if (n == 0 || n > count_ || place_[n].found || k < after) {
                continue;
            }
            const std::uint16_t length =
                n == count_ && lengthUnknown_ ? LengthEndingWith(signal_.Byte(k + 16)) : length_;
            SectorShape shape = DataSector(n, count_, length, header_.data() + 1);
            if (signal_.Byte(k + 16) != shape.lengthByte) {
                continue;
            }
            bool holds = HoldsAt(k, shape);
            if (!holds && n == 1) {
                shape.blockHeader = canonical_.data() + 1;
                holds = HoldsAt(k, shape);
            }
            if (holds) {
                // The last sector's length byte, held by its checksum, ends the program.
                length_ = length;
                image_.length = length;
                place_[n] = {k, true};
                after = k + 16 * shape.Bytes();
            }
        }
    }

    // The sectors in order: where each one that failed began, by its neighbours or by its
    // header near where it belongs.
    void LocateFailed() {
        for (std::size_t n = 1; n <= count_; ++n) {
            if (place_[n].found) {
                begin_[n] = place_[n].at;
            }
        }
        for (std::size_t n = 1; n <= count_; ++n) {
            if (begin_[n]) {
                continue;
            }
            const std::optional<std::size_t> expected = Expected(n);
            if (!expected) {
                continue;
            }
            // Right behind a sector that was read, or at the block's first, it begins where it
            // must, even when damage took its header.
            if (n == 1 || place_[n - 1].found) {
                begin_[n] = *expected;
                continue;
            }
            begin_[n] = HeaderNear(*expected, ShapeOf(n, nullptr));
        }
    }

    // Into the image, with repairs where both ends of a failed sector are known.
    void Store(BlockScan& scan, std::uint64_t first) {
        std::fill(image_.bytes.begin(), image_.bytes.begin() + length_, 0);
        double lastTime = signal_.Time(sectorsFrom_);
        for (std::size_t n = 1; n <= count_; ++n) {
            SectorReading& reading = scan.sectors[n - 1];
            const SectorShape shape = ShapeOf(n, header_.data() + 1);
            if (begin_[n]) {
                lastTime = signal_.Time(*begin_[n]);
            }
            reading.at = first + static_cast<std::uint64_t>(lastTime);
            lastTime += 8.0 * static_cast<double>(shape.Bytes()) * block_.period;
            if (place_[n].found) {
                Copy(n, place_[n].at, shape);
                reading.state = SectorState::Read;
                scan.end = first + static_cast<std::uint64_t>(
                                       signal_.Time(place_[n].at + 16 * shape.Bytes()));
            } else if (begin_[n] && signal_.Has(*begin_[n], 8 * shape.Bytes())) {
                reading.state = Mend(n, shape) ? SectorState::Repaired : SectorState::ChecksumError;
            }
        }
        if (scan.end == 0) {
            scan.end = first + static_cast<std::uint64_t>(lastTime);
        }
    }

private:
    // The program's length if its last sector's length byte is `lengthByte`.
    std::uint16_t LengthEndingWith(std::uint8_t lengthByte) const {
        return static_cast<std::uint16_t>((count_ - 1) * kTapeSectorSize +
                                          (lengthByte != 0 ? lengthByte : kTapeSectorSize));
    }

    SectorShape ShapeOf(std::size_t n, const std::uint8_t* blockHeader) const {
        return DataSector(n, count_, length_, blockHeader);
    }

    bool HoldsAt(std::size_t k, const SectorShape& shape) {
        if (!signal_.Has(k, 8 * shape.Bytes())) {
            return false;
        }
        signal_.Bytes(k, shape.Bytes(), bytes_.data());
        return Holds(bytes_.data(), shape, checksum_);
    }

    // Where sector n should begin: at the block's first, behind the one before it, or ahead of
    // the one after it.
    std::optional<std::size_t> Expected(std::size_t n) const {
        const std::size_t bits = 16 * ShapeOf(n, nullptr).Bytes();
        if (n == 1) {
            return sectorsFrom_;
        }
        if (begin_[n - 1]) {
            return *begin_[n - 1] + 16 * ShapeOf(n - 1, nullptr).Bytes();
        }
        if (n < count_ && place_[n + 1].found && place_[n + 1].at >= bits) {
            return place_[n + 1].at - bits;
        }
        return std::nullopt;
    }

    // The sector's header (its number and length byte, on cycles that look like bits) within
    // reach of where it should begin, the nearest after it first.
    std::optional<std::size_t> HeaderNear(std::size_t expected, const SectorShape& shape) const {
        std::optional<std::size_t> found;
        for (std::ptrdiff_t d = 0; d <= kSectorReach; ++d) {
            for (const std::ptrdiff_t sign : {1, -1}) {
                const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(expected) + sign * d;
                const auto j = static_cast<std::size_t>(k);
                if (!found && k >= 0 && signal_.Has(j, 16) && signal_.Byte(j) == shape.number &&
                    signal_.Byte(j + 16) == shape.lengthByte && signal_.Clean(j, 16)) {
                    found = j;
                }
            }
        }
        return found;
    }

    // The payload of sector n as read from half-wave k into the image.
    void Copy(std::size_t n, std::size_t k, const SectorShape& shape) {
        signal_.Bytes(k, shape.Bytes(), bytes_.data());
        std::copy_n(bytes_.begin() + 2, shape.payload,
                    image_.bytes.data() + (n - 1) * kTapeSectorSize);
    }

    // Sector n, whose checksum failed, mended between its start and where the next one begins
    // (found whole, or by its header near where it belongs), or else kept as read. True when
    // it was mended.
    bool Mend(std::size_t n, SectorShape shape) {
        const std::size_t at = *begin_[n];
        const std::size_t next =
            n < count_ ? begin_[n + 1].value_or(0) : ClosingTone(signal_, at, shape, block_.period);
        if (next != 0) {
            // The sector's readings under both block headers share one bound, which keeps a wrong
            // reading that holds by chance below 1 in 1,000.
            int budget = kMaxRepairCandidates;
            std::optional<std::vector<std::uint8_t>> mended =
                Repair(signal_, at, next, shape, checksum_, budget);
            if (!mended && n == 1) {
                shape.blockHeader = canonical_.data() + 1;
                mended = Repair(signal_, at, next, shape, checksum_, budget);
            }
            if (mended) {
                std::copy_n(mended->begin() + 2, shape.payload,
                            image_.bytes.data() + (n - 1) * kTapeSectorSize);
                return true;
            }
        }
        Copy(n, at, shape);
        return false;
    }

    HalfWaveBits& signal_;
    const BlockStart& block_;
    ChecksumRule checksum_;
    ProgramImage& image_;
    std::uint16_t length_;
    std::size_t count_;
    std::array<std::uint8_t, kTapeBlockHeaderSize> header_{};
    std::array<std::uint8_t, kTapeBlockHeaderSize> canonical_;
    std::size_t sectorsFrom_;
    std::vector<std::uint8_t> bytes_;
    std::vector<Located> place_;
    std::vector<std::optional<std::size_t>> begin_;
    // Without a header block, the length is the sector count's until the last sector holds.
    bool lengthUnknown_;
};

}  // namespace

BlockScan ReadDataBlock(HalfWaveBits& signal, const BlockStart& block, std::size_t blockEnd,
                        std::uint64_t first, ChecksumRule checksum, ProgramImage& image,
                        bool lengthUnknown) {
    signal.TakeBits(block.period, block.bits, blockEnd);
    DataBlockReading reading(signal, block, checksum, image, lengthUnknown);
    BlockScan scan;
    scan.found = true;
    scan.leaderPeriod = block.period;
    scan.start = first + static_cast<std::uint64_t>(signal.Time(block.leaderBegin));
    scan.sectors.assign(reading.Count(), {});
    reading.FindHolding();
    reading.LocateFailed();
    reading.Store(scan, first);
    image.loaded = image.length;
    image.crcError = !scan.Whole();
    return scan;
}

bool ReadHeaderBlock(HalfWaveBits& signal, const BlockStart& block, std::size_t blockEnd,
                     ChecksumRule checksum, ProgramImage& image) {
    signal.TakeBits(block.period, block.bits, blockEnd);
    auto decoder = std::make_unique<TapeDecoder>();
    TapeDecoder& d = *decoder;
    LevelControlMode mode;
    d.signalState = SignalState::Bits;
    d.byteState = ByteState::BlockHeader;
    // The bytes one by one until the decoder has taken the block or turned it down; a data
    // block is no header block, and is not read on.
    for (std::size_t k = block.bits; d.byteState != ByteState::Idle && signal.Has(k, 8); k += 16) {
        if (d.byteState == ByteState::SectorHeader && !d.blockHeader.IsHeaderBlock()) {
            return false;
        }
        d.shiftByte = signal.Byte(k);
        DecodeByte(d, image, mode, checksum);
    }
    // The sector's length byte is its payload's: the name's length, the name and the program
    // header; no other sector follows.
    const std::size_t payload = 1 + d.nameLength + TapeProgramHeader::kSize;
    return d.trace.headerGood && d.sectorHeader.bytes[1] == payload &&
           d.trailer.EndMarker() == 0x00;
}

}  // namespace kasseta
