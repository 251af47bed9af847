// The decoding passes of a recovery over a stretch of a recording file, and the sector by
// sector combination of their results.
#include "recovery/recovery.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "core/sample_rate.h"
#include "platform/stop_signals.h"
#include "recovery/recording_level.h"
#include "recovery/sector_merge.h"
#include "recovery/stretch_crossings.h"
#include "recovery/tone_demodulator.h"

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
// The most samples the correlating demodulator takes at once: six minutes.
constexpr std::uint64_t kCorrelatedSamples = kSampleRate * 360;
// A raised gain that differs from the first one by less than this brings nothing new.
constexpr std::int32_t kWorthRaising = kUnityGain * 5 / 4;

struct PassSettings {
    FilterType filter;
    unsigned levelControl;
    std::int32_t gain;
    ChannelPick pick;
    // The correlating demodulator in place of the filter, the level control and the zero
    // crossings.
    bool correlate = false;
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
    std::string text;
    if (pass.correlate) {
        text = "tones correlated";
    } else {
        text = FilterName(pass.filter);
        text += pass.levelControl == 1 ? ", level control on" : ", level control off";
    }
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
    // Last, as the slowest: the correlating demodulator, which needs no level raised.
    passes.push_back({FilterType::None, 0U, gain, source.pick, true});
    return passes;
}

// One decoding of the samples [from, to) of an open source, with fresh filter, level and
// decoder states, the source already at sample `skipped` and read through `fill` (up to n
// samples into a buffer, fewer only at its end): the first program in it whose header block
// held, that ends after `notBefore` and began no later than `latestStart`. False when there is
// none, or when a program that began later came first.
template <typename Fill>
bool RunPass(SignalInput& input, Fill fill, std::uint64_t skipped, std::uint64_t from,
             std::uint64_t to, std::uint64_t notBefore, std::uint64_t latestStart,
             const PassSettings& pass, ChecksumRule checksum, ProgramImage& image) {
    SampleBlock& block = input.block;
    for (std::uint64_t i = skipped; i < from;) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(SampleBlock::kLongest, from - i));
        if (StopRequested() || fill(block.raw.data(), wanted) < wanted) {
            return false;
        }
        i += wanted;
    }
    TapeDecoder& decoder = input.decoder;
    decoder.samples = from;
    image.length = 0;
    image.loaded = 0;
    DecoderOptions decoding;
    decoding.filter = pass.filter;
    decoding.levelControl = pass.levelControl;
    decoding.checksum = checksum;
    // Whether the program just ended is the one looked for; if not, the next is.
    auto sought = [&](LoadStatus status, bool& found) {
        if (status == LoadStatus::Lost) {
            CompleteLostProgram(image);
        } else if (status != LoadStatus::Loaded) {
            return false;
        }
        if (decoder.trace.headerGood && decoder.trace.end > notBefore) {
            found = decoder.trace.start <= latestStart;
            return true;
        }
        image.length = 0;
        image.loaded = 0;
        return false;
    };
    // A block at a time through the gain and the filter, then the level control and the
    // decoder as the first decoding runs them, never past `to`; the source is not asked again
    // once it has ended.
    bool found = false;
    for (std::uint64_t position = from; position < to;) {
        if (StopRequested()) {
            return false;
        }
        const auto asked =
            static_cast<std::size_t>(std::min<std::uint64_t>(SampleBlock::kLongest, to - position));
        block.end = fill(block.raw.data(), asked);
        const bool ended = block.end < asked;
        GainAndFilter(block, input.filter, pass.filter, pass.gain);
        block.position = 0;
        while (block.position < block.end) {
            if (sought(RunLevelAndDecoder(input, image, decoding, block.end).status, found)) {
                return found;
            }
        }
        position += block.end;
        if (ended) {
            // A recording that ends inside a program's data block has lost its signal there.
            const LoadStatus status = Resynchronise(decoder, input.level.mode);
            return status == LoadStatus::Lost && sought(status, found) && found;
        }
    }
    return false;
}

