// The BIN file: the program's bytes alone, the kind of any name whose extension no other kind
// claims; its output must be named.
#include "app/file_kind.h"
#include "app/option_uses.h"
#include "app/program_writers.h"
#include "app/run_checks.h"
#include "core/text.h"
#include "image/bin_file.h"

namespace kasseta {

namespace {

LoadStatus LoadBin(const std::string& input, const ReadContext& with, ProgramImage& image) {
    PrintInfo(with.console, "Loading BIN file:%s\n", VisibleText(input).c_str());
    return LoadedOrSaid(ReadBinFile(image, input), with.console);
}

bool SaveBin(ProgramImage& image, const std::string& name, ProgramWriters& to) {
    PrintStatus(to.console, "Saving BIN file: %s", VisibleText(name).c_str());
    const std::size_t start = to.settings.excludeBasic ? FindBinaryPart(image) : 0;
    return to.SaveProgramFile(name, image.Program().subspan(start));
}

}  // namespace

extern const FileKind kBinKind{
    .name = "BIN",
    .extension = ".bin",
    .fallback = true,
    .programFile = true,
    .readable = true,
    .readTwice = true,
    .yield = Yield::OneProgram,
    .outputUses = kUseBinOutput,
    .load = LoadBin,
    .save = SaveBin,
};

}  // namespace kasseta
