// The program writers of the output table.
#include "app/program_writers.h"

#include <string_view>
#include <vector>

#include "app/run_checks.h"
#include "app/stage_options.h"
#include "basic/bas_writer.h"
#include "core/text.h"
#include "core/tvc_codes.h"
#include "image/bin_file.h"
#include "image/cas_file.h"
#include "image/hex_file.h"
#include "image/rom_cartridge.h"
#include "serial/serial_transfer.h"
#include "tape/kzt_file.h"
#include "tape/signal_generator.h"
#include "tape/tape_blocks.h"

namespace kasseta {

namespace {

// " (CRC Error)" behind the status line of a program loaded with a checksum error.
const char* CrcNote(const ProgramImage& image) {
    return image.crcError ? " (CRC Error)" : "";
}

std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void ProgramWriters::CreateProgramFile(std::string& name) {
    programFileCreated_ = run_.outputs.Create(programFile_, name);
}

// The program's own file was created before the writer was called; if not, why is said.
bool ProgramWriters::HasProgramFile(const std::string& name) {
    return programFile_.IsOpen() ||
           run_.outputErrors.Written(programFileCreated_ ? Failure{} : programFileCreated_, name);
}

// The program's file, created before the writer was called, is written whole and closed; a
// replaced file takes its new content only now.
bool ProgramWriters::SaveProgramFile(const std::string& name, std::span<const std::uint8_t> bytes) {
    if (!HasProgramFile(name)) {
        return false;
    }
    programFile_.Write(bytes);
    return run_.outputErrors.Written(programFile_.Close(), name);
}

bool ProgramWriters::WriteCas(const std::string& name) {
    PrintStatus(console_, "Saving CAS file: %s%s", VisibleText(name).c_str(), CrcNote(image_));
    return SaveProgramFile(name, CasFileBytes(image_));
}

bool ProgramWriters::WriteBas(const std::string& name) {
    PrintStatus(console_, "Saving BAS file: %s%s", VisibleText(name).c_str(), CrcNote(image_));
    if (!programFile_.IsOpen()) {
        PrintError(console_, "Can't create BAS file\n");
    }
    return SaveProgramFile(name, BytesOf(ListBasProgram(image_, settings_.basEncoding)));
}

bool ProgramWriters::WriteHex(const std::string& name) {
    PrintStatus(console_, "Saving HEX file: %s", VisibleText(name).c_str());
    return SaveProgramFile(name,
                           BytesOf(HexFileText(image_, settings_.excludeBasic, settings_.lomem)));
}

bool ProgramWriters::WriteBin(const std::string& name) {
    PrintStatus(console_, "Saving BIN file: %s", VisibleText(name).c_str());
    const std::size_t start = settings_.excludeBasic ? FindBinaryPart(image_) : 0;
    return SaveProgramFile(name, image_.Program().subspan(start));
}

bool ProgramWriters::SendOverSerialLine(const std::string&) {
    if (DeviceShown(run_.output, "").empty()) {
        PrintInfo(console_, "Sending file over 'COM%d:'. Press <ESC> to stop.\n",
                  settings_.comPort);
    } else {
        PrintInfo(console_, "Sending file over%s. Press <ESC> to stop.\n",
                  DeviceShown(run_.output, " ").c_str());
    }
    return SayFailure(SendProgram(image_, SerialOptionsOf(settings_), run_.output, console_),
                      console_);
}

// A cartridge that does not fit, or a loader that does not exist, is refused with its reason.
bool ProgramWriters::WriteRom(const std::string& name) {
    PrintStatus(console_, "Creating ROM Cart file: %s", VisibleText(name).c_str());
    const Result<std::vector<std::uint8_t>> cartridge =
        MakeRomCartridge(image_, settings_.romLoader);
    if (!cartridge) {
        PrintError(console_, "%s", cartridge.Fault().what.c_str());
        return false;
    }
    return SaveProgramFile(name, *cartridge);
}

bool ProgramWriters::WriteWavFile(const std::string& name) {
    if (run_.eachOwnFile) {
        return WriteWavFileEach(name);
    }
    if (!run_.inputList) {
        PrintInfo(console_, "Saving WAV file: %s\n", VisibleText(name).c_str());
    }
    if (!PrepareTapeProgram()) {
        return false;
    }
    SampleSink& sink = containers_.Sink();
    const bool generated = SayFailure(
        GenerateTapeSignal(image_, TapeSignalOptionsOf(settings_), console_, sink), console_);
    // A write that fails later, when the last block goes out, is reported at the close.
    if (sink.wav.failed) {
        return containers_.Added(run_.outputErrors.Written(Failure{{}, sink.wav.error}, name));
    }
    return containers_.Added(generated);
}

bool ProgramWriters::WriteKzt(const std::string& name) {
    if (run_.eachOwnFile) {
        return WriteKztEach(name);
    }
    if (!run_.inputList) {
        PrintStatus(console_, "Saving: %s", VisibleText(name).c_str());
    }
    if (!PrepareTapeProgram()) {
        return false;
    }
    return containers_.Added(
        run_.outputErrors.Written(WriteKztProgram(image_, containers_.Kzt()), name));
}

// Through a pattern or into a folder: the program's own WAV file, complete when it is closed.
bool ProgramWriters::WriteWavFileEach(const std::string& name) {
    PrintStatus(console_, "Saving WAV file: %s", VisibleText(name).c_str());
    if (!PrepareTapeProgram()) {
        return false;
    }
    if (!HasProgramFile(name)) {
        return false;
    }
    const TapeSignalOptions options = TapeSignalOptionsOf(settings_);
    SampleSink sink;
    SampleSinkStartWav(sink, std::move(programFile_), options.BitsPerSample());
    const bool generated =
        SayFailure(GenerateTapeSignal(image_, options, console_, sink), console_);
    if (!generated || sink.wav.failed) {
        const int error = sink.wav.error;
        SampleSinkDiscard(sink);
        return generated ? run_.outputErrors.Written(Failure{{}, error}, name) : false;
    }
    return run_.outputErrors.Written(SampleSinkClose(sink), name);
}

// Through a pattern or into a folder: a KZT container of this program alone.
bool ProgramWriters::WriteKztEach(const std::string& name) {
    PrintStatus(console_, "Saving KZT file: %s", VisibleText(name).c_str());
    if (!PrepareTapeProgram()) {
        return false;
    }
    if (!HasProgramFile(name)) {
        return false;
    }
    KztOutput kzt;
    KztOutputStart(kzt, std::move(programFile_));
    const Done written = WriteKztProgram(image_, kzt);
    if (!written) {
        KztOutputDiscard(kzt);
        return run_.outputErrors.Written(written, name);
    }
    return run_.outputErrors.Written(KztOutputClose(kzt), name);
}

bool ProgramWriters::PlayOnSoundDevice(const std::string&) {
    PrintInfo(console_, "Generating tape signal%s. Press <ESC> to stop.\n",
              DeviceShown(run_.output, " on ").c_str());
    if (!PrepareTapeProgram()) {
        return false;
    }
    SoundOutputResume(containers_.Sink().sound);
    const bool played = SayFailure(
        GenerateTapeSignal(image_, TapeSignalOptionsOf(settings_), console_, containers_.Sink()),
        console_);
    return SayFailure(SoundOutputTakeFailure(containers_.Sink().sound), console_) && played;
}

// A tape output needs a program that fits one data block; -n replaces the name it is recorded
// under, after the output name was formed from the loaded one.
bool ProgramWriters::PrepareTapeProgram() {
    if (!FitsInTapeBlock(image_)) {
        PrintError(
            console_,
            "Error: The program is too long for a tape data block: %u bytes (at most %zu).\n",
            static_cast<unsigned>(image_.length), kMaxTapeProgramLength);
        return false;
    }
    if (settings_.forceName && TapeNameFromText(image_, settings_.forcedName) &&
        !forcedNameCutSaid_) {
        forcedNameCutSaid_ = true;
        PrintError(console_,
                   "Warning: The tape name is longer than 16 characters and is cut to: %s\n",
                   VisibleText(Utf16ToUtf8(TapeNameUnicode(image_))).c_str());
    }
    return true;
}

}  // namespace kasseta
