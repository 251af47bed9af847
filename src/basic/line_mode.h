// The line mode that the listing and the tokeniser both follow through a program line: inside
// a string, after DATA up to a colon and after REM or "!", letters stand for themselves.
#pragma once

#include <cstdint>

#include "basic/basic_tokens.h"

namespace kasseta {

// Bits of the line mode; directive mode (the reader's lines after the program) lasts to the
// end of the file.
inline constexpr int kLineModeString = 1;
inline constexpr int kLineModeData = 2;
inline constexpr int kLineModeComment = 4;
inline constexpr int kLineModeDirective = 8;

// The mode change after a stored token code or character. The listing and the tokeniser must
// agree on it, or a listed program would not read back as the same bytes.
constexpr void UpdateLineMode(int& mode, std::uint8_t code) {
    if (code == '"') {
        mode ^= kLineModeString;
    } else if ((mode & kLineModeString) == 0) {
        if (code == kTokenData) {
            mode |= kLineModeData;
        } else if (code == kTokenRem || code == kTokenComment) {
            mode |= kLineModeComment;
        } else if (code == kTokenColon) {
            mode &= ~kLineModeData;
        }
    }
}

}  // namespace kasseta
