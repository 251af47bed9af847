// Serial ports on POSIX: termios line settings, non-blocking reads and writes, poll().
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/serial_port.h"

namespace kasseta {

namespace {

// These are the only speeds a port can be opened with. The B constants are codes that need not
// equal the rate, so the number can't be passed on directly. The array's count must match its
// rows: a count of 31 with these 30 rows would add a pair {0, 0}, and SpeedOf would then accept a
// rate of 0.
constexpr std::array<std::pair<int, speed_t>, 30> kSpeeds{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

// Only an exact rate is found: 9601 is not rounded to 9600. When nothing matches, `speed` keeps
// its old value.
bool SpeedOf(int baudRate, speed_t& speed) {
    for (const auto& [rate, constant] : kSpeeds) {
        if (rate == baudRate) {
            speed = constant;
            return true;
        }
    }
    return false;
}

bool SizeOf(int dataBits, tcflag_t& size) {
    switch (dataBits) {
        case 5:
            size = CS5;
            return true;
        case 6:
            size = CS6;
            return true;
        case 7:
            size = CS7;
            return true;
        case 8:
            size = CS8;
            return true;
        default:
            return false;
    }
}

// The failure of a system call on the port, with errno's reason.
Failure SystemError(const std::string& path, const char* what) {
    // Taken first, because building the text may itself change errno.
    const int reason = errno;
    return Failure{path + " " + what + " (" + std::strerror(reason) + ")", reason};
}

}  // namespace

// Ports count from 1, the devices from 0: port 3 gives /dev/ttyS2.
std::string SerialDevicePath(int portNumber) {
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

Done SerialPortOpen(SerialPort& port, const std::string& path, int baudRate, int dataBits) {
    SerialPortClose(port);
    speed_t speed = 0;
    tcflag_t size = 0;
    // Only the low eight bits count: 0x108 is taken as 8.
    const int bits = dataBits & 0xFF;
    if (!SpeedOf(baudRate, speed)) {
        return Failure{"a speed of " + std::to_string(baudRate) + " baud is not supported"};
    }
    if (!SizeOf(bits, size)) {
        return Failure{"a character size of " + std::to_string(bits) + " bits is not supported"};
    }
    // Non-blocking open: a port without carrier would otherwise wait here for ever.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return SystemError(path, "can't be opened");
    }
    // From here the port owns the descriptor, so each failure below gives it back through
    // SerialPortClose.
    port.fd = fd;
    termios settings{};
    if (!isatty(fd)) {
        Failure failure{path + " is not a serial port"};
        SerialPortClose(port);
        return failure;
    }
    // Bytes that arrived before this transfer, while someone else held the line open, are no
    // part of it (a port that nobody holds starts empty anyway).
    tcflush(fd, TCIFLUSH);
    // The settings start from what the port holds, so flags not named below keep their state.
    if (ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &settings) != 0) {
        // Built before the close, whose own system calls could overwrite errno.
        Failure failure = SystemError(path, "can't be set up");
        SerialPortClose(port);
        return failure;
    }
    // Left on, ICRNL would turn 0x0D into 0x0A, ISTRIP would cut 0x8D to 0x0D, and IXON would
    // swallow 0x11 and 0x13.
    settings.c_iflag &= static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                ICRNL | IXON | IXOFF | IXANY | INPCK));
    settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
    // ICANON would hold input back until a line ends, and ISIG would turn some bytes into signals.
    settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    // CSIZE is a field of several bits, so the old size must be cleared before the new one is
    // or-ed in, or the two would mix.
    settings.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | CSTOPB));
    settings.c_cflag |= size | CREAD | CLOCAL;
    // With both at 0, a read doesn't wait for a first byte or for a timer.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    termios taken{};
    // tcsetattr succeeds when any one of the changes was made, and fails with EINVAL when
    // none was; either way the settings the port holds now tell what it refused.
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
        (tcsetattr(fd, TCSANOW, &settings) != 0 && errno != EINVAL) || tcgetattr(fd, &taken) != 0) {
        Failure failure = SystemError(path, "can't be set up");
        SerialPortClose(port);
        return failure;
    }
    std::string error;
    // Compares what the port really took: if it stayed at 9600 when 4000000 was asked for, the
    // opening fails here instead of garbling the transfer later.
    if (cfgetospeed(&taken) != speed || cfgetispeed(&taken) != speed) {
        error = path + " refuses a speed of " + std::to_string(baudRate) + " baud";
    } else if ((taken.c_cflag & CSIZE) != size) {
        error = path + " refuses " + std::to_string(bits) + "-bit characters";
    } else if ((taken.c_cflag & (PARENB | CSTOPB)) != 0) {
        error = path + " refuses no parity with one stop bit";
    } else if ((taken.c_lflag & (ICANON | ECHO | ISIG)) != 0 || (taken.c_oflag & OPOST) != 0 ||
               (taken.c_iflag & (IXON | IXOFF | ICRNL)) != 0) {
        error = path + " can't be set to pass bytes unchanged";
    } else {
        return {};
    }
    SerialPortClose(port);
    return Failure{error};
}

