// Reading and writing CAS files, and tape names from file names.
#include "image/cas_file.h"

#include <array>
#include <cstdio>

#include "core/bytes.h"
#include "core/input_file.h"
#include "core/output_file.h"
#include "core/text.h"
#include "core/tvc_codes.h"

namespace kasseta {

LoadStatus ReadCasFile(ProgramImage& image, const std::string& path) {
    const InputFile file = OpenInputFile(path);
    if (!file) {
        return LoadStatus::Failed;
    }
    std::array<std::uint8_t, kCasHeaderSize> casHeader{};
    std::array<std::uint8_t, TapeProgramHeader::kSize> raw{};
    if (std::fread(casHeader.data(), 1, casHeader.size(), file.get()) != casHeader.size() ||
        std::fread(raw.data(), 1, raw.size(), file.get()) != raw.size()) {
        return LoadStatus::Failed;
    }
    TapeProgramHeader header;
    if (!TapeProgramHeader::Decode(raw, header) || casHeader[0] != 0x11) {
        return LoadStatus::Failed;
    }
    if (header.length == 0 ||
        std::fread(image.bytes.data(), 1, header.length, file.get()) != header.length) {
        return LoadStatus::Failed;
    }
    image.length = header.length;
    image.autostart = header.autostart;
    image.crcError = false;
    TapeNameFromPath(image, path);
    return LoadStatus::Loaded;
}

bool WriteCasFile(const ProgramImage& image, const std::string& path) {
    std::array<std::uint8_t, kCasHeaderSize> casHeader{};
    const auto total =
        static_cast<std::uint16_t>(image.length + kCasHeaderSize + TapeProgramHeader::kSize);
    const unsigned blocks = (total >> 7) & 0x1FF;
    casHeader[0] = 0x11;
    WriteLe16(&casHeader[2], static_cast<std::uint16_t>(blocks));
    casHeader[4] = static_cast<std::uint8_t>(total & 0x7F);

    OutputFile file;
    if (!file.Create(path)) {
        return false;
    }
    file.Write(casHeader);
    file.Write(TapeProgramHeader::From(image).Encode());
    file.Write(image.Program());
    return file.Close();
}

void TapeNameFromPath(ProgramImage& image, std::string_view path) {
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
