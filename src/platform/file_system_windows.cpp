// File replacement, kinds, identity, name lengths and processes on Windows.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "core/file_name.h"
#include "core/file_path.h"
#include "core/text.h"
#include "platform/file_system.h"

namespace kasseta {

namespace {

std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) {
        return std::nullopt;
    }
    return FileIdentity{
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS opens folders too.
    HANDLE handle = CreateFileW(WideName(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const std::optional<FileIdentity> id = IdentityOfHandle(handle);
    CloseHandle(handle);
    return id;
}

std::optional<FileIdentity> IdentityOf(std::FILE* file) {
    if (file == nullptr) {
        return std::nullopt;
    }
    return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
}

bool RenameOver(const std::string& from, const std::string& to) {
    // A file just closed can be held a moment longer by another program that looks at new files
    // (a virus scanner, an indexer): a few more tries before the replacement is given up.
    DWORD error = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (MoveFileExW(WideName(from).c_str(), WideName(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            return true;
        }
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            break;
        }
        Sleep(50);
    }
    errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES : EIO;
    return false;
}

int FolderAsFileError() {
    return EACCES;
}

namespace {

// The file type of what the name leads to, if it is no folder: FILE_TYPE_DISK for a file on a
// disk, FILE_TYPE_CHAR or FILE_TYPE_PIPE for devices and named pipes.
std::optional<DWORD> FileTypeOf(const std::string& path, DWORD notAccepted) {
    const DWORD attributes = GetFileAttributesW(WideName(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & notAccepted) != 0) {
        return std::nullopt;
    }
    HANDLE handle = CreateFileW(WideName(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type;
}

}  // namespace

bool IsDevice(const std::string& path) {
    // CON, NUL, COM1 ... are devices in every folder; a link is replaced, not written through.
    if (IsWindowsDeviceName(LastPathComponent(path))) {
        return true;
    }
    const auto type = FileTypeOf(path, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    return type && *type != FILE_TYPE_DISK;
}

bool IsRegularFile(const std::string& path) {
    const auto type = FileTypeOf(path, FILE_ATTRIBUTE_DIRECTORY);
    return type && *type == FILE_TYPE_DISK;
}

std::size_t NameLengthLimit(const std::string&) {
    // 255 UTF-16 units; as many UTF-8 bytes are never more units.
    return 255;
}

std::uint64_t OwnProcessId() {
    return GetCurrentProcessId();
}

bool ProcessIsGone(std::uint64_t id) {
    if (id == 0 || id > 0xFFFFFFFFu) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        // No such process; any other failure (access denied) leaves it running.
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    const bool gone = GetExitCodeProcess(process, &code) != 0 && code != STILL_ACTIVE;
    CloseHandle(process);
    return gone;
}

bool IsOwnRegularFile(const std::string& path) {
    // Files here have no owner to compare; a link (reparse point) is never taken.
    const DWORD attributes = GetFileAttributesW(WideName(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           IsRegularFile(path);
}

// Named pipes do not live among the files here; nothing waits.
WriterWait::WriterWait(const std::string&) {}

WriterWait::~WriterWait() = default;

}  // namespace kasseta
