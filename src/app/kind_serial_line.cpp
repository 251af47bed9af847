// The serial line ("COM:", "COM:/dev/ttyUSB0"): one program received or sent; received, it
// becomes a CAS file without an output name.
#include "app/file_kind.h"
#include "app/option_uses.h"
#include "app/program_writers.h"
#include "app/run_checks.h"
#include "app/stage_options.h"
#include "serial/serial_transfer.h"

namespace kasseta {

namespace {

// Receives one program from a serial line into an image, or sends an image over one. Both
// directions take their line parameters from the settings through SerialOptionsOf and the device
// from the name given on the command line. A failure is turned into a message here and into the
// status or bool that the caller of kSerialLineKind's pointers gets.
LoadStatus ReceiveFromSerialLine(const std::string& input, const ReadContext& with,
                                 ProgramImage& image) {
    PrintInfo(with.console, "Processing COM input%s. Press <ESC> to stop.\n",
              DeviceShown(input, " from ").c_str());
    return LoadedOrSaid(ReceiveProgram(image, SerialOptionsOf(with.settings), input), with.console);
}

bool SendOverSerialLine(ProgramImage& image, const std::string&, ProgramWriters& to) {
    // With no device in the output name the message falls back on the port number of the settings,
    // 'COM1:' for comPort 1.
    if (DeviceShown(to.Device(), "").empty()) {
        PrintInfo(to.console, "Sending file over 'COM%d:'. Press <ESC> to stop.\n",
                  to.settings.comPort);
    } else {
        PrintInfo(to.console, "Sending file over%s. Press <ESC> to stop.\n",
                  DeviceShown(to.Device(), " ").c_str());
    }
    return SayFailure(SendProgram(image, SerialOptionsOf(to.settings), to.Device(), to.console),
                      to.console);
}

}  // namespace

extern const FileKind kSerialLineKind{
    .name = "COM",
    .prefix = "com:",
    .device = true,
    .readable = true,
    .readerSaysWhy = true,
    .takesManyPrograms = true,
    .yield = Yield::OneProgram,
    .defaultOutput = "CAS",
    .inputUses = kUseSerialLine,
    .outputUses = kUseAutostartOutput | kUseSerialLine,
    .load = ReceiveFromSerialLine,
    .save = SendOverSerialLine,
};

}  // namespace kasseta
