// File names made from tape names, and numbered names.
#include "core/file_name.h"

#include <algorithm>

#include "core/text.h"

namespace kasseta {

namespace {

// Builds file names from UTF-16 tape names and numbered alternatives from UTF-8 paths, without
// looking at the disk. FileNameOfTapeName filters the characters, splits off an extension already
// present, trims the end, replaces an empty name, alters a device name and only then joins the
// ending again. The order matters, since each step works on what the one before left. NumberedName
// stands apart and measures its limit in bytes.
bool IsLeftOut(char16_t c) {
    // The range test must precede the cast, which would otherwise turn U+013A into 0x3A, a colon,
    // and drop a valid letter.
    return IsControlCharacter(c) ||
           (c < 0x80 && kCharactersNotInFileNames.find(static_cast<char>(c)) != std::string::npos);
}

bool EndsInFullStopOrBlank(std::u16string_view name) {
    return !name.empty() && (name.back() == u'.' || name.back() == u' ');
}

bool EndsWithIgnoringAsciiCase(std::u16string_view name, std::u16string_view end) {
    if (name.size() < end.size()) {
        return false;
    }
    const std::u16string_view tail = name.substr(name.size() - end.size());
    const auto lower = [](char16_t c) {
        return c < 0x80 ? static_cast<char16_t>(AsciiLower(static_cast<char>(c))) : c;
    };
    for (std::size_t i = 0; i < end.size(); ++i) {
        if (lower(tail[i]) != lower(end[i])) {
            return false;
        }
    }
    return true;
}

// The units of `tapeName` a file name can hold, paired surrogates kept together.
std::u16string KeptCharacters(std::u16string_view tapeName) {
    std::u16string kept;
    for (std::size_t i = 0; i < tapeName.size(); ++i) {
        const char16_t c = tapeName[i];
        // A high surrogate is kept only with its low half, and `++i` then steps past that half;
        // one standing alone fails both branches and is dropped.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < tapeName.size() && tapeName[i + 1] >= 0xDC00 &&
            tapeName[i + 1] <= 0xDFFF) {
            kept += c;
            kept += tapeName[++i];
        } else if (!IsLeftOut(c) && !(c >= 0xD800 && c <= 0xDFFF)) {
            kept += c;
        }
    }
    return kept;
}

}  // namespace

bool IsWindowsDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (EqualsIgnoringAsciiCase(stem, device)) {
            return true;
        }
    }
    // COM0 and LPT0 are no devices; the superscript digits are, written in UTF-8.
    for (const std::string_view port : {"COM", "LPT"}) {
        if (stem.size() < 4 || !EqualsIgnoringAsciiCase(stem.substr(0, 3), port)) {
            continue;
        }
        // Comparing the remainder, not a fixed length, lets the two-byte superscript digits match,
        // while "COM10" leaves "10" and is no device.
        const std::string_view digit = stem.substr(3);
        if ((digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00B9" ||
            digit == "\u00B2" || digit == "\u00B3") {
            return true;
        }
    }
    return false;
}

std::string FileNameOfTapeName(std::u16string_view tapeName, const char* extension, bool crcError) {
    std::u16string name = KeptCharacters(tapeName);
    // A name of nothing but full stops finds no other character, and the erase then empties it.
    name.erase(0, name.find_first_not_of(u'.'));
    // An extension already there is kept in its own case; the name before it is cleaned too.
    const std::u16string kindExtension = Utf8ToUtf16(extension == nullptr ? "" : extension);
    std::u16string ending = kindExtension;
    // The name must be longer than the extension, so at least one character stays before it:
    // "GAME.CAS" splits into "GAME" and ".CAS".
    if (!ending.empty() && name.size() > ending.size() && EndsWithIgnoringAsciiCase(name, ending)) {
        ending = name.substr(name.size() - ending.size());
        name.resize(name.size() - ending.size());
    }
    // Trimming after the split also catches blanks before the extension: "GAME .CAS" becomes
    // "GAME.CAS".
    while (EndsInFullStopOrBlank(name)) {
        name.pop_back();
    }
    if (name.empty()) {
        name = u"tvcdefault";
        // An ending taken from the name is given up with it: " .CAS" for the kind ".cas" becomes
        // "tvcdefault.cas".
        ending = kindExtension;
    }
    std::string base = Utf16ToUtf8(name);
    if (IsWindowsDeviceName(base)) {
        // Without a full stop, find gives npos, which min turns into the end of the name, so the
        // underscore goes last.
        const std::size_t at = std::min(base.find('.'), base.size());
        base = base.substr(0, at) + '_' + base.substr(at);
    }
    if (crcError) {
        base += '!';
    }
    return base + Utf16ToUtf8(ending);
}

std::string NumberedName(std::string_view path, unsigned number, std::size_t nameLimit) {
    if (number == 0) {
        return std::string(path);
    }
    const std::size_t dot = LastFullStopOfName(path);
    const std::string_view base = dot == std::string_view::npos ? path : path.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? "" : path.substr(dot);
    std::string mark = "(";
    mark += std::to_string(number);
    mark += ')';
    const std::string_view stem = LastPathComponent(base);
    const std::string_view folder = base.substr(0, base.size() - stem.size());
    const std::size_t kept = mark.size() + extension.size();
    std::string name(folder);
    // The stem is cut only if number and extension leave room for at least one whole character;
    // testing `kept < nameLimit` first keeps the unsigned subtraction from wrapping. With a limit
    // of 12, "longname.cas" and number 1 need 8 + 7 bytes, so the stem is cut to 5:
    // "longn(1).cas".
    if (stem.size() + kept > nameLimit && kept < nameLimit &&
        !Utf8PrefixOfBytes(stem, nameLimit - kept).empty()) {
        name += Utf8PrefixOfBytes(stem, nameLimit - kept);
    } else {
        name += stem;
    }
    name += mark;
    name += extension;
    return name;
}

}  // namespace kasseta
