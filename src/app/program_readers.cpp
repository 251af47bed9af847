// The single-program readers of the input table.
#include "app/program_readers.h"

#include "app/run_checks.h"
#include "app/stage_options.h"
#include "basic/bas_reader.h"
#include "core/text.h"
#include "image/bin_file.h"
#include "image/cas_file.h"
#include "image/hex_file.h"
#include "serial/serial_transfer.h"

namespace kasseta {

// A single-program reader's status stands for its input's one program.
bool ProgramReaders::Loaded(LoadStatus status) {
    status_ = status;
    return status == LoadStatus::Loaded;
}

// The failure of a single-program reader is said here, before the input is called invalid.
bool ProgramReaders::Loaded(const Done& read) {
    return Loaded(SayFailure(read, console_) ? LoadStatus::Loaded : LoadStatus::Failed);
}

bool ProgramReaders::Loaded(const Warned& read) {
    return Loaded(SayWarned(read, console_) ? LoadStatus::Loaded : LoadStatus::Failed);
}

bool ProgramReaders::LoadCas() {
    PrintInfo(console_, "Loading CAS file:%s\n", VisibleText(run_.input).c_str());
    return Loaded(ReadCasFile(image_, run_.input));
}

bool ProgramReaders::LoadBas() {
    PrintInfo(console_, "Loading BAS file:%s\n", VisibleText(run_.input).c_str());
    return Loaded(ReadBasFile(image_, run_.input, settings_.basEncoding, tokenOrder_));
}

bool ProgramReaders::LoadHex() {
    PrintInfo(console_, "Loading HEX file:%s\n", VisibleText(run_.input).c_str());
    return Loaded(ReadHexFile(image_, run_.input));
}

bool ProgramReaders::LoadBin() {
    PrintInfo(console_, "Loading BIN file:%s\n", VisibleText(run_.input).c_str());
    return Loaded(ReadBinFile(image_, run_.input));
}

bool ProgramReaders::ReceiveFromSerialLine() {
    PrintInfo(console_, "Processing COM input%s. Press <ESC> to stop.\n",
              DeviceShown(run_.input, " from ").c_str());
    return Loaded(ReceiveProgram(image_, SerialOptionsOf(settings_), run_.input));
}

// A cartridge image holds a loader, not a program that could be read back.
bool ProgramReaders::RefuseRom() {
    PrintError(console_, "Error: Invalid input file type: %s.\n", VisibleText(run_.input).c_str());
    PrintError(console_,
               "Hint: ROM cartridges are written, not read: convert the program it was made from, "
               "e.g. kasseta GAME.cas GAME.rom\n");
    return false;
}

}  // namespace kasseta
