// The Intel HEX file: the program's bytes as text records; its output must be named.
#include "app/file_kind.h"
#include "app/option_uses.h"
#include "app/program_writers.h"
#include "app/run_checks.h"
#include "core/text.h"
#include "image/hex_file.h"

namespace kasseta {

namespace {

// Reads Intel HEX text into a program image and writes an image out as such text, reached through
// the pointers in kHexKind. The whole text is built in memory before SaveProgramFile gets its
// bytes.
LoadStatus LoadHex(const std::string& input, const ReadContext& with, ProgramImage& image) {
    PrintInfo(with.console, "Loading HEX file:%s\n", VisibleText(input).c_str());
    return LoadedOrSaid(ReadHexFile(image, input), with.console);
}

bool SaveHex(ProgramImage& image, const std::string& name, ProgramWriters& to) {
    PrintStatus(to.console, "Saving HEX file: %s", VisibleText(name).c_str());
    // Both settings shape the records themselves, so they go to HexFileText and not to the file
    // writer.
    return to.SaveProgramFile(
        name, BytesOf(HexFileText(image, to.settings.excludeBasic, to.settings.lomem)));
}

}  // namespace

extern const FileKind kHexKind{
    .name = "HEX",
    .extension = ".hex",
    .programFile = true,
    .readable = true,
    .readTwice = true,
    .yield = Yield::OneProgram,
    .outputUses = kUseHexOutput,
    .load = LoadHex,
    .save = SaveHex,
};

}  // namespace kasseta
