// The sound output device: the tape signal played in blocks of 32768 samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.h"
#include "platform/sound_device.h"
#include "platform/terminal.h"

namespace kasseta {

enum class SoundOutputState {
    Idle,     // no block begun: the next sample begins one, after a look at Escape
    Filling,  // a block is being filled
    Stopped,  // Escape or Ctrl-C stopped the output; every sample is refused
};

// The device keeps four blocks queued; the program fills one more before it hands it over.
struct SoundOutput {
    PlaybackDevice device;
    bool open = false;
    SoundOutputState state = SoundOutputState::Idle;
    std::size_t fill = 0;             // samples in the block being filled
    std::vector<std::uint8_t> block;  // allocated once when the device is opened
    EscapeKey escape;
    // Done, or the device's failure that stopped the output mid-signal, until it is taken (one
    // without a message for a stop signal).
    Done played;
};

// Opens the playback device `device` (empty: the system's default) for 8-bit mono samples at
// 44100 per second. The failure of a device that cannot be opened holds its message.
Done SoundOutputOpen(SoundOutput& output, const std::string& device);

// Looks at Escape and begins a block; queues a full block. Out of line: once per block.
bool SoundOutputBeginBlock(SoundOutput& output);
bool SoundOutputQueueBlock(SoundOutput& output);

// One sample. False when the device is not open or the output was stopped.
inline bool SoundOutputPut(SoundOutput& output, std::uint8_t sample) {
    if (output.state != SoundOutputState::Filling && !SoundOutputBeginBlock(output)) {
        return false;
    }
    output.block[output.fill++] = sample;
    return output.fill < output.block.size() || SoundOutputQueueBlock(output);
}

// After Escape stopped one program, the next program of a list may play.
void SoundOutputResume(SoundOutput& output);

// Pads a begun block with rest level and queues it, plays out everything queued (also after
// Escape) and closes the device. Fails when the last block could not be played.
Done SoundOutputClose(SoundOutput& output);

// The device's failure that stopped the output mid-signal, "Error: The sound output failed:
// <why>.", taken from the output; done when there was none.
Done SoundOutputTakeFailure(SoundOutput& output);

}  // namespace kasseta
