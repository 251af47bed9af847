// Console output: information, errors, one-line status and progress displays.
#pragma once

#include <cstdio>

namespace kasseta {

// Where messages go, and whether -q silenced them. Tests point the streams at files.
struct Console {
    bool quiet = false;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

void PrintInfo(const Console& console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void PrintError(const Console& console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// One line of exactly 79 characters on standard error, ended by a carriage return.
void PrintStatus(const Console& console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// "label: nnn% [==========]" and a carriage return on standard output.
void ShowProgress(const Console& console, const char* label, int percent, int cells);

// The percent and the cells of a transfer of `total` units of which `done` are finished.
inline int ProgressPercent(long done, long total) {
    return static_cast<int>(done * 100 / total);
}
inline int ProgressCells(long done, long total) {
    return static_cast<int>(done * 10 / total);
}

}  // namespace kasseta
