// A console whose streams are temporary files, read back as text by the tests.
#pragma once

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/console.h"

namespace kasseta::test {

class CapturedConsole {
public:
    CapturedConsole() : out_(TemporaryFile()), err_(TemporaryFile()) {
        console.out = out_;
        console.err = err_;
    }
    ~CapturedConsole() {
        std::fclose(out_);
        std::fclose(err_);
    }
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;

    // Everything written to the stream so far.
    std::string Out() const { return Read(out_); }
    std::string Err() const { return Read(err_); }

    // Forgets what was written, so that the next Out/Err shows only what follows; false
    // when a stream could not be emptied.
    bool Clear() const {
        bool ok = true;
        for (std::FILE* file : {out_, err_}) {
            std::fflush(file);
            std::rewind(file);
#ifdef _WIN32
            ok = _chsize(_fileno(file), 0) == 0 && ok;
#else
            ok = ftruncate(fileno(file), 0) == 0 && ok;
#endif
        }
        return ok;
    }

    Console console;

private:
    static std::FILE* TemporaryFile() {
#ifdef _WIN32
        // msvcrt's tmpfile makes its files in the root of the drive, under names that two test
        // programs running side by side can both take: a name of this process's own in the
        // temporary folder instead, removed when it is closed ("D").
        static unsigned counter = 0;
        const std::filesystem::path name = std::filesystem::temp_directory_path() /
                                           (L"kasseta-capture-" + std::to_wstring(_getpid()) +
                                            L"-" + std::to_wstring(counter++) + L".tmp");
        return _wfopen(name.c_str(), L"w+bD");
#else
        return std::tmpfile();
#endif
    }

    static std::string Read(std::FILE* file) {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
            text += static_cast<char>(c);
        }
        return text;
    }
    std::FILE* out_;
    std::FILE* err_;
};

}  // namespace kasseta::test
