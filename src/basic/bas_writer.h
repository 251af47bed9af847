// The BAS writer: lists a stored BASIC program as text, with its binary part and autostart mark.
#pragma once

#include <string>

#include "core/failure.h"
#include "core/program_image.h"

namespace kasseta {

// The -b option: 0 default (UTF-8 out, detected in), 1 8-bit, 2 UTF-16LE, 3 UTF-8.
enum class BasEncoding { Default = 0, Ansi = 1, Utf16 = 2, Utf8 = 3 };

// The whole BAS file as bytes: byte-order mark (UTF modes), CR LF line ends, "AUTOSTART"
// last without a line end. The text reads back as the same program: each line is proved by
// tokenising it, bytes that plain text would change are escaped, and from a line that no text
// line can stand for the bytes follow as the binary part.
std::string ListBasProgram(const ProgramImage& image, BasEncoding encoding);

// Writes the listing to `path`. Fails with its message when the file cannot be created or was
// not written completely; no partial file is left then.
Done WriteBasFile(const ProgramImage& image, const std::string& path, BasEncoding encoding);

}  // namespace kasseta
