// Safe output files: exclusive creation, whole replacement, checked writes. Every output file
// is opened here, and only here.
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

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

// A stream for reading and writing over an opened file descriptor; null (the descriptor
// closed, errno kept) when there is none or it fails.
std::FILE* StreamOf(int fd) {
    if (fd < 0) {
        return nullptr;
    }
#ifdef _WIN32
    std::FILE* file = _fdopen(fd, "w+b");
#else
    std::FILE* file = fdopen(fd, "w+b");
#endif
    if (file == nullptr) {
        const int reason = errno;
#ifdef _WIN32
        _close(fd);
#else
        close(fd);
#endif
        errno = reason;
    }
    return file;
}

// Creates a new, empty file for reading and writing. Fails (null, with errno) when any entry of
// that name exists, a symbolic link or a folder included (EEXIST), so the file made is never an
// older one and never reached through a link.
std::FILE* CreateNewFile(const std::string& path) {
#ifdef _WIN32
    return StreamOf(_wopen(WideName(path).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY,
                           _S_IREAD | _S_IWRITE));
#else
    return StreamOf(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
#endif
}

// Opens an existing regular file for reading and writing at its start, not through a symbolic
// link (appending to a container). Null with errno when it can't be: a folder can't hold a
// container, and a FIFO or a device is no file to append to.
std::FILE* OpenExistingFile(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(WideName(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        errno = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EINVAL;
        return nullptr;
    }
    return StreamOf(_wopen(WideName(path).c_str(), _O_RDWR | _O_BINARY));
#else
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int reason = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = reason;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return StreamOf(fd);
#endif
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
            file_ = OpenFile(path, "wb");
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
