// A decoder of the tape signal for noisy recordings, used only by the recovery: it follows the
// tape cycle by cycle and tells each bit by correlating the cycle with one period of each bit
// tone, where the first decoding measures the time between zero crossings. Noise that shifts
// zero crossings by a sample or two leaves the correlation nearly as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "core/program_image.h"
#include "decode/tape_decoder.h"
#include "recovery/recovery_work.h"

namespace kasseta {

// What the demodulator reads from: the samples of a stretch of a recording, the first of them
// sample `first` of the recording.
struct DemodulatorInput {
    const std::vector<std::int16_t>& samples;
    std::uint64_t first = 0;
    RecoveryWork* work = nullptr;  // counts the windows searched and the sine fits
};

// The first program in the stretch whose header block held, that ends after `notBefore` and
// began no later than `latestStart`, into `image` and `trace` (a program whose signal faded
// in its data block is completed with zeros and marked, as by the first decoding). False when
// there is none, or the run is stopped.
bool DemodulateProgram(const DemodulatorInput& input, std::uint64_t notBefore,
                       std::uint64_t latestStart, ChecksumRule checksum, ProgramImage& image,
                       ProgramTrace& trace);

// The blocks of the stretch as the demodulator follows them cycle by cycle, given as the zero
// crossings (in samples from the stretch's first) of the clean signal it takes them for: each
// leader, its sync cycle and every cycle of the block behind it. Where the tone's level falls
// away (a dropout) no crossing is given, and the cycles' phase is found again where it comes
// back, so the structure reader finds the sectors behind a dropout in these crossings where
// noise moves the recording's own too far. Empty when the run is stopped.
std::vector<double> DemodulatedCrossings(const DemodulatorInput& input);

}  // namespace kasseta
