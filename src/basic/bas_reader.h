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
#include "core/console.h"
#include "core/program_image.h"

namespace kasseta {

// A stored line holds at most this many bytes, length byte and terminator included.
inline constexpr std::size_t kMaxStoredLine = 252;
inline constexpr std::size_t kMaxProgramLength = 65535;

// Physical lines are read in pieces of at most this many characters, each a line of its own.
inline constexpr std::size_t kMaxLinePiece = 1023;

struct TokeniserState {
    int lineMode = 0;
    bool programFull = false;  // a line failed because the program would pass 65535 bytes
};

// Tokenises one line of text and appends it to the program. Failed: a syntax error, or
// `programFull` when the program has no room left.
LoadStatus TokeniseLine(std::u16string_view line, TokeniserState& state, ProgramImage& image,
                        const TokenOrder& order);

// The byte of two hexadecimal digits at `position`, or nothing.
std::optional<std::uint8_t> ParseHexEscape(std::u16string_view text, std::size_t position);

// Reads a BAS file into the program. Without -b a byte-order mark decides the encoding;
// without one, valid UTF-8 holding a multi-byte sequence is UTF-8 and anything else 8-bit.
// A forced UTF encoding still follows a byte-order mark; forced 8-bit text takes none.
LoadStatus ReadBasFile(ProgramImage& image, const std::string& path, BasEncoding encoding,
                       const TokenOrder& order, const Console& console);

}  // namespace kasseta
