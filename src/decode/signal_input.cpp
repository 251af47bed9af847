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

// The source's count of samples read, as the progress line counts them.
std::uint64_t SamplesRead(const SampleSource& source) {
    switch (source.kind) {
        case SourceKind::WavFile:
            return source.wav.samplesRead;
        case SourceKind::AudioFile:
            return source.audio.samplesRead;
        default:
            return 0;
    }
}

// Reads up to `longest` samples through `fill` (n samples into a buffer, fewer only at the
// end), applies the gain and filters them. False when the source has none left.
template <typename Fill>
bool FillBlock(SignalInput& input, FilterType filter, std::size_t longest, Fill fill) {
    SampleBlock& block = input.block;
    block.readBefore = SamplesRead(input.source);
    block.position = 0;
    block.end = fill(block.raw.data(), longest);
    block.readAfter = SamplesRead(input.source);
    block.filter = filter;
    block.gain = input.gain;
    block.fastBefore = input.filter.fast;
    if (block.end == 0) {
        return false;
    }
    GainAndFilter(block, input.filter, filter, input.gain);
    return true;
}

// The program whose signal was lost is kept, completed and marked.
LoadStatus KeepLostProgram(ProgramImage& image, const Console& console) {
    PrintStatus(console, "Failed to load file: %s (signal lost)", TapeNameText(image).c_str());
    EndStatusLine(console);
    CompleteLostProgram(image);
    return LoadStatus::Loaded;
}

// The samples of the block the decoder has not taken go back to the filter.
void GiveBackBlock(SignalInput& input) {
    SampleBlock& block = input.block;
    const std::size_t unused = block.end - block.position;
    if (unused > 0) {
        switch (block.filter) {
            case FilterType::Strong:
                StrongFilterGiveBack(input.filter.strong, unused);
                break;
            case FilterType::Fast:
                input.filter.fast = block.fastBefore;
                for (std::size_t i = 0; i < block.position; ++i) {
                    FastFilterSample(input.filter.fast, ApplyGain(block.raw[i], block.gain));
                }
                break;
            default:
                break;
        }
    }
    block.position = 0;
    block.end = 0;
}

// The stages after the filter, for one program: the level control and the decoder take the
// block's samples one by one; a new block is read when they are used up.
template <typename Fill>
LoadStatus RunSamples(SignalInput& input, ProgramImage& image, const DecoderOptions& options,
                      const Console& console, std::size_t longest, Fill fill) {
    SampleBlock& block = input.block;
    TapeDecoder& decoder = input.decoder;
    const unsigned levelControl = options.levelControl;
    const ChecksumRule checksum = options.checksum;
    // The progress line of a file can change only at the display's next check.
    const bool meter = input.source.kind == SourceKind::SoundDevice;
    const bool progress = !meter && !console.quiet;
    std::uint64_t sinceStopPoll = 0;
    while (true) {
        if (block.position == block.end) {
            sinceStopPoll += block.end;
            if (sinceStopPoll >= kStopPollSamples) {
                sinceStopPoll = 0;
                if (StopRequested()) {
                    return LoadStatus::Failed;
                }
            }
            if (!FillBlock(input, options.filter, longest, fill)) {
                // A recording that ends inside a program's data block has lost its signal
                // there: the program is kept, completed and marked, not dropped. The sound
                // input ends only when it is stopped, and a program it was receiving then is
                // dropped.
                if (meter || Resynchronise(decoder, input.level.mode) != LoadStatus::Lost) {
                    return LoadStatus::Failed;
                }
                return KeepLostProgram(image, console);
            }
        }
        while (block.position < block.end) {
            const std::size_t i = block.position++;
            // Stored only when it grows: most samples leave the peak as it is.
            const std::int32_t x = block.raw[i];
            if (const std::int32_t magnitude = x < 0 ? -x : x; magnitude > decoder.inputPeak) {
                decoder.inputPeak = magnitude;
            }
            const std::int32_t y = LevelControlSample(input.level, levelControl, block.filtered[i]);
            const LoadStatus status = DecodeSample(decoder, y, image, input.level.mode, checksum);
            WavWriterPut(input.preprocessed, y);
            switch (status) {
                case LoadStatus::Pending:
                    if (meter ||
                        (progress && std::min(block.readBefore + block.position, block.readAfter) >=
                                         input.display.nextCheck)) {
                        ShowProcessing(input, image, console);
                    }
                    break;
                case LoadStatus::Loaded:
                    return LoadStatus::Loaded;
                case LoadStatus::Lost:
                    return KeepLostProgram(image, console);
                case LoadStatus::Failed:
                    return LoadStatus::Failed;
            }
        }
    }
}

