// Half-wave measurement, leader and sync detection, bit and byte decoding of the tape signal.
#include "decode/tape_decoder.h"

#include <algorithm>
#include <cstdlib>

namespace kasseta {

namespace {

constexpr std::uint32_t kLeaderHz = 2128;
constexpr std::uint32_t kSyncHz = 1359;
constexpr std::uint32_t kZeroHz = 1812;
constexpr std::uint32_t kOneHz = 2577;
constexpr std::uint32_t kMidHz = 2194;  // midway between the two bit frequencies
// A half-wave never grows beyond this, so hours of silence cannot overflow it; anything
// above the silence limit behaves the same.
constexpr std::int32_t kHalfWaveCap = 1 << 24;

// A period as if it were a cycle of the 2194 Hz tone, for a cycle of nominal frequency f.
std::uint32_t Normalise(std::uint32_t h, std::uint32_t f) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(h) * f + kMidHz / 2) / kMidHz);
}

void StorePeriod(TapeDecoder& d, std::uint32_t m) {
    std::uint32_t& slot = d.periods[d.ringPosition & 0xFF];
    d.ringSum = d.ringSum - slot + m;
    slot = m;
    d.averagePeriod = static_cast<std::uint16_t>(d.ringSum / 256);
}

void AdvanceRing(TapeDecoder& d) {
    d.ringPosition = (d.ringPosition + 1) & 0xFF;
}

LoadStatus Reject(TapeDecoder& d, LevelControlMode& mode) {
    d.signalState = SignalState::Start;
    mode.Search();
    d.byteState = ByteState::Idle;
    d.fieldPosition = 0;
    return LoadStatus::Pending;
}

void EnterByteState(TapeDecoder& d, ByteState state) {
    d.byteState = state;
    d.fieldPosition = 0;
}

// A data block is over. A block that ended before the announced length, or whose header
// block failed its checksum, is kept but marked as damaged, with its missing bytes as zeros.
LoadStatus CompleteDataBlock(TapeDecoder& d, ProgramImage& image) {
    d.byteState = ByteState::Idle;
    d.fieldPosition = 0;
    d.signalState = SignalState::Start;
    if (!d.programInProgress) {
        return LoadStatus::Pending;
    }
    d.programInProgress = false;
    if (image.loaded < image.length) {
        std::fill(image.bytes.begin() + image.loaded, image.bytes.begin() + image.length, 0);
        image.loaded = image.length;
        image.crcError = true;
    }
    if (d.headerDamaged) {
        image.crcError = true;
        d.headerDamaged = false;
    }
    return LoadStatus::Loaded;
}

bool InDataBlock(const TapeDecoder& d) {
    switch (d.byteState) {
        case ByteState::SectorData:
            return true;
        case ByteState::SectorHeader:
        case ByteState::SectorTrailer:
            return d.blockHeader.IsDataBlock();
        default:
            return false;
    }
}

LoadStatus OnPhaseSelect(TapeDecoder& d, std::uint8_t oldPolarity, std::uint8_t newPolarity,
                         std::int32_t oldPositive, std::int32_t oldNegative) {
    const std::int64_t a = d.averagePeriod;
    const std::int64_t syncHalf = ((a * kMidHz) / kSyncHz + 1) / 2;
    const std::int64_t leaderHalf = ((a * kMidHz) / kLeaderHz + 1) / 2;
    const std::int64_t zeroHalf = ((a * kMidHz) / kZeroHz + 1) / 2;
    const std::int64_t x = oldPolarity == 0 ? oldPositive : oldNegative;
    const std::int64_t s1 = d.syncHalves[0];
    const std::int64_t s2 = d.syncHalves[1];
    int newVotes = 0;
    newVotes += std::abs(s1 - s2) >= std::abs(s2 - x) ? 0 : 1;
    newVotes += std::abs(s1 - leaderHalf) < std::abs(s1 - syncHalf) ? 0 : 1;
    newVotes += std::abs(x - syncHalf) < std::abs(x - zeroHalf) ? 0 : 1;
    // New: the half-wave that just ended was the first half of the first bit.
    d.bitPolarity = newVotes >= 2 ? newPolarity : oldPolarity;
    d.bitCount = 0;
    d.shiftByte = 0;
    EnterByteState(d, ByteState::BlockHeader);
    d.signalState = SignalState::Bits;
    return LoadStatus::Pending;
}

}  // namespace

