// The recovery of one damaged program: the structure reader first, then the decoding passes
// over its stretch, and the sector by sector combination of what they read.
#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "platform/stop_signals.h"
#include "recovery/recovery.h"
#include "recovery/recovery_pass.h"
#include "recovery/sector_merge.h"
#include "recovery/sector_scan.h"
#include "recovery/tone_demodulator.h"

namespace kasseta {

namespace {

// Where the first decoding never saw the header block, it stood before the data block.
constexpr std::uint64_t kHeaderReach = kSampleRate * 5;
// The sound input keeps what a recovery reads before a program.
static_assert(kMargin + kHeaderReach <= kRecoveryLookBack);
// Shorter than any block, so that no block of the program before fits in it.
constexpr std::uint64_t kLeaderSlack = kSampleRate / 4;
// Generous: slower than the slowest tape at its slowest bits, per payload byte.
constexpr std::uint64_t kSamplesPerByte = 8 * 30;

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

// The structure reader over the program's stretch, the first pass: what it reads whole, or
// whole with sectors mended by their checksum, is the program (`result.whole`). Otherwise what
// it read is the ground of the combination: its sectors read, the failed ones as read and zeros
// where none was found.
BlockScan ScanProgram(const PassWindow& window, const ProgramTrace& trace, ProgramImage& image,
                      ProgramImage& scanned, SectorMerge& merge, RecoveryResult& result) {
    const RecoverySource& source = window.source;
    // A data block that began the program has its leader where the first decoding found it,
    // which the structure reader may find to begin a little sooner.
    const std::uint64_t notBefore =
        trace.headerLost && trace.start > kLeaderSlack ? trace.start - kLeaderSlack : trace.start;
    const BlockScan scan = WithStretchReading(
        source, window.from, window.to, [&](const StretchReading& read, std::uint64_t first) {
            return ScanDataBlock(read, first, notBefore, window.options.checksum, scanned,
                                 source.work, trace.headerLost);
        });
    if (!scan.found) {
        return scan;
    }
    result.speed = SpeedOfLeader(scan.leaderPeriod);
    result.sectorStarts = scan.Starts();
    // A program without its header block is never whole: its name is unknown.
    if (scan.Whole() && !trace.headerLost) {
        image = scanned;
        image.crcError = false;
        result.whole = true;
        result.repaired = scan.Places(SectorState::Repaired);
        result.settings = "sectors found by the block's structure";
        result.end = scan.end;
        result.mergedFrom = 1;
        return scan;
    }
    const std::vector<std::uint16_t> read = scan.Places(SectorState::Read);
    merge.Add(scanned, read);
    result.mended = std::any_of(read.begin(), read.end(), [&](std::uint16_t s) {
        return std::find(trace.goodSectors.begin(), trace.goodSectors.end(), s) ==
               trace.goodSectors.end();
    });
    return scan;
}

// Sectors no decoding read come from the repairs of the structure reader.
void AddRepairs(const BlockScan& scan, const ProgramImage& scanned, SectorMerge& merge,
                RecoveryResult& result) {
    for (const std::uint16_t s : scan.Places(SectorState::Repaired)) {
        const std::vector<std::uint16_t> missing = merge.Missing();
        if (std::find(missing.begin(), missing.end(), s) != missing.end()) {
            const std::array<std::uint16_t, 1> one{s};
            merge.Add(scanned, one);
            result.repaired.push_back(s);
        }
    }
}

}  // namespace

bool AddDemodulatedSectors(const PassWindow& window, std::uint64_t notBefore, SectorMerge& merge) {
    if (!merge.Started() || merge.Complete() || StopRequested()) {
        return false;
    }
    const RecoverySource& source = window.source;
    std::uint64_t first = 0;
    const std::vector<std::int16_t> samples = StretchOf(source, window.from, window.to, first);
    if (samples.empty()) {
        return false;
    }
    // The header as the readings that make up the merge read it.
    auto demodulated = std::make_unique<ProgramImage>();
    merge.Store(*demodulated);
    const BlockScan scan =
        ScanDataBlockIn(DemodulatedCrossings({samples, first, source.work}), first, notBefore,
                        window.options.checksum, *demodulated, source.work);
    const std::vector<std::uint16_t> missing = merge.Missing();
    std::vector<std::uint16_t> found;
    for (const std::uint16_t s : scan.Places(SectorState::Read)) {
        if (std::find(missing.begin(), missing.end(), s) != missing.end()) {
            found.push_back(s);
        }
    }
    return !found.empty() && merge.Add(*demodulated, found);
}

RecoveryResult RecoverProgram(const RecoverySource& source, const ProgramTrace& trace,
                              ProgramImage& image, const DecoderOptions& options) {
    RecoveryResult result;
    result.attempted = true;
    const bool headerSeen = trace.headerGood || trace.headerBad;
    const std::uint64_t reach = kMargin + (headerSeen ? 0 : kHeaderReach);
    // A program whose signal was lost, or whose data block a misread byte ended early, may go on
    // well behind the place where the first decoding left it.
    const bool cutShort = trace.lostInSector >= 0 || trace.endedEarly;
    const PassWindow window{
        source,
        options,
        trace.start > reach ? trace.start - reach : 0,
        trace.end + kMargin + (cutShort ? image.length * kSamplesPerByte : 0),
        trace.start,
        trace.end,
        trace.headerLost,
    };
    SectorMerge merge;
    auto scanned = std::make_unique<ProgramImage>(image);
    const std::vector<PassSettings> passes = PassesFor(options, source, trace.peak);
    // The structure reader, where it reads, counts as the first pass.
    const std::string recovering = "recovering " + TapeNameText(image);
    // A data block without a header block before it is read by its sector count.
    const std::size_t scans = trace.headerGood || trace.headerLost ? 1 : 0;
    BlockScan scan;
    if (scans == 1) {
        ShowPass(source, recovering, 1, passes.size() + scans);
        scan = ScanProgram(window, trace, image, *scanned, merge, result);
        if (result.whole) {
            return result;
        }
    }
    if (trace.headerLost) {
        merge.Add(image, trace.goodSectors);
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
        if (!DecodePass(window, pass, *candidate, passTrace)) {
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
        result.mended = (passTrace.headerLost ? merge.Add(*candidate, passTrace.goodSectors)
                                              : merge.Add(*candidate, passTrace)) ||
                        result.mended;
        // Without its header block a program is never complete: a pass may still find that.
        if (merge.Complete() && !trace.headerLost) {
            break;
        }
    }
    result.mended = AddDemodulatedSectors(window, trace.start, merge) || result.mended;
    if (scan.found && !merge.Complete()) {
        AddRepairs(scan, *scanned, merge, result);
    }
    if (!merge.Started()) {
        return result;
    }
    merge.Store(image);
    image.crcError = image.crcError || trace.headerLost;
    result.whole = !image.crcError;
    result.mergedFrom = merge.Contributors();
    result.unreadable = merge.Missing();
    if (scan.found) {
        result.damaged = DamagedSectors(scan, result.unreadable);
    }
    return result;
}

}  // namespace kasseta
