// Intel HEX files: data records placed from the first record's address, and the writer at LOMEM.
#pragma once

#include <cstdint>
#include <string>

#include "core/failure.h"
#include "core/program_image.h"

namespace kasseta {

// Loads the data records (types 00, 01, 02, 04) into the program; the first data record lands at
// offset 0. The failure names the line that does not start with ':', holds an address below
// the first one or beyond the program area, an unknown record type or a bad checksum, or is
// too long; a file that can't be read or a record cut short fails without a message.
Done ReadHexFile(ProgramImage& image, const std::string& path);

// Writes the program (or with excludeBasic its binary part) as records of 16 bytes from the
// address lomem, then the end record; CR LF line ends. Fails when the file was not written whole.
Done WriteHexFile(const ProgramImage& image, const std::string& path, bool excludeBasic,
                  std::uint16_t lomem);

// The records of the file as text.
std::string HexFileText(const ProgramImage& image, bool excludeBasic, std::uint16_t lomem);

}  // namespace kasseta
