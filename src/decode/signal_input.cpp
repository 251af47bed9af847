// The signal input loop over a sample source, and its progress line.
#include "decode/signal_input.h"

#include <algorithm>

#include "core/sample_rate.h"
#include "core/text.h"
#include "core/tvc_codes.h"
#include "decode/signal_level.h"
#include "platform/stop_signals.h"

namespace kasseta {

namespace {

// The stages after the source, for one program. `next` hands out one sample or reports that
// there are none. Only a raised gain costs the multiplication.
template <bool kGained, typename NextSample>
LoadStatus RunSamples(SignalInput& input, ProgramImage& image, const DecoderOptions& options,
                      const Console& console, NextSample next) {
    const FilterType filterType = options.filter;
    const unsigned levelControl = options.levelControl;
    const ChecksumRule checksum = options.checksum;
    std::uint32_t untilStopPoll = kStopPollSamples;
    while (true) {
        if (--untilStopPoll == 0) {
            untilStopPoll = kStopPollSamples;
            if (StopRequested()) {
                return LoadStatus::Failed;
            }
        }
        std::int32_t x = 0;
        LoadStatus status = LoadStatus::Pending;
        if (next(x)) {
            // Stored only when it grows: most samples leave the peak as it is.
            if (const std::int32_t magnitude = x < 0 ? -x : x;
                magnitude > input.decoder.inputPeak) {
                input.decoder.inputPeak = magnitude;
            }
            if constexpr (kGained) {
                x = ApplyGain(x, input.gain);
            }
            const std::int32_t y = LevelControlSample(input.level, levelControl,
                                                      FilterSample(input.filter, filterType, x));
            status = DecodeSample(input.decoder, y, image, input.level.mode, checksum);
            WavWriterPut(input.preprocessed, y);
        } else {
            // A recording that ends inside a program's data block has lost its signal there:
            // the program is kept, completed and marked, not dropped. The sound input ends
            // only when it is stopped, and a program it was receiving then is dropped.
            if (input.source.kind == SourceKind::SoundDevice) {
                return LoadStatus::Failed;
            }
            status = Resynchronise(input.decoder, input.level.mode);
            if (status != LoadStatus::Lost) {
                return LoadStatus::Failed;
            }
        }
        switch (status) {
            case LoadStatus::Pending:
                ShowProcessing(input, image, console);
                break;
            case LoadStatus::Loaded:
                return LoadStatus::Loaded;
            case LoadStatus::Lost:
                PrintStatus(console, "Failed to load file: %s (signal lost)",
                            TapeNameText(image).c_str());
                EndStatusLine(console);
                CompleteLostProgram(image);
                return LoadStatus::Loaded;
            case LoadStatus::Failed:
                return LoadStatus::Failed;
        }
    }
}

// The WAV reader is asked quietly first, so that a file it refuses earns no message of its own:
// libsndfile reads the file, or explains why it cannot, naming the file. Its reasons hold for
// WAV files too, where the WAV reader's (a rate other than 44100 Hz, ...) would mislead.
bool OpenRecording(SampleSource& source, const std::string& path, const Console& console) {
    Console quiet = console;
    quiet.quiet = true;
    source.kind = SourceKind::WavFile;
    switch (WavReaderTryOpen(source.wav, path, quiet)) {
        case WavOpening::Opened:
            return true;
        case WavOpening::NotFound:
            return WavReaderOpen(source.wav, path, console);
        case WavOpening::Refused:
            break;
    }
    WavReaderClose(source.wav);
    source.kind = SourceKind::AudioFile;
    return AudioFileReaderOpen(source.audio, path, console);
}

}  // namespace

std::string TapeNameText(const ProgramImage& image) {
    std::u16string text;
    for (std::size_t i = 0; i < image.name.size() && image.name[i] != 0; ++i) {
        text += TvcToUnicode(image.name[i]);
    }
    return Utf16ToUtf8(text);
}

bool OpenSampleSource(SignalInput& input, SourceKind kind, const std::string& path,
                      const Console& console) {
    input.display = ProcessingDisplay{};
    input.gain = kUnityGain;
    ResetLevelControl(input.level);
    ResetTapeDecoder(input.decoder);
    CloseSampleSource(input);
    input.source.kind = kind;
    switch (kind) {
        case SourceKind::WavFile:
            return OpenRecording(input.source, path, console);
        case SourceKind::AudioFile:
            return AudioFileReaderOpen(input.source.audio, path, console);
        case SourceKind::SoundDevice:
            return OpenSoundInput(input.source.sound, path, console);
        default:
            return false;
    }
}

namespace {

// The first sample a recovery may read: the look-back before the program being received, or
// before the leader being followed, which may begin one. Before a signal, leaders can only
// begin from the next sample on.
std::uint64_t RecoveryKeepsFrom(const TapeDecoder& decoder) {
    std::uint64_t start =
        decoder.signalState == SignalState::Start ? decoder.samples : decoder.leaderStart;
    if (decoder.programInProgress || decoder.headerDamaged) {
        start = std::min(start, decoder.trace.start);
    }
    return start > kRecoveryLookBack ? start - kRecoveryLookBack : 0;
}

template <bool kGained>
LoadStatus RunSource(SignalInput& input, ProgramImage& image, const DecoderOptions& options,
                     const Console& console) {
    switch (input.source.kind) {
        case SourceKind::WavFile: {
            WavReader& reader = input.source.wav;
            return RunSamples<kGained>(input, image, options, console, [&reader](std::int32_t& x) {
                return WavReaderGet(reader, x);
            });
        }
        case SourceKind::AudioFile: {
            AudioFileReader& reader = input.source.audio;
            return RunSamples<kGained>(input, image, options, console, [&reader](std::int32_t& x) {
                return AudioFileReaderGet(reader, x);
            });
        }
        case SourceKind::SoundDevice: {
            SoundInput& sound = input.source.sound;
            const TapeDecoder& decoder = input.decoder;
            const bool recover = options.recover;
            return RunSamples<kGained>(
                input, image, options, console, [&sound, &decoder, recover](std::int32_t& x) {
                    return NextSoundSample(sound, x, [&decoder, recover] {
                        return recover ? RecoveryKeepsFrom(decoder) : kKeepNoSamples;
                    });
                });
        }
        default:
            return LoadStatus::Failed;
    }
}

}  // namespace

LoadStatus LoadNextProgram(SignalInput& input, ProgramImage& image, const DecoderOptions& options,
                           const Console& console) {
    image.length = 0;
    image.loaded = 0;
    if (input.gain != kUnityGain) {
        return RunSource<true>(input, image, options, console);
    }
    return RunSource<false>(input, image, options, console);
}

void CloseSampleSource(SignalInput& input) {
    switch (input.source.kind) {
        case SourceKind::WavFile:
            WavReaderClose(input.source.wav);
            break;
        case SourceKind::AudioFile:
            AudioFileReaderClose(input.source.audio);
            break;
        case SourceKind::SoundDevice:
            CloseSoundInput(input.source.sound);
            break;
        default:
            break;
    }
}

void ShowProcessing(SignalInput& input, const ProgramImage& image, const Console& console) {
    if (input.source.kind == SourceKind::SoundDevice) {
        SoundInput& sound = input.source.sound;
        if (!sound.newLevel) {
            return;
        }
        if (input.decoder.programInProgress) {
            ShowSignalLevel(console, sound.meterCells, sound.level, sound.overrun, " Loading: %s",
                            TapeNameText(image).c_str());
        } else {
            ShowSignalLevel(console, sound.meterCells, sound.level, sound.overrun, "%s", "");
        }
        sound.newLevel = false;
        sound.overrun = false;
        return;
    }
    if (console.quiet) {
        return;
    }
    std::uint64_t read = 0;
    std::uint64_t total = 0;
    if (input.source.kind == SourceKind::WavFile) {
        read = input.source.wav.samplesRead;
        total = input.source.wav.totalSamples;
    } else if (input.source.kind == SourceKind::AudioFile) {
        // The length at 44100 Hz is the resampler's estimate; the line stops at 100 %.
        total = input.source.audio.totalSamples;
        read = std::min(input.source.audio.samplesRead, total);
    } else {
        return;
    }
    ProcessingDisplay& display = input.display;
    if (total == 0 || read < display.nextCheck) {
        return;
    }
    const std::uint64_t fullPercent = read * 100 / total;
    const std::uint64_t seconds = read / kSampleRate;
    // Neither figure can change before the next second or the next percent begins.
    const std::uint64_t nextPercentAt = ((fullPercent + 1) * total + 99) / 100;
    display.nextCheck = std::min((seconds + 1) * kSampleRate, nextPercentAt);

    const auto percent = static_cast<std::uint8_t>(fullPercent);
    if (percent == display.lastPercent &&
        static_cast<std::int64_t>(seconds) == display.lastSeconds) {
        return;
    }
    const auto hours = static_cast<unsigned>(seconds / 3600);
    const auto minutes = static_cast<unsigned>((seconds % 3600) / 60);
    const auto secs = static_cast<unsigned>(seconds % 60);
    if (input.decoder.programInProgress) {
        PrintProgressStatus(console, "Processing: %3d%% (%0uh%02um%02us), Loading: %s", percent,
                            hours, minutes, secs, TapeNameText(image).c_str());
    } else {
        PrintProgressStatus(console, "Processing: %3d%% (%0uh%02um%02us)", percent, hours, minutes,
                            secs);
    }
    display.lastPercent = percent;
    display.lastSeconds = static_cast<std::int64_t>(seconds);
}

}  // namespace kasseta
