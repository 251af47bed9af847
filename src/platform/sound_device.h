// Sound devices: a playback device for 8-bit and a capture device for 16-bit mono samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/failure.h"
#include "core/sample_rate.h"

namespace kasseta {

// Playback: blocks of 32768 unsigned 8-bit samples, four of them queued at the device.
inline constexpr std::size_t kPlaybackBlockSamples = 32768;
inline constexpr unsigned kPlaybackBlocks = 4;

// Capture: blocks of 8192 signed 16-bit samples, a ring of sixteen at the device.
inline constexpr std::size_t kCaptureBlockSamples = 8192;
inline constexpr unsigned kCaptureBlocks = 16;

// False in a build without a sound library: every open then fails with a message.
bool SoundDevicesAvailable();

struct PlaybackDevice {
    void* handle = nullptr;  // owned by the platform layer
    std::string name;        // as the device was opened, for the messages of its failures
};

// Opens the playback device `name`, a device name of the sound library ("hw:1,0"); an empty
// name opens the system's default device. The failure says why, naming the device.
Done PlaybackDeviceOpen(PlaybackDevice& device, const std::string& name);

// Queues one whole block; waits while the device's queue is full. Fails when the device
// failed (saying why) or when a stop signal ended the wait (a failure without words).
Done PlaybackDevicePlay(PlaybackDevice& device,
                        std::span<const std::uint8_t, kPlaybackBlockSamples> block);

// Plays out what is queued, then closes. A stop signal during the wait drops the rest.
// Harmless when the device is not open.
void PlaybackDeviceClose(PlaybackDevice& device);

struct CaptureDevice {
    void* handle = nullptr;  // owned by the platform layer
    std::string name;        // as the device was opened, for the messages of its failures
    bool overran = false;    // the device ran out of room since CaptureDeviceTakeOverrun
};

// Opens the capture device `name` (empty: the system's default) and starts recording at once.
Done CaptureDeviceOpen(CaptureDevice& device, const std::string& name);

// Takes the oldest recorded block; waits until the device has one. False when the device
// failed or a stop signal ended the wait.
bool CaptureDeviceTake(CaptureDevice& device, std::span<std::int16_t, kCaptureBlockSamples> block);

// The complete blocks that wait at the device to be taken.
std::size_t CaptureDeviceBlocksWaiting(CaptureDevice& device);

// True when the device lost samples for want of room since the last call.
inline bool CaptureDeviceTakeOverrun(CaptureDevice& device) {
    const bool overran = device.overran;
    device.overran = false;
    return overran;
}

// Stops recording and closes; harmless when the device is not open.
void CaptureDeviceClose(CaptureDevice& device);

}  // namespace kasseta
