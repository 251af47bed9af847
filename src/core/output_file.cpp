// Checked output files.
#include "core/output_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/file_path.h"

namespace kasseta {

// The result of Close is dropped here, so a caller that must know whether the file is whole calls
// Close itself first; the second call then finds no file and does nothing.
OutputFile::~OutputFile() {
    Close();
}

bool OutputFile::Create(const std::string& path) {
    // A file still open is finished before path_ changes, because Close may remove the file that
    // path_ names.
    Close();
    path_ = path;
    failed_ = false;
    file_ = OpenFile(path, "wb");
    return file_ != nullptr;
}

void OutputFile::Write(std::span<const std::uint8_t> data) {
    if (file_ == nullptr || failed_ || data.empty()) {
        failed_ = failed_ || file_ == nullptr;
        return;
    }
    if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
        failed_ = true;
    }
}

void OutputFile::Write(std::string_view data) {
    Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()),
                                        data.size()));
}

bool OutputFile::Close() {
    if (file_ == nullptr) {
        return false;
    }
    // Both calls run whatever failed before, so the handle is released in every case.
    const bool flushed = std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    const bool ok = !failed_ && flushed && closed;
    if (!ok) {
        // The reason of the failure stays in errno for the message; the clean-up must not
        // replace it (on Windows looking at the file sets errno).
        const int reason = errno;
        std::error_code ec;
        // symlink_status looks at the entry itself and follows no link, so a link or a device
        // given as the output is left in place.
        if (std::filesystem::is_regular_file(
                std::filesystem::symlink_status(FilePath(path_), ec))) {
            std::filesystem::remove(FilePath(path_), ec);
        }
        errno = reason;
    }
    return ok;
}

bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> data) {
    OutputFile file;
    if (!file.Create(path)) {
        return false;
    }
    file.Write(data);
    return file.Close();
}

}  // namespace kasseta
