// Serial ports in the web build: a page reaches no serial port through the system, so every
// opening fails with a clear reason.
#include "platform/serial_port.h"

namespace kasseta {

namespace {

constexpr const char* kNoSerialPorts = "this build has no serial port support";

}  // namespace

std::string SerialDevicePath(int portNumber) {
    return "COM" + std::to_string(portNumber);
}

Done SerialPortOpen(SerialPort& port, const std::string& path, int, int) {
    port.fd = -1;
    return Failure{path + ": " + kNoSerialPorts};
}

SerialWait SerialPortWait(SerialPort&, bool, int) {
    return SerialWait::Failed;
}

Result<long> SerialPortRead(SerialPort&, std::span<std::uint8_t>) {
    return Failure{kNoSerialPorts};
}

Result<long> SerialPortWrite(SerialPort&, std::span<const std::uint8_t>) {
    return Failure{kNoSerialPorts};
}

bool SerialPortWaitQueue(SerialPort&, long, int) {
    return false;
}

bool SerialPortDrain(SerialPort&) {
    return false;
}

void SerialPortClose(SerialPort& port) {
    port.fd = -1;
}

}  // namespace kasseta
