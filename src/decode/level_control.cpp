// The level control's envelope lines and anchors.
#include "decode/level_control.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "decode/block_kernels.h"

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

namespace {

constexpr std::size_t kSlots = LevelControl::kSlots;

// LevelControlBlock's state while it walks a block in the scratch's time order: step j takes
// the sample at index 64 + j, and its slot before is 63 + j.
struct BlockWalk {
    LevelControlScratch& s;
    const BlockKernels& kernels;
    std::int32_t threshold;
    bool locked;
    std::size_t anchor;
    std::size_t outputsFrom;  // the slots from here up to the anchor get their outputs at the end
    std::size_t carried;      // envelope slots from 64 up to here are set (see CarryEnvelopes)
    std::int32_t quietCounter;
    std::int32_t previous;  // the input before the block's first sample
};

// A ring slot keeps the envelope of the sample 64 before until a line reaches it, and that is
// read where the anchor passes it without one (quiet samples while searching) or where the walk
// ends before it. So the slots a line has not reached take their envelopes over from 64 slots
// before, once those are final (behind the anchor), just when they are needed.
void CarryEnvelopes(BlockWalk& walk, std::size_t to) {
    for (; walk.carried < to; ++walk.carried) {
        walk.s.envelope[walk.carried] = walk.s.envelope[walk.carried - kSlots];
    }
}

// A line's divisions by its length n without a division instruction, whose latency the line
// would wait for: (d * (2^32 / n + 1)) >> 32 is d / n for d < 2^26 (the error stays below 1/64,
// less than 1/n), as the magic of EnvelopeLine is for its small products.
struct LineDivisors {
    std::array<std::uint64_t, kSlots> whole{};
    std::array<std::int32_t, kSlots> magic{};
    constexpr LineDivisors() {
        for (std::int32_t n = 1; n < static_cast<std::int32_t>(kSlots); ++n) {
            whole[static_cast<std::size_t>(n)] = (std::uint64_t{1} << 32) / n + 1;
            magic[static_cast<std::size_t>(n)] = EnvelopeLineMagic(n);
        }
    }
};
constexpr LineDivisors kLineDivisors;

// SetEnvelopeAnchor in the scratch; the outputs are divided out after the walk.
void BlockAnchor(BlockWalk& walk, std::int32_t v, std::size_t i) {
    if (walk.anchor != i) {
        const std::int32_t last = walk.s.envelope[walk.anchor];
        const std::int32_t start = last != 0 ? last : 32767;
        const std::size_t n = i - walk.anchor;
        const std::int32_t rise = v - start;
        const std::int32_t distance = rise < 0 ? -rise : rise;
        const auto length = static_cast<std::int32_t>(n);
        std::int32_t wholeStep = 0;
        if (distance < (1 << 26)) {
            wholeStep = static_cast<std::int32_t>(
                (static_cast<std::uint64_t>(distance) * kLineDivisors.whole[n]) >> 32);
        } else {
            wholeStep = distance / length;
        }
        const EnvelopeLine line{start,
                                length,
                                rise < 0,
                                wholeStep,
                                distance - wholeStep * length,
                                kLineDivisors.magic[n],
                                walk.threshold};
        walk.kernels.line(walk.s.delay.data() + walk.anchor, walk.s.envelope.data() + walk.anchor,
                          line);
        walk.anchor = i;
        walk.carried = std::max(walk.carried, i + 1);
    }
    walk.s.envelope[i] = v;
}

// Step j as LevelControlSample takes its sample, but for the output.
void BlockStep(BlockWalk& walk, std::size_t j, bool peak, bool quiet, std::int32_t previous) {
    const std::size_t i = kSlots + j;
    const std::size_t p = i - 1;
    const std::int64_t magnitude = previous < 0 ? -std::int64_t{previous} : previous;
    if (walk.locked) {
        if (peak) {
            BlockAnchor(walk, static_cast<std::int32_t>(magnitude), p);
        }
    } else if (peak) {
        walk.quietCounter = 0;
        BlockAnchor(walk, static_cast<std::int32_t>(std::max<std::int64_t>(magnitude, 32000)), p);
    } else if (quiet) {
        if (walk.quietCounter < std::numeric_limits<std::int32_t>::max()) {
            ++walk.quietCounter;
        }
        if (walk.quietCounter == 5) {
            BlockAnchor(walk, 0, p);
        } else if (walk.quietCounter > 5) {
            CarryEnvelopes(walk, p);
            walk.s.envelope[p] = 0;
            walk.carried = p + 1;
            walk.anchor = p;
        }
    }
    if (walk.anchor == i - (kSlots - 1)) {
        BlockAnchor(walk, 0, p);
    }
}

// The steps [from, to) of one word of bits, from `j` on. Every other step changes nothing but
// the ring's contents, which are in place already.
void WalkWord(BlockWalk& walk, std::size_t from, std::size_t to, std::size_t j, std::uint64_t peaks,
              std::uint64_t quiet) {
    while (j < to) {
        const std::uint64_t ahead = ~std::uint64_t{0} << (j - from);
        const std::uint64_t nextPeaks = peaks & ahead;
        const std::uint64_t nextQuiet = quiet & ahead;
        std::size_t next = to;
        if (nextPeaks != 0) {
            next = from + static_cast<std::size_t>(std::countr_zero(nextPeaks));
        }
        if (nextQuiet != 0) {
            next = std::min(next, from + static_cast<std::size_t>(std::countr_zero(nextQuiet)));
        }
        // The step at which the anchor would become the oldest slot.
        const std::size_t fallsOut = walk.anchor - 1;
        if (fallsOut >= j && fallsOut < next) {
            next = fallsOut;
        }
        if (next >= to) {
            return;
        }
        const std::uint64_t bit = std::uint64_t{1} << (next - from);
        if ((quiet & bit) != 0 && walk.quietCounter >= 5) {
            // A run of quiet samples past the fifth: each mutes the slot before it and takes the
            // anchor there, all at once.
            const auto run = static_cast<std::size_t>(std::countr_one(quiet >> (next - from)));
            CarryEnvelopes(walk, kSlots - 1 + next);
            std::fill_n(walk.s.envelope.data() + kSlots - 1 + next, run, 0);
            walk.carried = kSlots - 1 + next + run;
            walk.anchor = kSlots - 2 + next + run;
            const std::int32_t room = std::numeric_limits<std::int32_t>::max() - walk.quietCounter;
            walk.quietCounter += static_cast<std::int32_t>(
                std::min<std::size_t>(run, static_cast<std::size_t>(room)));
            j = next + run;
            continue;
        }
        BlockStep(walk, next, (peaks & bit) != 0, (quiet & bit) != 0,
                  next == 0 ? walk.previous : walk.s.delay[kSlots - 1 + next]);
        j = next + 1;
    }
}

}  // namespace

