// The CAS tape-image file: 128-byte CAS header, program header, program bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/program_image.h"

namespace kasseta {

inline constexpr std::size_t kCasHeaderSize = 128;
inline constexpr std::uint8_t kCasProgramFileType = 0x11;

// The CAS header: the file type, then the file's size as a count of 128-byte blocks and the
// bytes of the last, partial block; every other byte is zero.
struct CasHeader {
    std::array<std::uint8_t, kCasHeaderSize> bytes{};

    // A program file of `fileSize` bytes in all, headers included.
    static CasHeader ForProgramFile(std::uint16_t fileSize);
    std::uint8_t FileType() const { return bytes[0]; }
};

LoadStatus ReadCasFile(ProgramImage& image, const std::string& path);

// The whole CAS file of the program: header, program header, program bytes.
std::vector<std::uint8_t> CasFileBytes(const ProgramImage& image);

// Fails (with the system's error number) when the file cannot be created or was not written
// completely.
Done WriteCasFile(const ProgramImage& image, const std::string& path);

// The tape name is the last path component up to its last full stop, cut to 16 units.
void TapeNameFromPath(ProgramImage& image, std::string_view path);

// The tape name is the text as typed (-n), separators and full stops included, cut to 16 units.
// True when the text was longer and was cut.
bool TapeNameFromText(ProgramImage& image, std::string_view text);

}  // namespace kasseta
