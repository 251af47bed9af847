// Naming and creating the files of a run.
#include "app/run_outputs.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/file_name.h"
#include "core/file_path.h"
#include "core/text.h"
#include "platform/stop_signals.h"

namespace kasseta {

namespace {

// One spelling for every name of a path ("out.cas", "./out.cas", "dir/../out.cas"), so that a
// file that does not exist yet is known under any of them.
std::string NameKey(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(FilePath(path), ec);
    const std::u8string key = (ec ? FilePath(path) : absolute).lexically_normal().u8string();
    return std::string(key.begin(), key.end());
}

}  // namespace

void RunOutputs::AddInput(const std::string& path) {
    if (const auto id = IdentityOf(path)) {
        inputs_.insert(*id);
    }
}

bool RunOutputs::IsInput(const std::string& path) const {
    const auto id = IdentityOf(path);
    return id && inputs_.contains(*id);
}

bool RunOutputs::IsOwnOutput(const std::string& path) const {
    const auto id = IdentityOf(path);
    return id && outputs_.contains(*id);
}

void RunOutputs::AddOwnOutput(const OutputFile& file) {
    outputNames_.insert(NameKey(file.Path()));
    if (const auto id = IdentityOf(file.Stream())) {
        outputs_.insert(*id);
    }
}

void RunOutputs::AddNamedOutput(const std::string& path) {
    outputNames_.insert(NameKey(path));
    if (const auto id = IdentityOf(path)) {
        outputs_.insert(*id);
    }
}

Leftovers RunOutputs::LeftoversOf(const std::string& path) {
    const std::string folder = path.substr(0, path.size() - LastPathComponent(path).size());
    return sweptFolders_.insert(NameKey(folder.empty() ? "." : folder)).second
               ? Leftovers::Remove
               : Leftovers::AlreadyRemoved;
}

Done RunOutputs::Create(OutputFile& file, std::string& path) {
    if (overwrite_ && !outputNames_.contains(NameKey(path)) && !IsOwnOutput(path) &&
        !IsInput(path)) {
        if (Done created = file.Create(path, Creation::Replace, LeftoversOf(path)); !created) {
            return created;
        }
        AddOwnOutput(file);
        return {};
    }
    // The folder's limit is asked for once a number is needed.
    std::size_t nameLimit = 0;
    unsigned& next = nextNumber_[path];
    for (;; ++next) {
        // Thousands of numbered files may be there already.
        if (StopRequested()) {
            return Failure{{}, EINTR};
        }
        if (next > 0 && nameLimit == 0) {
            nameLimit =
                NameLengthLimit(path.substr(0, path.size() - LastPathComponent(path).size()));
        }
        const std::string candidate = NumberedName(path, next, nameLimit);
        if (outputNames_.contains(NameKey(candidate))) {
            continue;  // a name the run writes later, such as the tape report's
        }
        Done created = file.Create(candidate, Creation::New);
        if (created) {
            ++next;
            path = candidate;
            AddOwnOutput(file);
            return created;
        }
        if (created.Fault().error != EEXIST) {
            path = candidate;
            return created;
        }
    }
}

}  // namespace kasseta
