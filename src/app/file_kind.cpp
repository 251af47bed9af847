// File kinds by name and their extensions.
#include "app/file_kind.h"

#include "core/text.h"

namespace kasseta {

namespace {

bool HasPrefixIgnoringCase(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() &&
           EqualsIgnoringAsciiCase(name.substr(0, prefix.size()), prefix);
}

}  // namespace

bool IsRecordingOnly(std::string_view name) {
    const std::size_t dot = LastFullStopOfName(name);
    if (dot == std::string_view::npos) {
        return false;
    }
    for (const char* extension : RecordingOnlyExtensions) {
        if (EqualsIgnoringAsciiCase(name.substr(dot), extension)) {
            return true;
        }
    }
    return false;
}

FileKind FileKindOf(std::string_view name) {
    if (HasPrefixIgnoringCase(name, "wave:")) {
        return FileKind::SoundDevice;
    }
    if (HasPrefixIgnoringCase(name, "com:")) {
        return FileKind::SerialLine;
    }
    const std::size_t dot = LastFullStopOfName(name);
    if (dot != std::string_view::npos) {
        for (const auto& row : ExtensionTable) {
            if (EqualsIgnoringAsciiCase(name.substr(dot), row.extension)) {
                return row.kind;
            }
        }
    }
    return IsRecordingOnly(name) ? FileKind::WavFile : FileKind::Bin;
}

bool IsBinByDefault(std::string_view name) {
    const std::size_t dot = LastFullStopOfName(name);
    return FileKindOf(name) == FileKind::Bin &&
           (dot == std::string_view::npos || !EqualsIgnoringAsciiCase(name.substr(dot), ".bin"));
}

bool IsNamePattern(std::string_view name) {
    return LastPathComponent(name).starts_with('*');
}

std::string_view SoundDeviceName(std::string_view name) {
    constexpr std::string_view kPrefix = "wave:";
    return HasPrefixIgnoringCase(name, kPrefix) ? name.substr(kPrefix.size()) : std::string_view{};
}

std::string DeviceShown(const std::string& name, const char* lead) {
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos || colon + 1 == name.size()) {
        return {};
    }
    std::string shown = lead;
    shown += '\'';
    shown += VisibleText(name);
    shown += '\'';
    return shown;
}

const char* ExtensionOf(FileKind kind) {
    for (const auto& row : ExtensionTable) {
        if (row.kind == kind) {
            return row.extension;
        }
    }
    return nullptr;
}

const char* KindName(FileKind kind) {
    switch (kind) {
        case FileKind::Cas:
            return "CAS";
        case FileKind::WavFile:
            return "WAV";
        case FileKind::Bas:
            return "BAS";
        case FileKind::Kzt:
            return "KZT";
        case FileKind::Hex:
            return "HEX";
        case FileKind::Bin:
            return "BIN";
        case FileKind::SerialLine:
            return "COM";
        case FileKind::Rom:
            return "ROM";
        case FileKind::SoundDevice:
            return "WAVE";
        case FileKind::None:
            break;
    }
    return "unknown";
}

}  // namespace kasseta
