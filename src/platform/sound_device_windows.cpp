// Sound devices on Windows: waveOut with four blocks of 32768 8-bit samples, waveIn with a
// ring of sixteen blocks of 8192 16-bit samples, both signalling an event when a block is done.
// Devices are named by their numbers ("0", "1", ...); no name is the system's default.
#include <windows.h>
// after windows.h, whose types it uses
#include <mmsystem.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "platform/sound_device.h"
#include "platform/stop_signals.h"
#include "platform/windows_text.h"

namespace kasseta {

namespace {

constexpr DWORD kWaitSliceMs = 100;

std::string DeviceName(const std::string& name) {
    return name.empty() ? "default" : name;
}

// The device a name chooses: a device number, or WAVE_MAPPER for no name. `shown` is the name
// the messages use. Fails, saying why, for a name that is not a number.
Done ChooseDevice(const std::string& name, std::string& shown, UINT& id) {
    shown = DeviceName(name);
    if (name.empty()) {
        id = WAVE_MAPPER;
        return {};
    }
    if (name.size() > 3 || name.find_first_not_of("0123456789") != std::string::npos) {
        return Failure{"the sound device \"" + name +
                       "\" can't be opened (devices are named by number)"};
    }
    id = static_cast<UINT>(std::stoul(name));
    return {};
}

template <typename GetText>
std::string DeviceError(const std::string& name, const char* what, MMRESULT code, GetText getText) {
    std::array<wchar_t, MAXERRORLENGTH> text{};
    getText(code, text.data(), static_cast<UINT>(text.size()));
    return "the sound device \"" + DeviceName(name) + "\" " + what + " (" +
           SystemText(text.data()) + ")";
}

WAVEFORMATEX MonoFormat(WORD bits) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = kSampleRate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(bits / 8);
    format.nAvgBytesPerSec = kSampleRate * format.nBlockAlign;
    return format;
}

// The blocks handed to the device, each with its header; the event is set whenever the device
// is done with one.
template <typename Sample, std::size_t kSamples, unsigned kBlocks>
struct BlockRing {
    std::array<std::array<Sample, kSamples>, kBlocks> blocks{};
    std::array<WAVEHDR, kBlocks> headers{};
    HANDLE done = nullptr;
    unsigned next = 0;  // the block to fill (playback) or to take (capture) next

