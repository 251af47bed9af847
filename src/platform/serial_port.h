// Serial ports: raw lines with a given speed and character size, reads that never wait.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/failure.h"

namespace kasseta {

struct SerialPort {
#ifdef _WIN32
    void* handle = nullptr;  // the port's HANDLE
    bool IsOpen() const {
        return handle != nullptr;
    }
#else
    int fd = -1;
    bool IsOpen() const {
        return fd >= 0;
    }
#endif
};

// The device of port n: COM1 is /dev/ttyS0 on POSIX, \\.\COM1 on Windows.
std::string SerialDevicePath(int portNumber);

// Opens the device for this process alone and sets it up raw: the speed and character size,
// no parity, one stop bit, no software flow control, no translation or echo, modem status
// lines ignored. Hardware flow control stays as the port's driver holds it. On failure the
// port is closed and the failure says why.
Done SerialPortOpen(SerialPort& port, const std::string& path, int baudRate, int dataBits);

enum class SerialWait { Ready, TimedOut, Failed };

// Waits up to `timeoutMs` for input (or, when writing, for room). Failed when the line was
// hung up or the device went away.
SerialWait SerialPortWait(SerialPort& port, bool forWriting, int timeoutMs);

// What has arrived, up to the buffer's size; 0 when nothing has. Fails on a device error.
Result<long> SerialPortRead(SerialPort& port, std::span<std::uint8_t> buffer);

// What the port took of the bytes; 0 when its queue is full. Fails on a device error.
Result<long> SerialPortWrite(SerialPort& port, std::span<const std::uint8_t> bytes);

// Waits up to `timeoutMs` until at most `atMost` written bytes are still queued at the port.
// True when they are.
bool SerialPortWaitQueue(SerialPort& port, long atMost, int timeoutMs);

// Waits until every written byte has left the port. False when a signal ended the wait.
bool SerialPortDrain(SerialPort& port);

// Harmless when the port is not open.
void SerialPortClose(SerialPort& port);

}  // namespace kasseta
