// The level control: scales every half-wave of the tape tone to a peak of 32000, 64 samples
// late, and mutes quiet signal while no leader tone has been found.
#pragma once

#include <array>
#include <cstdint>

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

struct LevelControl {
    static constexpr unsigned kSlots = 64;
    static constexpr std::int32_t kPeak = 32000;

    std::array<std::int32_t, kSlots> delay{};
    std::array<std::int32_t, kSlots> envelope{};  // not reset between inputs
    unsigned write = 0;
    unsigned anchor = 0;  // slot of the last envelope anchor
    std::int32_t previous = 0;
    Direction lastDirection = Direction::None;
    std::int32_t quietCounter = 0;  // not reset between inputs
    LevelControlMode mode;
};

// What opening an input resets: the delay ring, the indices, the last input and direction, and
// the mode (searching).
void ResetLevelControl(LevelControl& level);

// Draws the envelope as a straight line from the last anchor to value v at slot i, never below
// the magnitude of a stored sample above the threshold.
void SetEnvelopeAnchor(LevelControl& level, std::int32_t v, unsigned i);

// levelControl 1 is on; any other value returns x untouched.
std::int32_t LevelControlSample(LevelControl& level, unsigned levelControl, std::int32_t x);

}  // namespace kasseta
