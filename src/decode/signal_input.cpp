// The signal input loop over a sample source, and its progress line.
#include "decode/signal_input.h"

#include <algorithm>
#include <cstdio>

#include "audio/signal_level.h"
#include "core/sample_rate.h"
#include "core/text.h"
#include "core/tvc_codes.h"
#include "platform/stop_signals.h"

namespace kasseta {

namespace {

// Reads up to `longest` samples from the source, no further than its window, applies the gain
// and filters them. False when the source or the window has none left.
bool FillBlock(SignalInput& input, const SampleSourceRow& row, FilterType filter,
               std::size_t longest, std::uint64_t keepFrom) {
    SampleBlock& block = input.block;
    block.readBefore = row.samplesRead(input.source);
    block.position = 0;
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(longest, input.windowLeft));
    block.end = wanted == 0 ? 0 : row.read(input.source, block.raw.data(), wanted, keepFrom);
    input.windowLeft -= block.end;
    block.readAfter = row.samplesRead(input.source);
    block.filter = filter;
    block.gain = input.gain;
    block.fastBefore = input.filter.fast;
    if (block.end == 0) {
        return false;
    }
    GainAndFilter(block, input.filter, filter, input.gain);
    return true;
}

// The program whose signal was lost is kept, completed and marked; its owner says so.
LoadStatus KeepLostProgram(SignalInput& input, ProgramImage& image) {
    input.signalLost = true;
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

static_assert(SampleBlock::kLongest <= LevelControlScratch::kLongest &&
              SampleBlock::kLongest <= kLongestDecodedRun);

// The first sample of the block after which the progress line may change: the decoder's run
// ends there, so that the line is drawn at the same sample as one sample at a time would.
std::size_t ProgressStop(const SignalInput& input, bool meter, bool progress) {
    const SampleBlock& block = input.block;
    if (meter) {
        return block.position + 1;  // the meter is looked at after every sample
    }
    const std::uint64_t next = input.display.nextCheck;
    if (!progress || block.readAfter < next) {
        return block.end;
    }
    // Without a total, or with an estimate that falls short of the check, the line stays as it is.
    const std::uint64_t total = input.source.row->totalSamples(input.source);
    if (total == 0 || (input.source.row->estimatedTotal && total < next)) {
        return block.end;
    }
    const std::uint64_t at = next > block.readBefore ? next - block.readBefore : 0;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(at, block.position + 1, block.end));
}

// The stages after the filter, for one program: the level control and the decoder take the
// block's samples a run at a time; a new block is read when they are used up.
LoadStatus RunSamples(SignalInput& input, ProgramImage& image, const DecoderOptions& options,
                      const Console& console) {
    const SampleSourceRow& row = *input.source.row;
    const std::size_t longest = std::min(SampleBlock::kLongest, row.longestRead);
    const bool recover = options.recover;
    SampleBlock& block = input.block;
    TapeDecoder& decoder = input.decoder;
    // The progress line of a file can change only at the display's next check.
    const bool meter = LiveInput(input.source) != nullptr;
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
            const std::uint64_t keepFrom = recover ? RecoveryKeepsFrom(decoder) : kKeepNoSamples;
            if (!FillBlock(input, row, options.filter, longest, keepFrom)) {
                // A recording that ends inside a program's data block has lost its signal
                // there: the program is kept, completed and marked, not dropped. The sound
                // input ends only when it is stopped, and a program it was receiving then is
                // dropped. The end of a window is no end of the signal.
                if (meter || input.windowLeft == 0 ||
                    Resynchronise(decoder, input.level.mode) != LoadStatus::Lost) {
                    return LoadStatus::Failed;
                }
                return KeepLostProgram(input, image);
            }
        }
        while (block.position < block.end) {
            const std::size_t stop = ProgressStop(input, meter, progress);
            switch (RunLevelAndDecoder(input, image, options, stop).status) {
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
                    return KeepLostProgram(input, image);
                case LoadStatus::Failed:
                    return LoadStatus::Failed;
            }
        }
    }
}

}  // namespace

