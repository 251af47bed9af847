// Sending and receiving a program over a serial line, with Escape and Ctrl-C looked at.
#include "serial/serial_transfer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "platform/stop_signals.h"
#include "platform/terminal.h"

namespace kasseta {

namespace {

constexpr std::size_t kChunkBytes = 16;
constexpr std::size_t kReadBytes = 32;
// Escape is looked at while waiting; poll() sleeps in between, so an idle line costs nothing.
constexpr int kWaitSliceMs = 20;
// Writes wait while more than this is queued, so the progress line follows the line itself
// and the port never holds more than a moment's worth of data when it is closed.
constexpr long kQueuedBytesAllowed = 2 * kChunkBytes;

enum class WriteResult { Written, Stopped, Failed };

class ComLink {
public:
    ComLink(const SerialOptions& options, const std::string& name)
        : options_(options), name_(name) {}
    ~ComLink() { SerialPortClose(port_); }

    Done Open() {
        Done opened = ComPortOpen(port_, options_, name_);
        if (opened) {
            escape_.Watch();
        }
        return opened;
    }

    WriteResult Write(std::span<const std::uint8_t> bytes) {
        while (!SerialPortWaitQueue(port_, kQueuedBytesAllowed, kWaitSliceMs)) {
            if (escape_.Pressed()) {
                return WriteResult::Stopped;
            }
        }
        while (!bytes.empty()) {
            const Result<long> taken = SerialPortWrite(port_, bytes);
            if (!taken) {
                return Fail(taken.Fault().what);
            }
            bytes = bytes.subspan(static_cast<std::size_t>(*taken));
            if (bytes.empty()) {
                break;
            }
            if (escape_.Pressed()) {
                return WriteResult::Stopped;
            }
            if (SerialPortWait(port_, true, kWaitSliceMs) == SerialWait::Failed) {
                return Fail("the serial line was closed");
            }
        }
        return WriteResult::Written;
    }

    // Lets the last bytes leave the port before it is closed; Escape ends the wait.
    bool Finish() {
        while (!SerialPortWaitQueue(port_, 0, kWaitSliceMs)) {
            if (escape_.Pressed()) {
                return false;
            }
        }
        return SerialPortDrain(port_) || !escape_.Pressed();
    }

    // Bytes that have arrived, at most `buffer`'s size; 0 after a wait in which nothing came.
    // -1 when the line failed (see Failed).
    long Read(std::span<std::uint8_t> buffer) {
        const SerialWait wait = SerialPortWait(port_, false, kWaitSliceMs);
        const Result<long> read = SerialPortRead(port_, buffer);
        if (!read) {
            Fail(read.Fault().what);
            return -1;
        }
        const long count = *read;
        // Nothing to read from a line that polls as ready: it was hung up.
        if (count == 0 && wait != SerialWait::TimedOut) {
            Fail("the serial line was closed");
            return -1;
        }
        return count;
    }

    bool EscapePressed() { return escape_.Pressed(); }

    // Why the line failed: "Error: <device>: <reason>."
    const Failure& Failed() const { return failure_; }

private:
    WriteResult Fail(const std::string& reason) {
        failure_ = Failure{"Error: " + ComPortDevice(options_, name_) + ": " + reason + ".\n"};
        return WriteResult::Failed;
    }

    const SerialOptions& options_;
    const std::string& name_;
    SerialPort port_;
    EscapeKey escape_;
    Failure failure_;
};

}  // namespace

std::string ComPortDevice(const SerialOptions& options, const std::string& name) {
    constexpr std::size_t kPrefixLength = 4;  // "com:"
    if (name.size() > kPrefixLength) {
        return name.substr(kPrefixLength);
    }
    return SerialDevicePath(options.comPort);
}

Done ComPortOpen(SerialPort& port, const SerialOptions& options, const std::string& name) {
    const Done opened =
        SerialPortOpen(port, ComPortDevice(options, name), options.baudRate, options.dataBits);
    if (!opened) {
        return Failure{"Error: The serial port can't be used: " + opened.Fault().what + ".\n",
                       opened.Fault().error};
    }
    return {};
}

Done SendProgram(const ProgramImage& image, const SerialOptions& options, const std::string& name,
                 const Console& console) {
    const auto header = TapeProgramHeader::From(image).Encode();
    ComLink link(options, name);
    if (Done opened = link.Open(); !opened) {
        return opened;
    }
    // The line's failure, or none for a stop.
    const auto unsent = [&link](WriteResult result) {
        return result == WriteResult::Failed ? link.Failed() : Failure{};
    };
    if (const WriteResult written = link.Write(header); written != WriteResult::Written) {
        return unsent(written);
    }
    const std::size_t length = image.length;
    for (std::size_t sent = 0; sent < length;) {
        const std::size_t after = sent + std::min(kChunkBytes, length - sent);
        ShowProgress(console, "Data sent",
                     ProgressPercent(static_cast<long>(after), static_cast<long>(length)),
                     ProgressCells(static_cast<long>(after), static_cast<long>(length)));
        if (const WriteResult written =
                link.Write(std::span(image.bytes).subspan(sent, after - sent));
            written != WriteResult::Written) {
            return unsent(written);
        }
        sent = after;
        if (link.EscapePressed()) {
            EndProgressLine(console);
            return Failure{};
        }
    }
    if (length > 0) {
        EndProgressLine(console);
    }
    return link.Finish() ? Done() : Failure{};
}

Done ReceiveProgram(ProgramImage& image, const SerialOptions& options, const std::string& name) {
    image.name.fill(0);
    image.crcError = false;
    ComLink link(options, name);
    if (Done opened = link.Open(); !opened) {
        return opened;
    }
    std::array<std::uint8_t, TapeProgramHeader::kSize> header{};
    std::size_t headerBytes = 0;
    std::array<std::uint8_t, kReadBytes> buffer{};
    LoadStatus status = LoadStatus::Pending;
    while (status == LoadStatus::Pending) {
        const long count = link.Read(buffer);
        if (count < 0) {
            return link.Failed();
        }
        // Escape gives up on the program with the message of an input that cannot be read;
        // Ctrl-C and SIGTERM stop the run, which is no error of its own.
        if (link.EscapePressed()) {
            return StopRequested()
                       ? Failure{}
                       : Failure{"Error: Input file can't be opened or its format is invalid.\n"};
        }
        // Bytes behind the program's end in the same read are dropped.
        for (long i = 0; i < count && status == LoadStatus::Pending; ++i) {
            const std::uint8_t byte = buffer[static_cast<std::size_t>(i)];
            if (headerBytes < header.size()) {
                header[headerBytes++] = byte;
                if (headerBytes < header.size()) {
                    continue;
                }
                TapeProgramHeader decoded;
                if (!TapeProgramHeader::Decode(header, decoded)) {
                    return Failure{
                        "Error: What arrived is not a program: its header is not a program "
                        "header.\n"};
                }
                // The file type does not travel: the image keeps its own.
                image.length = decoded.length;
                image.autostart = decoded.autostart;
                image.loaded = 0;
                if (image.length == 0) {
                    status = LoadStatus::Loaded;
                }
            } else {
                image.bytes[image.loaded++] = byte;
                if (image.loaded == image.length) {
                    status = LoadStatus::Loaded;
                }
            }
        }
    }
    return {};
}

}  // namespace kasseta
