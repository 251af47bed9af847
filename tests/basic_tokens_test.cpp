// The BASIC token table: token texts, listing texts of program bytes, letter codes, token order.
#include "basic/basic_tokens.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/text.h"
#include "core/tvc_codes.h"

namespace kasseta {
namespace {

// Turns wide text into UTF-8 so that it can be compared with the narrow literals of the tables
// below.
std::string Utf8(std::u16string_view text) {
    return Utf16ToUtf8(text);
}

TEST(BasicTokens, TokenTexts) {
    // Codes that stand for no word still have a text: an escape such as \x80, or a numbered name
    // such as TOKEN#A9. The blanks in "Cannot " and " missing" belong to the token.
    const struct {
        std::uint8_t code;
        std::string_view text;
    } cases[] = {
        {0x80, "\\x80"},    {0x8F, "\\x8f"},     {0x90, "Cannot "},  {0x91, "No "},
        {0x92, "Bad "},     {0x93, "rgument"},   {0x94, " missing"}, {0x95, ")"},
        {0x9B, "<="},       {0xA3, "=<"},        {0xA7, "#"},        {0xA9, "TOKEN#A9"},
        {0xAA, "TOKEN#AA"}, {0xAC, "RECTANGLE"}, {0xB0, "AT"},       {0xB1, "ATN"},
        {0xBF, "OR"},       {0xC0, "ORD"},       {0xC5, "INKEY$"},   {0xCA, "TOKEN#CA"},
        {0xCB, "TOKEN#CB"}, {0xD8, "RUN"},       {0xDD, "PRINT"},    {0xE0, "OUT"},
        {0xE1, "OUTPUT"},   {0xF8, "CONTINUE"},  {0xFB, "DATA"},     {0xFC, "REM"},
        {0xFD, ":"},        {0xFE, "!"},         {0xFF, "\\xff"},
    };
    for (const auto& c : cases) {
        // The cast to int makes a failure print the code as a hexadecimal number and not as a
        // character.
        EXPECT_EQ(TokenText(c.code), c.text) << std::hex << int(c.code);
        EXPECT_EQ(Utf8(TokenTextWide(c.code)), c.text) << std::hex << int(c.code);
    }
    // Every code has a text of its own.
    std::set<std::string_view> texts;
    // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 0xFF to 0 and
    // the loop would never end.
    for (unsigned code = 0x80; code <= 0xFF; ++code) {
        EXPECT_FALSE(TokenText(static_cast<std::uint8_t>(code)).empty());
        texts.insert(TokenText(static_cast<std::uint8_t>(code)));
    }
    // Two codes with one text would make the set smaller than 128, and a listing could then not be
    // read back to the same byte.
    EXPECT_EQ(texts.size(), 128u);
}

TEST(BasicTokens, ListingTextOfEveryByteKind) {
    // The bytes are chosen at the edges of the ranges: 0x08 is still a letter, 0x09 is already an
    // escape. A backslash is doubled so that it cannot be taken for the start of an escape. Byte
    // 0x85 is an escape here, though the same code is Ő in a tape name.
    const struct {
        std::uint8_t byte;
        std::string wide;  // as UTF-8
        std::string ansi;
    } cases[] = {
        {0x00, "Á", "\xC1"},
        {0x05, "Ő", "\xD5"},
        {0x08, "Ű", "\xDB"},
        {0x10, "á", "\xE1"},
        {0x15, "ő", "\xF5"},
        {0x18, "ű", "\xFB"},
        {0x09, "\\x09", "\\x09"},
        {0x0F, "\\x0f", "\\x0f"},
        {0x19, "\\x19", "\\x19"},
        {0x1F, "\\x1f", "\\x1f"},
        {0x7F, "\\x7f", "\\x7f"},
        {0x20, " ", " "},
        {0x41, "A", "A"},
        {0x61, "a", "a"},
        {0x7E, "~", "~"},
        {0x5C, "\\\\", "\\\\"},
        {0x85, "\\x85", "\\x85"},
        {0xDD, "PRINT", "PRINT"},
        {0x90, "Cannot ", "Cannot "},
        {0xFF, "\\xff", "\\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8(BasicCodeText(c.byte)), c.wide) << std::hex << int(c.byte);
        EXPECT_EQ(BasicCodeTextAnsi(c.byte), c.ansi) << std::hex << int(c.byte);
    }
    // The 8-bit text reads as the wide text, so a listing checked once holds in every
    // encoding.
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::u16string read;
        for (const char c : BasicCodeTextAnsi(static_cast<std::uint8_t>(byte))) {
            // Where char is signed, a byte such as 0xC1 is negative, so it goes through
            // std::uint8_t before it is looked up.
            read += AnsiToUnicode(static_cast<std::uint8_t>(c));
        }
        EXPECT_EQ(read, BasicCodeText(static_cast<std::uint8_t>(byte))) << byte;
    }
}

TEST(BasicTokens, LetterCodesFollowTheTapeNameLetters) {
    for (const LetterCode& letter : kLetterCodes) {
        // A program stores a letter 0x80 lower than a tape name does: Á is 0x00 in a BASIC line
        // and 0x80 in a name.
        EXPECT_EQ(UnicodeToTvcCode(letter.unicode), letter.programCode + 0x80);
        EXPECT_EQ(AnsiToUnicode(letter.ansi), letter.unicode);
        EXPECT_EQ(BasicCodeText(letter.programCode), std::u16string(1, letter.unicode));
    }
    // 8-bit bytes that are no letter of the computer keep their value.
    EXPECT_EQ(AnsiToUnicode(0x41), u'A');
    // This is where the conversion departs from code page 1250, in which 0xC5 is Ĺ (U+0139) and
    // not U+00C5.
    EXPECT_EQ(AnsiToUnicode(0xC5), u'\u00C5');
    EXPECT_EQ(AnsiToUnicode(0xFF), u'\u00FF');
}

TEST(BasicTokens, OrderIsLongestFirst) {
    const TokenOrder order = BuildTokenOrder();
    std::set<int> codes;
    std::map<std::uint8_t, std::size_t> position;
    for (std::size_t i = 0; i < order.size(); ++i) {
        codes.insert(order[i].code);
        // Remembers where each code stands in the order, for the comparisons of pairs and groups
        // below.
        position[order[i].code] = i;
        EXPECT_EQ(order[i].length, static_cast<int>(TokenText(order[i].code).size()));
        if (i > 0) {
            // Equal lengths may stand side by side; only a longer text behind a shorter one is
            // wrong.
            EXPECT_GE(order[i - 1].length, order[i].length);
        }
    }
    EXPECT_EQ(codes.size(), 128u);
    EXPECT_EQ(*codes.begin(), 0x80);
    // 128 different codes with 0x80 as the lowest and 0xFF as the highest are exactly the upper
    // half of the byte range, so no token is left out.
    EXPECT_EQ(*codes.rbegin(), 0xFF);
    // A text that begins another text must come after it.
    const std::pair<std::uint8_t, std::uint8_t> longerFirst[] = {
        {0xB1, 0xB0}, {0xC5, 0xC4}, {0xE1, 0xE0}, {0xC0, 0xBF}, {0xA9, 0xB4}, {0x9B, 0x99},
        {0x9D, 0x99}, {0xA3, 0x9A}, {0xA6, 0x9A}, {0x9E, 0x9C}, {0xA5, 0x9C}, {0xCB, 0xB4},
    };
    // If OUT were tried before OUTPUT, the longer word would be split into the token OUT and the
    // letters PUT.
    for (const auto& [longer, shorter] : longerFirst) {
        EXPECT_LT(position[longer], position[shorter])
            << TokenText(longer) << " before " << TokenText(shorter);
    }
    // Grouped by first character, each group keeps the order: the tokens a tokeniser tries
    // at a character are those the whole order would match there, in the same order.
    std::set<int> grouped;
    for (int c = 0; c < 128; ++c) {
        const auto group = order.StartingWith(static_cast<char16_t>(c));
        for (std::size_t i = 0; i < group.size(); ++i) {
            // The codes without a word are found under the backslash, since their text is an
            // escape.
            EXPECT_EQ(TokenText(group[i].code).front(), c);
            grouped.insert(group[i].code);
            if (i > 0) {
                EXPECT_LT(position[group[i - 1].code], position[group[i].code]);
            }
        }
    }
    // No token was lost in the grouping, which also means that no token text begins with a
    // character beyond ASCII.
    EXPECT_EQ(grouped.size(), 128u);
    // A character beyond ASCII must give an empty group, as a tokeniser may ask for any character
    // of the text.
    EXPECT_TRUE(order.StartingWith(u'\u00C1').empty());
    EXPECT_EQ(order.StartingWith(u'P').size(), 9u);
}

}  // namespace
}  // namespace kasseta