// The samples [from, to) of a source that stands at sample `skipped`, read through `fill` (as
// RunPass reads) and handed to `take` a block at a time in 16 bits, at most six minutes of them.
template <typename Fill, typename Take>
void ReadStretchBlocks(Fill fill, std::uint64_t skipped, std::uint64_t from, std::uint64_t to,
                       Take take) {
    // Enough for the longest program and its leaders, in 32 MB.
    to = std::min(to, from + kCorrelatedSamples);
    std::array<std::int32_t, SampleBlock::kLongest> read{};
    std::array<std::int16_t, SampleBlock::kLongest> block{};
    for (std::uint64_t i = skipped; i < to && !StopRequested();) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(read.size(), to - i));
        const std::size_t got = fill(read.data(), wanted);
        std::size_t kept = 0;
        for (std::size_t k = 0; k < got; ++k, ++i) {
            if (i >= from) {
                block[kept++] = static_cast<std::int16_t>(std::clamp(read[k], -32768, 32767));
            }
        }
        if (kept > 0) {
            take(std::span<const std::int16_t>(block.data(), kept));
        }
        if (got < wanted) {
            break;
        }
    }
}

// The same stretch read whole.
template <typename Fill>
std::vector<std::int16_t> ReadStretch(Fill fill, std::uint64_t skipped, std::uint64_t from,
                                      std::uint64_t to) {
    to = std::min(to, from + kCorrelatedSamples);
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(to > from ? to - from : 0));
    ReadStretchBlocks(fill, skipped, from, to, [&samples](std::span<const std::int16_t> block) {
        samples.insert(samples.end(), block.begin(), block.end());
    });
    return samples;
}

// The samples [from, to) read as ReadStretch reads them, decoded by the correlating
// demodulator.
template <typename Fill>
bool CorrelateSamples(Fill fill, std::uint64_t skipped, std::uint64_t from, std::uint64_t to,
                      std::uint64_t notBefore, std::uint64_t latestStart, ChecksumRule checksum,
                      ProgramImage& image, ProgramTrace& trace, RecoveryWork* work) {
    const std::vector<std::int16_t> samples = ReadStretch(fill, skipped, from, to);
    return DemodulateProgram({samples, from, work}, notBefore, latestStart, checksum, image, trace);
}

// A recording file read a block at a time, for the passes and the readings of a stretch; the
// samples read are counted.
struct FileSamples {
    SampleSource& source;
    std::uint64_t& counted;
    std::size_t operator()(std::int32_t* out, std::size_t n) const {
        const std::size_t got = source.row->read(source, out, n, kKeepNoSamples);
        counted += got;
        return got;
    }
};

// The samples the sound input kept from `first` on, read as FileSamples reads a file, one at a
// time: a sample not yet recorded is waited for.
auto RememberedFill(SoundInput& sound, std::uint64_t first, std::uint64_t& counted) {
    return [next = RememberedSamples(sound, first), &counted](std::int32_t* out,
                                                              std::size_t n) mutable {
        std::size_t done = 0;
        while (done < n && next(out[done])) {
            ++done;
        }
        counted += done;
        return done;
    };
}

// The counts of a source, or a record nobody reads when it has none.
struct WorkOf {
    RecoveryWork own;
    RecoveryWork& work;
    explicit WorkOf(const RecoverySource& source)
        : work(source.work != nullptr ? *source.work : own) {}
};

// A pass over the samples the sound input kept, from the first one it still holds.
bool DecodeRememberedPass(SoundInput& sound, std::uint64_t from, std::uint64_t to,
                          std::uint64_t notBefore, std::uint64_t latestStart,
                          const PassSettings& pass, ChecksumRule checksum, ProgramImage& image,
                          ProgramTrace& trace, RecoveryWork& work) {
    const std::uint64_t start = std::max(from, sound.memory.Begin());
    auto remembered = RememberedFill(sound, start, work.passSamples);
    if (pass.correlate) {
        return CorrelateSamples(remembered, start, start, to, notBefore, latestStart, checksum,
                                image, trace, &work);
    }
    auto input = std::make_unique<SignalInput>();
    ResetLevelControl(input->level);
    ResetTapeDecoder(input->decoder);
    const bool found = RunPass(*input, remembered, start, start, to, notBefore, latestStart, pass,
                               checksum, image);
    if (found) {
        trace = input->decoder.trace;
    }
    return found;
}

