// Conversions between UTF-8 and UTF-16, UTF-16LE bytes, hexadecimal digits and small path helpers.
#include "core/text.h"

#include <cstdio>

namespace kasseta {

namespace {

// Length of the UTF-8 sequence at text[i] and its code point, or 0 when it is not valid.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // C0 and C1 could only start an overlong form of an ASCII character, so two-byte sequences
    // begin at C2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; the check also keeps the loop below
    // inside the text.
    if (i + len > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if (!IsUtf8Continuation(static_cast<char>(b))) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800. Surrogates
    // are refused too, which leaves U+DC80..U+DCFF free to stand for invalid bytes in Utf8ToUtf16.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

// Nothing is checked here: the caller passes a code point up to U+10FFFF that is no surrogate.
// U+0151, for example, becomes C5 91: 0x151 >> 6 is 5, and its low six bits are 0x11.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            // DecodeUtf8 accepts all bytes below 0x80, so a refused byte is 0x80..0xFF and lands
            // in U+DC80..U+DCFF. Only this one byte is consumed, and decoding starts again at the
            // next.
            out += static_cast<char16_t>(0xDC00 | static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here; its upper ten bits 0x3D give D83D and its lower ten bits
            // 0x200 give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 | (cp >> 10));
            out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t u = text[i];
        // Pairs are tested before the byte surrogates, since the second half of a real pair may
        // itself lie in DC80..DCFF.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out += static_cast<char>(u & 0xFF);  // a byte that was not valid UTF-8
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Any other lone surrogate has no UTF-8 form and becomes the replacement character.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            // Each refused byte gets its own U+FFFD, so a text ending in the cut sequence E2 82
            // ends in two of them.
            AppendUtf8(out, 0xFFFD);
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string VisibleText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(utf8, i, cp);
        char escape[8];
        // All the cases of this branch are one byte long, hence the step of one below.
        if (len == 0 || cp < 0x20 || cp == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(utf8[i]));
            out += escape;
            ++i;
        } else if (cp >= 0x80 && cp <= 0x9F) {
            // The longest escape has six characters and the terminating zero, which fits the
            // buffer of eight.
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(cp));
            out += escape;
            i += len;
        } else {
            out.append(utf8.substr(i, len));
            i += len;
        }
    }
    return out;
}

bool IsMultiByteUtf8(std::string_view bytes) {
    bool multi = false;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(bytes, i, cp);
        if (len == 0) {
            return false;
        }
        multi = multi || len > 1;
        i += len;
    }
    // Empty and pure ASCII text come out false, although both are valid UTF-8.
    return multi;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t limit, std::size_t& characters) {
    characters = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        if (!IsUtf8Continuation(text[i])) {
            // The loop stops only at the first byte of the character after the limit, so the last
            // counted character keeps its continuation bytes: with a limit of 1, the bytes C5 91
            // 61 give C5 91.
            if (characters == limit) {
                break;
            }
            ++characters;
        }
    }
    return text.substr(0, i);
}

std::string_view Utf8PrefixOfBytes(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    // text[end] is the first byte left out, and it exists because the text is longer than the
    // limit. While it is a continuation byte the cut would split a character, so it moves back to
    // that character's first byte: 61 C5 91 with a limit of 2 gives 61 alone.
    while (end > 0 && IsUtf8Continuation(text[end])) {
        --end;
    }
    return text.substr(0, end);
}

void AppendUtf16Le(std::string& out, std::u16string_view text) {
    out.reserve(out.size() + 2 * text.size());
    for (const char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
}

std::u16string ReadUtf16Le(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Without the unsigned casts a byte from 0x80 up could be negative as a char, and its sign
        // bits would spoil the other half of the unit.
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return units;
}

int HexDigitValue(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view LastPathComponent(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    // A path that ends in a separator has an empty last component.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::size_t LastFullStopOfName(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // A full stop before the last separator belongs to a folder, so "tapes.old/game" gives npos.
    // The index counts from the start of the whole path, as MakeUniqueName needs it for cutting.
    return (dot == std::string_view::npos || dot < start) ? std::string_view::npos : dot;
}

}  // namespace kasseta
