// The programs of a recording, or of a stretch of it, read by their block structure alone at
// whatever speed their leaders show.
#include <algorithm>
#include <limits>
#include <memory>
#include <span>

#include "platform/stop_signals.h"
#include "recovery/recovery.h"
#include "recovery/recovery_pass.h"

namespace kasseta {

namespace {

// A program the structure reader found, as the tape report takes one the passes found: its
// trace and how it was read.
FoundProgram FoundByStructure(ScannedProgram& p, std::int32_t peak) {
    FoundProgram program;
    program.image = std::move(p.image);
    program.trace.start = p.scan.start;
    program.trace.end = p.scan.end;
    program.trace.peak = peak;
    program.trace.headerGood = true;
    program.trace.goodSectors = p.scan.Places(SectorState::Read);
    program.trace.sectorStarts = p.scan.Starts();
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
    return program;
}

// What the reading of a window came to: whether the recording ended in it, and where a program
// it cut off began (0: none).
struct WindowEnd {
    bool ended = false;
    std::uint64_t cut = 0;
};

// The programs of the window [from, to) whose leaders began in it, behind `programs`. The last
// one, when it is not whole and the window ended before the recording, is left to the next
// window, which begins at its leader, unless this one began there.
WindowEnd ScanWindow(const RecoverySource& source, const DecoderOptions& options,
                     std::uint64_t from, std::uint64_t to, std::vector<FoundProgram>& programs) {
    // Noise or music, read twice and kept nowhere, is known to hold no leader before the
    // crossings of its minutes are kept. What the first of those readings measured spares the
    // structure reader its own first reading of a file, which gives the same samples again.
    StretchMeasure measure;
    std::uint64_t first = from;
    const bool mayHold = StretchMayHoldLeader(
        [&](const StretchTake& take) { EachStretchBlock(source, from, to, first, take); },
        &measure);
    WindowEnd end{first + measure.samples < to, 0};
    if (!mayHold) {
        return end;
    }
    std::int32_t peak = 0;
    std::vector<ScannedProgram> scanned =
        WithStretchReading(source, from, to, [&](const StretchReading& read, std::uint64_t at) {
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
            return ScanPrograms(peaked, at, options.checksum, source.work,
                                source.sound == nullptr ? &measure : nullptr);
        });
    if (!end.ended && !scanned.empty() && !scanned.back().scan.Whole() &&
        scanned.back().scan.start > from + 2 * kMargin) {
        end.cut = scanned.back().scan.start;
        scanned.pop_back();
    }
    for (ScannedProgram& p : scanned) {
        if (p.scan.start >= from && p.scan.start < to) {
            programs.push_back(FoundByStructure(p, peak));
        }
    }
    return end;
}

}  // namespace

std::vector<FoundProgram> FindProgramsByStructure(const RecoverySource& source,
                                                  const DecoderOptions& options, std::uint64_t from,
                                                  std::uint64_t to) {
    if (source.console != nullptr) {
        PrintProgressStatus(*source.console, "%s, looking for programs by the block structure",
                            source.processing.c_str());
    }
    std::vector<FoundProgram> found;
    // The next window begins halfway into the one before or where its last program ended, or
    // at the leader of the program it cut off: a program no longer than a window is read whole
    // by one, and no window begins within a kMargin of the one before.
    for (std::uint64_t at = from; at < to && !StopRequested();) {
        const std::uint64_t end = to - at > kStretchSamples ? at + kStretchSamples : to;
        const std::size_t before = found.size();
        const WindowEnd window = ScanWindow(source, options, at, end, found);
        if (window.ended || end == to) {
            break;
        }
        std::uint64_t next = end - kStretchSamples / 2;
        if (found.size() > before) {
            next = std::max(next, found.back().recovery.end);
        }
        if (window.cut != 0) {
            next = std::min(next, window.cut - kMargin);
        }
        at = next;
    }
    return found;
}

}  // namespace kasseta
