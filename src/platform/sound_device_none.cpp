// Sound devices in a build without ALSA: every open fails with a clear reason.
#include "platform/sound_device.h"

namespace kasseta {

namespace {

constexpr const char* kNoSoundSupport = "this build has no sound device support";

}  // namespace

bool SoundDevicesAvailable() {
    return false;
}

Done PlaybackDeviceOpen(PlaybackDevice&, const std::string&) {
    return Failure{kNoSoundSupport};
}

Done PlaybackDevicePlay(PlaybackDevice&, std::span<const std::uint8_t, kPlaybackBlockSamples>) {
    return Failure{kNoSoundSupport};
}

void PlaybackDeviceClose(PlaybackDevice&) {}

Done CaptureDeviceOpen(CaptureDevice&, const std::string&) {
    return Failure{kNoSoundSupport};
}

bool CaptureDeviceTake(CaptureDevice&, std::span<std::int16_t, kCaptureBlockSamples>) {
    return false;
}

std::size_t CaptureDeviceBlocksWaiting(CaptureDevice&) {
    return 0;
}

void CaptureDeviceClose(CaptureDevice&) {}

}  // namespace kasseta
