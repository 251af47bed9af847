// The level control's delay ring, envelope anchors and peak detection.
#include "decode/level_control.h"

#include <algorithm>
#include <limits>

namespace kasseta {

void ResetLevelControl(LevelControl& level) {
    level.delay.fill(0);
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
    for (std::int32_t j = 0; j < n; ++j) {
        const unsigned k = (last + static_cast<unsigned>(j)) & kMask;
        std::int32_t e = start + (j * (v - start)) / n;
        const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(level.delay[k]));
        if (magnitude > threshold && e < magnitude) {
            e = static_cast<std::int32_t>(magnitude);
        }
        level.envelope[k] = e;
    }
    level.envelope[i] = v;
    level.anchor = i;
}

std::int32_t LevelControlSample(LevelControl& level, unsigned levelControl, std::int32_t x) {
    if (levelControl != 1) {
        return x;
    }
    constexpr unsigned kMask = LevelControl::kSlots - 1;
    const unsigned w = level.write;
    const std::int32_t threshold = level.mode.threshold;

    std::int32_t output = 0;
    const std::int32_t gain = level.envelope[w];
    if (gain != 0) {
        const std::int64_t scaled = static_cast<std::int64_t>(level.delay[w]) * LevelControl::kPeak;
        output = static_cast<std::int16_t>(static_cast<std::uint16_t>((scaled / gain) & 0xFFFF));
    }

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
            level.anchor = p;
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