SerialWait SerialPortWait(SerialPort& port, bool forWriting, int timeoutMs) {
    pollfd line{port.fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    const int result = poll(&line, 1, timeoutMs);
    if (result < 0) {
        // A signal counts as a time-out, so TimedOut can come before `timeoutMs` has passed.
        return errno == EINTR ? SerialWait::TimedOut : SerialWait::Failed;
    }
    if (result == 0) {
        return SerialWait::TimedOut;
    }
    // Input or room wins over an error reported along with it, so bytes that have arrived can
    // still be read.
    if ((line.revents & (forWriting ? POLLOUT : POLLIN)) != 0) {
        return SerialWait::Ready;
    }
    return SerialWait::Failed;
}

Result<long> SerialPortRead(SerialPort& port, std::span<std::uint8_t> buffer) {
    const ssize_t count = read(port.fd, buffer.data(), buffer.size());
    if (count >= 0) {
        return static_cast<long>(count);
    }
    if (errno == EAGAIN || errno == EINTR) {
        return 0;
    }
    return Failure{std::string("the serial port can't be read (") + std::strerror(errno) + ")",
                   errno};
}

Result<long> SerialPortWrite(SerialPort& port, std::span<const std::uint8_t> bytes) {
    const ssize_t count = write(port.fd, bytes.data(), bytes.size());
    if (count >= 0) {
        // May be less than was given: if 200 of 512 bytes were taken, the caller still has to send
        // the other 312.
        return static_cast<long>(count);
    }
    if (errno == EAGAIN || errno == EINTR) {
        return 0;
    }
    return Failure{std::string("the serial port can't be written (") + std::strerror(errno) + ")",
                   errno};
}

bool SerialPortWaitQueue(SerialPort& port, long atMost, int timeoutMs) {
    constexpr int kSliceMs = 10;
    // `waited` adds up slices and reads no clock. With a limit of 25 the queue is looked at after
    // 0, 10, 20 and 30 ms; with 0 it is looked at once.
    for (int waited = 0;; waited += kSliceMs) {
        int queued = 0;
        if (ioctl(port.fd, TIOCOUTQ, &queued) != 0 || queued <= atMost) {
            return true;
        }
        if (waited >= timeoutMs) {
            return false;
        }
        // With no descriptors, poll is just a sleep; a signal may cut it short, yet the slice
        // counts in full.
        poll(nullptr, 0, kSliceMs);
    }
}

// Unlike SerialPortWaitQueue, this has no time limit.
bool SerialPortDrain(SerialPort& port) {
    return tcdrain(port.fd) == 0;
}

void SerialPortClose(SerialPort& port) {
    if (port.fd < 0) {
        return;
    }
    // Exclusive use ends with the last close; an outside holder of the line may stay.
    ioctl(port.fd, TIOCNXCL);
    close(port.fd);
    // Marks the port closed, so a second close can't hit a descriptor number that the system has
    // since given to another file.
    port.fd = -1;
}

}  // namespace kasseta
