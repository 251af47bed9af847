// The rows of the sample sources: libsndfile, the WAV reader and the sound device.
#include "audio/sample_source.h"

#include <array>
#include <limits>

namespace kasseta {

namespace {

// A file gives as many samples as it is asked for at once.
constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();

bool OpenAudioFile(SampleSource& source, const std::string& path, const Console& console) {
    return AudioFileReaderOpen(source.audio, path, console);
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

// The WAV reader is asked quietly first, so that a file it refuses earns no message of its own:
// libsndfile reads the file, or explains why it cannot, naming the file. Its reasons hold for
// WAV files too, where the WAV reader's (a rate other than 44100 Hz, ...) would mislead. A file
// it takes gets the warning the quiet opening held back.
bool OpenWavFile(SampleSource& source, const std::string& path, const Console& console) {
    Console quiet = console;
    quiet.quiet = true;
    switch (WavReaderTryOpen(source.wav, path, quiet)) {
        case WavOpening::Opened:
            PrintWavDataSizeWarning(source.wav, path, console);
            return true;
        case WavOpening::NotFound:
            return WavReaderOpen(source.wav, path, console);
        case WavOpening::Refused:
            break;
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

bool OpenSoundDevice(SampleSource& source, const std::string& device, const Console& console) {
    return SoundInputOpen(source.sound, device, console);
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

// Indexed by SourceKind.
constexpr std::array<const SampleSourceRow*, 4> kRows{nullptr, &kWavFileRow, &kAudioFileRow,
                                                      &kSoundDeviceRow};

}  // namespace

const SampleSourceRow* SourceRowOf(SourceKind kind) {
    return kRows[static_cast<std::size_t>(kind)];
}

bool SampleSourceOpen(SampleSource& source, SourceKind kind, const std::string& path,
                      const Console& console) {
    SampleSourceClose(source);
    source.row = SourceRowOf(kind);
    return source.row != nullptr && source.row->open(source, path, console);
}

void SampleSourceClose(SampleSource& source) {
    if (source.row != nullptr) {
        source.row->close(source);
        source.row = nullptr;
    }
}

}  // namespace kasseta
