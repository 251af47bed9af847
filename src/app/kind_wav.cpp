// The WAV file: the tape signal. Read, it is a recording decoded into any number of programs
// (and so are the recordings of the extensions it only reads); written, it takes every program
// of the run behind one another, unless a pattern or a folder gives each its own.
#include <utility>

#include "app/container_output.h"
#include "app/file_kind.h"
#include "app/option_uses.h"
#include "app/program_writers.h"
#include "app/run_checks.h"
#include "app/stage_options.h"
#include "core/text.h"
#include "tape/signal_generator.h"

namespace kasseta {

namespace {

// Read like a WAV file but never written: Kasseta's tape signal is WAV.
constexpr const char* kRecordingOnly[] = {".flac", ".aif", ".aiff", ".ogg", ".opus", ".mp3"};

SignalSource OpenWavFile(const std::string& input, const Console& console) {
    PrintInfo(console, "Opening WAV file:%s\n", VisibleText(input).c_str());
    return {SourceKind::WavFile, FilterType::Strong, input};
}

// Through a pattern or into a folder: the program's own WAV file, complete when it is closed.
bool SaveWavFileEach(ProgramImage& image, const std::string& name, ProgramWriters& to) {
    PrintStatus(to.console, "Saving WAV file: %s", VisibleText(name).c_str());
    if (!to.PrepareTapeProgram(image) || !to.HasProgramFile(name)) {
        return false;
    }
    const TapeSignalOptions options = TapeSignalOptionsOf(to.settings);
    SampleSink sink;
    SampleSinkStartWav(sink, to.TakeProgramFile(), options.BitsPerSample());
    const bool generated =
        SayFailure(GenerateTapeSignal(image, options, to.console, sink), to.console);
    if (!generated || sink.wav.failed) {
        const int error = sink.wav.error;
        SampleSinkDiscard(sink);
        return generated ? to.Written(Failure{{}, error}, name) : false;
    }
    return to.Written(SampleSinkClose(sink), name);
}

bool SaveWavFile(ProgramImage& image, const std::string& name, ProgramWriters& to) {
    if (to.EachOwnFile()) {
        return SaveWavFileEach(image, name, to);
    }
    if (!to.ListRun()) {
        PrintInfo(to.console, "Saving WAV file: %s\n", VisibleText(name).c_str());
    }
    if (!to.PrepareTapeProgram(image)) {
        return false;
    }
    ContainerOutput& containers = to.Containers();
    SampleSink& sink = containers.Sink();
    const bool generated = SayFailure(
        GenerateTapeSignal(image, TapeSignalOptionsOf(to.settings), to.console, sink), to.console);
    // A write that fails later, when the last block goes out, is reported at the close.
    if (sink.wav.failed) {
        return containers.Added(to.Written(Failure{{}, sink.wav.error}, name));
    }
    return containers.Added(generated);
}

bool OpenWavCollector(ContainerOutput& containers) {
    return containers.OpenWavFile();
}

}  // namespace

extern const FileKind kWavKind{
    .name = "WAV",
    .extension = ".wav",
    .alsoRead = kRecordingOnly,
    .readable = true,
    .readerSaysWhy = true,
    .readTwice = true,
    .tapeSignal = true,
    .collectsRun = true,
    .takesManyPrograms = true,
    .yield = Yield::Signal,
    .defaultOutput = "CAS",
    .inputUses = kUseRecordingInput,
    .outputUses = kUseSignalOutput | kUseTapeNameOutput | kUseAutostartOutput | kUseAppendable,
    .openSignal = OpenWavFile,
    .save = SaveWavFile,
    .openCollector = OpenWavCollector,
};

}  // namespace kasseta
