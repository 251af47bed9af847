// Console output: information, errors, one-line status and progress displays.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// printf-style checking of the format and its arguments. On Windows the C library's printf
// is the C99 one of mingw-w64 (__USE_MINGW_ANSI_STDIO), which takes %zu and %lld.
#ifdef _WIN32
#define KASSETA_PRINTF(formatAt, argumentsAt) \
    __attribute__((format(gnu_printf, formatAt, argumentsAt)))
#else
#define KASSETA_PRINTF(formatAt, argumentsAt) __attribute__((format(printf, formatAt, argumentsAt)))
#endif

namespace kasseta {

// Every text that reaches the console passes through one writer: UTF-8 with "\n" line ends
// and, on a terminal, ANSI colour sequences. The default writes the bytes as they are and
// flushes; the Windows console installs one that writes UTF-16 and turns the colour
// sequences into console attributes.
using ConsoleWriter = void (*)(std::FILE* stream, std::string_view text);
void SetConsoleWriter(ConsoleWriter writer);
void WriteConsoleText(std::FILE* stream, std::string_view text);

// Where messages go, and whether -q silenced them. Tests point the streams at files.
struct Console {
    bool quiet = false;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    // Status lines are redrawn in place (padded, ended by a carriage return) only on a
    // terminal; to a file or a pipe each is written once with a line end. The same for the
    // progress lines of standard output, which a file or pipe does not get at all.
    bool errTerminal = false;
    bool outTerminal = false;
    // False where progress lines would only get in the way: a recording decoded beside others
    // draws none, and the main thread shows how many inputs are done instead.
    bool progress = true;
    // A status line stands on the terminal, ended by a carriage return only.
    mutable bool statusShown = false;
};

void PrintInfo(const Console& console, const char* format, ...) KASSETA_PRINTF(2, 3);
void PrintError(const Console& console, const char* format, ...) KASSETA_PRINTF(2, 3);

// A status line on standard error: on a terminal exactly 79 characters ended by a carriage
// return, so that the next one overwrites it; elsewhere the text and a line end.
void PrintStatus(const Console& console, const char* format, ...) KASSETA_PRINTF(2, 3);

// A status line that only shows how far a long step is: drawn like PrintStatus on a terminal,
// not written at all to a file or pipe, nor where the console draws no progress lines.
void PrintProgressStatus(const Console& console, const char* format, ...) KASSETA_PRINTF(2, 3);

// Keeps the status line drawn last on the terminal's screen: a line end behind it. Nothing
// elsewhere, where status lines end themselves.
void EndStatusLine(const Console& console);

// "label: nnn% [==========]" and a carriage return on standard output, when it is a terminal.
void ShowProgress(const Console& console, const char* label, int percent, int cells);

// Keeps the progress line drawn last on the terminal's screen: a line end behind it.
void EndProgressLine(const Console& console);

// The percent and the cells of a transfer of `total` units of which `done` are finished.
inline int ProgressPercent(long done, long total) {
    return static_cast<int>(done * 100 / total);
}
inline int ProgressCells(long done, long total) {
    return static_cast<int>(done * 10 / total);
}

}  // namespace kasseta
