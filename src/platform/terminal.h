// The terminal: the Escape key on standard input, and colours on the console.
#pragma once

#include <cstdio>
#include <memory>

namespace kasseta {

// The Escape key of a device loop. While watched, a terminal on standard input is in
// non-canonical mode without echo and its reads return at once, so a key press can be seen
// without waiting for Enter; Ctrl-C still raises SIGINT. The saved settings come back on
// Release and when the object ends, so every way out of a loop restores the terminal.
class EscapeKey {
public:
    EscapeKey();
    ~EscapeKey();
    EscapeKey(const EscapeKey&) = delete;
    EscapeKey& operator=(const EscapeKey&) = delete;

    // Does nothing when standard input is no terminal, or a terminal of which this process is
    // not in the foreground (changing it would stop the process with SIGTTOU).
    void Watch();
    void Release();
    bool Watching() const { return saved_ != nullptr; }

    // True when Escape (the byte 0x1B on its own, not the start of a key's escape sequence)
    // arrived since the last query, or when SIGINT or SIGTERM asked the run to stop.
    bool Pressed();

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

bool IsTerminal(std::FILE* stream);

// Readies standard output and standard error for the console writer (core/console.h). On
// POSIX the UTF-8 text goes out as it is. On Windows both streams are switched to UTF-16
// (so a console shows every character, and a file or pipe receives UTF-16 with CR LF line
// ends), and a console gets the colours as attributes; the attribute it had at start-up is
// the normal colour.
void PrepareConsole();

enum class ConsoleColour { Normal, BrightGreen, Yellow, BrightRed };

// The ANSI sequence that switches the stream to the colour; empty when the stream is no
// terminal, so files and pipes receive plain text.
const char* ColourSequence(std::FILE* stream, ConsoleColour colour);

}  // namespace kasseta
