// The computer's BASIC vocabulary: token texts, the listing text of every program byte, the
// program codes of the accented letters, and the longest-first order the tokeniser tries.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kasseta {

// Token codes that switch the line mode of the listing and the tokeniser.
inline constexpr std::uint8_t kTokenData = 0xFB;
inline constexpr std::uint8_t kTokenRem = 0xFC;
inline constexpr std::uint8_t kTokenColon = 0xFD;
inline constexpr std::uint8_t kTokenComment = 0xFE;

// Stored program layout: a line ends with 0xFF, the lines end with a 0x00 length byte.
inline constexpr std::uint8_t kLineTerminator = 0xFF;
inline constexpr std::uint8_t kEndOfProgram = 0x00;

// Inside program lines the accented letters sit at their TVC code minus 0x80, since
// 0x80-0xFF are token codes there; 8-bit BAS text holds them as code page 1250 bytes.
struct LetterCode {
    char16_t unicode;
    std::uint8_t programCode;
    std::uint8_t ansi;
};

inline constexpr std::array<LetterCode, 18> kLetterCodes{{
    {u'\u00C1', 0x00, 0xC1},
    {u'\u00C9', 0x01, 0xC9},
    {u'\u00CD', 0x02, 0xCD},
    {u'\u00D3', 0x03, 0xD3},
    {u'\u00D6', 0x04, 0xD6},
    {u'\u0150', 0x05, 0xD5},
    {u'\u00DA', 0x06, 0xDA},
    {u'\u00DC', 0x07, 0xDC},
    {u'\u0170', 0x08, 0xDB},
    {u'\u00E1', 0x10, 0xE1},
    {u'\u00E9', 0x11, 0xE9},
    {u'\u00ED', 0x12, 0xED},
    {u'\u00F3', 0x13, 0xF3},
    {u'\u00F6', 0x14, 0xF6},
    {u'\u0151', 0x15, 0xF5},
    {u'\u00FA', 0x16, 0xFA},
    {u'\u00FC', 0x17, 0xFC},
    {u'\u0171', 0x18, 0xFB},
}};

// The text of a token code 0x80-0xFF (8-bit and wide versions hold the same characters).
std::string_view TokenText(std::uint8_t code);
std::u16string_view TokenTextWide(std::uint8_t code);

// The listing text of any byte of a program line: letters, escapes, ASCII, token texts.
// The wide version serves UTF-8 and UTF-16 text, the 8-bit version code page 1250 text.
std::u16string_view BasicCodeText(std::uint8_t byte);
std::string_view BasicCodeTextAnsi(std::uint8_t byte);

// One UTF-16 unit for one byte of 8-bit BAS text.
char16_t AnsiToUnicode(std::uint8_t byte);

struct TokenOrderEntry {
    std::uint8_t code;
    std::int32_t length;  // characters of the token text
};

// All 128 token codes, longest text first, so that the first match is the longest.
using TokenOrder = std::array<TokenOrderEntry, 128>;

TokenOrder BuildTokenOrder();

}  // namespace kasseta