// One pass over the stretch [from, to) of the recording: the file opened again, or the sound
// input's memory.
bool DecodePass(const RecoverySource& source, std::uint64_t from, std::uint64_t to,
                std::uint64_t notBefore, std::uint64_t latestStart, const PassSettings& pass,
                ChecksumRule checksum, ProgramImage& image, ProgramTrace& trace) {
    WorkOf counts(source);
    RecoveryWork& work = counts.work;
    ++work.passes;
    if (source.sound != nullptr) {
        return DecodeRememberedPass(*source.sound, from, to, notBefore, latestStart, pass, checksum,
                                    image, trace, work);
    }
    Console quiet;
    quiet.quiet = true;
    auto input = std::make_unique<SignalInput>();
    if (!SignalInputOpen(*input, SourceKind::WavFile, source.path, quiet)) {
        return false;
    }
    PickChannels(input->source, pass.pick);
    const std::uint64_t skipped = input->source.row->skipTo(input->source, from) ? from : 0;
    const FileSamples fill{input->source, work.passSamples};
    bool found = false;
    if (pass.correlate) {
        found = CorrelateSamples(fill, skipped, from, to, notBefore, latestStart, checksum, image,
                                 trace, &work);
    } else {
        found =
            RunPass(*input, fill, skipped, from, to, notBefore, latestStart, pass, checksum, image);
        if (found) {
            trace = input->decoder.trace;
        }
    }
    SignalInputClose(*input);
    return found;
}

// The samples [from, to) of the recording as it came in, handed to `take` a block at a time:
// the file opened again (its channels picked as the first decoding picked them), or the sound
// input's memory. `first` is the sample the first block begins with. False when neither can be
// read.
bool EachStretchBlock(const RecoverySource& source, std::uint64_t from, std::uint64_t to,
                      std::uint64_t& first, const StretchTake& take) {
    WorkOf counts(source);
    if (source.sound != nullptr) {
        first = std::max(from, source.sound->memory.Begin());
        ReadStretchBlocks(RememberedFill(*source.sound, first, counts.work.stretchSamples), first,
                          first, to, take);
        return true;
    }
    Console quiet;
    quiet.quiet = true;
    auto input = std::make_unique<SignalInput>();
    if (!SignalInputOpen(*input, SourceKind::WavFile, source.path, quiet)) {
        return false;
    }
    PickChannels(input->source, source.pick);
    first = from;
    const std::uint64_t skipped = input->source.row->skipTo(input->source, from) ? from : 0;
    std::array<std::int16_t, SampleBlock::kLongest> gained{};
    ReadStretchBlocks(FileSamples{input->source, counts.work.stretchSamples}, skipped, from, to,
                      [&](std::span<const std::int16_t> block) {
                          if (source.gain == kUnityGain) {
                              take(block);
                              return;
                          }
                          for (std::size_t i = 0; i < block.size(); ++i) {
                              gained[i] =
                                  static_cast<std::int16_t>(ApplyGain(block[i], source.gain));
                          }
                          take(std::span<const std::int16_t>(gained.data(), block.size()));
                      });
    SignalInputClose(*input);
    return true;
}

// The same stretch read whole; empty when it can't be read.
std::vector<std::int16_t> StretchOf(const RecoverySource& source, std::uint64_t from,
                                    std::uint64_t to, std::uint64_t& first) {
    const std::uint64_t end = std::min(to, from + kCorrelatedSamples);
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(end > from ? end - from : 0));
    EachStretchBlock(source, from, to, first, [&samples](std::span<const std::int16_t> block) {
        samples.insert(samples.end(), block.begin(), block.end());
    });
    return samples;
}

// Hands `use` a reading of the stretch [from, to), which the structure reader goes over twice
// (once when the stretch was measured before), and the sample it begins with. A file is read
// anew each time, keeping no samples; the sound input's memory, which moves on while it is
// read, is read once and kept.
template <typename Use>
auto WithStretchReading(const RecoverySource& source, std::uint64_t from, std::uint64_t to,
                        Use use) {
    if (source.sound != nullptr) {
        std::uint64_t first = 0;
        const std::vector<std::int16_t> stretch = StretchOf(source, from, to, first);
        return use(ReadingOf(stretch), first);
    }
    return use(
        [&source, from, to](const StretchTake& take) {
            std::uint64_t first = 0;
            EachStretchBlock(source, from, to, first, take);
        },
        from);
}

// The progress line during a recovery: "Processing:  45% (0h01m11s), recovering NAME, pass 3
// of 7". Drawn before each pass, so that a line that stood still for seconds says why.
void ShowPass(const RecoverySource& source, const std::string& what, std::size_t pass,
              std::size_t passes) {
    if (source.console != nullptr) {
        PrintProgressStatus(*source.console, "%s, %s, pass %zu of %zu", source.processing.c_str(),
                            what.c_str(), pass, passes);
    }
}

