// The BAS file: a BASIC program as text; without an output name it becomes a CAS file of the
// same name.
#include "app/file_kind.h"
#include "app/option_uses.h"
#include "app/program_writers.h"
#include "app/run_checks.h"
#include "basic/bas_reader.h"
#include "basic/bas_writer.h"
#include "core/text.h"

namespace kasseta {

namespace {

// Turns BASIC text into a program image and back. Loading passes the run's encoding and token
// order to the reader and says why a file failed; saving lists the image as text and writes its
// bytes to the program file. Both functions are local to this file and are reached through the
// pointers in kBasKind.
LoadStatus LoadBas(const std::string& input, const ReadContext& with, ProgramImage& image) {
    PrintInfo(with.console, "Loading BAS file:%s\n", VisibleText(input).c_str());
    return LoadedOrSaid(ReadBasFile(image, input, with.settings.basEncoding, with.tokenOrder),
                        with.console);
}

bool SaveBas(ProgramImage& image, const std::string& name, ProgramWriters& to) {
    PrintStatus(to.console, "Saving BAS file: %s%s", VisibleText(name).c_str(), CrcNote(image));
    // Only the message depends on this test: control goes on to SaveProgramFile, whose result is
    // returned.
    if (!to.ProgramFileOpen()) {
        PrintError(to.console, "Can't create BAS file\n");
    }
    return to.SaveProgramFile(name, BytesOf(ListBasProgram(image, to.settings.basEncoding)));
}

}  // namespace

extern const FileKind kBasKind{
    .name = "BAS",
    .extension = ".bas",
    .programFile = true,
    .readable = true,
    .readerSaysWhy = true,
    .readTwice = true,
    .yield = Yield::OneProgram,
    .defaultOutput = "CAS",
    .namedAfterInput = true,
    .inputUses = kUseBasFile,
    .outputUses = kUseAutostartOutput | kUseBasFile,
    .load = LoadBas,
    .save = SaveBas,
};

}  // namespace kasseta
