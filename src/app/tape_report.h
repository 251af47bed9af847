// The tape report: what each recording held, as rows on the console and as JSON for archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/program_image.h"
#include "decode/recovery.h"
#include "decode/tape_decoder.h"

namespace kasseta {

struct TapeReportRow {
    std::uint64_t start = 0;  // samples from the beginning of the recording
    std::uint64_t end = 0;
    std::string name;  // the tape name as text
    std::uint16_t length = 0;
    std::string file;         // where the program was written
    bool written = false;     // the writer succeeded
    bool damaged = false;     // a checksum error, a lost signal or a short data block
    std::string state;        // "good", or what went wrong
    double speedPercent = 0;  // the tones' speed against the nominal ones; 0 when unknown
    double peakDbfs = 0;      // the input's peak over the program's blocks
};

struct RecordingReport {
    std::string input;
    std::vector<TapeReportRow> rows;

    // At least one program was found, and every program was written without damage.
    bool AllGood() const;
};

// `recovery` tells what became of a program that came out damaged at first.
TapeReportRow MakeTapeReportRow(const ProgramTrace& trace, const ProgramImage& image,
                                const std::string& file, bool written,
                                const RecoveryResult& recovery = {});

// "m:ss.s" of a position in samples.
std::string PositionText(std::uint64_t samples);

// The table and its totals line, on standard output (silent under -q).
void PrintTapeReport(const Console& console, const RecordingReport& report);

// Every recording of the run as one JSON document.
std::string TapeReportJson(const std::vector<RecordingReport>& recordings);

}  // namespace kasseta
