// Sound devices in a build without ALSA: every open fails with a clear reason.
#include "platform/sound_device.h"

namespace kasseta {

namespace {

constexpr const char* kNoSoundSupport = "this build has no sound device support";

}  // namespace

bool SoundDevicesAvailable() {
    return false;
}

Done OpenPlaybackDevice(PlaybackDevice&, const std::string&) {
    return Failure{kNoSoundSupport};
}

Done PlayBlock(PlaybackDevice&, std::span<const std::uint8_t, kPlaybackBlockSamples>) {
    return Failure{kNoSoundSupport};
}

void ClosePlaybackDevice(PlaybackDevice&) {}

Done OpenCaptureDevice(CaptureDevice&, const std::string&) {
    return Failure{kNoSoundSupport};
}

bool CaptureBlock(CaptureDevice&, std::span<std::int16_t, kCaptureBlockSamples>) {
    return false;
}

std::size_t CaptureBlocksWaiting(CaptureDevice&) {
    return 0;
}

void CloseCaptureDevice(CaptureDevice&) {}

}  // namespace kasseta
