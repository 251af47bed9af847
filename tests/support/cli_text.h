// What the program prints that many command-line tests expect: the banner line, the error
// for an input that cannot be read, and the status lines.
#pragma once

#include <string>

namespace kasseta::test {

inline const std::string kBannerLine = "Kasseta v0.7\n";
// The line that ends the reading of a CAS, KZT, HEX or BIN input that is not of its kind.
inline std::string InvalidInput(const std::string& name, const std::string& kind) {
    return "Error: " + name + ": not a valid " + kind + " file.\n";
}

// A status line as a file or a pipe gets it: the text and a line end.
inline std::string StatusLine(const std::string& text) {
    return text + "\n";
}

// A status line as a terminal shows it: the text padded with spaces to 79 characters, a UTF-8
// sequence counting as one, then a carriage return.
inline std::string TerminalStatusLine(const std::string& text) {
    std::size_t characters = 0;
    for (const char c : text) {
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return text + std::string(79 - characters, ' ') + "\r";
}

}  // namespace kasseta::test
