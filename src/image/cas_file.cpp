// Reading and writing CAS files, and tape names from file names.
#include "image/cas_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "core/input_file.h"
#include "core/text.h"
#include "core/tvc_codes.h"
#include "platform/output_file.h"

namespace kasseta {

// Converts between a program image and a CAS file, and derives tape names from paths or typed
// text. Reading checks both headers and the program's size before it sets the length, autostart
// flag and name, though a program cut short has by then overwritten part of the image's bytes.
// Writing builds the whole file in memory and hands it over in one call.
LoadStatus ReadCasFile(ProgramImage& image, const std::string& path) {
    Result<InputFile> opened = InputFileOpen(path);
    if (!opened) {
        return LoadStatus::Failed;
    }
    const InputFile file = std::move(*opened);
    CasHeader casHeader;
    std::array<std::uint8_t, TapeProgramHeader::kSize> raw{};
    if (std::fread(casHeader.bytes.data(), 1, kCasHeaderSize, file.get()) != kCasHeaderSize ||
        std::fread(raw.data(), 1, raw.size(), file.get()) != raw.size()) {
        return LoadStatus::Failed;
    }
    TapeProgramHeader header;
    if (!TapeProgramHeader::Decode(raw, header) || casHeader.FileType() != kCasProgramFileType) {
        return LoadStatus::Failed;
    }
    // An empty program, as Kasseta writes one, has nothing behind its headers.
    if (header.length == 0
            ? std::fgetc(file.get()) != EOF
            : std::fread(image.bytes.data(), 1, header.length, file.get()) != header.length) {
        return LoadStatus::Failed;
    }
    image.length = header.length;
    image.autostart = header.autostart;
    image.crcError = false;
    TapeNameFromPath(image, path);
    return LoadStatus::Loaded;
}

// Splits the size into whole 128-byte blocks and a rest: 1000 bytes give 7 blocks (896 bytes) and
// 104 bytes over. The block mask loses nothing, as 65535 >> 7 is 511, which is 0x1FF.
CasHeader CasHeader::ForProgramFile(std::uint16_t fileSize) {
    CasHeader header;
    const unsigned blocks = (fileSize >> 7) & 0x1FF;
    header.bytes[0] = kCasProgramFileType;
    WriteLe16(&header.bytes[2], static_cast<std::uint16_t>(blocks));
    header.bytes[4] = static_cast<std::uint8_t>(fileSize & 0x7F);
    return header;
}

std::vector<std::uint8_t> CasFileBytes(const ProgramImage& image) {
    // The size recorded in the header covers both headers as well as the program.
    const auto total =
        static_cast<std::uint16_t>(image.length + kCasHeaderSize + TapeProgramHeader::kSize);
    const auto header = CasHeader::ForProgramFile(total).bytes;
    const auto programHeader = TapeProgramHeader::From(image).Encode();
    const std::span<const std::uint8_t> program = image.Program();
    std::vector<std::uint8_t> bytes(header.size() + programHeader.size() + program.size());
    // Each copy returns the place where the next part begins, so the order of the copies is the
    // order in the file.
    auto out = std::copy(header.begin(), header.end(), bytes.begin());
    out = std::copy(programHeader.begin(), programHeader.end(), out);
    std::copy(program.begin(), program.end(), out);
    return bytes;
}

Done WriteCasFile(const ProgramImage& image, const std::string& path) {
    return WriteWholeFile(path, CasFileBytes(image));
}

// The limit counts UTF-16 units, so the text is converted before it is measured and cut.
bool TapeNameFromText(ProgramImage& image, std::string_view text) {
    std::u16string wide = Utf8ToUtf16(text);
    const bool cut = wide.size() > kMaxTapeNameLength;
    if (cut) {
        wide.resize(kMaxTapeNameLength);
    }
    UnicodeToTvc(image, wide);
    return cut;
}

void TapeNameFromPath(ProgramImage& image, std::string_view path) {
    // Taking the last component first keeps a full stop in a directory name from cutting the path:
    // "my.dir/game" gives "game". Only the last full stop counts, so "game.v2.cas" gives
    // "game.v2", and ".cas" gives an empty name.
    std::string_view name = LastPathComponent(path);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        name = name.substr(0, dot);
    }
    std::u16string wide = Utf8ToUtf16(name);
    if (wide.size() > kMaxTapeNameLength) {
        wide.resize(kMaxTapeNameLength);
    }
    UnicodeToTvc(image, wide);
}

}  // namespace kasseta
