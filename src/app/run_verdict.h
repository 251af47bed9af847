// The verdict of a run: why it failed, if it did, and the exit code that follows from it.
#pragma once

#include <cstdint>

namespace kasseta {

// Why a run fails; a run may fail for several.
enum class FailReason : std::uint8_t {
    EndedEarly,          // a refusal or a failure ended the run before its inputs did
    Stopped,             // Ctrl-C, SIGTERM or Escape cut the run short
    UnreadableInput,     // an input could not be read
    BrokenInput,         // a container input was not read to its end
    ProgramNotWritten,   // a program could not be written whole
    DamagedRecording,    // a recording held no programs, or not every one was saved whole
    OutputNotCompleted,  // a container, the -s list, the report, the map or the -w file
};

class RunVerdict {
public:
    // The run fails, for `reason` among any others.
    void Fail(FailReason reason) { reasons_ |= Bit(reason); }
    bool Failed() const { return reasons_ != 0; }
    bool FailedFor(FailReason reason) const { return (reasons_ & Bit(reason)) != 0; }
    // 0 for a run that did everything it was asked, 1 for one that failed.
    int ExitCode() const { return Failed() ? 1 : 0; }

private:
    static unsigned Bit(FailReason reason) { return 1U << static_cast<unsigned>(reason); }

    unsigned reasons_ = 0;
};

}  // namespace kasseta
