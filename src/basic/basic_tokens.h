// The computer's BASIC vocabulary: token texts, the listing text of every program byte, the
// program codes of the accented letters, and the longest-first order the tokeniser tries.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/tvc_codes.h"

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

// Code page 1250 and Latin-1 agree on every letter of the computer but these four.
struct AnsiLetter {
    std::uint8_t ansi;
    char16_t unicode;
};
inline constexpr std::array<AnsiLetter, 4> kAnsiDoubleAcuteLetters{{
    {0xD5, u'\u0150'},
    {0xDB, u'\u0170'},
    {0xF5, u'\u0151'},
    {0xFB, u'\u0171'},
}};

// The code page 1250 byte of one of the computer's letters.
constexpr std::uint8_t UnicodeToAnsiLetter(char16_t letter) {
    for (const AnsiLetter& pair : kAnsiDoubleAcuteLetters) {
        if (pair.unicode == letter) {
            return pair.ansi;
        }
    }
    return static_cast<std::uint8_t>(letter);
}

// The tape-name letters of the computer, seen from program lines and 8-bit text.
constexpr std::array<LetterCode, HungarianLetterPairs.size()> BuildLetterCodes() {
    std::array<LetterCode, HungarianLetterPairs.size()> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const LetterPair& pair = HungarianLetterPairs[i];
        codes[i] = {pair.unicode, static_cast<std::uint8_t>(pair.tvc - 0x80),
                    UnicodeToAnsiLetter(pair.unicode)};
    }
    return codes;
}

inline constexpr std::array<LetterCode, HungarianLetterPairs.size()> kLetterCodes =
    BuildLetterCodes();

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

// All 128 token codes, longest text first, so that the first match is the longest. Beside
// them the same entries grouped by the first character of their text, each group longest
// first, so that a tokeniser tries only the tokens that can begin at a character.
struct TokenOrder {
    std::array<TokenOrderEntry, 128> entries{};
    std::array<TokenOrderEntry, 128> byFirstCharacter{};
    // The group of character c (0-127) is byFirstCharacter[groupStart[c]] up to
    // byFirstCharacter[groupStart[c + 1]].
    std::array<std::uint8_t, 129> groupStart{};

    static constexpr std::size_t size() { return 128; }
    const TokenOrderEntry& operator[](std::size_t i) const { return entries[i]; }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }

    // The tokens whose text begins with `first`, longest first; none past ASCII.
    std::span<const TokenOrderEntry> StartingWith(char16_t first) const {
        if (first >= 128) {
            return {};
        }
        return std::span<const TokenOrderEntry>(byFirstCharacter)
            .subspan(groupStart[first], groupStart[first + 1] - groupStart[first]);
    }
};

TokenOrder BuildTokenOrder();

}  // namespace kasseta
