// File kinds by name: the kind of a name, and what a name says of its kind.
#include "app/file_kind.h"

#include <algorithm>

#include "core/text.h"

namespace kasseta {

namespace {

// A name that is nothing but the prefix matches too, so "wave:" alone still counts as a device
// name.
bool HasPrefixIgnoringCase(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() &&
           EqualsIgnoringAsciiCase(name.substr(0, prefix.size()), prefix);
}

// The kind whose extension, or one it only reads, the name has; nullptr if none.
const FileKind* KindOfExtension(std::string_view name, bool alsoRead) {
    const std::size_t dot = LastFullStopOfName(name);
    if (dot == std::string_view::npos) {
        return nullptr;
    }
    // The full stop stays in the extension, so the records must spell theirs with it, as in
    // ".cas".
    const std::string_view extension = name.substr(dot);
    // One call searches either the written extensions or the ones only read, never both; KindOf
    // makes two calls so that a written extension in any record wins over one only read.
    for (const FileKind* kind : FileKinds()) {
        if (!alsoRead && kind->extension != nullptr &&
            EqualsIgnoringAsciiCase(extension, kind->extension)) {
            return kind;
        }
        if (alsoRead && std::any_of(kind->alsoRead.begin(), kind->alsoRead.end(),
                                    [extension](const char* other) {
                                        return EqualsIgnoringAsciiCase(extension, other);
                                    })) {
            return kind;
        }
    }
    return nullptr;
}

const FileKind& FallbackKind() {
    for (const FileKind* kind : FileKinds()) {
        if (kind->fallback) {
            return *kind;
        }
    }
    return *FileKinds().front();  // the list has one; its test says so
}

}  // namespace

bool IsRecordingOnly(std::string_view name) {
    return KindOfExtension(name, true) != nullptr;
}

const FileKind& KindOf(std::string_view name) {
    // Prefixes go first, over the whole list: "wave:take.cas" is the device, whatever its ending
    // says.
    for (const FileKind* kind : FileKinds()) {
        if (kind->prefix != nullptr && HasPrefixIgnoringCase(name, kind->prefix)) {
            return *kind;
        }
    }
    if (const FileKind* kind = KindOfExtension(name, false)) {
        return *kind;
    }
    if (const FileKind* kind = KindOfExtension(name, true)) {
        return *kind;
    }
    return FallbackKind();
}

// Case counts here, unlike for prefixes and extensions, so a record's `defaultOutput` must match
// the other record's `name` exactly; the driver dereferences the result for inputs named after
// themselves.
const FileKind* KindNamed(std::string_view name) {
    for (const FileKind* kind : FileKinds()) {
        if (name == kind->name) {
            return kind;
        }
    }
    return nullptr;
}

bool IsBinByDefault(std::string_view name) {
    const FileKind& kind = KindOf(name);
    // The fallback kind is also reached by its own extension, which the test below tells apart
    // from an unknown one.
    if (!kind.fallback) {
        return false;
    }
    const std::size_t dot = LastFullStopOfName(name);
    // The npos test must stay first, since substr(npos) would throw.
    return dot == std::string_view::npos || kind.extension == nullptr ||
           !EqualsIgnoringAsciiCase(name.substr(dot), kind.extension);
}

bool IsNamePattern(std::string_view name) {
    return LastPathComponent(name).starts_with('*');
}

std::string_view SoundDeviceName(std::string_view name) {
    constexpr std::string_view kPrefix = "wave:";
    // The result is a view into `name` and must not outlive it; a name without the prefix gives
    // the same empty view as "wave:" alone.
    return HasPrefixIgnoringCase(name, kPrefix) ? name.substr(kPrefix.size()) : std::string_view{};
}

std::string DeviceShown(const std::string& name, const char* lead) {
    const std::size_t colon = name.find(':');
    // Only the first colon counts: in "WAVE:hw:1,0" it is at 4 of 11 characters, so the name is
    // shown; in "COM:" it is the last character, so nothing is.
    if (colon == std::string::npos || colon + 1 == name.size()) {
        return {};
    }
    std::string shown = lead;
    shown += '\'';
    shown += VisibleText(name);
    shown += '\'';
    return shown;
}

}  // namespace kasseta
