// The programs of a recording in tape order: what the first decoding gives, completed by the
// recovery (programs found where it gave none, damaged programs decoded again, the whole
// recording decoded once more when it gave nothing at all).
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "audio/sample_source.h"
#include "core/console.h"
#include "core/program_image.h"
#include "decode/signal_input.h"
#include "recovery/recovery.h"
#include "recovery/recovery_work.h"

namespace kasseta {

// A retry of the whole recording: the recording opened again, with the opening's warnings (a
// failure without a message when a retry would not help), and the note for standard output
// that says why it is decoded again.
struct WholeRetry {
    Warned reopened;
    std::string note;
};

// Lives for a whole run, so that the -w file takes the filtered signal of all its recordings.
// Each recording starts with the filters, the level control and the decoder as new; a retry of
// the whole recording runs on from where its first decoding ended.
class RecordingPrograms {
public:
    RecordingPrograms();

    // Opens a recording (a file, or the sound device named `path`). A file that can't be read
    // twice (a FIFO, a pipe, a device) is decoded once: no recovery pass reads it again. The
    // console takes the status lines of the decoding; the opening's warnings and failure are
    // returned.
    Warned Open(SourceKind kind, const std::string& path, const DecoderOptions& options,
                const Console& console);

    // The next program into `image`, and its trace and recovery below; Loaded, or how the
    // recording ended.
    LoadStatus Next(ProgramImage& image);
    const ProgramTrace& Trace() const { return signal_->decoder.trace; }
    // How the program just handed out was recovered; `attempted` is false when it was not.
    const RecoveryResult& Recovery() const { return recovery_; }
    // How far the decoding of the recording came.
    DecodingPosition Position() const { return PositionOf(*signal_); }
    // The work the recovery did on this recording since it was opened.
    const RecoveryWork& Work() const { return work_; }

    // A recording file that gave nothing, with peaks too low for the level control to find a
    // leader or with channels out of phase, is decoded once more from its start, with a note
    // that says why; otherwise its programs are looked for by their block structure at any
    // speed.
    WholeRetry RetryWhole();

    void Close();

    // The signal input, whose -w file the driver opens and closes.
    SignalInput& Input() { return *signal_; }

private:
    bool Recovers() const;
    RecoverySource Source();
    void FindMissed(LoadStatus status, const ProgramImage& image);
    void FindMissedBehind();
    WholeRetry FindByStructure();

    // Large (filter and decoder histories), so kept off the stack.
    std::unique_ptr<SignalInput> signal_;
    // Programs the recovery found where the first decoding gave none, and the one that followed
    // them, waiting to be handed out in this order.
    std::deque<FoundProgram> missed_;
    RecoveryResult recovery_;
    RecoveryWork work_;
    DecoderOptions options_;
    std::string path_;
    SourceKind kind_ = SourceKind::None;
    bool reopens_ = true;  // a file that can be read again, or the sound device's memory
    const Console* console_ = nullptr;
};

}  // namespace kasseta
