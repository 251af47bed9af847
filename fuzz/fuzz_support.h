// What the fuzz targets share: a private temporary folder, input bytes written to a file in it,
// a console that prints nothing.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/console.h"

namespace kasseta::fuzz {

// A folder of this process, made once and removed at exit: in /dev/shm where there is one, as
// a file written and read there costs no disk work (on a disk, a run takes a hundred times
// longer); otherwise under TMPDIR.
inline const std::string& TempDir() {
    // Never destroyed: the removal at exit runs after the destructors of statics made later.
    static const std::string* dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = access("/dev/shm", W_OK) == 0      ? "/dev/shm"
                              : base != nullptr && *base != '\0' ? base
                                                                 : "/tmp";
        pattern += "/kasseta-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        std::atexit([] { std::filesystem::remove_all(TempDir()); });
        return new std::string(pattern);
    }();
    return *dir;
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
