// What the writers of the file kinds write through: the program's own file, created before its
// writer runs so that the status line names the file as it was really made; the WAV and KZT
// containers and the sound device, which take the program behind the ones before it; and the
// run's account of what could not be written. Each kind's writer is in its record's file.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/container_output.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "core/console.h"
#include "core/failure.h"
#include "core/program_image.h"
#include "platform/output_file.h"

namespace kasseta {

class ProgramWriters {
public:
    ProgramWriters(const Console& console, const Settings& settings, RunState& run,
                   ContainerOutput& containers)
        : console(console), settings(settings), run_(run), containers_(containers) {}

    const Console& console;
    const Settings& settings;

    // Creates the program's own file under `name`, which becomes the name taken.
    void CreateProgramFile(std::string& name);
    // Drops the program's file when a writer left it open (one that refused the program).
    void DiscardProgramFile() { programFile_.Discard(); }

    ContainerOutput& Containers() { return containers_; }
    // The device named as the output ("COM:", "WAVE:hw:1,0").
    const std::string& Device() const { return run_.output; }
    // A pattern or a folder gives every program a file of its own, WAV and KZT too.
    bool EachOwnFile() const { return run_.eachOwnFile; }
    // The inputs come from a list, whose programs a container takes without a line each.
    bool ListRun() const { return run_.inputList != nullptr; }

    // Whether the program's own file was created before the writer was called; if not, why
    // is said.
    bool HasProgramFile(const std::string& name);
    bool ProgramFileOpen() const { return programFile_.IsOpen(); }
    // The program's file, for a writer that completes it itself.
    OutputFile TakeProgramFile() { return std::move(programFile_); }
    // The program's file is written whole and closed; a replaced file takes its new content
    // only now.
    bool SaveProgramFile(const std::string& name, std::span<const std::uint8_t> bytes);
    // Says a failure to write `name`, once; returns whether `done`.
    bool Written(const Done& done, const std::string& name);

    // A tape output needs a program that fits one data block; -n replaces the name it is
    // recorded under, after the output name was formed from the loaded one.
    bool PrepareTapeProgram(ProgramImage& image);

private:
    RunState& run_;
    ContainerOutput& containers_;
    OutputFile programFile_;   // the file of the program being written, when each has its own
    Done programFileCreated_;  // or why it could not be created
    bool forcedNameCutSaid_ = false;  // the warning that -n was cut is given once a run
};

// " (CRC Error)" behind the status line of a program loaded with a checksum error.
inline const char* CrcNote(const ProgramImage& image) {
    return image.crcError ? " (CRC Error)" : "";
}

inline std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kasseta
