// The programs of a recording that gave none at the normal speed of its tones, read by their
// block structure alone.
#include <algorithm>
#include <limits>
#include <memory>
#include <span>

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

}  // namespace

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
        found.push_back(FoundByStructure(p, peak));
    }
    return found;
}

}  // namespace kasseta
