// The ROM cartridge: a loader with the program behind it, written but never read back.
#include <vector>

#include "app/file_kind.h"
#include "app/option_uses.h"
#include "app/program_writers.h"
#include "core/text.h"
#include "image/rom_cartridge.h"

namespace kasseta {

namespace {

// A cartridge image holds a loader, not a program that could be read back.
LoadStatus RefuseRom(const std::string& input, const ReadContext& with, ProgramImage&) {
    PrintError(with.console, "Error: Invalid input file type: %s.\n", VisibleText(input).c_str());
    PrintError(with.console,
               "Hint: ROM cartridges are written, not read: convert the program it was made from, "
               "e.g. kasseta GAME.cas GAME.rom\n");
    return LoadStatus::Failed;
}

// A cartridge that does not fit, or a loader that does not exist, is refused with its reason.
bool SaveRom(ProgramImage& image, const std::string& name, ProgramWriters& to) {
    PrintStatus(to.console, "Creating ROM Cart file: %s", VisibleText(name).c_str());
    const Result<std::vector<std::uint8_t>> cartridge =
        MakeRomCartridge(image, to.settings.romLoader);
    if (!cartridge) {
        PrintError(to.console, "%s", cartridge.Fault().what.c_str());
        return false;
    }
    return to.SaveProgramFile(name, *cartridge);
}

}  // namespace

extern const FileKind kRomKind{
    .name = "ROM",
    .extension = ".rom",
    .readerSaysWhy = true,
    .readTwice = true,
    .yield = Yield::OneProgram,
    .outputUses = kUseRomOutput,
    .load = RefuseRom,
    .save = SaveRom,
};

}  // namespace kasseta
