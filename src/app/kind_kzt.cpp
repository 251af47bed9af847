// The KZT container: any number of programs, record after record; every program of a run goes
// into one, unless a pattern or a folder gives each its own.
#include <utility>

#include "app/container_output.h"
#include "app/file_kind.h"
#include "app/option_uses.h"
#include "app/program_writers.h"
#include "core/input_file.h"
#include "core/text.h"
#include "tape/kzt_file.h"

namespace kasseta {

namespace {

InputFile OpenKzt(const std::string& input, const Console& console) {
    PrintInfo(console, "Loading KZT file:%s\n", VisibleText(input).c_str());
    Result<InputFile> opened = InputFileOpen(input);
    return opened ? std::move(*opened) : InputFile{};
}

// The end of the container between two records is where it ends whole.
LoadStatus NextInKzt(std::FILE* file, ProgramImage& image, bool& endedWhole) {
    const int next = file == nullptr ? EOF : std::fgetc(file);
    if (next == EOF) {
        endedWhole = file != nullptr && !std::ferror(file);
        return LoadStatus::Failed;
    }
    std::ungetc(next, file);
    return ReadKztProgram(image, file);
}

// Through a pattern or into a folder: a KZT container of this program alone.
bool SaveKztEach(ProgramImage& image, const std::string& name, ProgramWriters& to) {
    PrintStatus(to.console, "Saving KZT file: %s", VisibleText(name).c_str());
    if (!to.PrepareTapeProgram(image) || !to.HasProgramFile(name)) {
        return false;
    }
    KztOutput kzt;
    KztOutputStart(kzt, to.TakeProgramFile());
    const Done written = WriteKztProgram(image, kzt);
    if (!written) {
        KztOutputDiscard(kzt);
        return to.Written(written, name);
    }
    return to.Written(KztOutputClose(kzt), name);
}

bool SaveKzt(ProgramImage& image, const std::string& name, ProgramWriters& to) {
    if (to.EachOwnFile()) {
        return SaveKztEach(image, name, to);
    }
    if (!to.ListRun()) {
        PrintStatus(to.console, "Saving: %s", VisibleText(name).c_str());
    }
    if (!to.PrepareTapeProgram(image)) {
        return false;
    }
    ContainerOutput& containers = to.Containers();
    return containers.Added(to.Written(WriteKztProgram(image, containers.Kzt()), name));
}

bool OpenKztCollector(ContainerOutput& containers) {
    return containers.OpenKzt();
}

}  // namespace

extern const FileKind kKztKind{
    .name = "KZT",
    .extension = ".kzt",
    .programFile = true,
    .readable = true,
    .readTwice = true,
    .collectsRun = true,
    .takesManyPrograms = true,
    .yield = Yield::Container,
    .defaultOutput = "CAS",
    .outputUses = kUseTapeNameOutput | kUseAutostartOutput | kUseAppendable,
    .openContainer = OpenKzt,
    .next = NextInKzt,
    .save = SaveKzt,
    .openCollector = OpenKztCollector,
};

}  // namespace kasseta
