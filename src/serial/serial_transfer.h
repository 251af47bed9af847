// A program over a serial line: the 16-byte program header, then the program bytes.
#pragma once

#include <string>

#include "core/console.h"
#include "core/failure.h"
#include "core/program_image.h"
#include "platform/serial_port.h"

namespace kasseta {

// The line of -u: port number (COM1 is /dev/ttyS0), speed and character size.
struct SerialOptions {
    int comPort = 1;
    int baudRate = 1200;
    int dataBits = 8;
};

// The device a "COM:" name stands for: what follows the prefix when it names a device
// ("COM:/dev/ttyUSB0"), otherwise the device of port `comPort`.
std::string ComPortDevice(const SerialOptions& options, const std::string& name);

// Opens the port of the name with the line settings of -u. On failure the port is closed and
// the failure says why.
Done ComPortOpen(SerialPort& port, const SerialOptions& options, const std::string& name);

// Sends the program in chunks of 16 bytes with a progress line before each. Fails with the
// reason when the port could not be used, without one when Escape stopped the transfer.
Done SendProgram(const ProgramImage& image, const SerialOptions& options, const std::string& name,
                 const Console& console);

// Waits for one program and stores it; bytes behind its end are dropped. Fails with the reason
// when the port could not be used, the header is not a program's or the line went away, with
// "the input can't be opened" when Escape was pressed, and without one when Ctrl-C or SIGTERM
// stopped the run.
Done ReceiveProgram(ProgramImage& image, const SerialOptions& options, const std::string& name);

}  // namespace kasseta