void LevelControlBlock(LevelControl& level, LevelControlScratch& scratch, const std::int32_t* x,
                       std::int32_t* y, std::size_t n) {
    static const BlockKernels& kernels = ChosenBlockKernels();
    LevelControlBlock(level, scratch, x, y, n, kernels);
}

void LevelControlBlock(LevelControl& level, LevelControlScratch& s, const std::int32_t* x,
                       std::int32_t* y, std::size_t n, const BlockKernels& kernels) {
    if (n == 0) {
        return;
    }
    constexpr unsigned kMask = LevelControl::kSlots - 1;
    const unsigned w = level.write;
    for (unsigned j = 0; j < kSlots; ++j) {
        const unsigned k = (w + j) & kMask;
        s.delay[j] = level.delay[k];
        s.envelope[j] = level.envelope[k];
        s.output[j] = level.output[k];
    }
    std::copy(x, x + n, s.delay.begin() + kSlots);
    // Read before anything moves: right after a reset the anchor is the oldest slot.
    const std::int32_t firstOutput = s.output[0];

    const std::int32_t threshold = level.mode.threshold;
    const std::size_t anchor = (level.anchor - w) & kMask;
    const std::int32_t previous = level.previous;
    BlockWalk walk{s,      kernels, threshold,          level.mode.locked, anchor,
                   anchor, kSlots,  level.quietCounter, previous};
    const SampleBits bits{s.rising.data(), s.falling.data(), s.above.data(), s.below.data(),
                          s.quiet.data()};
    kernels.levelBits(s.delay.data() + kSlots, n, threshold, bits);
    // The first sample turns from the last input.
    s.rising[0] = (s.rising[0] & ~std::uint64_t{1}) | (x[0] > previous ? 1 : 0);
    s.falling[0] = (s.falling[0] & ~std::uint64_t{1}) | (x[0] < previous ? 1 : 0);

    std::uint64_t lastRising = level.lastDirection == Direction::Rising ? 1 : 0;
    std::uint64_t lastFalling = level.lastDirection == Direction::Falling ? 1 : 0;
    std::uint64_t previousAbove = previous > threshold ? 1 : 0;
    std::uint64_t previousBelow = previous < -threshold ? 1 : 0;
    for (std::size_t from = 0; from < n; from += 64) {
        const std::size_t word = from / 64;
        const std::size_t to = std::min(n, from + 64);
        const unsigned last = static_cast<unsigned>(to - from - 1);
        const std::uint64_t valid = ~std::uint64_t{0} >> (63 - last);
        const std::uint64_t rising = s.rising[word];
        const std::uint64_t falling = s.falling[word];
        // The last direction up to each sample: a run of equal samples takes the one before it.
        // Adding 1 at the start of a run carries through it, which is what marks it.
        const std::uint64_t none = ~(rising | falling);
        const std::uint64_t afterRising = ((rising << 1) | lastRising) & none;
        const std::uint64_t afterFalling = ((falling << 1) | lastFalling) & none;
        const std::uint64_t toRising = rising | (((none + afterRising) ^ none) & none);
        const std::uint64_t toFalling = falling | (((none + afterFalling) ^ none) & none);
        // A peak is taken at the sample after it, where the direction turns.
        const std::uint64_t high =
            ((toRising << 1) | lastRising) & falling & ((s.above[word] << 1) | previousAbove);
        const std::uint64_t low =
            ((toFalling << 1) | lastFalling) & rising & ((s.below[word] << 1) | previousBelow);
        const std::uint64_t peaks = (high | low) & valid;
        // A quiet sample counts only while searching, and only where it is not a peak's turn.
        const std::uint64_t quiet = walk.locked ? 0 : s.quiet[word] & ~peaks & valid;
        std::size_t j = from;
        if (j == 0 && walk.anchor == 0) {
            // Right after a reset the anchor is the oldest slot, which the first sample takes
            // over: the anchor stays with the slot, unless the first step moves it.
            BlockStep(walk, 0, (peaks & 1) != 0, (quiet & 1) != 0, previous);
            if (walk.anchor == 0) {
                walk.anchor = kSlots;
                walk.outputsFrom = kSlots;
                CarryEnvelopes(walk, kSlots + 1);
            }
            j = 1;
        }
        WalkWord(walk, from, to, j, peaks, quiet);
        lastRising = (toRising >> last) & 1;
        lastFalling = (toFalling >> last) & 1;
        previousAbove = (s.above[word] >> last) & 1;
        previousBelow = (s.below[word] >> last) & 1;
    }
    CarryEnvelopes(walk, kSlots + n);
    kernels.outputs(s.delay.data() + walk.outputsFrom, s.envelope.data() + walk.outputsFrom,
                    s.output.data() + walk.outputsFrom, walk.anchor - walk.outputsFrom);
    y[0] = firstOutput;
    std::copy(s.output.begin() + 1, s.output.begin() + static_cast<std::ptrdiff_t>(n), y + 1);

    // Back into the ring: the newest 64 slots. One the anchor has not reached still holds the
    // output of the sample 64 before it.
    for (std::size_t i = n; i < n + kSlots; ++i) {
        const unsigned k = static_cast<unsigned>(w + i) & kMask;
        level.delay[k] = s.delay[i];
        level.envelope[k] = s.envelope[i];
        level.output[k] = i < walk.anchor || i < kSlots ? s.output[i] : s.output[i - kSlots];
    }
    level.write = static_cast<unsigned>(w + n) & kMask;
    level.anchor = static_cast<unsigned>(w + walk.anchor) & kMask;
    level.previous = x[n - 1];
    level.lastDirection = lastRising != 0    ? Direction::Rising
                          : lastFalling != 0 ? Direction::Falling
                                             : Direction::None;
    level.quietCounter = walk.quietCounter;
}

}  // namespace kasseta
