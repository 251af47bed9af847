// The tape report: what each recording held, as rows on the console and as JSON for archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/program_image.h"
#include "decode/tape_decoder.h"
#include "recovery/program_copies.h"
#include "recovery/recovery.h"

namespace kasseta {

// A stretch of the recording, in samples; empty (to <= from) where it was not seen.
struct TapeSpan {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool Seen() const { return to > from; }
};

struct TapeReportRow {
    std::uint64_t start = 0;  // samples from the beginning of the recording
    std::uint64_t end = 0;
    std::string name;  // the tape name as text
    std::uint16_t length = 0;
    std::string file;         // where the program was written
    bool written = false;     // the writer succeeded
    bool damaged = false;     // a checksum error, a lost signal or a short data block
    bool headerLost = false;  // read from its data block alone: its name is a made one
    std::string state;        // "good", or what went wrong
    std::string wholeIn;      // damaged, but another copy of the program was saved whole here
    double speedPercent = 0;  // the tones' speed against the nominal ones; 0 when unknown
    double peakDbfs = 0;      // the input's peak over the program's blocks
    // Sectors mended by their checksum: the program counts as read, but not as good.
    std::vector<std::uint16_t> repaired;
    // The sectors still damaged by their place in the block, with their state ("checksum
    // error", "not read") and their time in the recording ("m:ss.s").
    struct DamagedSector {
        std::uint16_t place = 0;
        std::string state;
        std::string time;
    };
    std::vector<DamagedSector> damagedSectors;
    // Where it lay, for the tape map: each block's leader and bytes, and every data sector of
    // its data block (sector 1 first, one for each sector of its length), where a decoding saw
    // it or else estimated from the sectors that were seen, in order and inside the data block.
    TapeSpan headerLeader;
    TapeSpan headerBlock;
    TapeSpan dataLeader;
    TapeSpan dataBlock;
    std::vector<TapeSpan> sectors;

    bool Repaired() const { return !damaged && written && !repaired.empty(); }
};

struct RecordingReport {
    std::string input;
    std::vector<TapeReportRow> rows;
    std::uint64_t samples = 0;  // the recording's length, or as far as it was read when unknown

    // At least one program was found, and every program was written without damage (sectors
    // repaired count) or is whole in the file of another copy.
    bool AllGood() const;
    // Programs written without damage, and none of their sectors repaired.
    std::size_t Good() const;
    // Programs written whole with sectors repaired.
    std::size_t Repaired() const;
    // Damaged programs whose other copy was saved whole.
    std::size_t WholeInAnotherCopy() const;
};

// `recovery` tells what became of a program that came out damaged at first, `copies` what
// the other copies of it gave.
TapeReportRow MakeTapeReportRow(const ProgramTrace& trace, const ProgramImage& image,
                                const std::string& file, bool written,
                                const RecoveryResult& recovery = {},
                                const CopiesResult& copies = {});

// The row of a damaged program learns that another copy of it was saved whole in `file`.
void MarkWholeIn(TapeReportRow& row, const std::string& file);

// "m:ss.s" of a position in samples.
std::string PositionText(std::uint64_t samples);
// "m:ss" of a position in samples, the seconds cut to whole ones.
std::string MinutesText(std::uint64_t samples);

// The table and its totals line, on standard output (silent under -q). The columns are as
// wide as their longest text.
void PrintTapeReport(const Console& console, const RecordingReport& report);

// The figures of a whole run: its inputs, and every program it converted, from its recordings
// and from its other inputs. Good, repaired, with errors and whole in another copy as a
// recording's totals line counts them.
struct RunTotal {
    std::size_t inputs = 0;
    std::size_t programs = 0;
    std::size_t good = 0;
    std::size_t repaired = 0;
    std::size_t withErrors = 0;
    std::size_t wholeInAnotherCopy = 0;

    // The programs of a recording counted in.
    void Add(const RecordingReport& recording);
};

// "Total: 3 inputs, 9 programs, 9 good, 0 repaired, 0 with errors", and ", 1 whole in another
// copy" where there are such, with a line end.
std::string TotalText(const RunTotal& total);

// Every recording of the run as one JSON document, and the run's total.
std::string TapeReportJson(const std::vector<RecordingReport>& recordings,
                           const RunTotal& total = {});

}  // namespace kasseta
