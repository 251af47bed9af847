// Intel HEX files: data records placed from the first record's address, and the writer at LOMEM.
#pragma once

#include <cstdint>
#include <string>

#include "core/console.h"
#include "core/failure.h"
#include "core/program_image.h"

namespace kasseta {

// Loads the data records (types 00, 01, 02, 04) into the program; the first data record lands at
// offset 0. Prints its own message for a line that does not start with ':', an address below
// the first one or beyond the program area, an unknown record type and a bad checksum.
LoadStatus ReadHexFile(ProgramImage& image, const std::string& path, const Console& console);

// Writes the program (or with excludeBasic its binary part) as records of 16 bytes from the
// address lomem, then the end record; CR LF line ends. Fails when the file was not written whole.
Done WriteHexFile(const ProgramImage& image, const std::string& path, bool excludeBasic,
                  std::uint16_t lomem);

// The records of the file as text.
std::string HexFileText(const ProgramImage& image, bool excludeBasic, std::uint16_t lomem);

}  // namespace kasseta
