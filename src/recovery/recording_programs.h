// The programs of a recording in tape order, as values: what the first decoding gives,
// completed by the recovery (programs found where it gave none, damaged programs decoded again,
// the whole recording decoded once more when it gave nothing at all), each with the notes its
// decoding has for the console.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A line the decoding of a recording has for the console, in the order it came. Whoever shows
// the recording's programs writes it where the decoding came to it.
struct RecordingNote {
    enum class Kind {
        Status,  // a status line on standard error that stays ("Failed to load file: ...")
        Out,     // text for standard output: why the recording is decoded again
        Opened,  // the warnings and the failure of opening the recording again
    };
    Kind kind = Kind::Status;
    std::string text;  // Status: the line without its end; Out: with its line ends
    Warned opened;     // Opened
};

// How a recording ended.
enum class RecordingEnd {
    Read,         // nothing more in it (or in the retry of the whole of it)
    Stopped,      // Ctrl-C, SIGTERM or Escape
    NotReopened,  // the retry of the whole recording could not open it again
    AfterOne,     // its first program was all that was asked for (-1)
};

// What a recording gives next: a program, with its trace and how the recovery did, or the end;
// either with the notes written before it.
struct RecordingStep {
    std::vector<RecordingNote> notes;
    // The program, with nothing behind its bytes (so no earlier program shows through); none
    // at the end.
    std::unique_ptr<ProgramImage> image;
    ProgramTrace trace;
    RecoveryResult recovery;  // `attempted` is false when it was not recovered
    RecordingEnd end = RecordingEnd::Read;
    DecodingPosition position;  // how far the decoding came, once this was given

    bool IsProgram() const { return image != nullptr; }
};

// Lives for a whole run, so that the -w file takes the filtered signal of all its recordings.
// Each recording starts with the filters, the level control and the decoder as new; a retry of
// the whole recording runs on from where its first decoding ended.
class RecordingPrograms {
public:
    RecordingPrograms();

    // Opens a recording (a file, or the sound device named `path`). A file that can't be read
    // twice (a FIFO, a pipe, a device) is decoded once: no recovery pass reads it again. The
    // console takes only the progress lines of the decoding (the sound device's level meter
    // too); the opening's warnings and failure are returned. With `onlyFirst` the recording
    // ends after its first program.
    Warned Open(SourceKind kind, const std::string& path, const DecoderOptions& options,
                const Console& console, bool onlyFirst = false);

    // The next program of the recording, or its end (and the end again after it). A recording
    // that gave no program is retried whole once (RetryWhole) before it ends.
    RecordingStep Next();
    // How far the decoding of the recording came.
    DecodingPosition Position() const { return PositionOf(*signal_); }
    // The work the recovery did on this recording since it was opened.
    const RecoveryWork& Work() const { return work_; }

    void Close();

    // The signal input, whose -w file the driver opens and closes.
    SignalInput& Input() { return *signal_; }

private:
    // The next program into the image in decoding, with its trace and recovery; Loaded, or how
    // the recording ended.
    LoadStatus NextProgram(ProgramImage& image);
    const ProgramTrace& Trace() const { return signal_->decoder.trace; }
    // A recording file that gave nothing, with peaks too low for the level control to find a
    // leader or with channels out of phase, is decoded once more from its start, with a note
    // that says why; otherwise its programs are looked for by their block structure at any
    // speed.
    WholeRetry RetryWhole();
    RecordingStep Ended(RecordingStep step, RecordingEnd end);
    void NoteLostSignal(const ProgramImage& image);

    bool Recovers() const;
    RecoverySource Source();
    void FindMissed(LoadStatus status, const ProgramImage& image);
    void FindMissedBehind();
    void FindOffSpeed(LoadStatus status, std::uint64_t to, std::vector<FoundProgram>& found);
    WholeRetry FindByStructure();

    // Large (filter and decoder histories), so kept off the stack.
    std::unique_ptr<SignalInput> signal_;
    // What the recording is decoded into: the program in progress carries over from one call
    // to the next.
    std::unique_ptr<ProgramImage> decoding_;
    // Programs the recovery found where the first decoding gave none, and the one that followed
    // them, waiting to be handed out in this order.
    std::deque<FoundProgram> missed_;
    RecoveryResult recovery_;
    RecoveryWork work_;
    // The stretches without programs were looked at for programs at other speeds up to this
    // sample.
    std::uint64_t offSpeedRead_ = 0;
    DecoderOptions options_;
    std::string path_;
    SourceKind kind_ = SourceKind::None;
    bool reopens_ = true;  // a file that can be read again, or the sound device's memory
    bool onlyFirst_ = false;
    bool found_ = false;    // a program was given since the recording was opened
    bool retried_ = false;  // the whole recording was retried
    std::optional<RecordingEnd> ended_;
    std::vector<RecordingNote> notes_;  // for the step being made
    const Console* console_ = nullptr;
};

}  // namespace kasseta
