// The terminal on POSIX: termios for the Escape key, isatty for the colours.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/stop_signals.h"
#include "platform/terminal.h"

namespace kasseta {

namespace {

constexpr unsigned char kEscape = 0x1B;

}  // namespace

struct EscapeKey::Saved {
    termios settings{};
};

EscapeKey::EscapeKey() = default;

EscapeKey::~EscapeKey() {
    Release();
}

void EscapeKey::Watch() {
    if (saved_ || !isatty(STDIN_FILENO)) {
        return;
    }
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    if (foreground != -1 && foreground != getpgrp()) {
        return;
    }
    auto saved = std::make_unique<Saved>();
    if (tcgetattr(STDIN_FILENO, &saved->settings) != 0) {
        return;
    }
    termios raw = saved->settings;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        return;
    }
    saved_ = std::move(saved);
}

void EscapeKey::Release() {
    if (!saved_) {
        return;
    }
    // A signal may interrupt the call; the terminal must not be left without echo.
    while (tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings) != 0 && errno == EINTR) {
    }
    saved_.reset();
}

bool EscapeKey::Pressed() {
    bool pressed = StopRequested();
    if (!saved_) {
        return pressed;
    }
    unsigned char bytes[64];
    while (true) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 0) <= 0 || (input.revents & POLLIN) == 0) {
            break;
        }
        const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
        if (count <= 0) {
            break;
        }
        // A key such as an arrow sends Escape and its sequence in one piece; Escape on its
        // own is the last byte of a read or followed by another Escape.
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == kEscape && (i + 1 == count || bytes[i + 1] == kEscape)) {
                pressed = true;
            }
        }
    }
    return pressed;
}

bool IsTerminal(std::FILE* stream) {
    return stream != nullptr && isatty(fileno(stream)) == 1;
}

void PrepareConsole() {}

}  // namespace kasseta
