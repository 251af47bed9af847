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
    d.byteState = ByteState::BlockHeader;
    d.fieldPosition = 0;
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

}  // namespace kasseta
