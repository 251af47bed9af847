// How loud a recording file is in the band of the tape tones, and how a quiet or out-of-phase
// one is read again.
#pragma once

#include <cstdint>
#include <string>

#include "audio/sample_source.h"
#include "audio/signal_level.h"
#include "decode/signal_input.h"

namespace kasseta {

// The gain that brings a peak to 90 % of full range, at most 1024 times.
std::int32_t RaisedGain(std::int32_t peak);

// A gain in whole decibels, as the messages show it.
int GainDecibels(std::int32_t gain);

// How to read a recording file again that gave no program at all: with its level raised when
// its peaks stay below the level control's search threshold but above the noise of an empty
// one, and from the difference of its channels when they are out of phase. Both are judged on
// the band of the tape tones, so that hum or a DC offset outside it does not hide them. `retry`
// false when neither holds.
struct WholeRecordingRetry {
    bool retry = false;
    std::int32_t gain = kUnityGain;
    ChannelPick pick = ChannelPick::Mix;
};

WholeRecordingRetry PlanWholeRecordingRetry(const std::string& path);

}  // namespace kasseta
