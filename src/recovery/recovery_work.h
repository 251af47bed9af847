// The work a recording's recovery does, counted where it is done: tests check that it grows
// with the length of the recording and never faster, whatever the recording holds.
#pragma once

#include <cstdint>

namespace kasseta {

struct RecoveryWork {
    std::uint64_t passes = 0;          // decodings of a stretch besides the first decoding
    std::uint64_t passSamples = 0;     // samples those decodings went through
    std::uint64_t leaderWindows = 0;   // windows the demodulator's leader search looked at
    std::uint64_t sineFits = 0;        // sine periods the demodulator laid over the samples
    std::uint64_t stretchSamples = 0;  // samples the structure reader's readings went through
    std::uint64_t blockReads = 0;      // blocks whose bits the structure reader took
};

}  // namespace kasseta
