// Text helpers: UTF-8 (console, file names) and UTF-16 (tape names, list and text files),
// UTF-16LE bytes, hexadecimal digits, ASCII case and path components.
#pragma once

#include <string>
#include <string_view>

namespace kasseta {

// Bytes that are not valid UTF-8 become the lone surrogates U+DC80..U+DCFF, so that any
// file name survives the trip to UTF-16 and back unchanged.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The text with every byte that is not valid UTF-8 replaced by U+FFFD, for readers that take
// valid UTF-8 only (the JSON report).
std::string ValidUtf8(std::string_view text);

// The text as the console shows it: control characters as escapes, so that no name can move
// the cursor, end a line or start a terminal sequence. C0 and DEL become "\x1B", the C1 code
// points "\u009B", bytes that are not valid UTF-8 "\xFF"; all other text stays as it is.
std::string VisibleText(std::string_view utf8);

// True when the bytes are valid UTF-8 and hold at least one multi-byte sequence.
bool IsMultiByteUtf8(std::string_view bytes);

// The bytes after the first of a UTF-8 sequence, which add no character of their own.
constexpr bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The front of `text` that holds at most `limit` characters, for widths on the console,
// where a character is a byte that is no continuation byte with those that follow it.
// `characters` receives the number it holds.
std::string_view Utf8Prefix(std::string_view text, std::size_t limit, std::size_t& characters);

// The front of `text` of at most `limit` bytes that ends on a character's boundary, for names
// that must fit a file system's limit without a character cut in two.
std::string_view Utf8PrefixOfBytes(std::string_view text, std::size_t limit);

// UTF-16LE bytes, as list files and wide BAS text hold them (without the byte-order mark).
void AppendUtf16Le(std::string& out, std::u16string_view text);
// The units of UTF-16LE bytes; a last odd byte is no unit and is dropped.
std::u16string ReadUtf16Le(std::string_view bytes);

// The value of a hexadecimal digit of either case, or -1 for any other character (EOF too).
int HexDigitValue(int c);

// ASCII-only lower-casing, for option letters, extensions and prefixes.
char AsciiLower(char c);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The last path component: what follows the last "/" or "\".
std::string_view LastPathComponent(std::string_view path);

// Index of the last full stop of the last path component, or npos.
std::size_t LastFullStopOfName(std::string_view path);

}  // namespace kasseta
