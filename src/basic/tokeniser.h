// The tokeniser's step through the text of a program line: an escape, a keyword or one
// character, and the line mode it leaves. The BAS reader stores what the steps give; the BAS
// writer runs the same steps over its own text to prove that it reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "basic/basic_tokens.h"
#include "basic/line_mode.h"

namespace kasseta {

// The byte of two hexadecimal digits at `position`, or nothing.
std::optional<std::uint8_t> ParseHexEscape(std::u16string_view text, std::size_t position);

struct TokenStep {
    static constexpr int kNothing = -1;    // the characters stored nothing
    static constexpr int kBadEscape = -2;  // "\x" without two hexadecimal digits

    std::size_t consumed = 0;  // characters read, at least one
    int code = kNothing;       // the byte stored, or one of the values above
};

// Reads what stands at `position` of a line's text (after its number) in the line mode, and
// updates the mode:
// - a backslash opens an escape in every mode: "\xHH" gives the byte HH, "\\" a backslash,
//   a backslash before any other character is dropped with it, and one at the end of the
//   text ends it; escapes never change the mode;
// - outside a string a colon ends DATA;
// - in plain program text (mode 0) the longest keyword whose text stands there, its letters
//   in either case, gives its token code;
// - otherwise one character: ASCII letters in plain program text as uppercase (strings,
//   DATA items and comments keep their case, as the computer's BASIC does), U+0080-U+00C0
//   as their value minus 0x80, the computer's accented letters as their program codes;
//   control characters and characters the computer has no code for give nothing.
TokenStep TokeniseStep(std::u16string_view text, std::size_t position, int& mode,
                       const TokenOrder& order);

}  // namespace kasseta