    BlockRing() {
        for (unsigned i = 0; i < kBlocks; ++i) {
            headers[i].lpData = reinterpret_cast<LPSTR>(blocks[i].data());
            headers[i].dwBufferLength = static_cast<DWORD>(kSamples * sizeof(Sample));
        }
        done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~BlockRing() {
        if (done != nullptr) {
            CloseHandle(done);
        }
    }
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;
};

struct Playback {
    HWAVEOUT device = nullptr;
    BlockRing<std::uint8_t, kPlaybackBlockSamples, kPlaybackBlocks> ring;
    std::array<bool, kPlaybackBlocks> queued{};
};

struct Capture {
    HWAVEIN device = nullptr;
    BlockRing<std::int16_t, kCaptureBlockSamples, kCaptureBlocks> ring;
};

Playback* PlaybackOf(void* handle) {
    return static_cast<Playback*>(handle);
}

Capture* CaptureOf(void* handle) {
    return static_cast<Capture*>(handle);
}

bool IsDone(const WAVEHDR& header) {
    return (header.dwFlags & WHDR_DONE) != 0;
}

// Stops recording, takes every block back from the device and closes it.
void CloseWaveIn(Capture& capture) {
    waveInReset(capture.device);
    for (WAVEHDR& header : capture.ring.headers) {
        waveInUnprepareHeader(capture.device, &header, sizeof header);
    }
    waveInClose(capture.device);
}

}  // namespace

bool SoundDevicesAvailable() {
    return true;
}

Done PlaybackDeviceOpen(PlaybackDevice& device, const std::string& name) {
    PlaybackDeviceClose(device);
    UINT id = 0;
    if (Done chosen = ChooseDevice(name, device.name, id); !chosen) {
        return chosen;
    }
    auto playback = std::make_unique<Playback>();
    const WAVEFORMATEX format = MonoFormat(8);
    const MMRESULT code =
        waveOutOpen(&playback->device, id, &format,
                    reinterpret_cast<DWORD_PTR>(playback->ring.done), 0, CALLBACK_EVENT);
    if (code != MMSYSERR_NOERROR) {
        return Failure{DeviceError(name, "can't be opened", code, waveOutGetErrorTextW)};
    }
    for (WAVEHDR& header : playback->ring.headers) {
        waveOutPrepareHeader(playback->device, &header, sizeof header);
    }
    device.handle = playback.release();
    return {};
}

Done PlaybackDevicePlay(PlaybackDevice& device,
                        std::span<const std::uint8_t, kPlaybackBlockSamples> block) {
    Playback* playback = PlaybackOf(device.handle);
    if (playback == nullptr) {
        return Failure{"the sound output is not open"};
    }
    const unsigned slot = playback->ring.next;
    WAVEHDR& header = playback->ring.headers[slot];
    // Four blocks are queued at most: wait until the oldest has played.
    while (playback->queued[slot] && !IsDone(header)) {
        if (StopRequested()) {
            return Failure{};  // a stop signal ends the wait without words
        }
        WaitForSingleObject(playback->ring.done, kWaitSliceMs);
    }
    std::memcpy(playback->ring.blocks[slot].data(), block.data(), block.size());
    const MMRESULT code = waveOutWrite(playback->device, &header, sizeof header);
    if (code != MMSYSERR_NOERROR) {
        return Failure{DeviceError(device.name, "failed", code, waveOutGetErrorTextW)};
    }
    playback->queued[slot] = true;
    playback->ring.next = (slot + 1) % kPlaybackBlocks;
    return {};
}

void PlaybackDeviceClose(PlaybackDevice& device) {
    Playback* playback = PlaybackOf(device.handle);
    if (playback == nullptr) {
        return;
    }
    // Plays out what is queued; a stop signal drops the rest.
    for (unsigned i = 0; i < kPlaybackBlocks; ++i) {
        while (playback->queued[i] && !IsDone(playback->ring.headers[i]) && !StopRequested()) {
            WaitForSingleObject(playback->ring.done, kWaitSliceMs);
        }
    }
    waveOutReset(playback->device);
    for (WAVEHDR& header : playback->ring.headers) {
        waveOutUnprepareHeader(playback->device, &header, sizeof header);
    }
    waveOutClose(playback->device);
    delete playback;
    device.handle = nullptr;
}

Done CaptureDeviceOpen(CaptureDevice& device, const std::string& name) {
    CaptureDeviceClose(device);
    UINT id = 0;
    if (Done chosen = ChooseDevice(name, device.name, id); !chosen) {
        return chosen;
    }
    auto capture = std::make_unique<Capture>();
    const WAVEFORMATEX format = MonoFormat(16);
    MMRESULT code = waveInOpen(&capture->device, id, &format,
                               reinterpret_cast<DWORD_PTR>(capture->ring.done), 0, CALLBACK_EVENT);
    if (code != MMSYSERR_NOERROR) {
        return Failure{DeviceError(name, "can't be opened", code, waveInGetErrorTextW)};
    }
    for (WAVEHDR& header : capture->ring.headers) {
        waveInPrepareHeader(capture->device, &header, sizeof header);
        waveInAddBuffer(capture->device, &header, sizeof header);
    }
    code = waveInStart(capture->device);
    if (code != MMSYSERR_NOERROR) {
        Failure failure{DeviceError(name, "can't start recording", code, waveInGetErrorTextW)};
        CloseWaveIn(*capture);
        return failure;
    }
    device.handle = capture.release();
    device.overran = false;
    return {};
}

bool CaptureDeviceTake(CaptureDevice& device, std::span<std::int16_t, kCaptureBlockSamples> block) {
    Capture* capture = CaptureOf(device.handle);
    if (capture == nullptr) {
        return false;
    }
    WAVEHDR& header = capture->ring.headers[capture->ring.next];
    while (!IsDone(header)) {
        if (StopRequested()) {
            return false;
        }
        WaitForSingleObject(capture->ring.done, kWaitSliceMs);
    }
    // Every block of the ring filled: the device had no room left, and samples were lost.
    if (CaptureDeviceBlocksWaiting(device) == kCaptureBlocks) {
        device.overran = true;
    }
    std::memcpy(block.data(), header.lpData, block.size_bytes());
    header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    header.dwBytesRecorded = 0;
    waveInAddBuffer(capture->device, &header, sizeof header);
    capture->ring.next = (capture->ring.next + 1) % kCaptureBlocks;
    return true;
}

std::size_t CaptureDeviceBlocksWaiting(CaptureDevice& device) {
    Capture* capture = CaptureOf(device.handle);
    if (capture == nullptr) {
        return 0;
    }
    std::size_t waiting = 0;
    while (waiting < kCaptureBlocks &&
           IsDone(capture->ring.headers[(capture->ring.next + waiting) % kCaptureBlocks])) {
        ++waiting;
    }
    return waiting;
}

void CaptureDeviceClose(CaptureDevice& device) {
    Capture* capture = CaptureOf(device.handle);
    if (capture == nullptr) {
        return;
    }
    CloseWaveIn(*capture);
    delete capture;
    device.handle = nullptr;
}

}  // namespace kasseta