// The sectors of a program the structure reader left damaged, by place.
std::vector<RecoveryResult::Damaged> DamagedSectors(const BlockScan& scan,
                                                    std::span<const std::uint16_t> missing) {
    std::vector<RecoveryResult::Damaged> damaged;
    for (const std::uint16_t s : missing) {
        if (s >= 1 && s <= scan.sectors.size()) {
            damaged.push_back({s, scan.sectors[s - 1].state, scan.sectors[s - 1].at});
        }
    }
    return damaged;
}

// Where each data sector of the block began, sector 1 first.
std::vector<std::uint64_t> SectorStarts(const BlockScan& scan) {
    std::vector<std::uint64_t> starts;
    for (const SectorReading& sector : scan.sectors) {
        starts.push_back(sector.at);
    }
    return starts;
}

}  // namespace

RecoverySource RecoverySourceOf(SignalInput& input, const std::string& path) {
    RecoverySource source;
    source.path = path;
    source.gain = input.gain;
    source.processing = ProcessingText(input);
    if (const SampleSourceRow* row = input.source.row; row != nullptr) {
        source.pick = row->channelPick(input.source);
        source.stereo = row->channels(input.source) >= 2;
        source.sound = LiveInput(input.source);
    }
    return source;
}

void PickChannels(SampleSource& source, ChannelPick pick) {
    if (source.row != nullptr) {
        source.row->pickChannels(source, pick);
    }
}

RecoveryResult RecoverProgram(const RecoverySource& source, const ProgramTrace& trace,
                              ProgramImage& image, const DecoderOptions& options) {
    RecoveryResult result;
    result.attempted = true;
    const bool headerSeen = trace.headerGood || trace.headerBad;
    const std::uint64_t reach = kMargin + (headerSeen ? 0 : kHeaderReach);
    const std::uint64_t from = trace.start > reach ? trace.start - reach : 0;
    // A program whose signal was lost, or whose data block a misread byte ended early, may go on
    // well behind the place where the first decoding left it.
    const bool cutShort = trace.lostInSector >= 0 || trace.endedEarly;
    const std::uint64_t to = trace.end + kMargin + (cutShort ? image.length * kSamplesPerByte : 0);

    // First the reader that finds sectors by the block's structure: what it reads whole, or
    // whole with sectors mended by their checksum, is the program. What it read is the ground of
    // the combination: its sectors read, the failed ones as read and zeros where none was found.
    SectorMerge merge;
    auto scanned = std::make_unique<ProgramImage>(image);
    const std::vector<PassSettings> passes = PassesFor(options, source, trace.peak);
    // The structure reader, where it reads, counts as the first pass.
    const std::string recovering = "recovering " + TapeNameText(image);
    const std::size_t scans = trace.headerGood ? 1 : 0;
    BlockScan scan;
    if (trace.headerGood) {
        ShowPass(source, recovering, 1, passes.size() + scans);
        scan = WithStretchReading(source, from, to,
                                  [&](const StretchReading& read, std::uint64_t first) {
                                      return ScanDataBlock(read, first, trace.start,
                                                           options.checksum, *scanned, source.work);
                                  });
    }
    if (scan.found) {
        result.speed = SpeedOfLeader(scan.leaderPeriod);
        result.sectorStarts = SectorStarts(scan);
        if (scan.Whole()) {
            image = *scanned;
            image.crcError = false;
            result.whole = true;
            result.repaired = scan.Places(SectorState::Repaired);
            result.settings = "sectors found by the block's structure";
            result.end = scan.end;
            result.mergedFrom = 1;
            return result;
        }
        const std::vector<std::uint16_t> read = scan.Places(SectorState::Read);
        merge.Add(*scanned, read);
        result.mended = std::any_of(read.begin(), read.end(), [&](std::uint16_t s) {
            return std::find(trace.goodSectors.begin(), trace.goodSectors.end(), s) ==
                   trace.goodSectors.end();
        });
    }
    merge.Add(image, trace);
    auto candidate = std::make_unique<ProgramImage>();
    for (const PassSettings& pass : passes) {
        if (StopRequested() || (source.sound != nullptr && source.sound->ended)) {
            break;
        }
        ++result.passes;
        ShowPass(source, recovering, static_cast<std::size_t>(result.passes) + scans,
                 passes.size() + scans);
        ProgramTrace passTrace;
        if (!DecodePass(source, from, to, trace.start, trace.end, pass, options.checksum,
                        *candidate, passTrace)) {
            continue;
        }
        if (!candidate->crcError) {
            image = *candidate;
            result.whole = true;
            result.settings = Describe(pass, source);
            result.end = passTrace.end;
            result.sectorStarts = passTrace.sectorStarts;
            return result;
        }
        result.mended = merge.Add(*candidate, passTrace) || result.mended;
        if (merge.Complete()) {
            break;
        }
    }
    // Sectors no decoding read come from the repairs.
    if (scan.found && !merge.Complete()) {
        for (const std::uint16_t s : scan.Places(SectorState::Repaired)) {
            const std::vector<std::uint16_t> missing = merge.Missing();
            if (std::find(missing.begin(), missing.end(), s) != missing.end()) {
                const std::array<std::uint16_t, 1> one{s};
                merge.Add(*scanned, one);
                result.repaired.push_back(s);
            }
        }
    }
    if (!merge.Started()) {
        return result;
    }
    merge.Store(image);
    result.whole = !image.crcError;
    result.mergedFrom = merge.Contributors();
    result.unreadable = merge.Missing();
    if (scan.found) {
        result.damaged = DamagedSectors(scan, result.unreadable);
    }
    return result;
}