void ResetTapeDecoder(TapeDecoder& decoder) {
    decoder.signalState = SignalState::Start;
    decoder.positiveHalf = 0;
    decoder.negativeHalf = 0;
    decoder.previousSample = 0;
    decoder.programInProgress = false;
    decoder.headerDamaged = false;
}

LoadStatus Resynchronise(TapeDecoder& decoder, LevelControlMode& mode) {
    mode.Search();
    const bool lost = InDataBlock(decoder);
    if (lost) {
        decoder.headerDamaged = false;  // the program it spoke for ends here, marked anyway
    }
    decoder.byteState = ByteState::Idle;
    decoder.signalState = SignalState::Start;
    return lost ? LoadStatus::Lost : LoadStatus::Pending;
}

LoadStatus DecodeSample(TapeDecoder& d, std::int32_t x, ProgramImage& image, LevelControlMode& mode,
                        ChecksumSettings checksum) {
    const std::uint8_t oldPolarity = d.polarity;
    if (oldPolarity == 0 ? x >= 0 : x <= 0) {
        const std::int64_t before = std::int64_t{d.positiveHalf} + d.negativeHalf;
        std::int32_t& running = oldPolarity == 0 ? d.positiveHalf : d.negativeHalf;
        running = std::min(running + 100, kHalfWaveCap);
        d.previousSample = x;
        if (before > kSilenceLimit) {
            return Resynchronise(d, mode);
        }
        return LoadStatus::Pending;
    }

    const std::int64_t prev = d.previousSample;
    const auto fraction = static_cast<std::int32_t>((prev * 100) / (prev - x));
    const std::int32_t oldPositive = d.positiveHalf;
    const std::int32_t oldNegative = d.negativeHalf;
    std::uint32_t h = 0;
    if (oldPolarity == 0) {
        d.positiveHalf += fraction;
        h = static_cast<std::uint32_t>(d.positiveHalf + d.negativeHalf);
        d.negativeHalf = 100 - fraction;
        d.polarity = 1;
    } else {
        d.negativeHalf += fraction;
        h = static_cast<std::uint32_t>(d.positiveHalf + d.negativeHalf);
        d.positiveHalf = 100 - fraction;
        d.polarity = 0;
    }
    d.previousSample = x;

    switch (d.signalState) {
        case SignalState::Start:
            d.ringPosition = 0;
            d.signalState = SignalState::Leader;
            return LoadStatus::Pending;
        case SignalState::Leader:
            if (h < kLeaderWindowLow || h > kLeaderWindowHigh) {
                return Resynchronise(d, mode);
            }
            StorePeriod(d, Normalise(h, kLeaderHz));
            if (++d.ringPosition == kLeaderCount) {
                d.ringPosition = 0;
                mode.Lock();
                d.signalState = SignalState::SyncWait;
            }
            return LoadStatus::Pending;
        case SignalState::SyncWait: {
            const std::int64_t r = (std::int64_t{d.averagePeriod} * kMidHz + kSyncHz / 2) / kSyncHz;
            const std::int64_t period = h;
            if (h >= kLeaderWindowLow && h <= kLeaderWindowHigh) {
                StorePeriod(d, Normalise(h, kLeaderHz));
                AdvanceRing(d);
                return LoadStatus::Pending;
            }
            if (period >= r - kSyncTolerance && period <= r + kSyncTolerance) {
                d.syncHalves = {oldPositive, oldNegative};
                d.signalState = SignalState::PhaseSelect;
                return LoadStatus::Pending;
            }
            if (h < kLeaderWindowLow || period > r + kSyncTolerance) {
                return Resynchronise(d, mode);
            }
            return LoadStatus::Pending;
        }
        case SignalState::PhaseSelect:
            return OnPhaseSelect(d, oldPolarity, d.polarity, oldPositive, oldNegative);
        case SignalState::Bits:
            if (oldPolarity != d.bitPolarity) {
                return LoadStatus::Pending;
            }
            d.shiftByte = static_cast<std::uint8_t>(d.shiftByte >> 1);
            if (h > d.averagePeriod) {
                StorePeriod(d, Normalise(h, kZeroHz));
            } else {
                d.shiftByte |= 0x80;
                StorePeriod(d, Normalise(h, kOneHz));
            }
            AdvanceRing(d);
            if (++d.bitCount < 8) {
                return LoadStatus::Pending;
            }
            d.bitCount = 0;
            return DecodeByte(d, image, mode, checksum);
    }
    return LoadStatus::Pending;
}

