// Safe output files: exclusive creation, whole replacement that keeps the old file's mode,
// checked writes, and the removal of what killed runs left. Every output file is opened here,
// and only here.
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
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/file_path.h"
#include "core/text.h"
#include "platform/file_completed.h"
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

constexpr std::string_view kTemporaryMark = ".kasseta-";
constexpr std::string_view kTemporaryEnd = ".tmp";

// The folder part of `path`, with its separator: "" for a name in the current folder.
std::string FolderOf(const std::string& path) {
    return path.substr(0, path.size() - LastPathComponent(path).size());
}

// A hidden name in the folder of `path` for its replacement: ".NAME.kasseta-PID.N.tmp", which a
// later run takes for a leftover once that process is gone. NAME is cut, on a character's
// boundary, so that the whole fits the folder's limit on a name's length.
std::string TemporaryNameFor(const std::string& path, unsigned attempt) {
    const std::string folder = FolderOf(path);
    std::string end(kTemporaryMark);
    end += std::to_string(OwnProcessId());
    end += '.';
    end += std::to_string(attempt);
    end += kTemporaryEnd;
    const std::size_t limit = NameLengthLimit(folder);
    const std::size_t room = limit > end.size() + 1 ? limit - end.size() - 1 : 0;
    return folder + "." + std::string(Utf8PrefixOfBytes(LastPathComponent(path), room)) + end;
}

