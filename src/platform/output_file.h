// Output files that never destroy what was there: a new file is created only where no entry of
// its name exists, a replacement is written beside the old file and put in its place only when
// it is complete, with the old file's mode and group, and every write is checked, so that a
// file that did not reach the disk whole is never reported as written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace kasseta {

// New: the file is created where nothing of that name exists. Replace: the content goes to a
// temporary file in the same folder, which Close puts in the place of the named one. Where the
// system can, that file has no name until it is complete (Linux: O_TMPFILE), so a run that is
// killed leaves nothing; elsewhere its hidden name holds the process's number:
// ".game.cas.kasseta-4711.0.tmp".
enum class Creation : std::uint8_t { New, Replace };

// Whether a replacement first removes the temporary files that killed runs left in its folder.
// Reading a folder once is enough for a run that replaces many files in it.
enum class Leftovers : std::uint8_t { Remove, AlreadyRemoved };

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // A file that was never closed is incomplete: it is discarded.
    ~OutputFile();

    // Fails with the system's error number when it can't be (EEXIST: New found the name taken).
    // A replacement of a file takes over its mode, its group and (for root) its owner.
    Done Create(const std::string& path, Creation how, Leftovers leftovers = Leftovers::Remove);
    // An existing regular file, opened for reading and writing at its start without following a
    // symbolic link, to add to it (a container). Discard leaves it in place.
    Done OpenExisting(const std::string& path);

    bool IsOpen() const { return file_ != nullptr; }
    // Written beside the named file, to take its place when closed.
    bool Replaces() const { return replaces_; }
    // Made by this, not an existing file opened.
    bool Created() const { return created_; }
    const std::string& Path() const { return path_; }
    // For writers that seek; their failures are told with MarkFailed.
    std::FILE* Stream() const { return file_; }
    void MarkFailed(int reason) {
        if (!failed_) {
            error_ = reason;
        }
        failed_ = true;
    }

    // Cuts the file to `size` bytes (what a failed write added goes). False with errno.
    bool Truncate(std::uint64_t size);

    // Writes go on after a failure but are then lost; Close reports it.
    void Write(std::span<const std::uint8_t> data);
    void Write(std::string_view data);

    // Done when every byte was written, the close succeeded and a replacement took the place of
    // the old file. Otherwise the file this created is removed (an existing file that was
    // opened stays) and the failure holds the system's error number.
    Done Close();
    // Closes without completing: what this created is removed, the old file stays as it was.
    void Discard();

private:
    // Closes what was open and starts afresh for `path`.
    void Begin(const std::string& path);

    std::FILE* file_ = nullptr;
    std::string path_;       // the name the file has when complete
    std::string tempPath_;   // of a replacement; empty while an unnamed one is written
    bool replaces_ = false;  // the file takes the place of path_ when complete
    bool created_ = false;   // by this, so removed when not completed
    bool failed_ = false;
    int error_ = 0;  // the reason of the first failed write
};

// Removes the temporary files of replacements in `folder` ("" for the current one) that runs
// which are no longer running left behind, as a process killed outright leaves them.
void RemoveLeftoverTemporaries(const std::string& folder);

// Writes the whole file in one go.
Done WriteWholeFile(const std::string& path, std::span<const std::uint8_t> data,
                    Creation how = Creation::Replace);

}  // namespace kasseta
