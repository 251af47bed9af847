// The tape decoder: half-wave lengths and the leader/sync/bit state machine on the signal
// level, bytes parsed along the tape block layout on the byte level.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/program_image.h"
#include "decode/level_control.h"
#include "tape/tape_blocks.h"

namespace kasseta {

enum class SignalState : std::uint8_t { Start, Leader, SyncWait, PhaseSelect, Bits };

enum class ByteState : std::uint8_t {
    Idle,
    BlockHeader,
    SectorHeader,
    NameLength,
    NameBytes,
    ProgramHeader,
    SectorTrailer,
    SectorData,
};

// Durations are in hundredths of a sample at 44100 samples per second.
inline constexpr std::uint32_t kLeaderWindowLow = 1450;
inline constexpr std::uint32_t kLeaderWindowHigh = 2694;
inline constexpr std::uint32_t kLeaderCount = 256;  // in-window periods, so 128 cycles
inline constexpr std::uint32_t kSyncTolerance = 487;
inline constexpr std::int32_t kSilenceLimit = 4218;

// The checksum rules the decoder follows (-t).
struct ChecksumRule {
    std::uint16_t start = 0;
    bool off = false;
};

// What the decoder saw of the program it is receiving, for the tape report.
struct ProgramTrace {
    std::uint64_t start = 0;         // sample at which the leader of its first block began
    std::uint64_t end = 0;           // sample at which it was complete or lost
    std::int32_t peak = 0;           // largest input magnitude over its blocks
    std::uint16_t leaderPeriod = 0;  // its first leader's average period, as the ring holds it
    bool headerBad = false;          // the header block failed its checksum
    bool endedEarly = false;         // the last sector came before the program's length
    // Data sectors whose checksum failed, by their place in the block (1 to N), as counted
    // while they came, never as read from a damaged signal.
    std::vector<std::uint16_t> badSectors;
    int lostInSector = -1;          // the place of the sector during which the signal vanished
    std::uint16_t dataSectors = 0;  // data sectors whose trailer came
    // What a recovery needs to combine several decodings: whether the header block's checksum
    // held, and the data sectors whose checksums held, counted from 1 in the order they came
    // (sector s holds the program bytes from (s - 1) * 256 on).
    bool headerGood = false;
    std::vector<std::uint16_t> goodSectors;
    // Where its blocks lay, for the tape map, in samples: where a block's leader began, where its
    // bytes began (after the sync) and where they ended; all 0 for a block not seen.
    struct BlockPlace {
        std::uint64_t leader = 0;
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        bool operator==(const BlockPlace&) const = default;
    };
    BlockPlace headerBlock;
    BlockPlace dataBlock;
    // Where each data sector of the data block began (its sector header), in the order they
    // came: one entry a sector, never one a bit.
    std::vector<std::uint64_t> sectorStarts;
};

struct TapeDecoder {
    // Signal level.
    std::uint8_t polarity = 1;  // 0: in a non-negative half-wave, 1: in a negative one
    std::int32_t positiveHalf = 0;
    std::int32_t negativeHalf = 0;
    std::int32_t previousSample = 0;
    SignalState signalState = SignalState::Start;
    std::array<std::uint32_t, 256> periods{};  // normalised periods
    std::uint32_t ringPosition = 0;
    std::uint32_t ringSum = 0;
    std::uint16_t averagePeriod = 0;
    std::array<std::int32_t, 2> syncHalves{};
    std::uint8_t bitPolarity = 1;
    std::uint8_t bitCount = 0;
    std::uint8_t shiftByte = 0;

    // Byte level.
    ByteState byteState = ByteState::Idle;
    std::uint32_t fieldPosition = 0;
    TapeBlockHeader blockHeader;
    TapeSectorHeader sectorHeader;
    std::uint16_t sectorLength = 0;
    std::uint8_t nameLength = 0;
    std::array<std::uint8_t, TapeProgramHeader::kSize> programHeader{};
    TapeSectorTrailer trailer;
    TapeCrc checksum;
    bool programInProgress = false;
    // The last header block failed its checksum, so the program that follows it has lost its
    // length and autostart: it comes back marked as damaged.
    bool headerDamaged = false;

