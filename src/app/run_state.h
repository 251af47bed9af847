// What a run is at. The settings stay as the command line gave them; everything that changes
// while the run converts lives here: the input in hand and the output named for it, the lists,
// the files the run reads and makes, and how it is going.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/file_kind.h"
#include "app/output_errors.h"
#include "app/run_outputs.h"
#include "app/run_verdict.h"
#include "app/settings.h"
#include "core/console.h"

namespace kasseta {

struct RunState {
    explicit RunState(const Console& console) : outputErrors(console) {}

    // The input in hand and the output named for it (both change in a list run and when an
    // output pattern is settled), and their kinds.
    std::string input;
    std::string output;
    const FileKind* inputKind = nullptr;   // none before the first input is settled
    const FileKind* outputKind = nullptr;  // none until the output is settled
    bool patternSettled = false;
    std::string patternFolder;  // of an output pattern such as out/*.cas: "out/"; or the folder
    bool folderOutput = false;  // the output is a folder: each input makes its usual output there
    bool eachOwnFile = false;   // a pattern or folder: every program gets a file, WAV and KZT too
    // The output is the one file the command line named (no folder, pattern or device): an
    // existing file of that name is kept, and told once when another name is taken for it.
    bool outputNamed = false;
    bool keptNameSaid = false;
    // Without -p, the filter the first recording chose.
    FilterType filterType = FilterType::ByInputKind;
    // The -l and -s lists, taken from the settings when the run begins.
    std::unique_ptr<InputList> inputList;
    std::unique_ptr<OutputList> outputList;
    RunOutputs outputs;  // what the run reads and what it creates
    OutputErrors outputErrors;

    RunVerdict verdict;
    std::size_t inputsTried = 0;
    // The inputs that could not be read: how many, and the first kFailedInputsNamed in their
    // order, which the end of the run names.
    static constexpr std::size_t kFailedInputsNamed = 10;
    std::size_t failedInputCount = 0;
    std::vector<std::string> failedInputs;
    bool converting = false;  // past the checks made before anything is read

    // The input in hand could not be read: the run fails, and says which at its end.
    void RecordFailedInput() {
        if (++failedInputCount <= kFailedInputsNamed) {
            failedInputs.push_back(input);
        }
        verdict.Fail(FailReason::UnreadableInput);
    }
    // Ctrl-C or Escape stopped the run before its inputs ended (for the sound input it is the
    // way a recording ends, so that input is not cut short by it).
    bool CutShort() const;
    // A replacement (-o) takes the old file's place only when the run read its inputs to their
    // end: not refused, not ended early by a failure, not cut short.
    bool CompletesReplacements() const {
        return converting && !verdict.FailedFor(FailReason::EndedEarly) &&
               !verdict.FailedFor(FailReason::UnreadableInput) && !CutShort();
    }
    // Whether a file named by an option is completed, or discarded so that an older one stays
    // as it was and a new one is not left behind by a run refused before it read anything.
    bool KeepsNamedFile(const OutputFile& file) const {
        return file.Replaces() ? CompletesReplacements() : converting;
    }
};

}  // namespace kasseta
