// The tape reports of a run.
#include "app/run_reports.h"

#include <algorithm>
#include <span>
#include <utility>

#include "app/tape_map.h"
#include "platform/output_file.h"

namespace kasseta {

TapeReportRow& RunReports::RowAt(const CopyPlace& place) {
    // NextPlace numbers the recording being read as recordings_.size(), so a place stays valid
    // once Finish moves that recording there: with two finished, index 2 means recording_ now and
    // recordings_[2] afterwards.
    return place.recording < recordings_.size() ? recordings_[place.recording].rows[place.row]
                                                : recording_.rows[place.row];
}

bool RunReports::Finish(const Console& console, std::uint64_t samples) {
    PrintTapeReport(console, recording_);
    recording_.samples = samples;
    recordings_.push_back(std::move(recording_));
    // A moved-from report has no dependable contents, so a fresh one is assigned; the verdict
    // below must therefore come from recordings_.back().
    recording_ = RecordingReport{};
    return recordings_.back().AllGood();
}

bool RunReports::AllGood() const {
    // True when no recording has been finished, as in a run of other inputs only.
    return std::all_of(recordings_.begin(), recordings_.end(),
                       [](const RecordingReport& r) { return r.AllGood(); });
}

RunTotal RunReports::Total(std::size_t inputs) const {
    RunTotal total;
    total.inputs = inputs;
    for (const RecordingReport& recording : recordings_) {
        total.Add(recording);
    }
    // Three programs written and one not add 4 here, then 3 to good and 1 to withErrors.
    total.programs += otherGood_ + otherFailed_;
    total.good += otherGood_;
    total.withErrors += otherFailed_;
    return total;
}

namespace {

Done WriteWholeText(const std::string& path, bool overwrite, const std::string& text) {
    return WriteWholeFile(path,
                          std::span<const std::uint8_t>(
                              reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                          overwrite ? Creation::Replace : Creation::New);
}

}  // namespace

Done RunReports::WriteFile(const std::string& path, bool overwrite, const RunTotal& total) const {
    // Takes in finished recordings only: rows still in recording_ are left out until Finish.
    return WriteWholeText(path, overwrite, TapeReportJson(recordings_, total));
}

Done RunReports::WriteMapFile(const std::string& path, bool overwrite) const {
    return WriteWholeText(path, overwrite, TapeMapSvg(recordings_));
}

}  // namespace kasseta
