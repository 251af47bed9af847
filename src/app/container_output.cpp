// The WAV, KZT and sound device outputs of a run: opening, adding, and the end-of-run rule that
// keeps or discards them.
#include "app/container_output.h"

#include <utility>

#include "app/run_checks.h"
#include "app/stage_options.h"
#include "core/path_checks.h"
#include "core/text.h"
#include "platform/file_system.h"

namespace kasseta {

bool ContainerOutput::OpenSoundDevice() {
    return SayFailure(
        SampleSinkOpen(sink_, SinkKind::SoundDevice, std::string(SoundDeviceName(run_.output)),
                       TapeSignalOptionsOf(settings_).BitsPerSample()),
        console_);
}

bool ContainerOutput::OpenWavFile() {
    const int bits = TapeSignalOptionsOf(settings_).BitsPerSample();
    return OpenFile(
        "WAV",
        [this, bits](const std::string& name) {
            return SampleSinkOpen(sink_, SinkKind::WavFile, name, bits, IfExists::Append);
        },
        [this, bits](OutputFile&& file) { SampleSinkStartWav(sink_, std::move(file), bits); });
}

bool ContainerOutput::OpenKzt() {
    return OpenFile(
        "KZT", [this](const std::string& name) { return KztOutputOpen(kzt_, name); },
        [this](OutputFile&& file) { KztOutputStart(kzt_, std::move(file)); });
}

template <typename Append, typename Start>
bool ContainerOutput::OpenFile(const char* kindName, Append append, Start start) {
    std::string& name = run_.output;
    // The -s list or another file of the run under that name is no container to add to.
    const bool appends = settings_.append && PathExists(name) && !run_.outputs.IsOwnOutput(name);
    Done opened;
    if (appends) {
        PrintInfo(console_, "Appending to %s file:%s\n", kindName, VisibleText(name).c_str());
        opened = append(name);
    } else {
        OutputFile file;
        const std::string asked = name;
        opened = run_.outputs.Create(file, name);
        if (opened) {
            SayKeptName(run_, asked, name, console_);
        }
        PrintInfo(console_, "Creating %s file:%s\n", kindName, VisibleText(name).c_str());
        if (opened) {
            start(std::move(file));
        }
    }
    if (!opened) {
        // A refused WAV file says what is wrong with it; other failures are said by the file.
        run_.outputErrors.Say("opened", name, opened.Fault());
        return false;
    }
    if (appends) {
        run_.outputs.AddOwnOutput(sink_.kind == SinkKind::WavFile ? sink_.wav.output : kzt_.output);
    }
    return true;
}

std::string ContainerOutput::WavPath() const {
    return sink_.kind == SinkKind::WavFile ? sink_.wav.path : std::string();
}

bool ContainerOutput::Added(bool added) {
    written_ = written_ || added;
    failed_ = failed_ || !added;
    return added;
}

// One appended to is always completed, its header true; a new one is kept once it holds a
// program or the run succeeded; a replacement only when it holds every program whole.
bool ContainerOutput::Keeps(const OutputFile& file) const {
    if (!file.Created()) {
        return true;
    }
    if (file.Replaces()) {
        return run_.CompletesReplacements() && !failed_;
    }
    return written_ || !run_.verdict.Failed();
}

void ContainerOutput::SayLeftAsItWas(const std::string& path) {
    PrintError(console_, "Error: %s is left as it was, as the run did not end whole.\n",
               VisibleText(path).c_str());
}

std::string ContainerOutput::Close() {
    std::string closedContainer;
    const auto failUnless = [this](bool completed) {
        if (!completed) {
            run_.verdict.Fail(FailReason::OutputNotCompleted);
        }
    };
    if (sink_.kind == SinkKind::WavFile) {
        const std::string path = sink_.wav.path;
        const bool reported = sink_.wav.failed;  // with the program that failed
        if (Keeps(sink_.wav.output)) {
            const Done closed = SampleSinkClose(sink_);
            if (!closed && !reported) {
                run_.outputErrors.Written(closed, path);
            }
            closedContainer = closed ? path : std::string();
            failUnless(static_cast<bool>(closed));
        } else {
            if (sink_.wav.output.Replaces() && written_) {
                SayLeftAsItWas(path);
            }
            SampleSinkDiscard(sink_);
            failUnless(false);
        }
    } else if (sink_.kind == SinkKind::SoundDevice) {
        failUnless(SayFailure(SampleSinkClose(sink_), console_));
    }
    if (kzt_.file != nullptr) {
        const std::string path = kzt_.path;
        if (Keeps(kzt_.output)) {
            const bool closed = run_.outputErrors.Written(KztOutputClose(kzt_), path);
            closedContainer = closed ? path : std::string();
            failUnless(closed);
        } else {
            if (kzt_.output.Replaces() && written_) {
                SayLeftAsItWas(path);
            }
            KztOutputDiscard(kzt_);
            failUnless(false);
        }
    }
    // -s names a container only when it holds every program of the run whole: not one the run
    // was stopped in the middle of.
    if (!written_ || failed_ || run_.CutShort()) {
        return std::string();
    }
    return closedContainer;
}

}  // namespace kasseta
