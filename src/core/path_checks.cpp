// Whether a path is taken: any directory entry counts.
#include "core/path_checks.h"

#include <filesystem>
#include <system_error>

#include "core/file_path.h"

namespace kasseta {

bool PathExists(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(FilePath(path), ec);
    return !ec && std::filesystem::exists(status);
}

}  // namespace kasseta
