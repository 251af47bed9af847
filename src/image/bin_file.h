// BIN files: the program bytes alone, and the binary part behind a stored BASIC program.
#pragma once

#include <cstddef>
#include <string>

#include "core/failure.h"
#include "core/program_image.h"

namespace kasseta {

inline constexpr std::size_t kMaxBinFileSize = 65535;

// Loads the whole file as the program; the tape name is the file name with its extension.
// A file longer than 65535 bytes is refused with a message; one that can't be read fails
// without one.
Done ReadBinFile(ProgramImage& image, const std::string& path);

// Writes the program bytes, or with excludeBasic only those behind the BASIC lines. Fails when
// the file cannot be created or was not written completely.
Done WriteBinFile(const ProgramImage& image, const std::string& path, bool excludeBasic);

// The offset behind the end marker of the BASIC lines at the start of the program, found by
// walking the line lengths; 0 when the walk steps past the end.
std::size_t FindBinaryPart(const ProgramImage& image);

}  // namespace kasseta
