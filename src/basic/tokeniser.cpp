// One step of the tokeniser: escapes, keywords, characters and the line mode.
#include "basic/tokeniser.h"

#include "core/text.h"
#include "core/tvc_codes.h"

namespace kasseta {

namespace {

// Turns the text at one position of a line into at most one stored byte and tells the caller how
// many characters were read. TokeniseStep looks for a backslash escape first, then in mode 0 for a
// token, and last takes a single character. The mode belongs to the caller and carries string,
// DATA and comment state between steps, so a line must be read in order with the same variable.
char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? c - u'a' + u'A' : c;
}

// The program code of a character outside the token texts, or -1 when it is dropped.
int CharacterCode(char16_t c) {
    if (c < 0x20) {
        return -1;
    }
    if (c < 0x80) {
        return c;
    }
    if (c < 0xC1) {
        return c - 0x80;
    }
    const std::uint8_t tvc = UnicodeToTvcCode(c);
    return tvc == 0 ? -1 : tvc - 0x80;
}

// The longest token whose text stands at `position` (ASCII letters taken as uppercase).
const TokenOrderEntry* MatchToken(std::u16string_view text, std::size_t position,
                                  const TokenOrder& order) {
    const std::size_t left = text.size() - position;
    for (const TokenOrderEntry& entry : order.StartingWith(AsciiUpper(text[position]))) {
        const std::u16string_view token = TokenTextWide(entry.code);
        // A shorter token later in the group may still fit, so the search goes on.
        if (left < token.size()) {
            continue;
        }
        // The group was chosen by the first character, so only the rest needs comparing.
        std::size_t k = 1;
        while (k < token.size() && AsciiUpper(text[position + k]) == token[k]) {
            ++k;
        }
        if (k == token.size()) {
            // Points into `order`, so it is valid only as long as that table is.
            return &entry;
        }
    }
    return nullptr;
}

TokenStep Escape(std::u16string_view text, std::size_t position) {
    if (position + 1 >= text.size()) {
        return {text.size() - position, TokenStep::kNothing};
    }
    const char16_t next = text[position + 1];
    if (next == u'x' || next == u'X') {
        const std::optional<std::uint8_t> byte = ParseHexEscape(text, position + 2);
        if (!byte) {
            // Counts the rest of the text as read, so a caller that goes on finds nothing left.
            return {text.size() - position, TokenStep::kBadEscape};
        }
        return {4, *byte};
    }
    return {2, next == u'\\' ? 0x5C : TokenStep::kNothing};
}

}  // namespace

std::optional<std::uint8_t> ParseHexEscape(std::u16string_view text, std::size_t position) {
    if (position + 2 > text.size()) {
        return std::nullopt;
    }
    const int high = HexDigitValue(text[position]);
    const int low = HexDigitValue(text[position + 1]);
    if (high < 0 || low < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(high * 16 + low);
}

TokenStep TokeniseStep(std::u16string_view text, std::size_t position, int& mode,
                       const TokenOrder& order) {
    const char16_t c = text[position];
    if (c == u'\\') {
        return Escape(text, position);
    }
    // Done before the mode test below, so that the colon after a DATA list is itself looked up as
    // a token.
    if ((mode & kLineModeString) == 0 && c == u':') {
        mode &= ~kLineModeData;
    }
    if (mode == 0) {
        if (const TokenOrderEntry* token = MatchToken(text, position, order)) {
            UpdateLineMode(mode, token->code);
            return {static_cast<std::size_t>(token->length), token->code};
        }
    }
    const char16_t stored = mode == 0 ? AsciiUpper(c) : c;
    const int code = CharacterCode(stored);
    if (code < 0) {
        return {1, TokenStep::kNothing};
    }
    // The test is on the character, not its code: U+00A2 is stored as 0x22, the code of the
    // quotation mark, yet must not open a string.
    if (stored < 0x80) {
        UpdateLineMode(mode, static_cast<std::uint8_t>(code));
    }
    return {1, code};
}

}  // namespace kasseta
