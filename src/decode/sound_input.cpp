// The sound input device: Escape once per block, the backlog check, the block's peak level.
#include "decode/sound_input.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kasseta {

namespace {

// With this many complete blocks waiting, the device has one left to record into.
constexpr std::size_t kBacklogBlocks = kCaptureBlocks - 1;

}  // namespace

bool OpenSoundInput(SoundInput& input, const std::string& device, const Console& console) {
    CloseSoundInput(input);
    input.newLevel = false;
    input.overrun = false;
    std::string error;
    if (!OpenCaptureDevice(input.device, device, error)) {
        PrintError(console, "Error: The sound input can't be opened: %s.\n", error.c_str());
        return false;
    }
    input.block.assign(kCaptureBlockSamples, 0);
    input.position = kCaptureBlockSamples;
    input.open = true;
    input.escape.Watch();
    return true;
}

bool NextSoundBlock(SoundInput& input, std::int32_t& sample) {
    if (!input.open || input.escape.Pressed()) {
        return false;
    }
    if (CaptureBlocksWaiting(input.device) >= kBacklogBlocks) {
        input.overrun = true;
    }
    if (!CaptureBlock(input.device, std::span<std::int16_t, kCaptureBlockSamples>(
                                        input.block.data(), kCaptureBlockSamples))) {
        return false;
    }
    // An overrun met while taking this block shows with it.
    if (TakeCaptureOverrun(input.device)) {
        input.overrun = true;
    }
    std::int32_t peak = 0;
    for (const std::int16_t s : input.block) {
        peak = std::max(peak, std::abs(static_cast<std::int32_t>(s)));
    }
    input.level = peak;
    input.newLevel = true;
    input.position = 1;
    sample = input.block[0];
    return true;
}

void CloseSoundInput(SoundInput& input) {
    if (!input.open) {
        return;
    }
    CloseCaptureDevice(input.device);
    input.escape.Release();
    input.open = false;
    input.block = {};
    input.position = kCaptureBlockSamples;
}

}  // namespace kasseta
