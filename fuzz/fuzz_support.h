// What the fuzz targets share: a private temporary folder, input bytes written to a file in it,
// a console that prints nothing.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/console.h"

namespace kasseta::fuzz {

// A folder of this process under the system's temporary folder, made once.
inline const std::string& TempDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = base != nullptr && *base != '\0' ? base : "/tmp";
        pattern += "/kasseta-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return pattern;
    }();
    return dir;
}

// Writes the bytes to the named file of the temporary folder and returns its path.
inline std::string WriteTemp(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::string path = TempDir();
    path += "/";
    path += name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::abort();
    }
    std::fclose(file);
    return path;
}

// A console whose every message goes to /dev/null.
inline Console& QuietConsole() {
    static Console console = [] {
        Console c;
        c.quiet = true;
        c.out = std::fopen("/dev/null", "w");
        c.err = c.out;
        if (c.out == nullptr) {
            std::abort();
        }
        return c;
    }();
    return console;
}

}  // namespace kasseta::fuzz
