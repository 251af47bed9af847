// The -w file of a run.
#include "app/filtered_signal_output.h"

#include <string>
#include <utility>

#include "core/path_checks.h"
#include "platform/file_system.h"
#include "platform/output_file.h"

namespace kasseta {

// Puts the run's filtered signal into one WAV file: the opener appends to an existing file or
// starts a new or replacing one, and the closer completes or discards it. Both go by writer.file,
// so opening again for a later input and closing with nothing open do nothing. The opener also
// enters its output in run.outputs.
bool OpenFilteredSignalOutput(WavWriter& writer, const Settings& settings, RunState& run,
                              const Console& console) {
    if (settings.preprocessedWav.empty() || writer.file != nullptr) {
        return true;
    }
    const std::string& path = settings.preprocessedWav;
    if (settings.append && PathExists(path)) {
        // A refusal says what is wrong with the file.
        if (const Done appended = WavWriterAppend(writer, path, 16); !appended) {
            PrintError(console, "%s", appended.Fault().what.c_str());
            return false;
        }
        run.outputs.AddOwnOutput(writer.output);
        return true;
    }
    OutputFile file;
    if (const Done created =
            file.Create(path, settings.overwrite ? Creation::Replace : Creation::New);
        !created) {
        run.outputErrors.Say("opened", path, created.Fault());
        return false;
    }
    // Registered before the move below, which gives the file to the writer and leaves nothing here
    // to register.
    run.outputs.AddOwnOutput(file);
    WavWriterStart(writer, std::move(file), 16);
    return true;
}

void CloseFilteredSignalOutput(WavWriter& writer, RunState& run) {
    if (writer.file == nullptr) {
        return;
    }
    // Copied so that the path in a failure message does not depend on what closing does to the
    // writer.
    const std::string path = writer.path;
    if (!writer.output.Created() || run.KeepsNamedFile(writer.output)) {
        if (!run.outputErrors.Written(WavWriterClose(writer), path)) {
            run.verdict.Fail(FailReason::OutputNotCompleted);
        }
    } else {
        WavWriterDiscard(writer);
    }
}

}  // namespace kasseta
