// The BASIC token table and the listing texts built from it at compile time.
#include "basic/basic_tokens.h"

#include <algorithm>

namespace kasseta {

namespace {

// Turns each BASIC byte code into its listing text and orders the token texts for matching. The
// texts of codes 0x80 to 0xFF are written once, then expanded at compile time into a wide and an
// 8-bit table covering all 256 bytes, which the lookup functions return views into.
// BuildTokenOrder works from the same texts at run time, so the order in which tokens are tried
// cannot drift from what is listed.
constexpr std::array<std::string_view, 128> kTokenTexts{{
    "\\x80",     "\\x81",    "\\x82",    "\\x83",    "\\x84",     "\\x85",    "\\x86",    "\\x87",
    "\\x88",     "\\x89",    "\\x8a",    "\\x8b",    "\\x8c",     "\\x8d",    "\\x8e",    "\\x8f",
    "Cannot ",   "No ",      "Bad ",     "rgument",  " missing",  ")",        "(",        "&",
    "+",         "<",        "=",        "<=",       ">",         "<>",       ">=",       "^",
    ";",         "/",        "-",        "=<",       ",",         "><",       "=>",       "#",
    "*",         "TOKEN#A9", "TOKEN#AA", "POLIGON",  "RECTANGLE", "ELLIPSE",  "BORDER",   "USING",
    "AT",        "ATN",      "XOR",      "VOLUME",   "TO",        "THEN",     "TAB",      "STYLE",
    "STEP",      "RATE",     "PROMPT",   "PITCH",    "PAPER",     "PALETTE",  "PAINT",    "OR",
    "ORD",       "OFF",      "NOT",      "MODE",     "INK",       "INKEY$",   "DURATION", "DELAY",
    "CHARACTER", "AND",      "TOKEN#CA", "TOKEN#CB", "EXCEPTION", "RENUMBER", "FKEY",     "AUTO",
    "LPRINT",    "EXT",      "VERIFY",   "TRACE",    "STOP",      "SOUND",    "SET",      "SAVE",
    "RUN",       "RETURN",   "RESTORE",  "READ",     "RANDOMIZE", "PRINT",    "POKE",     "PLOT",
    "OUT",       "OUTPUT",   "OPEN",     "ON",       "OK",        "NEXT",     "NEW",      "LOMEM",
    "LOAD",      "LLIST",    "LIST",     "LET",      "INPUT",     "IF",       "GRAPHICS", "GOTO",
    "GOSUB",     "GET",      "FOR",      "END",      "ELSE",      "DIM",      "DELETE",   "DEF",
    "CONTINUE",  "CLS",      "CLOSE",    "DATA",     "REM",       ":",        "!",        "\\xff",
}};

// The index is the code minus 0x80, so an entry dropped or added by mistake shifts those after it;
// checking a middle and the last entry catches that at compile time.
static_assert(kTokenTexts[0xDD - 0x80] == "PRINT" && kTokenTexts[0xFF - 0x80] == "\\xff");

// Room for the longest text, "CHARACTER", "RECTANGLE" and "EXCEPTION" (nine characters).
template <typename Char>
struct CodeText {
    std::array<Char, 10> text{};
    std::size_t size = 0;

