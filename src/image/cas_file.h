// The CAS tape-image file: 128-byte CAS header, program header, program bytes.
#pragma once

#include <string>
#include <string_view>

#include "core/program_image.h"

namespace kasseta {

inline constexpr std::size_t kCasHeaderSize = 128;

LoadStatus ReadCasFile(ProgramImage& image, const std::string& path);

// False when the file cannot be created or was not written completely.
bool WriteCasFile(const ProgramImage& image, const std::string& path);

// The tape name is the last path component up to its last full stop, cut to 16 units.
void TapeNameFromPath(ProgramImage& image, std::string_view path);

}  // namespace kasseta