    // For the tape report: samples decoded since the input was opened, where the last leader
    // search began, the largest input magnitude since then (kept by the signal input loop),
    // and the program's trace.
    std::uint64_t samples = 0;
    std::uint64_t leaderStart = 0;
    std::uint64_t bytesStart = 0;  // where the bytes of the last block began, after its sync
    std::int32_t inputPeak = 0;
    std::uint16_t leaderPeriod = 0;  // the average when the last leader was recognised
    ProgramTrace trace;
    // Where the earliest leader recognised since the recovery last looked began; kNoLeader
    // when none was. A leader before the start of the next program is signal that gave none.
    static constexpr std::uint64_t kNoLeader = ~std::uint64_t{0};
    std::uint64_t unclaimedLeader = kNoLeader;
};

// Whether the decoder is inside a data block's sectors, where a vanished signal loses the program.
inline bool InDataBlock(const TapeDecoder& d) {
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

// What opening a recording again for a retry resets: the signal state, the half-wave lengths,
// the previous sample and the program in progress. Everything else runs on into the retry; a
// new recording starts with a new decoder.
void ResetTapeDecoder(TapeDecoder& decoder);

// Abandons whatever was being received and returns to leader search.
LoadStatus Resynchronise(TapeDecoder& decoder, LevelControlMode& mode);

// A half-wave never grows beyond this, so hours of silence cannot overflow it; anything above
// the silence limit behaves the same.
inline constexpr std::int32_t kHalfWaveCap = 1 << 24;

// The sample crossed zero: the half-wave that ended is measured and taken in. The sample is
// counted already.
LoadStatus DecodeCrossing(TapeDecoder& decoder, std::int32_t x, ProgramImage& image,
                          LevelControlMode& mode, ChecksumRule checksum);

// Pending, Lost (the signal vanished while a data block was arriving) or Loaded (a whole
// program is in the image). Most samples only continue the running half-wave, here; a signal
// that has stayed on one side for longer than any tone would is silence, and whatever was
// arriving is lost.
inline LoadStatus DecodeSample(TapeDecoder& d, std::int32_t x, ProgramImage& image,
                               LevelControlMode& mode, ChecksumRule checksum) {
    ++d.samples;
    if (d.polarity == 0 ? x < 0 : x > 0) {
        return DecodeCrossing(d, x, image, mode, checksum);
    }
    const std::int64_t before = std::int64_t{d.positiveHalf} + d.negativeHalf;
    std::int32_t& running = d.polarity == 0 ? d.positiveHalf : d.negativeHalf;
    running = std::min(running + 100, kHalfWaveCap);
    d.previousSample = x;
    if (before > kSilenceLimit) {
        return Resynchronise(d, mode);
    }
    return LoadStatus::Pending;
}

// What DecodeSamples did: the samples it took, and the status of the last of them.
struct DecodedRun {
    std::size_t taken = 0;
    LoadStatus status = LoadStatus::Pending;
};

// The longest run DecodeSamples takes.
inline constexpr std::size_t kLongestDecodedRun = 2048;

// DecodeSamples' look at a run before it decodes it: the signs of its samples, and where and
// between which samples it crosses zero.
struct CrossingScratch {
    static constexpr std::size_t kWords = kLongestDecodedRun / 64 + 1;
    std::array<std::uint64_t, kWords> positive{};
    std::array<std::uint64_t, kWords> negative{};
    std::array<std::uint32_t, kLongestDecodedRun> at{};
    std::array<std::int32_t, kLongestDecodedRun> before{};
    std::array<std::int32_t, kLongestDecodedRun> after{};
    std::array<std::int32_t, kLongestDecodedRun> fraction{};
};

// y[0, n) as n calls of DecodeSample, each after |raw[i]| has been taken into the input peak,
// n <= kLongestDecodedRun. Stops after the first sample that returns anything but Pending or,
// with watchMode, that locks or unlocks the mode. It jumps from zero crossing to zero crossing,
// all found (and where between two samples they lie) before it starts: only a crossing flips the
// polarity. Between two, the running half-wave grows by 100 a sample, and only the first sample
// past the silence limit resynchronises (the others find nothing left to abandon).
DecodedRun DecodeSamples(TapeDecoder& decoder, CrossingScratch& scratch, const std::int32_t* y,
                         const std::int32_t* raw, std::size_t n, ProgramImage& image,
                         LevelControlMode& mode, ChecksumRule checksum, bool watchMode);

// Parses the completed shift byte. Pending or Loaded.
LoadStatus DecodeByte(TapeDecoder& decoder, ProgramImage& image, LevelControlMode& mode,
                      ChecksumRule checksum);

// A program whose signal was lost: the bytes that never arrived are zeros, and it is marked
// with a checksum error.
void CompleteLostProgram(ProgramImage& image);

}  // namespace kasseta
