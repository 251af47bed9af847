// Conversions between UTF-8 (console, file names) and UTF-16 (tape names, list and text files).
#pragma once

#include <string>
#include <string_view>

namespace kasseta {

// Bytes that are not valid UTF-8 become the lone surrogates U+DC80..U+DCFF, so that any
// file name survives the trip to UTF-16 and back unchanged.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// True when the bytes are valid UTF-8 and hold at least one multi-byte sequence.
bool IsMultiByteUtf8(std::string_view bytes);

// ASCII-only lower-casing, for option letters, extensions and prefixes.
char AsciiLower(char c);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The last path component: what follows the last "/" or "\".
std::string_view LastPathComponent(std::string_view path);

// Index of the last full stop of the last path component, or npos.
std::size_t LastFullStopOfName(std::string_view path);

}  // namespace kasseta
