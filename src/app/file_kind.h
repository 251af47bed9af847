// File kinds by name and their extensions.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kasseta {

enum class FileKind { None = 0, Cas, WavFile, Bas, Kzt, Hex, Bin, SerialLine, Rom, SoundDevice };

struct ExtensionRow {
    const char* extension;
    FileKind kind;
};

// Searched in this order in both directions.
inline constexpr std::array<ExtensionRow, 7> ExtensionTable{{
    {".wav", FileKind::WavFile},
    {".cas", FileKind::Cas},
    {".bas", FileKind::Bas},
    {".kzt", FileKind::Kzt},
    {".bin", FileKind::Bin},
    {".hex", FileKind::Hex},
    {".rom", FileKind::Rom},
}};

// Recordings that are read like a WAV file but never written: Kasseta's tape signal is WAV.
inline constexpr std::array<const char*, 6> RecordingOnlyExtensions{".flac", ".aif",  ".aiff",
                                                                    ".ogg",  ".opus", ".mp3"};

// True for a name whose extension is one of RecordingOnlyExtensions.
bool IsRecordingOnly(std::string_view name);

// An output name such as "*.cas" or "out/*.cas": its last component starts with "*", which
// only chooses the kind (and the folder); every program is named after its tape name.
bool IsNamePattern(std::string_view name);

// "wave:" and "com:" prefixes in any case, then the extension (a recording-only one is Wav);
// anything else is Bin.
FileKind FileKindOf(std::string_view name);

// A name that is a BIN file only because its extension is none that Kasseta knows (or it has
// none): "game.wave", "typo.cass", "game".
bool IsBinByDefault(std::string_view name);

// The sound device a "wave:" name stands for: what follows the prefix, as typed ("hw:1,0");
// empty for the system's default device.
std::string_view SoundDeviceName(std::string_view name);

// A device named behind "WAVE:" or "COM:", quoted after `lead` for a status line: " on
// 'WAVE:hw:1,0'"; empty for the default device, which the line does not name.
std::string DeviceShown(const std::string& name, const char* lead);

// The extension appended to a derived output name, or nullptr for devices.
const char* ExtensionOf(FileKind kind);

// Upper-case name of a kind, for messages.
const char* KindName(FileKind kind);

}  // namespace kasseta
