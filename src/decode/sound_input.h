// The sound input device: the recording taken in blocks of 8192 samples, with its peak level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/console.h"
#include "platform/sound_device.h"
#include "platform/terminal.h"

namespace kasseta {

// The device records into a ring of sixteen blocks; the program takes them one by one.
struct SoundInput {
    CaptureDevice device;
    bool open = false;
    std::vector<std::int16_t> block;              // the block being taken, allocated once at open
    std::size_t position = kCaptureBlockSamples;  // next sample of the block
    std::int32_t level = 0;                       // peak magnitude of the newest block
    bool newLevel = false;                        // a block was taken since the meter was drawn
    bool overrun = false;  // the device came close to losing samples since then
    int meterCells = 0;    // the meter's last bar; it carries over from input to input
    EscapeKey escape;
};

// Opens the capture device `device` (empty: the system's default) for 16-bit mono samples at
// 44100 per second and starts recording. A device that cannot be opened is reported here.
bool OpenSoundInput(SoundInput& input, const std::string& device, const Console& console);

// Looks at Escape and at the device's backlog, then takes the next block. Once per block.
bool NextSoundBlock(SoundInput& input, std::int32_t& sample);

// One sample. False when Escape or Ctrl-C stopped the input or the device failed.
inline bool NextSoundSample(SoundInput& input, std::int32_t& sample) {
    if (input.position < input.block.size()) {
        sample = input.block[input.position++];
        return true;
    }
    return NextSoundBlock(input, sample);
}

void CloseSoundInput(SoundInput& input);

}  // namespace kasseta
