// Serial ports in the web build: a page reaches no serial port through the system, so every
// opening fails with a clear reason.
#include "platform/serial_port.h"

namespace kasseta {

std::string SerialDevicePath(int portNumber) {
    return "COM" + std::to_string(portNumber);
}

bool OpenSerialPort(SerialPort& port, const std::string& path, int, int, std::string& error) {
    port.fd = -1;
    error = path + ": this build has no serial port support";
    return false;
}

SerialWait WaitSerial(SerialPort&, bool, int) {
    return SerialWait::Failed;
}

long ReadSerial(SerialPort&, std::span<std::uint8_t>, std::string& error) {
    error = "this build has no serial port support";
    return -1;
}

long WriteSerial(SerialPort&, std::span<const std::uint8_t>, std::string& error) {
    error = "this build has no serial port support";
    return -1;
}

bool WaitSerialQueue(SerialPort&, long, int) {
    return false;
}

bool DrainSerial(SerialPort&) {
    return false;
}

void CloseSerialPort(SerialPort& port) {
    port.fd = -1;
}

}  // namespace kasseta
