// Where a program's blocks and sectors lay in the recording, for the tape report and its map.
#include "app/tape_places.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/sample_rate.h"
#include "tape/tape_blocks.h"
#include "tape/tape_tones.h"

namespace kasseta {

namespace {

// The samples a data sector of 256 bytes lasts at nominal speed: its header, payload and trailer,
// each bit one cycle, ones and zeros taken as equally many.
constexpr double kNominalSectorSamples =
    (kTapeSectorHeaderSize + kTapeSectorSize + kTapeSectorTrailerSize) * 8.0 * kSampleRate *
    (1.0 / kBitZeroHz + 1.0 / kBitOneHz) / 2.0;

TapeSpan LeaderSpan(const ProgramTrace::BlockPlace& block) {
    return block.from > block.leader ? TapeSpan{block.leader, block.from} : TapeSpan{};
}

TapeSpan BytesSpan(const ProgramTrace::BlockPlace& block) {
    return {block.from, block.to};
}

// Where each of the `count` data sectors began: a damaged sector where the recovery found it,
// the others where the reading of the whole block or the first decoding saw them, as long as
// they stay in order; the rest spread at the mean sector length of those seen (else at the
// nominal one at the tape's speed), inside the data block where it was seen.
std::vector<double> SectorStarts(const ProgramTrace& trace, const RecoveryResult& recovery,
                                 std::size_t count, double speed) {
    std::vector<double> at(count, -1.0);
    std::vector<bool> fixed(count, false);
    for (const RecoveryResult::Damaged& d : recovery.damaged) {
        if (d.place >= 1 && d.place <= count) {
            at[d.place - 1] = static_cast<double>(d.at);
            fixed[d.place - 1] = true;
        }
    }
    const std::vector<std::uint64_t>& seen =
        recovery.sectorStarts.size() == count ? recovery.sectorStarts : trace.sectorStarts;
    for (std::size_t k = 0; k < count && k < seen.size(); ++k) {
        at[k] = fixed[k] ? at[k] : static_cast<double>(seen[k]);
    }
    // A start seen out of order with the fixed ones, or with the one before it, is dropped.
    std::vector<double> nextFixed(count + 1, std::numeric_limits<double>::infinity());
    for (std::size_t k = count; k-- > 0;) {
        nextFixed[k] = fixed[k] ? at[k] : nextFixed[k + 1];
    }
    double last = -1.0;
    std::vector<std::size_t> known;
    for (std::size_t k = 0; k < count; ++k) {
        if (at[k] < 0) {
            continue;
        }
        if (!fixed[k] && (at[k] <= last || at[k] >= nextFixed[k + 1])) {
            at[k] = -1.0;
            continue;
        }
        last = at[k];
        known.push_back(k);
    }
    double length = kNominalSectorSamples / (speed > 0 ? speed : 1.0);
    if (known.size() >= 2 && at[known.back()] > at[known.front()]) {
        length = (at[known.back()] - at[known.front()]) /
                 static_cast<double>(known.back() - known.front());
    }
    if (known.empty()) {
        const double from = trace.dataBlock.from != 0   ? static_cast<double>(trace.dataBlock.from)
                            : trace.headerBlock.to != 0 ? static_cast<double>(trace.headerBlock.to)
                                                        : static_cast<double>(trace.start);
        for (std::size_t k = 0; k < count; ++k) {
            at[k] = from + static_cast<double>(k) * length;
        }
        return at;
    }
    // Before the first one seen: no earlier than the data block's bytes.
    const std::size_t first = known.front();
    if (first > 0) {
        const double low = std::min(
            trace.dataBlock.from != 0 ? static_cast<double>(trace.dataBlock.from) : 0.0, at[first]);
        const double step = std::min(length, (at[first] - low) / static_cast<double>(first));
        for (std::size_t k = 0; k < first; ++k) {
            at[k] = at[first] - static_cast<double>(first - k) * step;
        }
    }
    for (std::size_t i = 0; i + 1 < known.size(); ++i) {
        const std::size_t a = known[i];
        const std::size_t b = known[i + 1];
        for (std::size_t k = a + 1; k < b; ++k) {
            at[k] =
                at[a] + (at[b] - at[a]) * static_cast<double>(k - a) / static_cast<double>(b - a);
        }
    }
    for (std::size_t k = known.back() + 1; k < count; ++k) {
        at[k] = at[k - 1] + length;
    }
    return at;
}

}  // namespace

// The row's places: its blocks as the trace saw them, its sectors as SectorStarts gives them,
// the last one ending where the data block did when its signal was not lost before, and the data
// block widened to hold them all.
void PlaceSectors(TapeReportRow& row, const ProgramTrace& trace, const RecoveryResult& recovery,
                  std::size_t length) {
    const std::size_t count = TapeDataSectorCount(length);
    row.headerLeader = LeaderSpan(trace.headerBlock);
    row.headerBlock = BytesSpan(trace.headerBlock);
    row.dataLeader = LeaderSpan(trace.dataBlock);
    row.dataBlock = BytesSpan(trace.dataBlock);
    if (count == 0) {
        return;
    }
    const std::vector<double> at = SectorStarts(trace, recovery, count, row.speedPercent / 100.0);
    auto sample = [](double x) { return static_cast<std::uint64_t>(std::llround(x)); };
    // The last sector ends where the reading that read it whole saw the block end, or the first
    // decoding if its signal was not lost before; else after its bytes at the mean pace.
    const double pace = count >= 2 ? (at[count - 1] - at[0]) / static_cast<double>(count - 1)
                                   : kNominalSectorSamples /
                                         (row.speedPercent > 0 ? row.speedPercent / 100.0 : 1.0);
    const std::size_t lastBytes = length - (count - 1) * kTapeSectorSize;
    const double lastLength =
        pace * static_cast<double>(kTapeSectorHeaderSize + lastBytes + kTapeSectorTrailerSize) /
        (kTapeSectorHeaderSize + kTapeSectorSize + kTapeSectorTrailerSize);
    for (std::size_t k = 0; k < count; ++k) {
        TapeSpan span{sample(at[k]), 0};
        if (k + 1 < count) {
            span.to = sample(at[k + 1]);
        } else if (recovery.end > span.from) {
            span.to = recovery.end;
        } else if (row.dataBlock.Seen() && trace.lostInSector < 0 && row.dataBlock.to > span.from) {
            span.to = row.dataBlock.to;
        } else {
            span.to = sample(at[k] + lastLength);
        }
        span.to = std::max(span.to, span.from + 1);
        row.sectors.push_back(span);
    }
    if (row.dataBlock.Seen()) {
        row.dataBlock.from = std::min(row.dataBlock.from, row.sectors.front().from);
        row.dataBlock.to = std::max(row.dataBlock.to, row.sectors.back().to);
    } else {
        row.dataBlock = {row.sectors.front().from, row.sectors.back().to};
    }
}

// A damaged program whose sectors no reading of its structure placed (recovery off, or no pass
// that found the data block) gets them from what was seen: the ones the passes put together
// left unread, else those whose checksum failed as they came and those the signal never reached.
void AddUnplacedDamage(TapeReportRow& row, const ProgramTrace& trace,
                       const RecoveryResult& recovery) {
    auto holds = [](const std::vector<std::uint16_t>& list, std::size_t k) {
        return std::find(list.begin(), list.end(), k) != list.end();
    };
    for (std::size_t k = 1; k <= row.sectors.size(); ++k) {
        const bool checksum = holds(trace.badSectors, k);
        bool damaged = false;
        if (recovery.mergedFrom > 0) {
            damaged = holds(recovery.unreadable, k);
        } else {
            damaged =
                checksum ||
                (trace.lostInSector >= 0 && k >= static_cast<std::size_t>(trace.lostInSector)) ||
                (trace.endedEarly && k > trace.dataSectors);
        }
        if (damaged) {
            row.damagedSectors.push_back({static_cast<std::uint16_t>(k),
                                          checksum ? "checksum error" : "not read",
                                          PositionText(row.sectors[k - 1].from)});
        }
    }
}

}  // namespace kasseta