LoadStatus DecodeByte(TapeDecoder& d, ProgramImage& image, LevelControlMode& mode,
                      ChecksumSettings checksum) {
    const std::uint8_t b = d.shiftByte;
    switch (d.byteState) {
        case ByteState::Idle:
            return LoadStatus::Pending;
        case ByteState::BlockHeader:
            d.blockHeader.bytes[d.fieldPosition++] = b;
            if (d.fieldPosition < kTapeBlockHeaderSize) {
                return LoadStatus::Pending;
            }
            if (!IsAcceptableTapeBlockHeader(d.blockHeader)) {
                return Reject(d, mode);
            }
            d.programInProgress = d.blockHeader.IsDataBlock();
            image.loaded = 0;
            image.crcError = false;
            d.checksum.Reset(checksum.start);
            // The leading zero stands before the sync byte and is outside the checksum.
            d.checksum.Add(d.blockHeader.bytes.data() + 1, kTapeBlockHeaderSize - 1);
            // A data block without sectors holds the whole of an empty program.
            if (d.programInProgress && d.blockHeader.SectorCount() == 0 && image.length == 0) {
                return CompleteDataBlock(d, image);
            }
            EnterByteState(d, ByteState::SectorHeader);
            return LoadStatus::Pending;
        case ByteState::SectorHeader:
            d.sectorHeader.bytes[d.fieldPosition++] = b;
            d.checksum.Add(b);
            if (d.fieldPosition < kTapeSectorHeaderSize) {
                return LoadStatus::Pending;
            }
            d.sectorLength = d.sectorHeader.Length();
            if (d.blockHeader.IsDataBlock()) {
                if (image.length == 0) {
                    image.length = static_cast<std::uint16_t>(d.blockHeader.SectorCount() * 256);
                }
                EnterByteState(d, ByteState::SectorData);
            } else if (d.sectorHeader.Number() != 0) {
                return Reject(d, mode);
            } else {
                EnterByteState(d, ByteState::NameLength);
            }
            return LoadStatus::Pending;
        case ByteState::NameLength:
            if (b > kMaxTapeNameLength) {
                return Reject(d, mode);
            }
            d.nameLength = b;
            d.checksum.Add(b);
            if (b == 0) {
                image.name[0] = 0;
                EnterByteState(d, ByteState::ProgramHeader);
            } else {
                EnterByteState(d, ByteState::NameBytes);
            }
            return LoadStatus::Pending;
        case ByteState::NameBytes:
            image.name[d.fieldPosition++] = b != 0 ? b : 0x20;
            d.checksum.Add(b);
            if (d.fieldPosition == d.nameLength) {
                image.name[d.nameLength] = 0;
                EnterByteState(d, ByteState::ProgramHeader);
            }
            return LoadStatus::Pending;
        case ByteState::ProgramHeader:
            d.programHeader[d.fieldPosition++] = b;
            d.checksum.Add(b);
            if (d.fieldPosition == TapeProgramHeader::kSize) {
                image.length = 0;
                EnterByteState(d, ByteState::SectorTrailer);
            }
            return LoadStatus::Pending;
        case ByteState::SectorData:
            image.bytes[image.loaded++] = b;
            d.checksum.Add(b);
            if (++d.fieldPosition == d.sectorLength || image.loaded == image.length) {
                EnterByteState(d, ByteState::SectorTrailer);
            }
            return LoadStatus::Pending;
        case ByteState::SectorTrailer: {
            d.trailer.bytes[d.fieldPosition++] = b;
            if (d.fieldPosition < kTapeSectorTrailerSize) {
                return LoadStatus::Pending;
            }
            d.checksum.Add(d.trailer.EndMarker());
            const bool good = d.trailer.Checksum() == d.checksum.Value() || checksum.off;
            if (d.blockHeader.IsHeaderBlock()) {
                if (good) {
                    const TapeProgramHeader header = TapeProgramHeader::Read(d.programHeader);
                    image.length = header.length;
                    image.autostart = header.autostart;
                }
                d.programInProgress = good;
                d.headerDamaged = !good;
                EnterByteState(d, ByteState::Idle);
                d.signalState = SignalState::Start;
                return LoadStatus::Pending;
            }
            if (!good) {
                image.crcError = true;
            }
            if (image.loaded < image.length && !d.trailer.IsLastSector()) {
                d.checksum.Reset(checksum.start);
                EnterByteState(d, ByteState::SectorHeader);
                return LoadStatus::Pending;
            }
            return CompleteDataBlock(d, image);
        }
    }
    return LoadStatus::Pending;
}

}  // namespace kasseta
