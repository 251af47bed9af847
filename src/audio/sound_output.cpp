// The sound output device: a block is handed over only when full, Escape is looked at when a
// new block is begun, and the last block is padded with rest level at close.
#include "audio/sound_output.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kasseta {

namespace {

constexpr std::uint8_t kRestLevel = 0x80;

}  // namespace

Done SoundOutputOpen(SoundOutput& output, const std::string& device) {
    SoundOutputClose(output);
    output.played = {};
    if (const Done opened = PlaybackDeviceOpen(output.device, device); !opened) {
        return Failure{"Error: The sound output can't be opened: " + opened.Fault().what + ".\n"};
    }
    output.block.assign(kPlaybackBlockSamples, kRestLevel);
    output.fill = 0;
    // The first block is begun without a look at Escape.
    output.state = SoundOutputState::Filling;
    output.open = true;
    output.escape.Watch();
    return {};
}

bool SoundOutputBeginBlock(SoundOutput& output) {
    if (!output.open || output.state == SoundOutputState::Stopped) {
        return false;
    }
    // The stop holds until the program ends: an Escape seen during a gap, whose refused
    // samples nobody looks at, must still stop the tones that follow.
    if (output.escape.Pressed()) {
        output.state = SoundOutputState::Stopped;
        output.fill = 0;
        return false;
    }
    output.state = SoundOutputState::Filling;
    output.fill = 0;
    return true;
}

bool SoundOutputQueueBlock(SoundOutput& output) {
    const Done played =
        PlaybackDevicePlay(output.device, std::span<const std::uint8_t, kPlaybackBlockSamples>(
                                              output.block.data(), kPlaybackBlockSamples));
    output.fill = 0;
    if (!played) {
        // A stop signal ends the wait without words.
        output.played =
            played.Fault().what.empty()
                ? Failure{}
                : Failure{"Error: The sound output failed: " + played.Fault().what + ".\n",
                          played.Fault().error};
        output.state = SoundOutputState::Stopped;
        return false;
    }
    output.state = SoundOutputState::Idle;
    return true;
}

void SoundOutputResume(SoundOutput& output) {
    if (output.state == SoundOutputState::Stopped && !output.escape.Pressed()) {
        output.state = SoundOutputState::Idle;
    }
}

Done SoundOutputClose(SoundOutput& output) {
    if (!output.open) {
        return {};
    }
    bool ok = true;
    if (output.state == SoundOutputState::Filling && output.fill > 0) {
        std::fill(output.block.begin() + static_cast<std::ptrdiff_t>(output.fill),
                  output.block.end(), kRestLevel);
        ok = SoundOutputQueueBlock(output);
    }
    PlaybackDeviceClose(output.device);
    output.escape.Release();
    output.open = false;
    output.state = SoundOutputState::Idle;
    output.fill = 0;
    output.block = {};
    return ok ? Done() : SoundOutputTakeFailure(output);
}

Done SoundOutputTakeFailure(SoundOutput& output) {
    return std::exchange(output.played, Done());
}

}  // namespace kasseta
