// The level control: scales every half-wave of the tape tone to a peak of 32000, 64 samples
// late, and mutes quiet signal while no leader tone has been found.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/exact_division.h"

namespace kasseta {

// Searching until the decoder recognises a leader tone, locked from then on.
struct LevelControlMode {
    static constexpr std::int32_t kSearchingThreshold = 4096;
    static constexpr std::int32_t kLockedThreshold = 2;

    bool locked = false;
    std::int32_t threshold = kSearchingThreshold;

    void Search() {
        locked = false;
        threshold = kSearchingThreshold;
    }
    void Lock() {
        locked = true;
        threshold = kLockedThreshold;
    }
};

enum class Direction : std::uint8_t { None, Rising, Falling };

// A slot's output: its sample times 32000 over its envelope, truncated toward zero, in 16 bits
// (a quotient beyond them wraps); 0 where the envelope is 0. |sample * 32000| < 2^47, so the
// quotient can go through doubles.
inline std::int32_t LevelOutput(std::int32_t sample, std::int32_t envelope) {
    // A sample over an envelope of 0 is taken as 0 over 1, without a branch.
    const bool muted = envelope == 0;
    const std::int64_t quotient =
        TruncatedQuotient(muted ? 0 : std::int64_t{sample} * 32000, muted ? 1 : envelope);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(quotient & 0xFFFF));
}

// The ring of the last 64 samples. The slots from the oldest up to the last anchor have their
// envelope for good, so their outputs are worked out as soon as an anchor passes them, in one
// run, and are only looked up when their turn comes.
struct LevelControl {
    static constexpr unsigned kSlots = 64;
    static constexpr std::int32_t kPeak = 32000;

    std::array<std::int32_t, kSlots> delay{};
    std::array<std::int32_t, kSlots> envelope{};  // not reset by ResetLevelControl
    std::array<std::int32_t, kSlots> output{};    // LevelOutput of the slots behind the anchor
    unsigned write = 0;
    unsigned anchor = 0;  // slot of the last envelope anchor
    std::int32_t previous = 0;
    Direction lastDirection = Direction::None;
    std::int32_t quietCounter = 0;  // not reset by ResetLevelControl
    LevelControlMode mode;
};

// What opening a recording again for a retry resets: the delay ring, the indices, the last
// input and direction, and the mode (searching). A new recording starts with all of it new.
void ResetLevelControl(LevelControl& level);

// Draws the envelope as a straight line from the last anchor to value v at slot i, never below
// the magnitude of a stored sample above the threshold.
void SetEnvelopeAnchor(LevelControl& level, std::int32_t v, unsigned i);

// Moves the anchor on to slot i without drawing a line: the slots it passes keep their
// envelopes.
void MoveEnvelopeAnchor(LevelControl& level, unsigned i);

// The ring laid out in time order for LevelControlBlock, the oldest slot first, with the block
// behind it: index 64 + j holds the block's sample j. Room past the end for whole vectors.
struct LevelControlScratch {
    static constexpr std::size_t kLongest = 2048;
    static constexpr std::size_t kLength = LevelControl::kSlots + kLongest + 64;
    static constexpr std::size_t kWords = kLongest / 64 + 1;
    alignas(64) std::array<std::int32_t, kLength> delay{};
    alignas(64) std::array<std::int32_t, kLength> envelope{};
    alignas(64) std::array<std::int32_t, kLength> output{};
    std::array<std::uint64_t, kWords> rising{};
    std::array<std::uint64_t, kWords> falling{};
    std::array<std::uint64_t, kWords> above{};
    std::array<std::uint64_t, kWords> below{};
    std::array<std::uint64_t, kWords> quiet{};
};

struct BlockKernels;

// y[i] = LevelControlSample(level, 1, x[i]) for i in [0, n), n <= LevelControlScratch::kLongest,
// with the mode as it stands. Only the samples where something happens are visited: turning
// points, quiet samples while searching, and an anchor about to fall out of the ring. The
// kernels are the chosen ones unless given.
void LevelControlBlock(LevelControl& level, LevelControlScratch& scratch, const std::int32_t* x,
                       std::int32_t* y, std::size_t n);
void LevelControlBlock(LevelControl& level, LevelControlScratch& scratch, const std::int32_t* x,
                       std::int32_t* y, std::size_t n, const BlockKernels& kernels);

// levelControl 1 is on; any other value returns x untouched.
inline std::int32_t LevelControlSample(LevelControl& level, unsigned levelControl, std::int32_t x) {
    if (levelControl != 1) {
        return x;
    }
    constexpr unsigned kMask = LevelControl::kSlots - 1;
    const unsigned w = level.write;
    const std::int32_t threshold = level.mode.threshold;

    // The anchor is never the oldest slot here (see the end), so this one's output is known.
    const std::int32_t output = level.output[w];

    const unsigned p = (w - 1) & kMask;
    const std::int32_t prev = level.previous;
    const Direction direction = prev > x   ? Direction::Falling
                                : prev < x ? Direction::Rising
                                           : Direction::None;
    std::int64_t peak = 0;
    if (prev > 0 && level.lastDirection == Direction::Rising && direction == Direction::Falling &&
        prev > threshold) {
        peak = prev;
    } else if (prev < 0 && level.lastDirection == Direction::Falling &&
               direction == Direction::Rising && -static_cast<std::int64_t>(prev) > threshold) {
        peak = -static_cast<std::int64_t>(prev);
    }

    if (level.mode.locked) {
        if (peak != 0) {
            SetEnvelopeAnchor(level, static_cast<std::int32_t>(peak), p);
        }
    } else if (peak != 0) {
        level.quietCounter = 0;
        SetEnvelopeAnchor(level, static_cast<std::int32_t>(std::max<std::int64_t>(peak, 32000)), p);
    } else if (std::abs(static_cast<std::int64_t>(x)) < threshold) {
        // Saturates instead of wrapping in hours of silence; only 5 and above 5 matter.
        if (level.quietCounter < std::numeric_limits<std::int32_t>::max()) {
            ++level.quietCounter;
        }
        if (level.quietCounter == 5) {
            SetEnvelopeAnchor(level, 0, p);
        } else if (level.quietCounter > 5) {
            level.envelope[p] = 0;
            MoveEnvelopeAnchor(level, p);
        }
    }

    if (level.anchor == ((w + 1) & kMask)) {
        SetEnvelopeAnchor(level, 0, p);
    }

    level.previous = x;
    if (direction != Direction::None) {
        level.lastDirection = direction;
    }
    level.delay[w] = x;
    level.write = (w + 1) & kMask;
    return output;
}

}  // namespace kasseta
