// The BAS reader: tokenises BASIC text into a stored program, with its binary part and
// autostart mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "basic/bas_writer.h"
#include "basic/basic_tokens.h"
#include "basic/line_mode.h"
#include "basic/tokeniser.h"
#include "core/failure.h"
#include "core/program_image.h"

namespace kasseta {

// A stored line holds at most this many bytes, length byte and terminator included: what its
// length byte can count.
inline constexpr std::size_t kMaxStoredLine = 255;
inline constexpr std::size_t kMaxProgramLength = 65535;
inline constexpr unsigned kMaxLineNumber = 65535;

// Physical lines are read in pieces of at most this many characters, each a line of its own.
inline constexpr std::size_t kMaxLinePiece = 1023;

struct TokeniserState {
    int lineMode = 0;
    bool programFull = false;     // a line failed because the program would pass 65535 bytes
    const char* error = nullptr;  // what is wrong with a line that failed otherwise
    int lineNumber = -1;          // the number of the BASIC line just stored, or -1
    // In directive mode: where the end-of-program marker goes, and whether it is still to be
    // stored (before the first BYTES, or at the end of the text).
    std::size_t markerAt = 0;
    bool markerPending = false;
    // Only AUTOSTART lines since the program lines ended: a numbered line may still follow.
    bool linesMayResume = false;
};

// Tokenises one line of text and appends it to the program. Failed: a syntax error, told by
// `error`, or `programFull` when the program has no room left.
LoadStatus TokeniseLine(std::u16string_view line, TokeniserState& state, ProgramImage& image,
                        const TokenOrder& order);

// After the last line: stores the end-of-program marker unless a directive said the program
// has none. False when it finds no room.
bool FinishProgram(TokeniserState& state, ProgramImage& image);

// Reads a BAS file into the program. Without -b a byte-order mark decides the encoding;
// without one, valid UTF-8 holding a multi-byte sequence is UTF-8 and anything else 8-bit.
// A forced UTF encoding still follows a byte-order mark; forced 8-bit text takes none.
// Lines out of order or repeated are stored as they stand, with a warning each. A line with a
// syntax error is left out and the reading goes on, so that the failure lists every error of
// the file, "FILE:LINE: message" with LINE the line of the text from 1 (the first 20, then
// how many more); a program too long ends the reading. A file past
// kMaxBasFileSize is refused; Ctrl-C or SIGTERM stops the reading with a failure that has no
// message.
constexpr std::size_t kMaxBasFileSize = std::size_t{32} << 20;
Warned ReadBasFile(ProgramImage& image, const std::string& path, BasEncoding encoding,
                   const TokenOrder& order);

}  // namespace kasseta
