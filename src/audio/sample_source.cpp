// The rows of the sample sources: libsndfile, the WAV reader, the sound device and its memory.
#include "audio/sample_source.h"

#include <array>
#include <limits>

namespace kasseta {

namespace {

// A file gives as many samples as it is asked for at once.
constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();

Warned OpenAudioFile(SampleSource& source, const std::string& path, const Console& /*console*/) {
    return Warned{{}, AudioFileReaderOpen(source.audio, path)};
}

std::size_t ReadAudioFile(SampleSource& source, std::int32_t* out, std::size_t n,
                          std::uint64_t /*keepFrom*/) {
    return AudioFileReaderRead(source.audio, out, n);
}

bool SkipAudioFile(SampleSource& source, std::uint64_t position) {
    return AudioFileReaderSkipTo(source.audio, position);
}

void CloseAudioFile(SampleSource& source) {
    AudioFileReaderClose(source.audio);
}

const SampleSourceRow kAudioFileRow{
    OpenAudioFile,
    ReadAudioFile,
    SkipAudioFile,
    [](const SampleSource& source) { return source.audio.samplesRead; },
    [](const SampleSource& source) { return source.audio.totalSamples; },
    [](const SampleSource& source) { return source.audio.channels; },
    [](const SampleSource& source) { return source.audio.pick; },
    [](SampleSource& source, ChannelPick pick) { source.audio.pick = pick; },
    nullptr,
    CloseAudioFile,
    kAnyLength,
    true,
};

// The WAV reader is asked first. A file it refuses (a failure without a system error) is given
// to libsndfile, whose failure stands instead of the WAV reader's: it names the file, and its
// reasons hold for WAV files too, where the WAV reader's (a rate other than 44100 Hz, ...) would
// mislead.
Warned OpenWavFile(SampleSource& source, const std::string& path, const Console& console) {
    Warned opened = WavReaderOpen(source.wav, path);
    if (opened || opened.done.Fault().error != 0) {
        return opened;
    }
    WavReaderClose(source.wav);
    source.row = &kAudioFileRow;
    return kAudioFileRow.open(source, path, console);
}

std::size_t ReadWavFile(SampleSource& source, std::int32_t* out, std::size_t n,
                        std::uint64_t /*keepFrom*/) {
    return WavReaderRead(source.wav, out, n);
}

bool SkipWavFile(SampleSource& source, std::uint64_t position) {
    return WavReaderSkipTo(source.wav, position);
}

void CloseWavFile(SampleSource& source) {
    WavReaderClose(source.wav);
}

const SampleSourceRow kWavFileRow{
    OpenWavFile,
    ReadWavFile,
    SkipWavFile,
    [](const SampleSource& source) { return source.wav.samplesRead; },
    [](const SampleSource& source) { return source.wav.totalSamples; },
    [](const SampleSource& source) { return int{source.wav.channels}; },
    [](const SampleSource& source) { return source.wav.pick; },
    [](SampleSource& source, ChannelPick pick) { source.wav.pick = pick; },
    nullptr,
    CloseWavFile,
    kAnyLength,
    false,
};

Warned OpenSoundDevice(SampleSource& source, const std::string& device, const Console& console) {
    return Warned{{}, SoundInputOpen(source.sound, device, console)};
}

std::size_t ReadSoundDevice(SampleSource& source, std::int32_t* out, std::size_t n,
                            std::uint64_t keepFrom) {
    std::size_t done = 0;
    while (done < n && NextSoundSample(source.sound, out[done], [keepFrom] { return keepFrom; })) {
        ++done;
    }
    return done;
}

void CloseSoundDevice(SampleSource& source) {
    SoundInputClose(source.sound);
}

// The sound device records in mono, from its start on; what it gave is kept in its memory, not
// read again. One sample per read: it asks, for each block it captures, what the recovery must
// keep, which depends on where the decoder stands.
const SampleSourceRow kSoundDeviceRow{
    OpenSoundDevice,
    ReadSoundDevice,
    [](SampleSource&, std::uint64_t) { return false; },
    [](const SampleSource&) { return std::uint64_t{0}; },
    [](const SampleSource&) { return std::uint64_t{0}; },
    [](const SampleSource&) { return 1; },
    [](const SampleSource&) { return ChannelPick::Mix; },
    [](SampleSource&, ChannelPick) {},
    [](SampleSource& source) -> SoundInput& { return source.sound; },
    CloseSoundDevice,
    1,
    false,
};

Warned OpenRemembered(SampleSource& source, const std::string& /*path*/,
                      const Console& /*console*/) {
    if (source.recorded == nullptr) {
        return Warned{{}, Failure{}};
    }
    source.rememberedAt = source.recorded->memory.Begin();
    source.remembered.emplace(*source.recorded, source.rememberedAt);
    return {};
}

// A sample not yet recorded is waited for (see RememberedSamples).
std::size_t ReadRemembered(SampleSource& source, std::int32_t* out, std::size_t n,
                           std::uint64_t /*keepFrom*/) {
    std::size_t done = 0;
    while (done < n && (*source.remembered)(out[done])) {
        ++done;
    }
    source.rememberedAt += done;
    return done;
}

// Forwards only: what lies behind may be gone from the memory.
bool SkipRemembered(SampleSource& source, std::uint64_t position) {
    if (position < source.rememberedAt) {
        return false;
    }
    source.rememberedAt = position;
    source.remembered.emplace(*source.recorded, position);
    return true;
}

// The memory is the sound device's, recorded in mono: it is read, never recorded into or closed
// here. The samples read are counted from the first of the recording, as the sound input
// numbers them.
const SampleSourceRow kRememberedRow{
    OpenRemembered,
    ReadRemembered,
    SkipRemembered,
    [](const SampleSource& source) { return source.rememberedAt; },
    [](const SampleSource&) { return std::uint64_t{0}; },
    [](const SampleSource&) { return 1; },
    [](const SampleSource&) { return ChannelPick::Mix; },
    [](SampleSource&, ChannelPick) {},
    nullptr,
    [](SampleSource& source) { source.remembered.reset(); },
    kAnyLength,
    false,
};

// Indexed by SourceKind.
constexpr std::array<const SampleSourceRow*, 5> kRows{nullptr, &kWavFileRow, &kAudioFileRow,
                                                      &kSoundDeviceRow, &kRememberedRow};

}  // namespace

const SampleSourceRow* SourceRowOf(SourceKind kind) {
    return kRows[static_cast<std::size_t>(kind)];
}

Warned SampleSourceOpen(SampleSource& source, SourceKind kind, const std::string& path,
                        const Console& console) {
    SampleSourceClose(source);
    source.row = SourceRowOf(kind);
    if (source.row == nullptr) {
        return Warned{{}, Failure{}};
    }
    return source.row->open(source, path, console);
}

void SampleSourceClose(SampleSource& source) {
    if (source.row != nullptr) {
        source.row->close(source);
        source.row = nullptr;
    }
}

}  // namespace kasseta
