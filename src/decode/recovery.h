// Recovery of damaged tapes: a damaged program decoded again from its stretch of the recording
// file with other settings and put together sector by sector, and a silent recording decoded
// again with its level raised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/program_image.h"
#include "decode/signal_input.h"
#include "decode/tape_decoder.h"

namespace kasseta {

// What the recovery of one program did, for the tape report.
struct RecoveryResult {
    bool attempted = false;  // the program came out damaged and was decoded again
    bool whole = false;      // it is whole now
    int passes = 0;          // decodings tried besides the first one
    std::string settings;    // of the one pass that read it whole, when one did
    int mergedFrom = 0;      // decodings whose sectors were combined; 0 when none were
    bool mended = false;     // the passes read sectors (or the header) the first decoding lost
    std::vector<std::uint16_t> unreadable;  // sectors no decoding read; empty if none or unknown
};

// `image` and `trace` are the program as the signal input loop decoded it from the recording
// file at `path` (whose samples it counted from the first on, with the gain `gain`). Tries the
// passes in a fixed order, the first that reads the program whole wins; otherwise the sectors
// whose checksums held in any pass are combined. `image` is replaced only by a program that
// has the same name, length and autostart in every decoding combined.
RecoveryResult RecoverProgram(const std::string& path, const ProgramTrace& trace,
                              ProgramImage& image, const DecoderOptions& options,
                              std::int32_t gain);

// The gain that brings a recording file whose peaks stay below the level control's search
// threshold, but above the noise of an empty one, to about 90 % of full range; kUnityGain for
// any other recording.
std::int32_t QuietRecordingGain(const std::string& path);

// A gain in whole decibels, as the messages show it.
int GainDecibels(std::int32_t gain);

}  // namespace kasseta
