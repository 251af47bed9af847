// The recordings of a run decoded several at a time (-j), as an ordered map over whole
// recordings: worker threads run the loop of RecordingPrograms over the recording files of a
// list ahead of the driver and keep its values (each program or end with its notes); the
// driver takes them in input order, so every file, message, list and report is the same as one
// at a time. A recording the workers did not take is decoded by the driver with the same loop.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "core/console.h"
#include "recovery/recording_programs.h"

namespace kasseta {

class RecordingJobs {
public:
    RecordingJobs();
    ~RecordingJobs();
    RecordingJobs(const RecordingJobs&) = delete;
    RecordingJobs& operator=(const RecordingJobs&) = delete;

    // As many as the processors; 1 where there are no threads (the web page).
    static unsigned DefaultJobs();

    // What a worker may keep of a recording the driver has not come to yet (its programs and
    // messages); beyond it the worker waits.
    static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;

    // Begins decoding the recording files (regular files, opened as WAV input) among the run's
    // `inputs` `jobs` at a time, with `options` and as the driver reads them (one program only
    // under -1). Nothing is started for fewer than two recordings, nor without threads.
    void Start(const InputList& inputs, unsigned jobs, const DecoderOptions& options,
               bool stopAfterOne, const Console& console, std::size_t keptBytes = kKeptBytes);

    // The driver has come to input `index` of the run: what was decoded for earlier ones goes.
    void Reach(std::size_t index);

    // Opens the recording in hand, as RecordingPrograms::Open: the one a worker decoded, with
    // these options, from the file that is there now, or else (any other) here.
    Warned Open(SourceKind kind, const std::string& path, const DecoderOptions& options,
                const Console& console, bool onlyFirst);
    // The recording's next value, as RecordingPrograms::Next gives it.
    RecordingStep Next();
    // Closes the recording decoded here and ends the workers.
    void Close();
    // The signal input of the recordings decoded here, whose -w file the driver opens.
    SignalInput& Input() { return programs_.Input(); }

    // Ends the workers (each ends its recording at its next step) and waits for them.
    void End();

private:
    struct Shared;
    struct Job;
    struct Value;

    std::unique_ptr<Value> Take();
    void Drop(Job& job);

    RecordingPrograms programs_;      // the recordings decoded here
    std::unique_ptr<Shared> shared_;  // with the workers, once started
    Job* current_ = nullptr;          // the worker's job for the input in hand
    Job* taking_ = nullptr;           // that job, once opened from what it kept
    std::size_t reached_ = 0;
    DecodingPosition position_;  // of the recording taken from a worker, as of its last value
    const Console* console_ = nullptr;
};

}  // namespace kasseta
