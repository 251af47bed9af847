// Console colours as ANSI sequences, for a stream that is a console; the Windows console writer
// turns them into console attributes.
#include "platform/terminal.h"

namespace kasseta {

const char* ColourSequence(std::FILE* stream, ConsoleColour colour) {
    if (!IsTerminal(stream)) {
        return "";
    }
    switch (colour) {
        case ConsoleColour::BrightGreen:
            return "\x1b[92m";
        case ConsoleColour::Yellow:
            return "\x1b[93m";
        case ConsoleColour::BrightRed:
            return "\x1b[91m";
        case ConsoleColour::Normal:
            break;
    }
    return "\x1b[0m";
}

}  // namespace kasseta
