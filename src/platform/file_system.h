// The few file-system steps that safe output files need and the C++ library does not offer:
// replacing a name in one step, telling whether two names are one file, telling a device from a
// file, the length a name may have, and whether the process that left a file is gone. The
// output files themselves are opened only by OutputFile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace kasseta {

// What makes a file the same file under any of its names (device and file number).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& id) const {
        return static_cast<std::size_t>(id.node * 0x9E3779B97F4A7C15ULL ^ id.device);
    }
};

// The file a name leads to (through symbolic links); empty when there is none.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The file an open stream writes or reads.
std::optional<FileIdentity> IdentityOf(std::FILE* file);

// Puts the file `from` in the place of `to` in one step, replacing what `to` named (a symbolic
// link itself, not what it leads to). False with errno when it can't be.
bool RenameOver(const std::string& from, const std::string& to);

// The system's error for a folder opened as a file: EISDIR on POSIX, EACCES on Windows.
int FolderAsFileError();

// True for a device, a FIFO or a socket named by `path` itself (not through a link): what a
// replacement must not take the place of, as it takes the bytes itself.
bool IsDevice(const std::string& path);

// True for a regular file: one that can be opened again and read once more from its start,
// unlike a FIFO, a pipe or a device.
bool IsRegularFile(const std::string& path);

// The most bytes one component of a name may hold in `folder` ("" for the current one): the
// file system's own limit, at most 255, so that a name also fits a file system that counts
// 255 UTF-16 units.
std::size_t NameLengthLimit(const std::string& folder);

// This process's number, as the system numbers processes.
std::uint64_t OwnProcessId();

// True only when the system says that no process of that number runs (any doubt: false).
bool ProcessIsGone(std::uint64_t id);

// True for a regular file named by `path` itself (not a link) that belongs to this user: what a
// run may take for a temporary file it left.
bool IsOwnRegularFile(const std::string& path);

// Opening a FIFO for reading waits for a writer, and a signal that comes just before that wait
// would not end it. This waits in steps of at most a second, ends early when Ctrl-C or SIGTERM
// asks the run to stop, and keeps the FIFO open while it lives, so that the reader's own opening
// that follows finds its writer at once. Other files pass at once.
class WriterWait {
public:
    explicit WriterWait(const std::string& path);
    ~WriterWait();
    WriterWait(const WriterWait&) = delete;
    WriterWait& operator=(const WriterWait&) = delete;

    // The wait ended because the run is to stop.
    bool Stopped() const { return stopped_; }

private:
    int fd_ = -1;
    bool stopped_ = false;
};

}  // namespace kasseta
