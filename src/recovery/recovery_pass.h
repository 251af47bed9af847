// One decoding of a stretch of the recording in a recovery, and the readings of a stretch for
// the structure reader: the recording opened again as a sample source (the file, or the samples
// the sound input kept) and read over a window, by the signal input loop with the settings of
// the pass, or by the correlating demodulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/program_image.h"
#include "core/sample_rate.h"
#include "decode/signal_input.h"
#include "decode/tape_decoder.h"
#include "recovery/pass_plan.h"
#include "recovery/recovery.h"
#include "recovery/stretch_crossings.h"

namespace kasseta {

// The filters and the level control need a little signal before the leader to settle, and a
// block's closing tone lies behind the end the trace gives.
inline constexpr std::uint64_t kMargin = kSampleRate / 4;

// The most samples the correlating demodulator and the structure reader take at once: six
// minutes, enough for the longest program and its leaders, in 32 MB.
inline constexpr std::uint64_t kStretchSamples = kSampleRate * 360;

// What a pass reads and what it looks for: the samples [from, to) of the recording, and in them
// the first program whose header block held, that ends after `notBefore` and began no later
// than `latestStart`; with what every pass of a recovery shares, the recording and the
// decoder's settings.
struct PassWindow {
    const RecoverySource& source;
    const DecoderOptions& options;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t notBefore = 0;
    std::uint64_t latestStart = 0;
    // The program looked for had no header block: a data block that begins a program counts.
    bool headerLost = false;
};

// One decoding of the window with fresh filter, level and decoder states: the program looked
// for into `image` and `trace`. A source that no longer holds the window's first samples is
// read from the first it holds. False when there is none, or when a program that began later
// came first.
bool DecodePass(const PassWindow& window, const PassSettings& pass, ProgramImage& image,
                ProgramTrace& trace);

class SectorMerge;

// The sectors `merge` lacks, looked for by the block's structure in the tone demodulator's
// crossings of the window (the data block whose leader begins at or after `notBefore`): under
// noise that hides a dropout's edges, the recording's own crossings lose the sectors behind
// it, while the demodulator finds the cycles' phase again. Only sectors whose checksum holds
// are taken. True when it added one.
bool AddDemodulatedSectors(const PassWindow& window, std::uint64_t notBefore, SectorMerge& merge);

// The samples [from, to) of the recording as it came in (its gain applied, its channels picked
// as the first decoding picked them), at most six minutes of them, handed to `take` a block at
// a time. `first` is the sample the first block begins with (later than `from` where the sound
// input's memory no longer holds `from`). False when the recording cannot be read.
bool EachStretchBlock(const RecoverySource& source, std::uint64_t from, std::uint64_t to,
                      std::uint64_t& first, const StretchTake& take);

// The same stretch read whole; empty when it can't be read.
std::vector<std::int16_t> StretchOf(const RecoverySource& source, std::uint64_t from,
                                    std::uint64_t to, std::uint64_t& first);

// Hands `use` a reading of the stretch [from, to), which the structure reader goes over twice
// (once when the stretch was measured before), and the sample it begins with. A file is read
// anew each time, keeping no samples; the sound input's memory, which moves on while it is
// read, is read once and kept.
template <typename Use>
auto WithStretchReading(const RecoverySource& source, std::uint64_t from, std::uint64_t to,
                        Use use) {
    if (source.sound != nullptr) {
        std::uint64_t first = 0;
        const std::vector<std::int16_t> stretch = StretchOf(source, from, to, first);
        return use(ReadingOf(stretch), first);
    }
    return use(
        [&source, from, to](const StretchTake& take) {
            std::uint64_t first = 0;
            EachStretchBlock(source, from, to, first, take);
        },
        from);
}

// The progress line during a recovery: "Processing:  45% (0h01m11s), recovering NAME, pass 3
// of 7". Drawn before each pass, so that a line that stood still for seconds says why.
void ShowPass(const RecoverySource& source, const std::string& what, std::size_t pass,
              std::size_t passes);

}  // namespace kasseta
