// The CAS file: one program as the tape holds it, with its header; without an output name it
// becomes a WAV file of the same name.
#include "app/file_kind.h"
#include "app/option_uses.h"
#include "app/program_writers.h"
#include "core/text.h"
#include "image/cas_file.h"

namespace kasseta {

namespace {

LoadStatus LoadCas(const std::string& input, const ReadContext& with, ProgramImage& image) {
    PrintInfo(with.console, "Loading CAS file:%s\n", VisibleText(input).c_str());
    return ReadCasFile(image, input);
}

bool SaveCas(ProgramImage& image, const std::string& name, ProgramWriters& to) {
    PrintStatus(to.console, "Saving CAS file: %s%s", VisibleText(name).c_str(), CrcNote(image));
    return to.SaveProgramFile(name, CasFileBytes(image));
}

}  // namespace

extern const FileKind kCasKind{
    .name = "CAS",
    .extension = ".cas",
    .programFile = true,
    .readable = true,
    .readTwice = true,
    .yield = Yield::OneProgram,
    .defaultOutput = "WAV",
    .namedAfterInput = true,
    .outputUses = kUseAutostartOutput,
    .load = LoadCas,
    .save = SaveCas,
};

}  // namespace kasseta