// The process that made a file of the name TemporaryNameFor gives, if it is one.
std::optional<std::uint64_t> MakerOfTemporary(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(kTemporaryEnd)) {
        return std::nullopt;
    }
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) {
        return std::nullopt;
    }
    const std::string_view numbers =
        name.substr(mark + kTemporaryMark.size(),
                    name.size() - kTemporaryEnd.size() - mark - kTemporaryMark.size());
    const std::size_t dot = numbers.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == numbers.size()) {
        return std::nullopt;
    }
    const auto allDigits = [](std::string_view digits) {
        return digits.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::uint64_t process = 0;
    const std::string_view id = numbers.substr(0, dot);
    if (!allDigits(id) || !allDigits(numbers.substr(dot + 1)) ||
        std::from_chars(id.data(), id.data() + id.size(), process).ec != std::errc{}) {
        return std::nullopt;
    }
    return process;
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
std::FILE* CreateNewFile(const std::string& path, unsigned mode = 0666) {
#ifdef _WIN32
    (void)mode;
    return StreamOf(_wopen(WideName(path).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY,
                           _S_IREAD | _S_IWRITE));
#else
    return StreamOf(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
#endif
}

// The mode a named temporary that replaces `path` is created with, before the umask: that of
// the regular file it replaces, so that a private file's content is never open to others under
// the temporary's name; otherwise a new file's.
unsigned CreationModeReplacing(const std::string& path) {
#ifndef _WIN32
    struct stat old {};
    if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        return static_cast<unsigned>(old.st_mode & 0777);
    }
#else
    (void)path;
#endif
    return 0666;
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

// A file without a name in the folder of `path`, or null where the system makes none (not
// Linux, or a file system without O_TMPFILE). Whatever the reason, the named temporary is
// tried next and gives the system's own reason when it fails too.
std::FILE* CreateUnnamedFileBeside(const std::string& path) {
#if defined(__linux__) && defined(O_TMPFILE)
    const std::string folder = FolderOf(path);
    return StreamOf(
        open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
#else
    (void)path;
    return nullptr;
#endif
}

// Gives the unnamed file `file` the name `name`; false with errno (EEXIST: taken).
bool LinkUnnamedFile(std::FILE* file, const std::string& name) {
#if defined(__linux__) && defined(O_TMPFILE)
    const int fd = fileno(file);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    // Without /proc the descriptor itself is linked, which needs CAP_DAC_READ_SEARCH.
    if (errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
        return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
    }
    return false;
#else
    (void)file;
    (void)name;
    errno = EINVAL;
    return false;
#endif
}

// Gives the replacement of the regular file `path` that file's mode, group and, for root, owner,
// before anyone can open it under that name: a private recording stays private. Where the
// system refuses (the group is not the user's, another user's file), the rest still goes.
void TakeOverAttributes(const std::string& path, std::FILE* file) {
#ifdef _WIN32
    // Files here carry no POSIX mode or owner to take over.
    (void)path;
    (void)file;
#else
    struct stat old {};
    struct stat now {};
    const int fd = fileno(file);
    if (lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || fstat(fd, &now) != 0) {
        return;
    }
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
    if (geteuid() == 0 && (old.st_uid != now.st_uid || old.st_gid != now.st_gid)) {
        (void)fchown(fd, old.st_uid, old.st_gid);
    } else if (old.st_gid != now.st_gid) {
        (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    (void)fchmod(fd, old.st_mode & 07777);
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
      replaces_(other.replaces_),
      created_(other.created_),
      failed_(other.failed_),
      error_(other.error_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        Discard();
        file_ = std::exchange(other.file_, nullptr);
        path_ = std::move(other.path_);
        tempPath_ = std::move(other.tempPath_);
        replaces_ = other.replaces_;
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
    replaces_ = false;
    failed_ = false;
    error_ = 0;
    created_ = false;
}

Done OutputFile::Create(const std::string& path, Creation how, Leftovers leftovers) {
    Begin(path);
    if (how == Creation::New) {
        file_ = CreateNewFile(path);
        created_ = file_ != nullptr;
        return OpenedOrReason(file_);
    }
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
    if (leftovers == Leftovers::Remove) {
        RemoveLeftoverTemporaries(FolderOf(path));
    }
    file_ = CreateUnnamedFileBeside(path);
    const unsigned mode = file_ == nullptr ? CreationModeReplacing(path) : 0;
    for (unsigned attempt = 0; file_ == nullptr && attempt < 100; ++attempt) {
        tempPath_ = TemporaryNameFor(path, attempt);
        file_ = CreateNewFile(tempPath_, mode);
        if (file_ == nullptr && errno != EEXIST) {
            break;
        }
    }
    if (file_ == nullptr) {
        tempPath_.clear();
        return OpenedOrReason(file_);
    }
    created_ = true;
    replaces_ = true;
    TakeOverAttributes(path, file_);
    return {};
}

Done OutputFile::OpenExisting(const std::string& path) {
    Begin(path);
    file_ = OpenExistingFile(path);
    return OpenedOrReason(file_);
}

bool OutputFile::Truncate(std::uint64_t size) {
    if (file_ == nullptr) {
        errno = EBADF;
        return false;
    }
#ifdef _WIN32
    return _chsize_s(_fileno(file_), static_cast<__int64>(size)) == 0;
#else
    return ftruncate(fileno(file_), static_cast<off_t>(size)) == 0;
#endif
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
    // A whole unnamed replacement gets a hidden name beside the old file, and takes its place
    // under it: a name can't be linked over an existing one.
    for (unsigned attempt = 0; ok && replaces_ && tempPath_.empty() && attempt < 100; ++attempt) {
        const std::string name = TemporaryNameFor(path_, attempt);
        if (LinkUnnamedFile(file_, name)) {
            tempPath_ = name;
        } else if (errno != EEXIST || attempt + 1 == 100) {
            ok = false;
            reason = errno;
        }
    }
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    file_ = nullptr;
    if (!ok && reason == 0) {
        reason = errno;
    }
    if (ok && replaces_ && !RenameOver(tempPath_, path_)) {
        ok = false;
        reason = errno;
    }
    // What this created and is not complete goes: an unnamed file went with its closing.
    const std::string written = replaces_ ? tempPath_ : path_;
    if (!ok && created_ && !written.empty()) {
        errno = reason;
        RemoveCreated(written);
    }
    tempPath_.clear();
    replaces_ = false;
    created_ = false;
    if (!ok) {
        return Failure{{}, reason};
    }
    TellFileCompleted(path_);
    return {};
}

void OutputFile::Discard() {
    if (file_ == nullptr) {
        return;
    }
    const int reason = errno;
    std::fclose(file_);
    file_ = nullptr;
    const std::string written = replaces_ ? tempPath_ : path_;
    if (created_ && !written.empty()) {
        RemoveCreated(written);
    }
    tempPath_.clear();
    replaces_ = false;
    created_ = false;
    errno = reason;
}

void RemoveLeftoverTemporaries(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path where = FilePath(folder.empty() ? "." : folder);
    for (std::filesystem::directory_iterator it(where, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::u8string name = it->path().filename().u8string();
        const std::optional<std::uint64_t> maker = MakerOfTemporary(
            std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
        if (!maker || *maker == OwnProcessId() || !ProcessIsGone(*maker)) {
            continue;
        }
        const std::string path = folder + std::string(name.begin(), name.end());
        if (IsOwnRegularFile(path)) {
            std::error_code removed;
            std::filesystem::remove(FilePath(path), removed);
        }
    }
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
