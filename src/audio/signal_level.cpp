// The signal level meter: cells, peak hold with fall-back, colours and the text after it.
#include "audio/signal_level.h"

#include <cstdarg>
#include <string>

#include "core/text.h"
#include "platform/terminal.h"

namespace kasseta {

namespace {

// Draws a level meter that overwrites itself on one terminal line. A peak level becomes a count of
// filled cells, the previous count limits how fast the bar falls, and the bar and the formatted
// text go out through separate streams. The closing carriage return brings the cursor back for the
// next redraw.
constexpr std::size_t kTextLimit = 80;
constexpr std::size_t kTextWidth = 55;

}  // namespace

int SignalLevelCells(std::int32_t level) {
    int cells = 0;
    // The comparison is strict: a level of 3200 passes 1012 and 1799 but not 3200, so it fills 2
    // cells.
    while (cells < static_cast<int>(SignalLevelSteps.size()) &&
           SignalLevelSteps[static_cast<std::size_t>(cells)] < level) {
        ++cells;
    }
    return cells;
}

void ShowSignalLevel(const Console& console, int& lastCells, std::int32_t level, bool overrun,
                     const char* format, ...) {
    // A level meter means something only on a terminal.
    if (console.quiet || !console.errTerminal) {
        return;
    }
    int cells = SignalLevelCells(level);
    // From 7 cells, a level worth 3 draws 6, then 5, 4 and 3. The result can't go negative, since
    // `lastCells` is at least 1 here.
    if (cells < lastCells) {
        cells = lastCells - 1;
    }
    lastCells = cells;

    std::FILE* out = console.out;
    std::string meter = "Signal: [";
    meter += ColourSequence(out, ConsoleColour::BrightGreen);
    for (int j = 0; j < 10; ++j) {
        if (j == 8) {
            meter += ColourSequence(out, ConsoleColour::Yellow);
        } else if (j == 9) {
            meter += ColourSequence(out, ConsoleColour::BrightRed);
        }
        meter += j < cells ? '=' : ' ';
    }
    meter += ColourSequence(out, ConsoleColour::Normal);
    meter += ']';
    meter += ColourSequence(out, ConsoleColour::BrightRed);
    // Four blanks keep the text in its column and erase an earlier "CPU ".
    meter += overrun ? "CPU " : "    ";
    meter += ColourSequence(out, ConsoleColour::Normal);
    WriteConsoleText(out, meter);

    // UTF-8 takes at most four bytes per character, so 80 characters and the terminator fit;
    // vsnprintf cuts longer text.
    char formatted[4 * kTextLimit + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(formatted, sizeof formatted, format, args);
    va_end(args);
    // The limits count characters, not UTF-8 bytes.
    std::size_t characters = 0;
    std::string text(Utf8Prefix(formatted, kTextLimit, characters));
    if (characters < kTextWidth) {
        text.append(kTextWidth - characters, ' ');
    }
    text += '\r';
    WriteConsoleText(console.err, text);
}

}  // namespace kasseta
