// The recordings of a run decoded several at a time (-j): worker threads decode the recording
// files of a list ahead of the driver, each with a RecordingPrograms of its own, and keep what
// every call gave (the console text written meanwhile, the program, its trace and recovery).
// The driver reads its recordings through here in input order as before and gets each call's
// result replayed, so every file, message, list and report is the same as one at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "core/console.h"
#include "core/program_image.h"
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

    // RecordingPrograms' calls. A recording that a worker decoded, with these options, from the
    // file that is there now, is replayed; any other is decoded here. Either way the image is
    // handed out with nothing behind the program's bytes, so no earlier program shows through.
    Warned Open(SourceKind kind, const std::string& path, const DecoderOptions& options,
                const Console& console);
    LoadStatus Next(ProgramImage& image);
    const ProgramTrace& Trace() const;
    const RecoveryResult& Recovery() const;
    WholeRetry RetryWhole();
    // How far the decoding of the recording in hand came, as of the last call.
    DecodingPosition Position() const;
    // Closes the recording decoded here and ends the workers.
    void Close();
    // The signal input of the recordings decoded here, whose -w file the driver opens.
    SignalInput& Input() { return programs_.Input(); }

    // Ends the workers (each ends its recording at its next step) and waits for them.
    void End();

private:
    struct Shared;
    struct Job;
    struct Step;
    enum class Call;

    std::unique_ptr<Step> Take(Call call);
    void Drop(Job& job);
    void Replay(const Step& step);

    RecordingPrograms programs_;             // the recordings decoded here
    std::unique_ptr<ProgramImage> decoded_;  // what they are decoded into
    std::unique_ptr<Shared> shared_;         // with the workers, once started
    Job* current_ = nullptr;                 // the worker's job for the input in hand
    Job* replaying_ = nullptr;               // that job, once opened from what it kept
    std::size_t reached_ = 0;
    std::unique_ptr<ProgramTrace> trace_;
    std::unique_ptr<RecoveryResult> recovery_;
    DecodingPosition position_;  // of the replayed recording, as of its last step
    const Console* console_ = nullptr;
};

}  // namespace kasseta
