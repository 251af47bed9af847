// The console on Windows: its input events for the Escape key, its mode for telling a console
// from a file or pipe.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <string>
#include <string_view>

#include "core/console.h"
#include "core/text.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"

namespace kasseta {

// Watches console input for the Escape key and writes coloured UTF-16 text to the standard
// streams. Watch stores the input handle with its old mode in Saved, which Pressed reads from and
// Release puts back. On the output side, PrepareConsole registers WriteUtf16, which cuts text at
// its colour sequences and has AttributeOf translate them. Both use normalAttribute, so
// PrepareConsole reads it before the writer can change any colour.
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
    // A second Watch must not save the mode the first one set, or Release would restore that.
    // GetConsoleMode fails for a file or pipe, which leaves the key unwatched.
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
    // ReadConsoleInputW waits on an empty queue, so the count is asked first. The loop empties the
    // queue, dropping other events too.
    while (GetNumberOfConsoleInputEvents(saved_->input, &waiting) && waiting > 0) {
        DWORD read = 0;
        if (!ReadConsoleInputW(saved_->input, records.data(), static_cast<DWORD>(records.size()),
                               &read) ||
            read == 0) {
            break;
        }
        for (DWORD i = 0; i < read; ++i) {
            const INPUT_RECORD& record = records[i];
            // Letting the key go sends a record as well; counting it could report one press twice.
            if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
                record.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE) {
                pressed = true;
            }
        }
    }
    return pressed;
}

namespace {

// The console behind a stream, or nullptr for a file or pipe.
HANDLE ConsoleOf(std::FILE* stream) {
    if (stream == nullptr) {
        return nullptr;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0 ? handle : nullptr;
}

// Light grey, kept when standard output is no console to ask.
WORD normalAttribute = 7;

// The console attribute of an ANSI colour sequence's parameters (ColourSequence).
WORD AttributeOf(std::string_view parameters) {
    if (parameters == "92") {
        return FOREGROUND_GREEN | FOREGROUND_INTENSITY;  // 10
    }
    if (parameters == "93") {
        return FOREGROUND_GREEN | FOREGROUND_RED | FOREGROUND_INTENSITY;  // 14
    }
    if (parameters == "91") {
        return FOREGROUND_RED | FOREGROUND_INTENSITY;  // 12
    }
    // The "0" of the normal colour ends here, as do unknown parameters.
    return normalAttribute;
}

void WriteWide(std::FILE* stream, std::string_view text) {
    if (!text.empty()) {
        const std::u16string wide = Utf8ToUtf16(text);
        std::fputws(reinterpret_cast<const wchar_t*>(wide.c_str()), stream);
    }
}

// The console writer: UTF-16 text, colour sequences as console attributes.
void WriteUtf16(std::FILE* stream, std::string_view text) {
    const HANDLE console = ConsoleOf(stream);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t escape = text.find("\x1b[", start);
        // Without a sequence, or with one that lacks its 'm', `end` is npos and the rest is
        // written unchanged.
        const std::size_t end = escape == std::string_view::npos ? escape : text.find('m', escape);
        if (end == std::string_view::npos) {
            WriteWide(stream, text.substr(start));
            break;
        }
        WriteWide(stream, text.substr(start, escape - start));
        if (console != nullptr) {
            // Text still buffered would otherwise appear in the new colour.
            std::fflush(stream);
            // In "\x1b[92mOK", `escape` is 0 and `end` 4, so the two characters from 2 are "92",
            // and writing resumes at 5.
            SetConsoleTextAttribute(console,
                                    AttributeOf(text.substr(escape + 2, end - escape - 2)));
        }
        start = end + 1;
    }
    std::fflush(stream);
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
    return ConsoleOf(stream) != nullptr;
}

void PrepareConsole() {
    _setmode(_fileno(stdout), _O_U16TEXT);
    _setmode(_fileno(stderr), _O_U16TEXT);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (const HANDLE console = ConsoleOf(stdout);
        console != nullptr && GetConsoleScreenBufferInfo(console, &info)) {
        normalAttribute = info.wAttributes;
    }
    SetConsoleWriter(WriteUtf16);
}

}  // namespace kasseta