// The WAV reader is asked quietly first, so that a file it refuses earns no message of its own:
// libsndfile reads the file, or explains why it cannot, naming the file. Its reasons hold for
// WAV files too, where the WAV reader's (a rate other than 44100 Hz, ...) would mislead. A file
// it takes gets the warning the quiet opening held back.
bool OpenRecording(SampleSource& source, const std::string& path, const Console& console) {
    Console quiet = console;
    quiet.quiet = true;
    source.kind = SourceKind::WavFile;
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
    source.kind = SourceKind::AudioFile;
    return AudioFileReaderOpen(source.audio, path, console);
}

}  // namespace

std::string TapeNameText(const ProgramImage& image) {
    std::u16string text;
    for (std::size_t i = 0; i < image.name.size() && image.name[i] != 0; ++i) {
        text += TvcToUnicode(image.name[i]);
    }
    return VisibleText(Utf16ToUtf8(text));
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

}  // namespace

LoadStatus LoadNextProgram(SignalInput& input, ProgramImage& image, const DecoderOptions& options,
                           const Console& console) {
    image.length = 0;
    image.loaded = 0;
    switch (input.source.kind) {
        case SourceKind::WavFile:
        case SourceKind::AudioFile: {
            SampleSource& source = input.source;
            return RunSamples(input, image, options, console, SampleBlock::kLongest,
                              [&source](std::int32_t* out, std::size_t n) {
                                  return ReadRecording(source, out, n);
                              });
        }
        case SourceKind::SoundDevice: {
            // One sample at a time: the sound input asks, for each block it captures, what
            // the recovery must keep, which depends on where the decoder stands.
            SoundInput& sound = input.source.sound;
            const TapeDecoder& decoder = input.decoder;
            const bool recover = options.recover;
            return RunSamples(
                input, image, options, console, 1,
                [&sound, &decoder, recover](std::int32_t* out, std::size_t) {
                    const bool got = NextSoundSample(sound, *out, [&decoder, recover] {
                        return recover ? RecoveryKeepsFrom(decoder) : kKeepNoSamples;
                    });
                    return got ? std::size_t{1} : std::size_t{0};
                });
        }
        default:
            return LoadStatus::Failed;
    }
}

void GainAndFilter(SampleBlock& block, FilterState& filter, FilterType type, std::int32_t gain) {
    const std::int32_t* in = block.raw.data();
    if (gain != kUnityGain) {
        for (std::size_t i = 0; i < block.end; ++i) {
            block.filtered[i] = ApplyGain(block.raw[i], gain);
        }
        in = block.filtered.data();
    }
    FilterBlock(filter, type, in, block.filtered.data(), block.end);
}

std::size_t ReadRecording(SampleSource& source, std::int32_t* out, std::size_t n) {
    switch (source.kind) {
        case SourceKind::WavFile:
            return WavReaderRead(source.wav, out, n);
        case SourceKind::AudioFile:
            return AudioFileReaderRead(source.audio, out, n);
        default:
            return 0;
    }
}

void CloseSampleSource(SignalInput& input) {
    GiveBackBlock(input);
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
    // The samples the decoder has taken, as the source counts them.
    const SampleBlock& block = input.block;
    std::uint64_t read = std::min(block.readBefore + block.position, block.readAfter);
    std::uint64_t total = 0;
    if (input.source.kind == SourceKind::WavFile) {
        total = input.source.wav.totalSamples;
    } else if (input.source.kind == SourceKind::AudioFile) {
        // The length at 44100 Hz is the resampler's estimate; the line stops at 100 %.
        total = input.source.audio.totalSamples;
        read = std::min(read, total);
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
