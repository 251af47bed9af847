// The decoding passes of a recovery over a stretch of a recording file, and the sector by
// sector combination of their results.
#include "decode/recovery.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "core/sample_rate.h"
#include "decode/sector_merge.h"
#include "platform/stop_signals.h"

namespace kasseta {

namespace {

// The filters and the level control need a little signal before the leader to settle, and a
// block's closing tone lies behind the end the trace gives.
constexpr std::uint64_t kMargin = kSampleRate / 4;
// Where the first decoding never saw the header block, it stood before the data block.
constexpr std::uint64_t kHeaderReach = kSampleRate * 5;
// The sound input keeps what a recovery reads before a program.
static_assert(kMargin + kHeaderReach <= kRecoveryLookBack);
// Generous: slower than the slowest tape at its slowest bits, per payload byte.
constexpr std::uint64_t kSamplesPerByte = 8 * 30;
// 90 % of full range, the level the gain brings the peaks to.
constexpr std::int64_t kRaisedPeak = 29490;
// Peaks below this are the noise of an empty recording, not a quiet tape.
constexpr std::int32_t kQuietFloor = 100;
// The difference of the channels this many times louder than their mean: out of phase.
constexpr std::int32_t kOutOfPhaseRatio = 4;
// A raised gain that differs from the first one by less than this brings nothing new.
constexpr std::int32_t kWorthRaising = kUnityGain * 5 / 4;

struct PassSettings {
    FilterType filter;
    unsigned levelControl;
    std::int32_t gain;
    ChannelPick pick;
};

const char* FilterName(FilterType filter) {
    switch (filter) {
        case FilterType::Fast:
            return "fast filter";
        case FilterType::Strong:
            return "strong filter";
        default:
            return "no filter";
    }
}

std::string Describe(const PassSettings& pass, const RecoverySource& source) {
    std::string text = FilterName(pass.filter);
    text += pass.levelControl == 1 ? ", level control on" : ", level control off";
    if (pass.gain != source.gain) {
        text += ", level raised by " + std::to_string(GainDecibels(pass.gain)) + " dB";
    }
    if (pass.pick != source.pick) {
        switch (pass.pick) {
            case ChannelPick::Left:
                text += ", left channel";
                break;
            case ChannelPick::Right:
                text += ", right channel";
                break;
            case ChannelPick::Difference:
                text += ", difference of the channels";
                break;
            case ChannelPick::Mix:
                text += ", both channels";
                break;
        }
    }
    return text;
}

std::int32_t RaisedGain(std::int32_t peak) {
    if (peak <= 0) {
        return kUnityGain;
    }
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(kRaisedPeak * kUnityGain / peak, std::int64_t{kUnityGain} * 1024));
}

// Every setting once, the first decoding's own excepted: the first gain before the raised one,
// and each filter with the level control on and off; then for a stereo file each channel alone
// and their difference, through each filter.
std::vector<PassSettings> PassesFor(const DecoderOptions& options, const RecoverySource& source,
                                    std::int32_t peak) {
    const std::int32_t gain = source.gain;
    std::vector<std::int32_t> gains{gain};
    const std::int32_t raised = RaisedGain(peak);
    if (raised > gain && static_cast<std::int64_t>(raised) * kUnityGain >
                             static_cast<std::int64_t>(gain) * kWorthRaising) {
        gains.push_back(raised);
    }
    constexpr std::array<FilterType, 3> kFilters{FilterType::Strong, FilterType::Fast,
                                                 FilterType::None};
    std::vector<PassSettings> passes;
    for (const std::int32_t g : gains) {
        for (const FilterType filter : kFilters) {
            for (const unsigned level : {1U, 0U}) {
                const bool first = g == gain && filter == options.filter &&
                                   (level == 1) == (options.levelControl == 1);
                if (!first) {
                    passes.push_back({filter, level, g, source.pick});
                }
            }
        }
    }
    if (source.stereo) {
        for (const ChannelPick pick :
             {ChannelPick::Left, ChannelPick::Right, ChannelPick::Difference, ChannelPick::Mix}) {
            if (pick != source.pick) {
                for (const FilterType filter : kFilters) {
                    passes.push_back({filter, 1U, gain, pick});
                }
            }
        }
    }
    return passes;
}

// One decoding of the samples [from, to) of an open source, with fresh filter, level and
// decoder states, the source already at sample `skipped`: the first program in it whose header
// block held and that ends after `notBefore`. False when there is none.
template <typename NextSample>
bool RunPass(SignalInput& input, NextSample next, std::uint64_t skipped, std::uint64_t from,
             std::uint64_t to, std::uint64_t notBefore, const PassSettings& pass,
             ChecksumRule checksum, ProgramImage& image) {
    std::int32_t x = 0;
    for (std::uint64_t i = skipped; i < from; ++i) {
        if (!next(x)) {
            return false;
        }
    }
    TapeDecoder& decoder = input.decoder;
    decoder.samples = from;
    image.length = 0;
    image.loaded = 0;
    for (std::uint64_t position = from; position < to; ++position) {
        LoadStatus status = LoadStatus::Pending;
        if (next(x)) {
            decoder.inputPeak = std::max(decoder.inputPeak, x < 0 ? -x : x);
            const std::int32_t y = LevelControlSample(
                input.level, pass.levelControl,
                FilterSample(input.filter, pass.filter, ApplyGain(x, pass.gain)));
            status = DecodeSample(decoder, y, image, input.level.mode, checksum);
        } else {
            status = Resynchronise(decoder, input.level.mode);
            if (status != LoadStatus::Lost) {
                return false;
            }
        }
        if (status == LoadStatus::Lost) {
            if (image.loaded < image.length) {
                std::fill(image.bytes.begin() + image.loaded, image.bytes.begin() + image.length,
                          0);
                image.loaded = image.length;
            }
            image.crcError = true;
        } else if (status != LoadStatus::Loaded) {
            continue;
        }
        if (decoder.trace.headerGood && decoder.trace.end > notBefore) {
            return true;
        }
        image.length = 0;
        image.loaded = 0;
    }
    return false;
}

// A pass over the samples the sound input kept, from the first one it still holds.
bool DecodeRememberedPass(SoundInput& sound, std::uint64_t from, std::uint64_t to,
                          std::uint64_t notBefore, const PassSettings& pass, ChecksumRule checksum,
                          ProgramImage& image, ProgramTrace& trace) {
    auto input = std::make_unique<SignalInput>();
    ResetLevelControl(input->level);
    ResetTapeDecoder(input->decoder);
    const std::uint64_t start = std::max(from, sound.memory.Begin());
    const bool found = RunPass(*input, RememberedSamples(sound, start), start, start, to, notBefore,
                               pass, checksum, image);
    if (found) {
        trace = input->decoder.trace;
    }
    return found;
}

// One pass over the stretch [from, to) of the recording: the file opened again, or the sound
// input's memory.
bool DecodePass(const RecoverySource& source, std::uint64_t from, std::uint64_t to,
                std::uint64_t notBefore, const PassSettings& pass, ChecksumRule checksum,
                ProgramImage& image, ProgramTrace& trace) {
    if (source.sound != nullptr) {
        return DecodeRememberedPass(*source.sound, from, to, notBefore, pass, checksum, image,
                                    trace);
    }
    Console quiet;
    quiet.quiet = true;
    auto input = std::make_unique<SignalInput>();
    if (!OpenSampleSource(*input, SourceKind::WavFile, source.path, quiet)) {
        return false;
    }
    PickChannels(input->source, pass.pick);
    bool found = false;
    if (input->source.kind == SourceKind::WavFile) {
        WavReader& reader = input->source.wav;
        const std::uint64_t skipped = WavReaderSkipTo(reader, from) ? from : 0;
        found = RunPass(
            *input, [&reader](std::int32_t& x) { return WavReaderGet(reader, x); }, skipped, from,
            to, notBefore, pass, checksum, image);
    } else {
        AudioFileReader& reader = input->source.audio;
        const std::uint64_t skipped = AudioFileReaderSkipTo(reader, from) ? from : 0;
        found = RunPass(
            *input, [&reader](std::int32_t& x) { return AudioFileReaderGet(reader, x); }, skipped,
            from, to, notBefore, pass, checksum, image);
    }
    if (found) {
        trace = input->decoder.trace;
    }
    CloseSampleSource(*input);
    return found;
}

// The largest magnitude of a recording file's samples made as `pick` asks; 0 for a file that
// cannot be read or (for any pick but Mix) is not stereo.
std::int32_t RecordingPeak(const std::string& path, ChannelPick pick) {
    Console quiet;
    quiet.quiet = true;
    auto input = std::make_unique<SignalInput>();
    if (!OpenSampleSource(*input, SourceKind::WavFile, path, quiet)) {
        return 0;
    }
    const RecoverySource source = RecoverySourceOf(*input, path);
    std::int32_t peak = 0;
    if (pick == ChannelPick::Mix || source.stereo) {
        PickChannels(input->source, pick);
        std::int32_t x = 0;
        if (input->source.kind == SourceKind::WavFile) {
            while (WavReaderGet(input->source.wav, x)) {
                peak = std::max(peak, x < 0 ? -x : x);
            }
        } else {
            while (AudioFileReaderGet(input->source.audio, x)) {
                peak = std::max(peak, x < 0 ? -x : x);
            }
        }
    }
    CloseSampleSource(*input);
    return peak;
}

}  // namespace

