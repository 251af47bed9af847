// A file opened for reading that closes itself, the counterpart of OutputFile for readers.
#pragma once

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "core/failure.h"
#include "core/file_path.h"

namespace kasseta {

struct InputFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reading needs no checked close: nothing is lost when it fails.
using InputFile = std::unique_ptr<std::FILE, InputFileCloser>;

// The file opened for reading, or the failure with the system's error number (which a failed
// open always sets) and no message: the caller words it.
inline Result<InputFile> InputFileOpen(const std::string& path) {
    InputFile file(OpenFile(path, "rb"));
    if (!file) {
        return Failure{"", errno};
    }
    return file;
}

}  // namespace kasseta
