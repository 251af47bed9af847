// Sound devices in a build without ALSA: every open fails with a clear reason.
#include "platform/sound_device.h"

namespace kasseta {

namespace {

constexpr const char* kNoSoundSupport = "this build has no sound device support";

}  // namespace

bool SoundDevicesAvailable() {
    return false;
}

bool OpenPlaybackDevice(PlaybackDevice&, const std::string&, std::string& error) {
    error = kNoSoundSupport;
    return false;
}

bool PlayBlock(PlaybackDevice&, std::span<const std::uint8_t, kPlaybackBlockSamples>,
               std::string& error) {
    error = kNoSoundSupport;
    return false;
}

void ClosePlaybackDevice(PlaybackDevice&) {}

bool OpenCaptureDevice(CaptureDevice&, const std::string&, std::string& error) {
    error = kNoSoundSupport;
    return false;
}

bool CaptureBlock(CaptureDevice&, std::span<std::int16_t, kCaptureBlockSamples>) {
    return false;
}

std::size_t CaptureBlocksWaiting(CaptureDevice&) {
    return 0;
}

void CloseCaptureDevice(CaptureDevice&) {}

}  // namespace kasseta
