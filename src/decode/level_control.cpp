// The level control's envelope lines and anchors.
#include "decode/level_control.h"

#include <algorithm>
#include <limits>

namespace kasseta {

void ResetLevelControl(LevelControl& level) {
    level.delay.fill(0);
    level.output.fill(0);
    level.write = 0;
    level.anchor = 0;
    level.previous = 0;
    level.lastDirection = Direction::None;
    level.mode.Search();
}

void SetEnvelopeAnchor(LevelControl& level, std::int32_t v, unsigned i) {
    constexpr unsigned kMask = LevelControl::kSlots - 1;
    const unsigned last = level.anchor;
    if (last == i) {
        level.envelope[i] = v;
        return;
    }
    const std::int32_t start = level.envelope[last] != 0 ? level.envelope[last] : 32767;
    const auto n = static_cast<std::int32_t>((i - last) & kMask);
    const std::int64_t threshold = level.mode.threshold;
    // The line's value at step j is start + j * (v - start) / n, truncated toward zero. Its
    // magnitude floor(j * |v - start| / n) grows by a whole step and a remainder each slot, so
    // one division serves the whole line.
    const std::int32_t rise = v - start;
    const std::int32_t distance = rise < 0 ? -rise : rise;
    const std::int32_t wholeStep = distance / n;
    const std::int32_t remainderStep = distance % n;
    std::int32_t whole = 0;
    std::int32_t remainder = 0;
    for (std::int32_t j = 0; j < n; ++j) {
        const unsigned k = (last + static_cast<unsigned>(j)) & kMask;
        const std::int32_t e = start + (rise < 0 ? -whole : whole);
        // Without branches: where these go either way is the signal's to say.
        remainder += remainderStep;
        const bool carry = remainder >= n;
        whole += wholeStep + (carry ? 1 : 0);
        remainder -= carry ? n : 0;
        const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(level.delay[k]));
        const bool loud = magnitude > threshold && e < magnitude;
        level.envelope[k] = loud ? static_cast<std::int32_t>(magnitude) : e;
    }
    MoveEnvelopeAnchor(level, i);
    level.envelope[i] = v;
}

void MoveEnvelopeAnchor(LevelControl& level, unsigned i) {
    constexpr unsigned kMask = LevelControl::kSlots - 1;
    // A loop of its own, free of branches, so that the divisions overlap.
    for (unsigned k = level.anchor; k != i; k = (k + 1) & kMask) {
        level.output[k] = LevelOutput(level.delay[k], level.envelope[k]);
    }
    level.anchor = i;
}

}  // namespace kasseta
