// Reading and writing BIN files.
#include "image/bin_file.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "core/input_file.h"
#include "core/text.h"
#include "core/tvc_codes.h"
#include "platform/output_file.h"

namespace kasseta {

// Loads a raw file as the program and writes a program back, whole or without its BASIC lines.
// Reading resets the image and sets the tape name before the file is opened, so both have changed
// even when the load fails; the length stays 0 until everything has been read. Writing asks
// FindBinaryPart where to start, and its 0 for no end marker means that the whole program is
// written.
Done ReadBinFile(ProgramImage& image, const std::string& path) {
    image.fileType = 1;
    image.length = 0;
    image.loaded = 0;
    image.autostart = false;
    image.crcError = false;
    std::u16string name = Utf8ToUtf16(LastPathComponent(path));
    if (name.size() > kMaxTapeNameLength) {
        name.resize(kMaxTapeNameLength);
    }
    UnicodeToTvc(image, name);

    Result<InputFile> opened = InputFileOpen(path);
    if (!opened) {
        return Failure{};
    }
    const InputFile file = std::move(*opened);
    const std::size_t count = std::fread(image.bytes.data(), 1, kMaxBinFileSize, file.get());
    if (std::ferror(file.get())) {
        return Failure{};
    }
    // Cutting a longer file would lose its tail without a word.
    if (count == kMaxBinFileSize && std::fgetc(file.get()) != EOF) {
        return Failure{"Error: The BIN file is longer than " + std::to_string(kMaxBinFileSize) +
                       " bytes: " + VisibleText(path) + ".\n"};
    }
    image.length = static_cast<std::uint16_t>(count);
    return {};
}

// Each line starts with its own length, and a length of 0 ends the list. With 5 at offset 0 and 0
// at offset 5, the result is 6.
std::size_t FindBinaryPart(const ProgramImage& image) {
    std::size_t i = 0;
    while (i < image.length) {
        const std::uint8_t b = image.bytes[i];
        if (b == 0) {
            return i + 1;
        }
        i += b;
    }
    return 0;
}

Done WriteBinFile(const ProgramImage& image, const std::string& path, bool excludeBasic) {
    const std::size_t start = excludeBasic ? FindBinaryPart(image) : 0;
    return WriteWholeFile(path, image.Program().subspan(start));
}

}  // namespace kasseta
