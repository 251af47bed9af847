// The plan of a recovery's passes: the settings each decoding of the stretch tries, in the
// order they are tried, and how the tape report names them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/filter.h"
#include "decode/signal_input.h"
#include "recovery/recovery.h"

namespace kasseta {

struct PassSettings {
    FilterType filter;
    unsigned levelControl;
    std::int32_t gain;
    ChannelPick pick;
    // The correlating demodulator in place of the filter, the level control and the zero
    // crossings.
    bool correlate = false;
};

// The settings as the tape report names them ("strong filter, level control off"), against
// those of the first decoding of `source`.
std::string Describe(const PassSettings& pass, const RecoverySource& source);

// Every setting once, the first decoding's own excepted: the first gain before the one that
// brings `peak` up, and each filter with the level control on and off; then for a stereo file
// each channel alone and their difference, through each filter; last the correlating
// demodulator.
std::vector<PassSettings> PassesFor(const DecoderOptions& options, const RecoverySource& source,
                                    std::int32_t peak);

}  // namespace kasseta