std::vector<FoundProgram> FindProgramsByStructure(const RecoverySource& source,
                                                  const DecoderOptions& options) {
    constexpr std::uint64_t kWhole = std::numeric_limits<std::uint64_t>::max();
    // Noise or music, read twice and kept nowhere, is known to hold no leader before the
    // crossings of its minutes are kept. What the first of those readings measured spares the
    // structure reader its own first reading of a file, which gives the same samples again.
    StretchMeasure measure;
    if (source.console != nullptr) {
        PrintProgressStatus(*source.console, "%s, looking for programs by the block structure",
                            source.processing.c_str());
    }
    const bool mayHold = StretchMayHoldLeader(
        [&](const StretchTake& take) {
            std::uint64_t from = 0;
            EachStretchBlock(source, 0, kWhole, from, take);
        },
        &measure);
    if (!mayHold) {
        return {};
    }
    std::int32_t peak = 0;
    std::vector<ScannedProgram> scanned =
        WithStretchReading(source, 0, kWhole, [&](const StretchReading& read, std::uint64_t first) {
            // The largest magnitude of the stretch, taken as its first reading goes by.
            bool peakTaken = false;
            const StretchReading peaked = [&](const StretchTake& take) {
                if (peakTaken) {
                    read(take);
                    return;
                }
                read([&](std::span<const std::int16_t> block) {
                    for (const std::int16_t x : block) {
                        peak = std::max(peak, x < 0 ? -std::int32_t{x} : std::int32_t{x});
                    }
                    take(block);
                });
                peakTaken = true;
            };
            return ScanPrograms(peaked, first, options.checksum, source.work,
                                source.sound == nullptr ? &measure : nullptr);
        });
    std::vector<FoundProgram> found;
    for (ScannedProgram& p : scanned) {
        FoundProgram program;
        program.image = std::move(p.image);
        program.trace.start = p.scan.start;
        program.trace.end = p.scan.end;
        program.trace.peak = peak;
        program.trace.headerGood = true;
        program.trace.goodSectors = p.scan.Places(SectorState::Read);
        program.trace.sectorStarts = SectorStarts(p.scan);
        if (!p.scan.sectors.empty()) {
            // The block's bytes begin a block header before its first sector: near enough.
            program.trace.dataBlock = {p.scan.start, p.scan.sectors.front().at, p.scan.end};
        }
        RecoveryResult& r = program.recovery;
        r.sectorStarts = program.trace.sectorStarts;
        r.attempted = true;
        r.whole = p.scan.Whole();
        r.speed = SpeedOfLeader(p.scan.leaderPeriod);
        r.settings = "read by the block structure";
        r.end = p.scan.end;
        r.mergedFrom = 1;
        r.mended = true;
        r.repaired = p.scan.Places(SectorState::Repaired);
        for (std::size_t i = 0; i < p.scan.sectors.size(); ++i) {
            const SectorState state = p.scan.sectors[i].state;
            if (state == SectorState::ChecksumError || state == SectorState::NotRead) {
                const auto place = static_cast<std::uint16_t>(i + 1);
                r.unreadable.push_back(place);
                r.damaged.push_back({place, state, p.scan.sectors[i].at});
            }
        }
        found.push_back(std::move(program));
    }
    return found;
}

