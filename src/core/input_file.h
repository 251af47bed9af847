// A file opened for reading that closes itself, the counterpart of OutputFile for readers.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "core/file_path.h"

namespace kasseta {

struct InputFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Empty when the file cannot be opened. Reading needs no checked close: nothing is lost
// when it fails.
using InputFile = std::unique_ptr<std::FILE, InputFileCloser>;

inline InputFile OpenInputFile(const std::string& path) {
    return InputFile(OpenFile(path, "rb"));
}

}  // namespace kasseta
