// The tape reports of a run: the rows of the recording being read, every recording read before
// it, and the --report and --map files that hold them all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/tape_report.h"
#include "core/console.h"
#include "core/failure.h"

namespace kasseta {

class RunReports {
public:
    // A recording begins to be read.
    void Begin(const std::string& input) { recording_ = RecordingReport{input, {}}; }
    bool HasRows() const { return !recording_.rows.empty(); }
    void Add(TapeReportRow row) { recording_.rows.push_back(std::move(row)); }
    // Where the next row of the recording being read stands.
    CopyPlace NextPlace(const std::string& input, std::uint64_t start) const {
        return {recordings_.size(), recording_.rows.size(), input, start};
    }
    // The row of a program of the recording being read or of an earlier one.
    TapeReportRow& RowAt(const CopyPlace& place);
    // Prints the recording's report and keeps it, with the recording's length in samples (for
    // the map); true when every program in it was saved whole.
    bool Finish(const Console& console, std::uint64_t samples);
    // Every recording of the run is good.
    bool AllGood() const;
    // A program of an input other than a recording was converted: written, or not.
    void AddOther(bool written) { (written ? otherGood_ : otherFailed_) += 1; }
    // The figures of the run of `inputs` inputs so far: every recording's, and the other
    // programs'.
    RunTotal Total(std::size_t inputs) const;
    // --report: every recording of the run and the total, written whole or not at all.
    Done WriteFile(const std::string& path, bool overwrite, const RunTotal& total) const;
    // --map: every recording of the run drawn as SVG, written whole or not at all.
    Done WriteMapFile(const std::string& path, bool overwrite) const;

private:
    std::size_t otherGood_ = 0;
    std::size_t otherFailed_ = 0;
    RecordingReport recording_;                // the recording being read
    std::vector<RecordingReport> recordings_;  // every recording of the run, for --report
};

}  // namespace kasseta
