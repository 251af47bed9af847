// The recording opened again at a window, decoded by the signal input loop or the correlating
// demodulator, or read as a stretch for the structure reader.
#include "recovery/recovery_pass.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "platform/stop_signals.h"
#include "recovery/tone_demodulator.h"

namespace kasseta {

namespace {

// The counts of a source, or a record nobody reads when it has none.
struct WorkOf {
    RecoveryWork own;
    RecoveryWork& work;
    explicit WorkOf(const RecoverySource& source)
        : work(source.work != nullptr ? *source.work : own) {}
};

// The recording of `source` opened again, quietly, as a sample source: the file, or the samples
// the sound input's memory holds. False when it can't be opened; `input` is then closed.
bool OpenRecording(SignalInput& input, const RecoverySource& source) {
    Console quiet;
    quiet.quiet = true;
    SourceKind kind = SourceKind::WavFile;
    if (source.sound != nullptr) {
        input.source.recorded = source.sound;
        kind = SourceKind::Remembered;
    }
    return static_cast<bool>(SignalInputOpen(input, kind, source.path, quiet));
}

// The open source moved on to sample `from`, or to the first it holds when that comes later
// (`from` moves there): skipped where it can be, else read through, the samples read counted.
// False when it ends before `from` or the reading is stopped.
bool MoveTo(SampleSource& source, std::uint64_t& from, std::uint64_t& counted,
            std::span<std::int32_t, SampleBlock::kLongest> scratch) {
    const SampleSourceRow& row = *source.row;
    const std::uint64_t at = row.samplesRead(source);
    from = std::max(from, at);
    if (row.skipTo(source, from)) {
        return true;
    }
    for (std::uint64_t i = at; i < from;) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), from - i));
        if (StopRequested()) {
            return false;
        }
        const std::size_t got = row.read(source, scratch.data(), wanted, kKeepNoSamples);
        counted += got;
        if (got < wanted) {
            return false;
        }
        i += wanted;
    }
    return true;
}

// The samples [from, to) of the open source, which stands at `from`, handed to `take` a block
// at a time in 16 bits times `gain`, at most six minutes of them; the samples read counted.
template <typename Take>
void ReadStretchBlocks(SampleSource& source, std::uint64_t from, std::uint64_t to,
                       std::int32_t gain, std::uint64_t& counted, Take take) {
    to = std::min(to, from + kStretchSamples);
    std::array<std::int32_t, SampleBlock::kLongest> read{};
    std::array<std::int16_t, SampleBlock::kLongest> block{};
    for (std::uint64_t i = from; i < to && !StopRequested();) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(read.size(), to - i));
        const std::size_t got = source.row->read(source, read.data(), wanted, kKeepNoSamples);
        counted += got;
        for (std::size_t k = 0; k < got; ++k) {
            const std::int32_t x = std::clamp(read[k], -32768, 32767);
            block[k] = static_cast<std::int16_t>(gain == kUnityGain ? x : ApplyGain(x, gain));
        }
        if (got > 0) {
            take(std::span<const std::int16_t>(block.data(), got));
        }
        if (got < wanted) {
            break;
        }
        i += got;
    }
}

// The window decoded by the signal input loop with the settings of the pass, from `from` on.
bool DecodeWindow(SignalInput& input, const PassWindow& window, std::uint64_t from,
                  const PassSettings& pass, ProgramImage& image, std::uint64_t& counted) {
    const std::uint64_t length = window.to > from ? window.to - from : 0;
    input.decoder.samples = from;
    input.gain = pass.gain;
    input.windowLeft = length;
    DecoderOptions decoding;
    decoding.filter = pass.filter;
    decoding.levelControl = pass.levelControl;
    decoding.checksum = window.options.checksum;
    decoding.recover = false;
    Console quiet;
    quiet.quiet = true;
    bool found = false;
    // A program that is not the one looked for is passed over; one that ends in the window and
    // began too late ends the pass.
    while (!StopRequested() &&
           LoadNextProgram(input, image, decoding, quiet) == LoadStatus::Loaded) {
        const ProgramTrace& trace = input.decoder.trace;
        if ((trace.headerGood || (window.headerLost && trace.headerLost)) &&
            trace.end > window.notBefore) {
            found = trace.start <= window.latestStart;
            break;
        }
    }
    counted += length - input.windowLeft;
    return found;
}

}  // namespace

bool DecodePass(const PassWindow& window, const PassSettings& pass, ProgramImage& image,
                ProgramTrace& trace) {
    WorkOf counts(window.source);
    RecoveryWork& work = counts.work;
    ++work.passes;
    auto input = std::make_unique<SignalInput>();
    if (!OpenRecording(*input, window.source)) {
        return false;
    }
    PickChannels(input->source, pass.pick);
    std::uint64_t from = window.from;
    bool found = false;
    if (MoveTo(input->source, from, work.passSamples, input->block.raw)) {
        if (pass.correlate) {
            std::vector<std::int16_t> samples;
            samples.reserve(static_cast<std::size_t>(
                window.to > from ? std::min(window.to - from, kStretchSamples) : 0));
            ReadStretchBlocks(input->source, from, window.to, kUnityGain, work.passSamples,
                              [&samples](std::span<const std::int16_t> block) {
                                  samples.insert(samples.end(), block.begin(), block.end());
                              });
            found = DemodulateProgram({samples, from, &work}, window.notBefore, window.latestStart,
                                      window.options.checksum, image, trace);
        } else {
            found = DecodeWindow(*input, window, from, pass, image, work.passSamples);
            if (found) {
                trace = input->decoder.trace;
            }
        }
    }
    SignalInputClose(*input);
    return found;
}

bool EachStretchBlock(const RecoverySource& source, std::uint64_t from, std::uint64_t to,
                      std::uint64_t& first, const StretchTake& take) {
    WorkOf counts(source);
    auto input = std::make_unique<SignalInput>();
    if (!OpenRecording(*input, source)) {
        return false;
    }
    PickChannels(input->source, source.pick);
    first = from;
    if (MoveTo(input->source, first, counts.work.stretchSamples, input->block.raw)) {
        ReadStretchBlocks(input->source, first, to, source.gain, counts.work.stretchSamples, take);
    }
    SignalInputClose(*input);
    return true;
}

std::vector<std::int16_t> StretchOf(const RecoverySource& source, std::uint64_t from,
                                    std::uint64_t to, std::uint64_t& first) {
    const std::uint64_t end = std::min(to, from + kStretchSamples);
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(end > from ? end - from : 0));
    EachStretchBlock(source, from, to, first, [&samples](std::span<const std::int16_t> block) {
        samples.insert(samples.end(), block.begin(), block.end());
    });
    return samples;
}

void ShowPass(const RecoverySource& source, const std::string& what, std::size_t pass,
              std::size_t passes) {
    if (source.console != nullptr) {
        PrintProgressStatus(*source.console, "%s, %s, pass %zu of %zu", source.processing.c_str(),
                            what.c_str(), pass, passes);
    }
}

}  // namespace kasseta
