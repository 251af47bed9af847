// The console on Windows: its input events for the Escape key, its mode for telling a console
// from a file or pipe.
#include <io.h>
#include <windows.h>

#include <array>

#include "platform/stop_signals.h"
#include "platform/terminal.h"

namespace kasseta {

struct EscapeKey::Saved {
    HANDLE input = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
};

EscapeKey::EscapeKey() = default;

EscapeKey::~EscapeKey() {
    Release();
}

void EscapeKey::Watch() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (saved_ || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
        return;
    }
    // Keys arrive one by one without echo; Ctrl-C still raises the control event.
    if (!SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT))) {
        return;
    }
    saved_ = std::make_unique<Saved>(Saved{input, mode});
}

void EscapeKey::Release() {
    if (!saved_) {
        return;
    }
    SetConsoleMode(saved_->input, saved_->mode);
    saved_.reset();
}

bool EscapeKey::Pressed() {
    bool pressed = StopRequested();
    if (!saved_) {
        return pressed;
    }
    std::array<INPUT_RECORD, 64> records{};
    DWORD waiting = 0;
    while (GetNumberOfConsoleInputEvents(saved_->input, &waiting) && waiting > 0) {
        DWORD read = 0;
        if (!ReadConsoleInputW(saved_->input, records.data(), static_cast<DWORD>(records.size()),
                               &read) ||
            read == 0) {
            break;
        }
        for (DWORD i = 0; i < read; ++i) {
            const INPUT_RECORD& record = records[i];
            if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
                record.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE) {
                pressed = true;
            }
        }
    }
    return pressed;
}

bool IsTerminal(std::FILE* stream) {
    if (stream == nullptr) {
        return false;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace kasseta
