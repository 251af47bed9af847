// Serial ports on Windows: the port's DCB for the line settings, COMMTIMEOUTS that make reads
// return at once, ClearCommError for what waits in the queues.
#include <windows.h>

#include <string>

#include "core/file_path.h"
#include "platform/serial_port.h"
#include "platform/windows_text.h"

namespace kasseta {

namespace {

constexpr int kSliceMs = 10;

HANDLE HandleOf(const SerialPort& port) {
    return static_cast<HANDLE>(port.handle);
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text != nullptr ? SystemText(text) : std::string();
    LocalFree(text);
    return message;
}

std::string SystemError(const std::string& path, const char* what) {
    std::string error = path;
    error += " ";
    error += what;
    error += " (";
    error += SystemMessage(GetLastError());
    error += ")";
    return error;
}

// Looks at the port's queues every few milliseconds until `done` holds for them (Ready), the
// device fails (Failed) or `timeoutMs` has passed (TimedOut).
template <typename Done>
SerialWait WatchQueues(const SerialPort& port, int timeoutMs, Done done) {
    for (int waited = 0;; waited += kSliceMs) {
        COMSTAT state{};
        DWORD errors = 0;
        if (!ClearCommError(HandleOf(port), &errors, &state)) {
            return SerialWait::Failed;
        }
        if (done(state)) {
            return SerialWait::Ready;
        }
        if (waited >= timeoutMs) {
            return SerialWait::TimedOut;
        }
        Sleep(kSliceMs);
    }
}

}  // namespace

std::string SerialDevicePath(int portNumber) {
    std::string path = "\\\\.\\COM";
    path += std::to_string(portNumber);
    return path;
}

Done SerialPortOpen(SerialPort& port, const std::string& path, int baudRate, int dataBits) {
    SerialPortClose(port);
    const int bits = dataBits & 0xFF;
    const HANDLE handle = CreateFileW(WideName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Failure{SystemError(path, "can't be opened")};
    }
    port.handle = handle;
    // Bytes that arrived before this transfer are no part of it.
    PurgeComm(handle, PURGE_RXCLEAR);
    DCB line{};
    line.DCBlength = sizeof line;
    COMMTIMEOUTS timeouts{};
    if (!GetCommState(handle, &line)) {
        Failure failure{SystemError(path, "is not a serial port")};
        SerialPortClose(port);
        return failure;
    }
    line.BaudRate = static_cast<DWORD>(baudRate);
    line.ByteSize = static_cast<BYTE>(bits);
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    // Raw binary bytes, as the POSIX build's raw mode: no XON/XOFF (0x11 and 0x13 are program
    // bytes), no parity check, no byte replaced or dropped, no hardware flow control.
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fAbortOnError = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDsrSensitivity = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(handle, &line)) {
        Failure failure{path + " refuses a speed of " + std::to_string(baudRate) + " baud with " +
                        std::to_string(bits) + "-bit characters"};
        SerialPortClose(port);
        return failure;
    }
    // Reads return at once with what has arrived; writes have no time limit.
    if (!GetCommTimeouts(handle, &timeouts)) {
        Failure failure{SystemError(path, "can't be set up")};
        SerialPortClose(port);
        return failure;
    }
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(handle, &timeouts)) {
        Failure failure{SystemError(path, "can't be set up")};
        SerialPortClose(port);
        return failure;
    }
    return {};
}

SerialWait SerialPortWait(SerialPort& port, bool forWriting, int timeoutMs) {
    // A write hands its bytes over and returns: there is always room.
    if (forWriting) {
        return SerialWait::Ready;
    }
    return WatchQueues(port, timeoutMs, [](const COMSTAT& state) { return state.cbInQue > 0; });
}

Result<long> SerialPortRead(SerialPort& port, std::span<std::uint8_t> buffer) {
    DWORD count = 0;
    if (!ReadFile(HandleOf(port), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                  nullptr)) {
        return Failure{"the serial port can't be read (" + SystemMessage(GetLastError()) + ")"};
    }
    return static_cast<long>(count);
}

Result<long> SerialPortWrite(SerialPort& port, std::span<const std::uint8_t> bytes) {
    DWORD count = 0;
    if (!WriteFile(HandleOf(port), bytes.data(), static_cast<DWORD>(bytes.size()), &count,
                   nullptr)) {
        return Failure{"the serial port can't be written (" + SystemMessage(GetLastError()) + ")"};
    }
    return static_cast<long>(count);
}

bool SerialPortWaitQueue(SerialPort& port, long atMost, int timeoutMs) {
    // A device that failed holds nothing more to wait for.
    return WatchQueues(port, timeoutMs, [atMost](const COMSTAT& state) {
               return static_cast<long>(state.cbOutQue) <= atMost;
           }) != SerialWait::TimedOut;
}

bool SerialPortDrain(SerialPort& port) {
    return FlushFileBuffers(HandleOf(port)) != 0;
}

void SerialPortClose(SerialPort& port) {
    if (port.handle == nullptr) {
        return;
    }
    CloseHandle(HandleOf(port));
    port.handle = nullptr;
}

}  // namespace kasseta
