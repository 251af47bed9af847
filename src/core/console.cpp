// Console output operations; all of them are silent under -q.
#include "core/console.h"

#include <cstdarg>
#include <string>

#include "core/text.h"

namespace kasseta {

namespace {

// Formats printf-style messages into strings and passes them all to one replaceable writer.
// Information and errors go through PrintTo, status lines through WriteStatus, which on a terminal
// pads them and sets statusShown; EndStatusLine later reads and clears that flag. WriteConsoleText
// itself does not look at quiet, so the functions above it test that first.
void WriteBytes(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Shared by all consoles; it must not be null, because WriteConsoleText calls it unchecked.
ConsoleWriter consoleWriter = WriteBytes;

std::string FormatV(const char* format, va_list args) {
    // Measuring uses up an argument list, so it runs on a copy and leaves `args` for the real
    // formatting.
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative size is a formatting error; it gives an empty text, just as a size of zero does.
    if (size <= 0) {
        return {};
    }
    // vsnprintf also writes a terminating null: "abc" needs 4 bytes and is cut back to 3
    // afterwards.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

std::string Format(const char* format, ...) KASSETA_PRINTF(1, 2);
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

void PrintTo(const Console& console, std::FILE* stream, const char* format, va_list args) {
    if (console.quiet) {
        return;
    }
    WriteConsoleText(stream, FormatV(format, args));
}

void WriteStatus(const Console& console, const std::string& text) {
    std::string line;
    if (console.errTerminal) {
        // The width counts characters, not UTF-8 bytes.
        constexpr std::size_t kWidth = 79;
        std::size_t characters = 0;
        // The padding relies on the prefix holding at most kWidth characters: a text of 10 gets 69
        // blanks, which cover what a longer line left behind.
        line = Utf8Prefix(text, kWidth, characters);
        line.append(kWidth - characters, ' ');
        line += '\r';
        console.statusShown = true;
    } else {
        line = text + '\n';
    }
    WriteConsoleText(console.err, line);
}

}  // namespace

void SetConsoleWriter(ConsoleWriter writer) {
    consoleWriter = writer;
}

void WriteConsoleText(std::FILE* stream, std::string_view text) {
    consoleWriter(stream, text);
}

void PrintInfo(const Console& console, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintTo(console, console.out, format, args);
    va_end(args);
}

void PrintError(const Console& console, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintTo(console, console.err, format, args);
    va_end(args);
}

void PrintStatus(const Console& console, const char* format, ...) {
    if (console.quiet) {
        return;
    }
    va_list args;
    va_start(args, format);
    WriteStatus(console, FormatV(format, args));
    va_end(args);
}

void PrintProgressStatus(const Console& console, const char* format, ...) {
    if (console.quiet || !console.errTerminal || !console.progress) {
        return;
    }
    va_list args;
    va_start(args, format);
    WriteStatus(console, FormatV(format, args));
    va_end(args);
}

void EndStatusLine(const Console& console) {
    if (console.quiet || !console.statusShown) {
        return;
    }
    // Cleared so that a second call adds no empty line.
    console.statusShown = false;
    WriteConsoleText(console.err, "\n");
}

void ShowProgress(const Console& console, const char* label, int percent, int cells) {
    if (console.quiet || !console.outTerminal) {
        return;
    }
    // A negative count would become a huge length when cast, so it draws an empty bar. The format
    // pads the bar to ten cells but does not cut a longer one.
    const std::string bar(static_cast<std::size_t>(cells < 0 ? 0 : cells), '=');
    WriteConsoleText(console.out, Format("%s: %3d%% [%-10s]\r", label, percent, bar.c_str()));
}

// Unlike EndStatusLine, this keeps no record of a drawn line, so on a terminal each call that
// isn't quiet writes a line end.
void EndProgressLine(const Console& console) {
    if (console.quiet || !console.outTerminal) {
        return;
    }
    WriteConsoleText(console.out, "\n");
}

}  // namespace kasseta