    // No bounds check of its own: the tables are built as constants, so an eleventh character
    // stops the compilation.
    constexpr void Append(Char c) { text[size++] = c; }
    constexpr std::basic_string_view<Char> View() const { return {text.data(), size}; }
};

constexpr char kHexDigits[] = "0123456789abcdef";

template <typename Char>
constexpr std::array<CodeText<Char>, 256> BuildCodeTexts(bool ansi) {
    std::array<CodeText<Char>, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        CodeText<Char>& entry = table[byte];
        if (byte >= 0x80) {
            for (const char c : kTokenTexts[byte - 0x80]) {
                entry.Append(static_cast<Char>(c));
            }
        } else if (byte == 0x5C) {
            // Doubled, so that a listed backslash differs from the start of an escape.
            entry.Append(static_cast<Char>('\\'));
            entry.Append(static_cast<Char>('\\'));
        } else if (byte >= 0x20 && byte <= 0x7E) {
            entry.Append(static_cast<Char>(byte));
        } else {
            // Control bytes and 0x7F become a four-character escape: 0x0A gives \x0a.
            entry.Append(static_cast<Char>('\\'));
            entry.Append(static_cast<Char>('x'));
            entry.Append(static_cast<Char>(kHexDigits[byte >> 4]));
            entry.Append(static_cast<Char>(kHexDigits[byte & 0x0F]));
        }
    }
    // Runs last because these letters replace texts set above; without the reset the letter would
    // be appended to the old text.
    for (const LetterCode& letter : kLetterCodes) {
        CodeText<Char>& entry = table[letter.programCode];
        entry = {};
        entry.Append(static_cast<Char>(ansi ? letter.ansi : letter.unicode));
    }
    return table;
}

// Static storage keeps the returned views valid for the whole run.
constexpr auto kWideTexts = BuildCodeTexts<char16_t>(false);
constexpr auto kAnsiTexts = BuildCodeTexts<char>(true);

}  // namespace

std::string_view TokenText(std::uint8_t code) {
    return code >= 0x80 ? kTokenTexts[code - 0x80] : std::string_view{};
}

std::u16string_view TokenTextWide(std::uint8_t code) {
    return code >= 0x80 ? kWideTexts[code].View() : std::u16string_view{};
}

std::u16string_view BasicCodeText(std::uint8_t byte) {
    return kWideTexts[byte].View();
}

std::string_view BasicCodeTextAnsi(std::uint8_t byte) {
    return kAnsiTexts[byte].View();
}

// Codes outside the pair table keep their value, so 0x41 becomes U+0041.
char16_t AnsiToUnicode(std::uint8_t byte) {
    for (const AnsiLetter& pair : kAnsiDoubleAcuteLetters) {
        if (pair.ansi == byte) {
            return pair.unicode;
        }
    }
    return byte;
}

// Sorting by length comes first, so that "INKEY$" is tried before "INK" and "ATN" before "AT".
// Speller also takes order[0].length as the longest token.
TokenOrder BuildTokenOrder() {
    TokenOrder order{};
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto code = static_cast<std::uint8_t>(0x80 + i);
        order.entries[i] = {code, static_cast<std::int32_t>(TokenText(code).size())};
    }
    // Equal lengths never match at the same place (no two texts are equal), so their order
    // does not matter.
    std::stable_sort(
        order.entries.begin(), order.entries.end(),
        [](const TokenOrderEntry& a, const TokenOrderEntry& b) { return a.length > b.length; });
    // Grouped by first character; the stable sort keeps each group longest first.
    order.byFirstCharacter = order.entries;
    // Calling front() needs a non-empty text, which each of the 128 entries has.
    const auto first = [](const TokenOrderEntry& entry) {
        return static_cast<unsigned char>(TokenText(entry.code).front());
    };
    std::stable_sort(
        order.byFirstCharacter.begin(), order.byFirstCharacter.end(),
        [&](const TokenOrderEntry& a, const TokenOrderEntry& b) { return first(a) < first(b); });
    // Group c runs from groupStart[c] up to groupStart[c + 1], hence the extra slot at 128. Only "
    // missing" starts with a space and only "!" with an exclamation mark, so slots 0x20, 0x21 and
    // 0x22 hold 0, 1 and 2. No text starts with a double quote, so slot 0x23 is 2 as well and that
    // group is empty.
    std::size_t next = 0;
    for (std::size_t c = 0; c <= 128; ++c) {
        while (next < order.byFirstCharacter.size() && first(order.byFirstCharacter[next]) < c) {
            ++next;
        }
        order.groupStart[c] = static_cast<std::uint8_t>(next);
    }
    return order;
}

}  // namespace kasseta