int GainDecibels(std::int32_t gain) {
    return static_cast<int>(std::lround(20.0 * std::log10(static_cast<double>(gain) / kUnityGain)));
}

RecoverySource RecoverySourceOf(SignalInput& input, const std::string& path) {
    RecoverySource source;
    source.path = path;
    source.gain = input.gain;
    if (input.source.kind == SourceKind::WavFile) {
        source.pick = input.source.wav.pick;
        source.stereo = input.source.wav.channels == 2;
    } else if (input.source.kind == SourceKind::AudioFile) {
        source.pick = input.source.audio.pick;
        source.stereo = input.source.audio.channels >= 2;
    } else if (input.source.kind == SourceKind::SoundDevice) {
        source.sound = &input.source.sound;
    }
    return source;
}

void PickChannels(SampleSource& source, ChannelPick pick) {
    source.wav.pick = pick;
    source.audio.pick = pick;
}

RecoveryResult RecoverProgram(const RecoverySource& source, const ProgramTrace& trace,
                              ProgramImage& image, const DecoderOptions& options) {
    RecoveryResult result;
    result.attempted = true;
    const bool headerSeen = trace.headerGood || trace.headerBad;
    const std::uint64_t reach = kMargin + (headerSeen ? 0 : kHeaderReach);
    const std::uint64_t from = trace.start > reach ? trace.start - reach : 0;
    // A program whose signal was lost may go on well behind the place where it was lost.
    const std::uint64_t to =
        trace.end + kMargin + (trace.lostInSector >= 0 ? image.length * kSamplesPerByte : 0);

    SectorMerge merge;
    merge.Add(image, trace);
    auto candidate = std::make_unique<ProgramImage>();
    for (const PassSettings& pass : PassesFor(options, source, trace.peak)) {
        if (StopRequested() || (source.sound != nullptr && source.sound->ended)) {
            break;
        }
        ++result.passes;
        ProgramTrace passTrace;
        if (!DecodePass(source, from, to, trace.start, pass, options.checksum, *candidate,
                        passTrace)) {
            continue;
        }
        if (!candidate->crcError) {
            image = *candidate;
            result.whole = true;
            result.settings = Describe(pass, source);
            return result;
        }
        result.mended = merge.Add(*candidate, passTrace) || result.mended;
        if (merge.Complete()) {
            break;
        }
    }
    if (!merge.Started()) {
        return result;
    }
    merge.Store(image);
    result.whole = !image.crcError;
    result.mergedFrom = merge.Contributors();
    result.unreadable = merge.Missing();
    return result;
}

WholeRecordingRetry PlanWholeRecordingRetry(const std::string& path) {
    WholeRecordingRetry plan;
    const std::int32_t mix = RecordingPeak(path, ChannelPick::Mix);
    const std::int32_t difference = RecordingPeak(path, ChannelPick::Difference);
    // Out of phase, the channels cancel in their mean and add up in their difference.
    if (difference >= kQuietFloor && difference / kOutOfPhaseRatio > mix) {
        plan.pick = ChannelPick::Difference;
    }
    const std::int32_t peak = plan.pick == ChannelPick::Mix ? mix : difference;
    if (peak < kQuietFloor) {
        return plan;
    }
    if (peak < LevelControlMode::kSearchingThreshold) {
        plan.gain = RaisedGain(peak);
    }
    plan.retry = plan.gain != kUnityGain || plan.pick != ChannelPick::Mix;
    return plan;
}

}  // namespace kasseta
