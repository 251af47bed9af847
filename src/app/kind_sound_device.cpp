// The sound card ("WAVE:", "WAVE:hw:1,0"): a recording decoded as it comes in, until Escape ends
// it, or the tape signal of every program of the run played in turn.
#include "app/container_output.h"
#include "app/file_kind.h"
#include "app/option_uses.h"
#include "app/program_writers.h"
#include "app/run_checks.h"
#include "app/stage_options.h"
#include "tape/signal_generator.h"

namespace kasseta {

namespace {

// Names the sound card as a signal source for decoding, or plays a program's tape signal on it.
// Opening for input only describes the source: device name and the fast filter. For output the
// collector opens the device once in the run's ContainerOutput, and each program saved then plays
// into that shared sink.
SignalSource OpenSoundDevice(const std::string& input, const Console& console) {
    PrintInfo(console, "Processing audio input%s. Press <ESC> to stop.\n",
              DeviceShown(input, " from ").c_str());
    return {SourceKind::SoundDevice, FilterType::Fast, std::string(SoundDeviceName(input))};
}

bool PlayOnSoundDevice(ProgramImage& image, const std::string&, ProgramWriters& to) {
    PrintInfo(to.console, "Generating tape signal%s. Press <ESC> to stop.\n",
              DeviceShown(to.Device(), " on ").c_str());
    if (!to.PrepareTapeProgram(image)) {
        return false;
    }
    SampleSink& sink = to.Containers().Sink();
    // The sink outlives a single program, so its sound output is resumed before each one's samples
    // are generated.
    SoundOutputResume(sink.sound);
    const bool played = SayFailure(
        GenerateTapeSignal(image, TapeSignalOptionsOf(to.settings), to.console, sink), to.console);
    // The device's own failure is taken first, left of the &&, so it is collected and said even
    // when generating the signal has already failed.
    return SayFailure(SoundOutputTakeFailure(sink.sound), to.console) && played;
}

bool OpenSoundCollector(ContainerOutput& containers) {
    return containers.OpenSoundDevice();
}

}  // namespace

extern const FileKind kSoundDeviceKind{
    .name = "WAVE",
    .prefix = "wave:",
    .device = true,
    .soundCard = true,
    .readable = true,
    .readerSaysWhy = true,
    .tapeSignal = true,
    .collectsRun = true,
    .takesManyPrograms = true,
    .yield = Yield::Signal,
    .defaultOutput = "CAS",
    .inputUses = kUseRecordingInput,
    .outputUses = kUseSignalOutput | kUseTapeNameOutput | kUseAutostartOutput,
    .openSignal = OpenSoundDevice,
    .save = PlayOnSoundDevice,
    .openCollector = OpenSoundCollector,
};

}  // namespace kasseta