namespace {

// A program one pass of the search for missed programs found, and by which pass.
struct Candidate {
    std::size_t pass;
    std::unique_ptr<ProgramImage> image;
    ProgramTrace trace;
};

// The earliest program any pass found, from every pass's reading of it: the first reading that
// is whole, or the readings put together sector by sector.
FoundProgram EarliestProgram(const std::vector<Candidate>& candidates,
                             const std::vector<PassSettings>& passes,
                             const RecoverySource& source) {
    const Candidate* target = &candidates.front();
    for (const Candidate& c : candidates) {
        if (c.trace.start < target->trace.start) {
            target = &c;
        }
    }
    FoundProgram program;
    program.recovery.attempted = true;
    program.recovery.passes = static_cast<int>(passes.size()) - 1;
    program.recovery.mended = true;
    SectorMerge merge;
    for (const Candidate& c : candidates) {
        const std::uint64_t apart = c.trace.start > target->trace.start
                                        ? c.trace.start - target->trace.start
                                        : target->trace.start - c.trace.start;
        if (!SameProgram(*c.image, *target->image) || apart > kSampleRate) {
            continue;
        }
        if (!c.image->crcError) {
            program.image = std::make_unique<ProgramImage>(*c.image);
            program.trace = c.trace;
            program.recovery.whole = true;
            program.recovery.settings = Describe(passes[c.pass], source);
            return program;
        }
        merge.Add(*c.image, c.trace);
    }
    program.image = std::make_unique<ProgramImage>();
    merge.Store(*program.image);
    program.trace = target->trace;
    program.recovery.whole = !program.image->crcError;
    program.recovery.mergedFrom = merge.Contributors();
    program.recovery.unreadable = merge.Missing();
    return program;
}

}  // namespace

std::vector<FoundProgram> FindMissedPrograms(const RecoverySource& source, std::uint64_t from,
                                             std::uint64_t to, const DecoderOptions& options) {
    // The first decoding's own settings too: it may have been busy with something else when
    // the program began.
    std::vector<PassSettings> passes{
        {options.filter, options.levelControl == 1 ? 1U : 0U, source.gain, source.pick}};
    for (const PassSettings& pass : PassesFor(options, source, 0)) {
        passes.push_back(pass);
    }
    // Each pass goes over the stretch once: one that found nothing is not run again, and a
    // program it found behind the one taken waits for its turn, so that the search never goes
    // back over what a pass has read.
    std::vector<bool> exhausted(passes.size(), false);
    std::vector<Candidate> ahead;
    std::vector<FoundProgram> found;
    std::uint64_t position = from;
    while (position < to && !StopRequested()) {
        std::vector<Candidate> candidates;
        for (std::size_t i = 0; i < passes.size(); ++i) {
            if (StopRequested()) {
                break;
            }
            const auto waiting = std::find_if(ahead.begin(), ahead.end(),
                                              [i](const Candidate& c) { return c.pass == i; });
            if (waiting != ahead.end()) {
                candidates.push_back(std::move(*waiting));
                ahead.erase(waiting);
                continue;
            }
            if (exhausted[i]) {
                continue;
            }
            ShowPass(source, "looking for missed programs", i + 1, passes.size());
            Candidate c{i, std::make_unique<ProgramImage>(), {}};
            const std::uint64_t start = position > kMargin ? position - kMargin : 0;
            // The program that began at `to` is the next one the first decoding gave.
            const std::uint64_t latestStart = to > kMargin ? to - kMargin : 0;
            if (DecodePass(source, start, to + kMargin, position, latestStart, passes[i],
                           options.checksum, *c.image, c.trace)) {
                candidates.push_back(std::move(c));
            } else {
                exhausted[i] = true;
            }
        }
        if (candidates.empty()) {
            break;
        }
        FoundProgram program = EarliestProgram(candidates, passes, source);
        position = std::max(position + 1, program.trace.end);
        found.push_back(std::move(program));
        for (Candidate& c : candidates) {
            if (c.trace.start >= position) {
                ahead.push_back(std::move(c));
            }
        }
    }
    return found;
}

}  // namespace kasseta
