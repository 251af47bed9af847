// Half-wave measurement, leader and sync detection, bit and byte decoding of the tape signal.
#include "decode/tape_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "core/bytes.h"
#include "core/exact_division.h"
#include "decode/block_kernels.h"
#include "tape/tape_tones.h"

namespace kasseta {

namespace {

constexpr std::uint32_t kMidHz = 2194;  // midway between the two bit frequencies

// A period as if it were a cycle of the 2194 Hz tone, for a cycle of nominal frequency f.
std::uint32_t Normalise(std::uint32_t h, std::uint32_t f) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(h) * f + kMidHz / 2) / kMidHz);
}

void StorePeriod(TapeDecoder& d, std::uint32_t m) {
    std::uint32_t& slot = d.periods[d.ringPosition & 0xFF];
    // The average from the sum in hand: read back from the decoder, the sum just stored would
    // be waited for.
    const std::uint32_t sum = d.ringSum - slot + m;
    d.ringSum = sum;
    slot = m;
    d.averagePeriod = static_cast<std::uint16_t>(sum / 256);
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
// The trace takes in what the blocks so far have shown: the peak, and at the end the speed.
void TraceBlock(TapeDecoder& d) {
    d.trace.peak = std::max(d.trace.peak, d.inputPeak);
}

void TraceEnd(TapeDecoder& d) {
    TraceBlock(d);
    d.trace.end = d.samples;
    d.trace.dataBlock.to = d.samples;
}

LoadStatus CompleteDataBlock(TapeDecoder& d, ProgramImage& image) {
    d.byteState = ByteState::Idle;
    d.fieldPosition = 0;
    d.signalState = SignalState::Start;
    if (!d.programInProgress) {
        return LoadStatus::Pending;
    }
    d.programInProgress = false;
    TraceEnd(d);
    if (image.loaded < image.length) {
        std::fill(image.bytes.begin() + image.loaded, image.bytes.begin() + image.length, 0);
        image.loaded = image.length;
        image.crcError = true;
        d.trace.endedEarly = true;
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

// The signal level's half-wave lengths. DecodeSamples keeps them here, out of the decoder, which
// it only writes them back to: loading a pair the decoder had just stored one half of would wait
// for the store.
struct HalfWaves {
    std::uint8_t polarity;
    std::int32_t positive;
    std::int32_t negative;
    std::int32_t previous;
};

HalfWaves LoadHalfWaves(const TapeDecoder& d) {
    return {d.polarity, d.positiveHalf, d.negativeHalf, d.previousSample};
}

void StoreHalfWaves(TapeDecoder& d, const HalfWaves& w) {
    d.polarity = w.polarity;
    d.positiveHalf = w.positive;
    d.negativeHalf = w.negative;
    d.previousSample = w.previous;
}

// Where between the previous sample and x zero was crossed, in hundredths of a sample.
std::int32_t CrossingFraction(std::int32_t previous, std::int32_t x) {
    const std::int64_t prev = previous;
    // |prev| and |x| lie below 2^31.
    return static_cast<std::int32_t>(TruncatedQuotient(prev * 100, prev - x));
}

// The sample x crossed zero `fraction` hundredths of a sample after the previous one: the
// running half-wave ends there, and the rest of the sample starts the next one. Returns the
// period of the last two half-waves.
std::uint32_t EndHalfWave(HalfWaves& w, std::int32_t x, std::int32_t fraction) {
    std::uint32_t h = 0;
    if (w.polarity == 0) {
        w.positive += fraction;
        h = static_cast<std::uint32_t>(w.positive + w.negative);
        w.negative = 100 - fraction;
        w.polarity = 1;
    } else {
        w.negative += fraction;
        h = static_cast<std::uint32_t>(w.positive + w.negative);
        w.positive = 100 - fraction;
        w.polarity = 0;
    }
    w.previous = x;
    return h;
}

// Leader search: a run of periods in the leader window fills the ring of periods, whose
// average then sets the scale for the sync and bit periods.
LoadStatus OnLeaderPeriod(TapeDecoder& d, std::uint32_t h, LevelControlMode& mode) {
    if (h < kLeaderWindowLow || h > kLeaderWindowHigh) {
        return Resynchronise(d, mode);
    }
    StorePeriod(d, Normalise(h, kLeaderHz));
    if (++d.ringPosition == kLeaderCount) {
        d.ringPosition = 0;
        mode.Lock();
        d.signalState = SignalState::SyncWait;
        d.leaderPeriod = d.averagePeriod;
        d.unclaimedLeader = std::min(d.unclaimedLeader, d.leaderStart);
    }
    return LoadStatus::Pending;
}

// After the leader: more leader periods keep the average current until the long sync period
// comes; a period shorter than the leader or longer than the sync ends the search.
LoadStatus OnSyncWaitPeriod(TapeDecoder& d, std::uint32_t h, std::int32_t oldPositive,
                            std::int32_t oldNegative, LevelControlMode& mode) {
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

// The half-wave after the sync period. Three votes on the half-wave lengths decide on which
// polarity's crossings the bits end, so a recording of either polarity decodes.
LoadStatus OnPhaseSelect(TapeDecoder& d, std::uint8_t oldPolarity, std::uint8_t newPolarity,
                         std::int32_t oldPositive, std::int32_t oldNegative) {
    const std::int64_t a = d.averagePeriod;
    const std::int64_t syncHalf = ((a * kMidHz) / kSyncHz + 1) / 2;
    const std::int64_t leaderHalf = ((a * kMidHz) / kLeaderHz + 1) / 2;
    const std::int64_t zeroHalf = ((a * kMidHz) / kBitZeroHz + 1) / 2;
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
    d.bytesStart = d.samples;
    EnterByteState(d, ByteState::BlockHeader);
    d.signalState = SignalState::Bits;
    return LoadStatus::Pending;
}

// A bit is one whole period, measured at the end of its second half-wave: longer than the
// average is a zero, otherwise a one. Bits come least significant first; every eighth
// completes a byte.
LoadStatus OnBitPeriod(TapeDecoder& d, std::uint32_t h, std::uint8_t oldPolarity,
                       ProgramImage& image, LevelControlMode& mode, ChecksumRule checksum) {
    if (oldPolarity != d.bitPolarity) {
        return LoadStatus::Pending;
    }
    d.shiftByte = static_cast<std::uint8_t>(d.shiftByte >> 1);
    if (h > d.averagePeriod) {
        StorePeriod(d, Normalise(h, kBitZeroHz));
    } else {
        d.shiftByte |= 0x80;
        StorePeriod(d, Normalise(h, kBitOneHz));
    }
    AdvanceRing(d);
    if (++d.bitCount < 8) {
        return LoadStatus::Pending;
    }
    d.bitCount = 0;
    return DecodeByte(d, image, mode, checksum);
}

// The block header's bytes. A header the reader does not accept sends the decoder back to
// leader search; an accepted one starts the checksum of the block's first sector.
LoadStatus OnBlockHeaderByte(TapeDecoder& d, std::uint8_t b, ProgramImage& image,
                             LevelControlMode& mode, ChecksumRule checksum) {
    d.blockHeader.bytes[d.fieldPosition++] = b;
    if (d.fieldPosition < kTapeBlockHeaderSize) {
        return LoadStatus::Pending;
    }
    if (!IsAcceptableTapeBlockHeader(d.blockHeader)) {
        return Reject(d, mode);
    }
    // A header block begins a program, and so does a data block that no header announced.
    if (d.blockHeader.IsHeaderBlock() || !(d.programInProgress || d.headerDamaged)) {
        d.trace = ProgramTrace{};
        d.trace.start = d.leaderStart;
        d.trace.leaderPeriod = d.leaderPeriod;
    }
    TraceBlock(d);
    d.programInProgress = d.blockHeader.IsDataBlock();
    ProgramTrace::BlockPlace& place = d.programInProgress ? d.trace.dataBlock : d.trace.headerBlock;
    place = {d.leaderStart, d.bytesStart, 0};
    d.trace.sectorStarts.clear();
    image.loaded = 0;
    image.crcError = false;
    d.checksum.Reset(checksum.start);
    // The leading zero stands before the sync byte and is outside the checksum.
    d.checksum.Add(d.blockHeader.bytes.data() + 1, kTapeBlockHeaderSize - 1);
    // A data block without sectors holds the whole of an empty program.
    if (d.programInProgress && d.blockHeader.SectorCount() == 0 && image.length == 0) {
        return CompleteDataBlock(d, image);
    }
    if (d.programInProgress) {
        d.trace.sectorStarts.push_back(d.samples);
    }
    EnterByteState(d, ByteState::SectorHeader);
    return LoadStatus::Pending;
}

// The sector header's bytes. A data block's sector goes on to its payload; a header block
// has one sector, number 0, which holds the name and the program header.
LoadStatus OnSectorHeaderByte(TapeDecoder& d, std::uint8_t b, ProgramImage& image,
                              LevelControlMode& mode) {
    d.sectorHeader.bytes[d.fieldPosition++] = b;
    d.checksum.Add(b);
    if (d.fieldPosition < kTapeSectorHeaderSize) {
        return LoadStatus::Pending;
    }
    d.sectorLength = d.sectorHeader.Length();
    if (d.blockHeader.IsDataBlock()) {
        // Without a header block the sector count is all there is to go by.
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
}

LoadStatus OnNameLength(TapeDecoder& d, std::uint8_t b, ProgramImage& image,
                        LevelControlMode& mode) {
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
}

// A zero inside the name would end it early, so it is kept as a space.
LoadStatus OnNameByte(TapeDecoder& d, std::uint8_t b, ProgramImage& image) {
    image.name[d.fieldPosition++] = b != 0 ? b : 0x20;
    d.checksum.Add(b);
    if (d.fieldPosition == d.nameLength) {
        image.name[d.nameLength] = 0;
        EnterByteState(d, ByteState::ProgramHeader);
    }
    return LoadStatus::Pending;
}

// The program header's bytes. Until the sector's checksum holds, the program's length is
// unknown.
LoadStatus OnProgramHeaderByte(TapeDecoder& d, std::uint8_t b, ProgramImage& image) {
    d.programHeader[d.fieldPosition++] = b;
    d.checksum.Add(b);
    if (d.fieldPosition == TapeProgramHeader::kSize) {
        image.length = 0;
        EnterByteState(d, ByteState::SectorTrailer);
    }
    return LoadStatus::Pending;
}

// A payload byte of a data sector. The sector ends at its own length or at the program's end,
// whichever comes first.
LoadStatus OnSectorDataByte(TapeDecoder& d, std::uint8_t b, ProgramImage& image) {
    image.bytes[image.loaded++] = b;
    d.checksum.Add(b);
    if (++d.fieldPosition == d.sectorLength || image.loaded == image.length) {
        EnterByteState(d, ByteState::SectorTrailer);
    }
    return LoadStatus::Pending;
}

// The header block is over: a good one gives the program its length and autostart, a bad
// one marks the program that follows as damaged. Either way the data block is awaited.
LoadStatus CompleteHeaderBlock(TapeDecoder& d, ProgramImage& image, bool good) {
    if (good) {
        const TapeProgramHeader header = TapeProgramHeader::Read(d.programHeader);
        image.length = header.length;
        image.autostart = header.autostart;
    }
    d.programInProgress = good;
    d.headerDamaged = !good;
    d.trace.headerBad = !good;
    d.trace.headerGood = good;
    d.trace.headerBlock.to = d.samples;
    TraceBlock(d);
    EnterByteState(d, ByteState::Idle);
    d.signalState = SignalState::Start;
    return LoadStatus::Pending;
}

// The trailer's bytes: the end marker and the checksum, checked against the sum so far (or
// not at all with -t off). A data block goes on with its next sector until the program is
// complete or the last sector's marker has come.
LoadStatus OnSectorTrailerByte(TapeDecoder& d, std::uint8_t b, ProgramImage& image,
                               ChecksumRule checksum) {
    d.trailer.bytes[d.fieldPosition++] = b;
    if (d.fieldPosition < kTapeSectorTrailerSize) {
        return LoadStatus::Pending;
    }
    d.checksum.Add(d.trailer.EndMarker());
    const bool good = d.trailer.Checksum() == d.checksum.Value() || checksum.off;
    if (d.blockHeader.IsHeaderBlock()) {
        return CompleteHeaderBlock(d, image, good);
    }
    ++d.trace.dataSectors;
    if (!good) {
        image.crcError = true;
        if (d.trace.dataSectors <= TapeDataSectorCount(image.length)) {
            d.trace.badSectors.push_back(d.trace.dataSectors);
        }
    } else if (image.loaded > 0) {
        d.trace.goodSectors.push_back(static_cast<std::uint16_t>((image.loaded + 255) / 256));
    }
    if (image.loaded < image.length && !d.trailer.IsLastSector()) {
        d.checksum.Reset(checksum.start);
        d.trace.sectorStarts.push_back(d.samples);
        EnterByteState(d, ByteState::SectorHeader);
        return LoadStatus::Pending;
    }
    return CompleteDataBlock(d, image);
}

}  // namespace

void ResetTapeDecoder(TapeDecoder& decoder) {
    decoder.signalState = SignalState::Start;
    decoder.positiveHalf = 0;
    decoder.negativeHalf = 0;
    decoder.previousSample = 0;
    decoder.programInProgress = false;
    decoder.headerDamaged = false;
    decoder.samples = 0;
    decoder.leaderStart = 0;
    decoder.inputPeak = 0;
    decoder.leaderPeriod = 0;
    decoder.trace = ProgramTrace{};
    decoder.unclaimedLeader = TapeDecoder::kNoLeader;
}

LoadStatus Resynchronise(TapeDecoder& decoder, LevelControlMode& mode) {
    mode.Search();
    const bool lost = InDataBlock(decoder);
    if (lost) {
        decoder.headerDamaged = false;  // the program it spoke for ends here, marked anyway
        // Within the sector after the last one whose trailer came, or between the two.
        decoder.trace.lostInSector = decoder.trace.dataSectors + 1;
        TraceEnd(decoder);
    }
    decoder.byteState = ByteState::Idle;
    decoder.signalState = SignalState::Start;
    return lost ? LoadStatus::Lost : LoadStatus::Pending;
}

namespace {

// The half-wave of period h that ended with the crossing, as the signal state takes it; the
// lengths before the crossing in `before`, the decoder's after it.
LoadStatus TakeHalfWave(TapeDecoder& d, std::uint32_t h, const HalfWaves& before,
                        ProgramImage& image, LevelControlMode& mode, ChecksumRule checksum) {
    switch (d.signalState) {
        case SignalState::Start:
            d.ringPosition = 0;
            d.signalState = SignalState::Leader;
            d.leaderStart = d.samples;
            d.inputPeak = 0;
            return LoadStatus::Pending;
        case SignalState::Leader:
            return OnLeaderPeriod(d, h, mode);
        case SignalState::SyncWait:
            return OnSyncWaitPeriod(d, h, before.positive, before.negative, mode);
        case SignalState::PhaseSelect:
            return OnPhaseSelect(d, before.polarity, d.polarity, before.positive, before.negative);
        case SignalState::Bits:
            return OnBitPeriod(d, h, before.polarity, image, mode, checksum);
    }
    return LoadStatus::Pending;
}

}  // namespace

LoadStatus DecodeCrossing(TapeDecoder& d, std::int32_t x, ProgramImage& image,
                          LevelControlMode& mode, ChecksumRule checksum) {
    HalfWaves w = LoadHalfWaves(d);
    const HalfWaves before = w;
    const std::uint32_t h = EndHalfWave(w, x, CrossingFraction(w.previous, x));
    StoreHalfWaves(d, w);
    return TakeHalfWave(d, h, before, image, mode, checksum);
}

LoadStatus DecodeByte(TapeDecoder& d, ProgramImage& image, LevelControlMode& mode,
                      ChecksumRule checksum) {
    const std::uint8_t b = d.shiftByte;
    switch (d.byteState) {
        case ByteState::Idle:
            return LoadStatus::Pending;
        case ByteState::BlockHeader:
            return OnBlockHeaderByte(d, b, image, mode, checksum);
        case ByteState::SectorHeader:
            return OnSectorHeaderByte(d, b, image, mode);
        case ByteState::NameLength:
            return OnNameLength(d, b, image, mode);
        case ByteState::NameBytes:
            return OnNameByte(d, b, image);
        case ByteState::ProgramHeader:
            return OnProgramHeaderByte(d, b, image);
        case ByteState::SectorData:
            return OnSectorDataByte(d, b, image);
        case ByteState::SectorTrailer:
            return OnSectorTrailerByte(d, b, image, checksum);
    }
    return LoadStatus::Pending;
}

namespace {

// The crossings of y[0, n) into the scratch, returning how many: a sample crosses where its sign
// is not that of the last sample before it that had one (the polarity, at first). A run of zeros
// takes the sign before it, by the carry of adding 1 at its start.
std::size_t FindCrossings(CrossingScratch& s, const std::int32_t* y, std::size_t n,
                          const HalfWaves& w) {
    std::uint64_t lastNegative = w.polarity == 1 ? 1 : 0;
    std::uint64_t lastPositive = 1 - lastNegative;
    std::size_t count = 0;
    for (std::size_t from = 0; from < n; from += 64) {
        const std::size_t word = from / 64;
        const unsigned last = static_cast<unsigned>(std::min<std::size_t>(n - from, 64) - 1);
        const std::uint64_t positive = s.positive[word];
        const std::uint64_t negative = s.negative[word];
        const std::uint64_t zero = ~(positive | negative);
        const std::uint64_t afterNegative = ((negative << 1) | lastNegative) & zero;
        const std::uint64_t afterPositive = ((positive << 1) | lastPositive) & zero;
        const std::uint64_t toNegative = negative | (((zero + afterNegative) ^ zero) & zero);
        const std::uint64_t toPositive = positive | (((zero + afterPositive) ^ zero) & zero);
        std::uint64_t crossings = (negative & ((toPositive << 1) | lastPositive)) |
                                  (positive & ((toNegative << 1) | lastNegative));
        crossings &= ~std::uint64_t{0} >> (63 - last);
        for (; crossings != 0; crossings &= crossings - 1) {
            const std::size_t c = from + static_cast<std::size_t>(std::countr_zero(crossings));
            s.at[count] = static_cast<std::uint32_t>(c);
            s.before[count] = c == 0 ? w.previous : y[c - 1];
            s.after[count] = y[c];
            ++count;
        }
        lastNegative = (toNegative >> last) & 1;
        lastPositive = (toPositive >> last) & 1;
    }
    return count;
}

// `count` samples that only continue the running half-wave, the last of them `last`.
void ContinueHalfWave(TapeDecoder& d, HalfWaves& w, std::size_t count, std::int32_t last) {
    // Selected by value, not through a reference, so that the halves stay in registers.
    const bool positive = w.polarity == 0;
    const std::int64_t running = positive ? w.positive : w.negative;
    const auto grown = static_cast<std::int32_t>(
        std::min<std::int64_t>(running + 100 * static_cast<std::int64_t>(count), kHalfWaveCap));
    w.positive = positive ? grown : w.positive;
    w.negative = positive ? w.negative : grown;
    w.previous = last;
    d.samples += count;
}

// The input peak takes in the samples up to `to`, from where it last stopped.
void TakeInputPeak(TapeDecoder& d, const BlockKernels& kernels, const std::int32_t* raw,
                   std::size_t& from, std::size_t to) {
    if (to > from) {
        d.inputPeak = kernels.magnitudePeak(raw + from, to - from, d.inputPeak);
        from = to;
    }
}

// Whether the crossing about to be taken can look at the input peak: a byte it completes (the
// second half of a bit in the bits state) or a data block it abandons traces it. Until one does,
// the samples are left to be taken in later, in one run.
bool CrossingTracesPeak(const TapeDecoder& d, std::uint8_t polarity) {
    switch (d.signalState) {
        case SignalState::Leader:
        case SignalState::SyncWait:
            return InDataBlock(d);
        case SignalState::Bits:
            return polarity == d.bitPolarity && d.bitCount == 7;
        default:
            return false;  // the start sets it to 0; phase selection passes it by
    }
}

}  // namespace

DecodedRun DecodeSamples(TapeDecoder& d, CrossingScratch& s, const std::int32_t* y,
                         const std::int32_t* raw, std::size_t n, ProgramImage& image,
                         LevelControlMode& mode, ChecksumRule checksum, bool watchMode) {
    static const BlockKernels& kernels = ChosenBlockKernels();
    kernels.signBits(y, n, s.positive.data(), s.negative.data());
    HalfWaves w = LoadHalfWaves(d);
    const std::size_t crossings = FindCrossings(s, y, n, w);
    kernels.crossings(s.before.data(), s.after.data(), s.fraction.data(), crossings);
    const bool locked = mode.locked;
    std::size_t peakFrom = 0;
    std::size_t j = 0;
    for (std::size_t k = 0; k <= crossings; ++k) {
        const std::size_t c = k < crossings ? s.at[k] : n;
        if (c > j) {
            // The samples before it only continue the half-wave. The first of them at which the
            // two halves already exceed the silence limit resynchronises.
            const std::int64_t halves = std::int64_t{w.positive} + w.negative;
            const std::size_t count = c - j;
            const std::size_t silent =
                halves > kSilenceLimit
                    ? 0
                    : static_cast<std::size_t>((kSilenceLimit - halves) / 100 + 1);
            if (silent < count) {
                ContinueHalfWave(d, w, silent + 1, y[j + silent]);
                StoreHalfWaves(d, w);
                TakeInputPeak(d, kernels, raw, peakFrom, j + silent + 1);
                const LoadStatus status = Resynchronise(d, mode);
                if (status != LoadStatus::Pending || (watchMode && mode.locked != locked)) {
                    return {j + silent + 1, status};
                }
                ContinueHalfWave(d, w, count - silent - 1, y[c - 1]);
            } else {
                ContinueHalfWave(d, w, count, y[c - 1]);
            }
        }
        if (c == n) {
            break;
        }
        ++d.samples;
        const bool starts = d.signalState == SignalState::Start;
        if (CrossingTracesPeak(d, w.polarity)) {
            TakeInputPeak(d, kernels, raw, peakFrom, c + 1);
        }
        const HalfWaves before = w;
        const std::uint32_t h = EndHalfWave(w, y[c], s.fraction[k]);
        StoreHalfWaves(d, w);
        const LoadStatus status = TakeHalfWave(d, h, before, image, mode, checksum);
        if (starts) {
            peakFrom = c + 1;  // the peak starts again after this sample
        }
        if (status != LoadStatus::Pending || (watchMode && mode.locked != locked)) {
            TakeInputPeak(d, kernels, raw, peakFrom, c + 1);
            return {c + 1, status};
        }
        j = c + 1;
    }
    StoreHalfWaves(d, w);
    TakeInputPeak(d, kernels, raw, peakFrom, n);
    return {n, LoadStatus::Pending};
}

void CompleteLostProgram(ProgramImage& image) {
    if (image.loaded < image.length) {
        std::fill(image.bytes.begin() + image.loaded, image.bytes.begin() + image.length, 0);
        image.loaded = image.length;
    }
    image.crcError = true;
}

}  // namespace kasseta
