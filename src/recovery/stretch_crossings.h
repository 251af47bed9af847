// The zero crossings of a stretch of recording, found with a hysteresis that follows the
// signal's envelope, and a look along them for leaders: the ground the structure reader stands
// on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/sample_rate.h"
#include "tape/tape_tones.h"

namespace kasseta {

// A leader: this many half-waves in a row, each period within this share of their mean.
inline constexpr std::size_t kLeaderHalfWaves = 300;
inline constexpr double kLeaderSpread = 0.12;
// Tapes from 0.55 to 2.7 times their speed, by the leader's period in samples.
inline constexpr double kShortestLeader = static_cast<double>(kSampleRate) / kLeaderHz / 2.7;
inline constexpr double kLongestLeader = static_cast<double>(kSampleRate) / kLeaderHz / 0.55;

// A stretch of samples handed over a block at a time, and a reading of it that hands every
// block, in order, to the taker it is given (and can be made more than once).
using StretchTake = std::function<void(std::span<const std::int16_t>)>;
using StretchReading = std::function<void(const StretchTake&)>;

// A reading of samples held in memory: all of them as one block.
StretchReading ReadingOf(std::span<const std::int16_t> samples);

// What the first of the two readings below tells of a stretch: its length in samples and the
// largest magnitude of its smoothed signal. Given once known, the second reading alone is made.
struct StretchMeasure {
    std::size_t samples = 0;
    float peak = 0.0F;
};

// The times (in samples, from the stretch's first) at which the smoothed signal crossed zero
// on its way from one side of the hysteresis to the other, from two readings of the stretch:
// only the crossings are kept, not the samples.
std::vector<double> StretchCrossings(const StretchReading& read,
                                     const StretchMeasure* measured = nullptr);

// Whether the stretch holds a run of periods that ScanPrograms would take for a leader,
// from two readings that keep no samples. When it holds none, ScanPrograms finds nothing in
// it, so a recording of noise or music needs no memory for it. `measure`, when given, takes
// what the first reading told.
bool StretchMayHoldLeader(const StretchReading& read, StretchMeasure* measure = nullptr);

}  // namespace kasseta
