// An output file whose every write is checked, so that a file that did not reach the disk
// whole is never reported as written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace kasseta {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates or truncates the file. False when it cannot be opened.
    bool Create(const std::string& path);

    // Writes go on after a failure but are then lost; Close reports it.
    void Write(std::span<const std::uint8_t> data);
    void Write(std::string_view data);

    // True when the file was opened, every byte was written and the close succeeded. A
    // regular file that was not completed is removed, so no partial file is left behind.
    bool Close();

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    bool failed_ = false;
};

// Writes the whole file in one go through OutputFile.
bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> data);

}  // namespace kasseta