DecodedRun RunLevelAndDecoder(SignalInput& input, ProgramImage& image,
                              const DecoderOptions& options, std::size_t stop) {
    SampleBlock& block = input.block;
    const std::size_t from = block.position;
    const std::size_t n = stop - from;
    const bool leveled = options.levelControl == 1;
    const std::int32_t* y = block.filtered.data() + from;
    if (leveled) {
        input.levelBefore = input.level;
        LevelControlBlock(input.level, input.levelScratch, y, block.leveled.data(), n);
        y = block.leveled.data();
    }
    const DecodedRun run = DecodeSamples(input.decoder, input.crossings, y, block.raw.data() + from,
                                         n, image, input.level.mode, options.checksum, leveled);
    if (leveled && run.taken < n) {
        const LevelControlMode mode = input.level.mode;
        input.level = input.levelBefore;
        // The outputs come out the same: each depends only on the samples before it.
        LevelControlBlock(input.level, input.levelScratch, block.filtered.data() + from,
                          block.leveled.data(), run.taken);
        input.level.mode = mode;
    }
    if (input.preprocessed.file != nullptr) {
        for (std::size_t i = 0; i < run.taken; ++i) {
            WavWriterPut(input.preprocessed, y[i]);
        }
    }
    block.position = from + run.taken;
    return run;
}

std::string TapeNameText(const ProgramImage& image) {
    std::u16string text;
    for (std::size_t i = 0; i < image.name.size() && image.name[i] != 0; ++i) {
        text += TvcToUnicode(image.name[i]);
    }
    return VisibleText(Utf16ToUtf8(text));
}

Warned SignalInputOpen(SignalInput& input, SourceKind kind, const std::string& path,
                       const Console& console) {
    input.display = ProcessingDisplay{};
    input.gain = kUnityGain;
    input.windowLeft = kWholeSource;
    ResetLevelControl(input.level);
    ResetTapeDecoder(input.decoder);
    GiveBackBlock(input);
    return SampleSourceOpen(input.source, kind, path, console);
}

LoadStatus LoadNextProgram(SignalInput& input, ProgramImage& image, const DecoderOptions& options,
                           const Console& console) {
    image.length = 0;
    image.loaded = 0;
    input.signalLost = false;
    if (input.source.row == nullptr) {
        return LoadStatus::Failed;
    }
    return RunSamples(input, image, options, console);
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

void SignalInputClose(SignalInput& input) {
    GiveBackBlock(input);
    SampleSourceClose(input.source);
}

std::string ProcessingText(std::uint64_t read, std::uint64_t total) {
    const std::uint64_t seconds = read / kSampleRate;
    const auto percent =
        static_cast<unsigned>(total == 0 ? 0 : std::min(read, total) * 100 / total);
    char text[64];
    std::snprintf(text, sizeof text, "Processing: %3u%% (%0uh%02um%02us)", percent,
                  static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>((seconds % 3600) / 60),
                  static_cast<unsigned>(seconds % 60));
    return text;
}

DecodingPosition PositionOf(const SignalInput& input) {
    const SampleBlock& block = input.block;
    const SampleSourceRow* row = input.source.row;
    return {std::min(block.readBefore + block.position, block.readAfter),
            row == nullptr ? 0 : row->totalSamples(input.source)};
}

std::string ProcessingText(const SignalInput& input) {
    const DecodingPosition position = PositionOf(input);
    return ProcessingText(position.at, position.total);
}

void ShowProcessing(SignalInput& input, const ProgramImage& image, const Console& console) {
    if (SoundInput* live = LiveInput(input.source); live != nullptr) {
        SoundInput& sound = *live;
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
    const SampleSourceRow* row = input.source.row;
    if (row == nullptr) {
        return;
    }
    const std::uint64_t total = row->totalSamples(input.source);
    if (row->estimatedTotal) {
        read = std::min(read, total);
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
    const std::string shown = ProcessingText(read, total);
    if (input.decoder.programInProgress) {
        PrintProgressStatus(console, "%s, Loading: %s", shown.c_str(), TapeNameText(image).c_str());
    } else {
        PrintProgressStatus(console, "%s", shown.c_str());
    }
    display.lastPercent = percent;
    display.lastSeconds = static_cast<std::int64_t>(seconds);
}

}  // namespace kasseta
