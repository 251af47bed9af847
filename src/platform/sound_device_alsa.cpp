// Sound devices on ALSA: any PCM by name ("default" unless named), blocking reads and writes
// of whole blocks.
#include <alsa/asoundlib.h>

#include <cerrno>

#include "platform/sound_device.h"
#include "platform/stop_signals.h"

namespace kasseta {

namespace {

constexpr const char* kDefaultDevice = "default";

// ALSA reports its own errors on standard error; Kasseta reports them in its own words.
extern "C" void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_t* Pcm(void* handle) {
    return static_cast<snd_pcm_t*>(handle);
}

std::string DeviceError(const std::string& name, const char* what, int code) {
    return "the ALSA device \"" + name + "\" " + what + " (" + snd_strerror(code) + ")";
}

struct Geometry {
    snd_pcm_stream_t stream;
    snd_pcm_format_t format;
    snd_pcm_uframes_t periodFrames;
    unsigned periods;
};

// Opens without waiting for a busy device, then switches to blocking reads and writes.
Done OpenPcm(const std::string& name, const Geometry& geometry, snd_pcm_t*& pcm) {
    snd_lib_error_set_handler(IgnoreAlsaMessage);
    int code = snd_pcm_open(&pcm, name.c_str(), geometry.stream, SND_PCM_NONBLOCK);
    if (code < 0) {
        pcm = nullptr;
        return Failure{DeviceError(name, "can't be opened", code)};
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_uframes_t periodFrames = geometry.periodFrames;
    unsigned periods = geometry.periods;
    int direction = 0;
    if ((code = snd_pcm_nonblock(pcm, 0)) < 0 || (code = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
        (code = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0 ||
        (code = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (code = snd_pcm_hw_params_set_format(pcm, hw, geometry.format)) < 0 ||
        (code = snd_pcm_hw_params_set_channels(pcm, hw, 1)) < 0 ||
        (code = snd_pcm_hw_params_set_rate(pcm, hw, kSampleRate, 0)) < 0 ||
        (code = snd_pcm_hw_params_set_period_size_near(pcm, hw, &periodFrames, &direction)) < 0 ||
        (code = snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, &direction)) < 0 ||
        (code = snd_pcm_hw_params(pcm, hw)) < 0) {
        Failure failure{DeviceError(name,
                                    geometry.stream == SND_PCM_STREAM_PLAYBACK
                                        ? "refuses 8-bit mono samples at 44100 per second"
                                        : "refuses 16-bit mono samples at 44100 per second",
                                    code)};
        snd_pcm_close(pcm);
        pcm = nullptr;
        return failure;
    }
    // A block starts to play once it is queued whole; the first one as soon as it is full.
    snd_pcm_sw_params_current(pcm, sw);
    snd_pcm_sw_params_set_avail_min(pcm, sw, periodFrames);
    if (geometry.stream == SND_PCM_STREAM_PLAYBACK) {
        snd_pcm_sw_params_set_start_threshold(pcm, sw, periodFrames);
    }
    if ((code = snd_pcm_sw_params(pcm, sw)) < 0 || (code = snd_pcm_prepare(pcm)) < 0) {
        Failure failure{DeviceError(name, "can't be set up", code)};
        snd_pcm_close(pcm);
        pcm = nullptr;
        return failure;
    }
    return {};
}

// How a whole-block transfer ended.
struct Transfer {
    bool done = false;
    bool xrun = false;   // the device ran dry (playback) or out of room (capture) on the way
    int failedCode = 0;  // the ALSA code when recovering failed; 0 after a stop signal
};

// Moves `frames` frames through `step` (one snd_pcm_writei or snd_pcm_readi from a frame
// offset), waiting out interruptions and recovering from underruns, overruns and suspends.
template <typename Step>
Transfer TransferFrames(snd_pcm_t* pcm, snd_pcm_uframes_t frames, Step step) {
    Transfer transfer;
    snd_pcm_uframes_t moved = 0;
    while (moved < frames) {
        const snd_pcm_sframes_t count = step(moved, frames - moved);
        if (count >= 0) {
            moved += static_cast<snd_pcm_uframes_t>(count);
            continue;
        }
        if (count == -EINTR || count == -EAGAIN) {
            if (StopRequested()) {
                return transfer;
            }
            continue;
        }
        if (count == -EPIPE) {
            transfer.xrun = true;
        }
        // The program was too slow for a moment, or the device was suspended; the next
        // transfer starts the prepared device again.
        const int code = snd_pcm_recover(pcm, static_cast<int>(count), 1);
        if (code < 0) {
            transfer.failedCode = code;
            return transfer;
        }
    }
    transfer.done = true;
    return transfer;
}

}  // namespace

bool SoundDevicesAvailable() {
    return true;
}

Done PlaybackDeviceOpen(PlaybackDevice& device, const std::string& name) {
    PlaybackDeviceClose(device);
    device.name = name.empty() ? kDefaultDevice : name;
    snd_pcm_t* pcm = nullptr;
    if (Done opened = OpenPcm(
            device.name,
            {SND_PCM_STREAM_PLAYBACK, SND_PCM_FORMAT_U8, kPlaybackBlockSamples, kPlaybackBlocks},
            pcm);
        !opened) {
        return opened;
    }
    device.handle = pcm;
    return {};
}

Done PlaybackDevicePlay(PlaybackDevice& device,
                        std::span<const std::uint8_t, kPlaybackBlockSamples> block) {
    snd_pcm_t* pcm = Pcm(device.handle);
    if (pcm == nullptr) {
        return Failure{"the sound output is not open"};
    }
    const Transfer transfer =
        TransferFrames(pcm, block.size(), [&](snd_pcm_uframes_t at, snd_pcm_uframes_t count) {
            return snd_pcm_writei(pcm, block.data() + at, count);
        });
    if (transfer.done) {
        return {};
    }
    // A stop signal ends the wait without words.
    return Failure{transfer.failedCode < 0 ? DeviceError(device.name, "failed", transfer.failedCode)
                                           : std::string()};
}

void PlaybackDeviceClose(PlaybackDevice& device) {
    snd_pcm_t* pcm = Pcm(device.handle);
    if (pcm == nullptr) {
        return;
    }
    if (snd_pcm_drain(pcm) < 0) {
        snd_pcm_drop(pcm);
    }
    snd_pcm_close(pcm);
    device.handle = nullptr;
}

Done CaptureDeviceOpen(CaptureDevice& device, const std::string& name) {
    CaptureDeviceClose(device);
    device.name = name.empty() ? kDefaultDevice : name;
    snd_pcm_t* pcm = nullptr;
    if (Done opened = OpenPcm(
            device.name,
            {SND_PCM_STREAM_CAPTURE, SND_PCM_FORMAT_S16, kCaptureBlockSamples, kCaptureBlocks},
            pcm);
        !opened) {
        return opened;
    }
    const int code = snd_pcm_start(pcm);
    if (code < 0) {
        Failure failure{DeviceError(device.name, "can't start recording", code)};
        snd_pcm_close(pcm);
        return failure;
    }
    device.handle = pcm;
    device.overran = false;
    return {};
}

bool CaptureDeviceTake(CaptureDevice& device, std::span<std::int16_t, kCaptureBlockSamples> block) {
    snd_pcm_t* pcm = Pcm(device.handle);
    if (pcm == nullptr) {
        return false;
    }
    const Transfer transfer =
        TransferFrames(pcm, block.size(), [&](snd_pcm_uframes_t at, snd_pcm_uframes_t count) {
            return snd_pcm_readi(pcm, block.data() + at, count);
        });
    device.overran = device.overran || transfer.xrun;
    return transfer.done;
}

std::size_t CaptureDeviceBlocksWaiting(CaptureDevice& device) {
    snd_pcm_t* pcm = Pcm(device.handle);
    if (pcm == nullptr) {
        return 0;
    }
    const snd_pcm_sframes_t available = snd_pcm_avail(pcm);
    if (available < 0) {
        if (available == -EPIPE) {
            device.overran = true;
        }
        return 0;
    }
    return static_cast<std::size_t>(available) / kCaptureBlockSamples;
}

void CaptureDeviceClose(CaptureDevice& device) {
    snd_pcm_t* pcm = Pcm(device.handle);
    if (pcm == nullptr) {
        return;
    }
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    device.handle = nullptr;
}

}  // namespace kasseta
