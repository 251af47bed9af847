// File replacement, kinds, identity, name lengths and processes on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/file_system.h"
#include "platform/stop_signals.h"

namespace kasseta {

namespace {

FileIdentity IdentityOfStat(const struct stat& st) {
    // Inode numbers repeat from one file system to another, so only the pair with the device
    // number tells files apart.
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return IdentityOfStat(st);
}

std::optional<FileIdentity> IdentityOf(std::FILE* file) {
    struct stat st {};
    if (file == nullptr || fstat(fileno(file), &st) != 0) {
        return std::nullopt;
    }
    return IdentityOfStat(st);
}

bool RenameOver(const std::string& from, const std::string& to) {
    // When both names are already hard links to one file, rename succeeds without doing anything
    // and `from` stays.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

int FolderAsFileError() {
    return EISDIR;
}

bool IsDevice(const std::string& path) {
    struct stat st {};
    // lstat looks at the name itself, so a link to a device gives false here.
    return lstat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
                                             S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::size_t NameLengthLimit(const std::string& folder) {
    // pathconf gives -1 both on an error and for no limit; either way 255 is used. A limit of 143
    // stays 143, one of 1024 becomes 255.
    const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? std::min<std::size_t>(static_cast<std::size_t>(limit), 255) : 255;
}

std::uint64_t OwnProcessId() {
    return static_cast<std::uint64_t>(getpid());
}

bool ProcessIsGone(std::uint64_t id) {
    // The cast can cut bits off: with a 32-bit pid_t, 4294967301 becomes 5, and comparing it back
    // with id keeps process 5 from being asked about instead.
    const auto pid = static_cast<pid_t>(id);
    // Numbers that are no single process (0, negative ones for groups) are never gone.
    if (pid <= 0 || static_cast<std::uint64_t>(pid) != id) {
        return false;
    }
    // Signal 0 delivers nothing and only checks that the process exists. EPERM means it runs under
    // another user, so only ESRCH counts as gone.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

bool IsOwnRegularFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

WriterWait::WriterWait(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        return;
    }
    // Opened without waiting; it becomes readable, or hangs up, once a writer came.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd_ >= 0 && !stopped_) {
        pollfd watched{fd_, POLLIN, 0};
        // A timeout gives 0 and an interrupting signal -1; both lead to the stop check below. A
        // signal that lands just before poll is therefore noticed within a second.
        if (poll(&watched, 1, 1000) > 0) {
            return;
        }
        stopped_ = StopRequested();
    }
}

WriterWait::~WriterWait() {
    // fd_ is still -1 when the path was no FIFO or its opening failed.
    if (fd_ >= 0) {
        close(fd_);
    }
}

}  // namespace kasseta
