// The writers of the output table: one a kind, each writing the program in hand. A program file
// of its own (CAS, BAS, HEX, BIN, ROM) is created before its writer runs, so that the status
// line names the file as it was really made; the WAV and KZT containers and the sound device
// take the program behind the ones before it.
#pragma once

#include <span>
#include <string>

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
    ProgramWriters(const Console& console, const Settings& settings, ProgramImage& image,
                   RunState& run, ContainerOutput& containers)
        : console_(console),
          settings_(settings),
          image_(image),
          run_(run),
          containers_(containers) {}

    // Creates the program's own file under `name`, which becomes the name taken.
    void CreateProgramFile(std::string& name);
    // Drops the program's file when a writer left it open (one that refused the program).
    void DiscardProgramFile() { programFile_.Discard(); }

    bool WriteCas(const std::string& name);
    bool WriteBas(const std::string& name);
    bool WriteHex(const std::string& name);
    bool WriteBin(const std::string& name);
    bool WriteRom(const std::string& name);
    bool WriteWavFile(const std::string& name);
    bool WriteKzt(const std::string& name);
    bool PlayOnSoundDevice(const std::string& name);
    bool SendOverSerialLine(const std::string& name);

private:
    bool HasProgramFile(const std::string& name);
    bool SaveProgramFile(const std::string& name, std::span<const std::uint8_t> bytes);
    bool WriteWavFileEach(const std::string& name);
    bool WriteKztEach(const std::string& name);
    bool PrepareTapeProgram();

    const Console& console_;
    const Settings& settings_;
    ProgramImage& image_;  // -n renames it for a tape output
    RunState& run_;
    ContainerOutput& containers_;
    OutputFile programFile_;   // the file of the program being written, when each has its own
    Done programFileCreated_;  // or why it could not be created
    bool forcedNameCutSaid_ = false;  // the warning that -n was cut is given once a run
};

}  // namespace kasseta
