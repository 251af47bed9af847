// A pseudo-terminal pair for the serial and terminal tests: the test holds both ends and
// stands for the other side; the program opens the slave by name.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/test_support.h"
#include "support/wait_until.h"

namespace kasseta::test {

// A pseudo-terminal pair; the test holds both ends, the program opens the slave by name.
class PtyPair {
public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            slaveName_ = ptsname(master_);
            slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
    }
    ~PtyPair() {
        if (slave_ >= 0) {
            close(slave_);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string& slaveName() const { return slaveName_; }

    // Whether a program holds the line for itself alone (TIOCEXCL).
    bool HeldExclusively() const {
        int exclusive = 0;
        return ioctl(slave_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    }

    termios SlaveSettings() const {
        termios settings{};
        tcgetattr(slave_, &settings);
        return settings;
    }

    // Whether the program has made the line raw, as it does before it transfers anything;
    // a line that is not raw would change, drop or act on some bytes.
    bool SlaveIsRaw() const { return (SlaveSettings().c_lflag & (ICANON | ECHO)) == 0; }
    bool WaitForRawSlave() const {
        return WaitUntil([this] { return SlaveIsRaw(); });
    }

    void WriteMaster(const Bytes& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // What the program wrote to the line and is waiting at the master, without waiting.
    Bytes ReadMaster() const {
        Bytes bytes;
        const int flags = fcntl(master_, F_GETFL);
        fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        std::uint8_t buffer[4096];
        ssize_t n = 0;
        while ((n = read(master_, buffer, sizeof buffer)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        fcntl(master_, F_SETFL, flags);
        return bytes;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
};

}  // namespace kasseta::test
