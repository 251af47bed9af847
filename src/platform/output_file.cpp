// Safe output files: exclusive creation, whole replacement, checked writes.
#include "platform/output_file.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "core/file_path.h"
#include "core/text.h"
#include "platform/file_system.h"

namespace kasseta {

namespace {

// Removes a file that this run created, leaving errno as it was.
void RemoveCreated(const std::string& path) {
    const int reason = errno;
    std::error_code ec;
    std::filesystem::remove(FilePath(path), ec);
    errno = reason;
}

// A hidden name in the folder of `path` for its replacement while it is written.
std::string TemporaryNameFor(const std::string& path, unsigned attempt) {
    static thread_local std::minstd_rand random{std::random_device{}()};
    const std::size_t nameStart = path.size() - LastPathComponent(path).size();
    return path.substr(0, nameStart) + "." + path.substr(nameStart) + ".kasseta-" +
           std::to_string(random() % 1000000) + "-" + std::to_string(attempt) + ".tmp";
}

// Done when the stream was opened, otherwise the system's reason.
Done OpenedOrReason(const std::FILE* file) {
    if (file == nullptr) {
        return Failure{{}, errno};
    }
    return {};
}

}  // namespace

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      path_(std::move(other.path_)),
      tempPath_(std::move(other.tempPath_)),
      created_(other.created_),
      failed_(other.failed_),
      error_(other.error_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        Discard();
        file_ = std::exchange(other.file_, nullptr);
        path_ = std::move(other.path_);
        tempPath_ = std::move(other.tempPath_);
        created_ = other.created_;
        failed_ = other.failed_;
        error_ = other.error_;
    }
    return *this;
}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Begin(const std::string& path) {
    Discard();
    path_ = path;
    tempPath_.clear();
    failed_ = false;
    error_ = 0;
    created_ = false;
}

Done OutputFile::Create(const std::string& path, Creation how) {
    Begin(path);
    if (how == Creation::New) {
        file_ = CreateNewFile(path);
    } else {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(FilePath(path), ec);
        // A folder is not replaced by a file.
        if (std::filesystem::is_directory(status)) {
            return Failure{{}, FolderAsFileError()};
        }
        // A device or a FIFO named as the output takes the bytes itself; it is never replaced.
        if (IsDevice(path)) {
            file_ = OpenDevice(path);
            return OpenedOrReason(file_);
        }
        for (unsigned attempt = 0; file_ == nullptr && attempt < 100; ++attempt) {
            tempPath_ = TemporaryNameFor(path, attempt);
            file_ = CreateNewFile(tempPath_);
            if (file_ == nullptr && errno != EEXIST) {
                break;
            }
        }
    }
    created_ = file_ != nullptr;
    if (!created_) {
        tempPath_.clear();
    }
    return OpenedOrReason(file_);
}

Done OutputFile::OpenExisting(const std::string& path) {
    Begin(path);
    file_ = OpenExistingFile(path);
    return OpenedOrReason(file_);
}

void OutputFile::Write(std::span<const std::uint8_t> data) {
    if (file_ == nullptr || failed_ || data.empty()) {
        failed_ = failed_ || file_ == nullptr;
        return;
    }
    if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
        MarkFailed(errno);
    }
}

void OutputFile::Write(std::string_view data) {
    Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()),
                                        data.size()));
}

Done OutputFile::Close() {
    if (file_ == nullptr) {
        return Failure{};
    }
    int reason = error_;
    bool ok = !failed_;
    if (std::fflush(file_) != 0) {
        ok = false;
        reason = errno;
    }
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    file_ = nullptr;
    if (!ok && reason == 0) {
        reason = errno;
    }
    const std::string written = tempPath_.empty() ? path_ : tempPath_;
    if (ok && !tempPath_.empty() && !RenameOver(tempPath_, path_)) {
        ok = false;
        reason = errno;
    }
    if (!ok && created_) {
        errno = reason;
        RemoveCreated(written);
    }
    tempPath_.clear();
    created_ = false;
    if (!ok) {
        return Failure{{}, reason};
    }
    return {};
}

void OutputFile::Discard() {
    if (file_ == nullptr) {
        return;
    }
    const int reason = errno;
    std::fclose(file_);
    file_ = nullptr;
    if (created_) {
        RemoveCreated(tempPath_.empty() ? path_ : tempPath_);
    }
    tempPath_.clear();
    created_ = false;
    errno = reason;
}

Done WriteWholeFile(const std::string& path, std::span<const std::uint8_t> data, Creation how) {
    OutputFile file;
    if (Done created = file.Create(path, how); !created) {
        return created;
    }
    file.Write(data);
    return file.Close();
}

}  // namespace kasseta
