// Output names that never overwrite: the existence test and game(1).cas numbering.
#include "core/output_name.h"

#include <filesystem>
#include <system_error>

#include "core/file_path.h"
#include "core/text.h"

namespace kasseta {

bool PathExists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still has a status of
    // its own and counts as taken.
    const auto status = std::filesystem::symlink_status(FilePath(path), ec);
    return !ec && std::filesystem::exists(status);
}

void MakeUniqueName(std::string& path, bool overwrite) {
    if (overwrite) {
        return;
    }
    // The split is at the extension, so "tapes/game.cas" becomes "tapes/game" and ".cas", then
    // "tapes/game(1).cas"; a name without a full stop gets the number at its end.
    const std::size_t dot = LastFullStopOfName(path);
    const std::string base = dot == std::string::npos ? path : path.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : path.substr(dot);
    // Round 0 tries the name as it was given.
    for (unsigned n = 0;; ++n) {
        std::string candidate = base;
        if (n > 0) {
            candidate.append("(").append(std::to_string(n)).append(")");
        }
        candidate += extension;
        if (!PathExists(candidate)) {
            path = candidate;
            return;
        }
    }
}

}  // namespace kasseta
