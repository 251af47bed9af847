// Checks before anything is read or written, and before each input.
#include "app/run_checks.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "app/options.h"
#include "app/output_naming.h"
#include "app/usage_text.h"
#include "core/file_path.h"
#include "core/input_file.h"
#include "core/path_checks.h"
#include "core/text.h"
#include "platform/file_system.h"
#include "platform/stop_signals.h"

namespace kasseta {

namespace {

// A WAV file, or a recording read like one: the tape signal in a file.
bool IsSignalFile(const FileKind* kind) {
    return kind != nullptr && kind->yield == Yield::Signal && !kind->device;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(FilePath(a), FilePath(b), ec);
}

// Reading the WAV file that the signal or the -w samples are written into would never reach
// its end, and appending to it would change the input. Checked before anything is opened.
bool ReadsItsOwnOutput(const Settings& settings, const RunState& run,
                       const std::string& wavOutput) {
    if (!IsSignalFile(run.inputKind)) {
        return false;
    }
    const std::string& input = run.input;
    if (!settings.preprocessedWav.empty() && SameFile(settings.preprocessedWav, input)) {
        return true;
    }
    if (!wavOutput.empty()) {
        return SameFile(wavOutput, input);
    }
    // Without -f or -o a container output gets a name of its own.
    return IsSignalFile(run.outputKind) && (settings.append || settings.overwrite) &&
           SameFile(run.output, input);
}

// An existing folder as the output (with or without a separator at its end) takes what each
// input makes without an output name. A name ending in a separator must be a folder.
bool SettleOutputFolder(RunState& run, const Console& console) {
    const std::string& output = run.output;
    if (output.empty() || KindOf(output).device) {
        return true;
    }
    const bool folderNamed = output.back() == '/' || output.back() == '\\';
    std::error_code ec;
    if (!std::filesystem::is_directory(FilePath(output), ec)) {
        if (folderNamed) {
            PrintError(console, "Error: The output folder does not exist: %s.\n",
                       VisibleText(output).c_str());
            return false;
        }
        return true;
    }
    run.patternFolder = folderNamed ? output : output + '/';
    run.output.clear();
    run.folderOutput = true;
    return true;
}

// `kasseta side_a.wav cas`, meant for a folder that is not there yet, would write cas.bin,
// cas(1).bin ...: raw memory images, every tape name and autostart flag lost. One program
// still makes the BIN file a name without extension asks for.
bool RefuseBareNameForMany(const RunState& run, bool inputGivesMany, const Console& console) {
    const std::string& output = run.output;
    if ((!run.inputList && !inputGivesMany) || run.folderOutput || output.empty() ||
        IsNamePattern(output) || !IsBinByDefault(output) ||
        LastFullStopOfName(output) != std::string::npos || PathExists(output)) {
        return false;
    }
    const std::string name = VisibleText(output);
    const std::string programs = run.inputList ? std::string("the inputs") : VisibleText(run.input);
    PrintError(console,
               "Error: %s is no folder, and without an extension the programs of %s would be "
               "written as BIN files %s.bin, %s(1).bin and so on. Name an existing folder as "
               "%s/, or a pattern such as %s/*.cas (its folder is made).\n",
               name.c_str(), programs.c_str(), name.c_str(), name.c_str(), name.c_str(),
               name.c_str());
    return true;
}

// Of several inputs on the command line, the last name takes the programs of all the others.
bool CheckOutputOfManyInputs(const RunState& run, const Console& console) {
    if (!run.inputList || !run.inputList->path.empty() || run.folderOutput) {
        return true;
    }
    if (KindOf(run.output).takesManyPrograms || IsNamePattern(run.output)) {
        return true;
    }
    PrintError(console,
               "Error: With several inputs the last name must be a folder, a name pattern "
               "(out/*.cas), a WAV or KZT file or a device: %s.\n",
               VisibleText(run.output).c_str());
    return false;
}

// "Error: MANDEL.cas and MANDEL.cas are the same file.", as cp says it. Always false.
bool RefuseSameFile(const std::string& input, const std::string& output, const Console& console) {
    PrintError(console, "Error: %s and %s are the same file.\n", VisibleText(input).c_str(),
               VisibleText(output).c_str());
    return false;
}

// The kinds that hold programs as they are, not as a signal: named for one another, as a
// shell pattern such as *.cas names them, the second takes the programs of the first.
bool IsProgramFile(const FileKind* kind) {
    return kind != nullptr && kind->programFile;
}

// The folder a file named by an option goes into is there, or it is told before the decoding.
bool FolderIsThere(const std::string& path, OutputErrors& errors) {
    const std::string folder = path.substr(0, path.size() - LastPathComponent(path).size());
    std::error_code ec;
    if (folder.empty() || std::filesystem::is_directory(FilePath(folder), ec)) {
        return true;
    }
    const bool blocked = std::filesystem::exists(FilePath(folder.substr(0, folder.size() - 1)), ec);
    errors.Say("created", path, blocked ? ENOTDIR : ENOENT);
    return false;
}

}  // namespace

bool IsNameless(const std::string& name, const Console& console) {
    if (name.empty() || IsNamePattern(name) || KindOf(name).device) {
        return false;
    }
    const std::string_view last = LastPathComponent(name);
    if (!last.empty() && LastFullStopOfName(name) != name.size() - last.size()) {
        return false;
    }
    PrintError(console, "Error: The output name has no file name, only an extension: %s.\n",
               VisibleText(name).c_str());
    return true;
}

void SayBinByDefault(const std::string& name, const char* how, const Console& console) {
    if (IsBinByDefault(name)) {
        PrintError(console, "%s: no known extension, %s as a BIN file\n", VisibleText(name).c_str(),
                   how);
    }
}

bool InputIsReadable(const std::string& name, const FileKind& kind, const Console& console) {
    if (kind.device) {
        return true;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(FilePath(name), ec);
    int error = 0;
    if (!ec && std::filesystem::is_directory(status)) {
        error = FolderAsFileError();
    } else if (ec || std::filesystem::is_regular_file(status)) {
        // A file is tried now; a FIFO is opened when its writer comes, and a device as it is.
        // What the file system could not tell (a link wine does not follow) is tried too.
        if (const Result<InputFile> file = InputFileOpen(name); !file) {
            const int opening = file.Fault().error;
            error = opening != 0 ? opening : (ec ? ec.value() : EACCES);
        }
    }
    if (error == 0) {
        return true;
    }
    PrintError(console, "Error: %s: %s.\n", VisibleText(name).c_str(), std::strerror(error));
    return false;
}

bool SayFailure(const Done& done, const Console& console) {
    if (!done && !done.Fault().what.empty()) {
        PrintError(console, "%s", done.Fault().what.c_str());
    }
    return static_cast<bool>(done);
}

bool SayWarned(const Warned& warned, const Console& console) {
    for (const std::string& warning : warned.warnings) {
        PrintError(console, "%s", warning.c_str());
    }
    return SayFailure(warned.done, console);
}

LoadStatus LoadedOrSaid(const Done& read, const Console& console) {
    return SayFailure(read, console) ? LoadStatus::Loaded : LoadStatus::Failed;
}

LoadStatus LoadedOrSaid(const Warned& read, const Console& console) {
    return SayWarned(read, console) ? LoadStatus::Loaded : LoadStatus::Failed;
}

void SayInvalidInput(const RunState& run, const Console& console) {
    if (!run.inputKind->readerSaysWhy) {
        PrintError(console, "Error: %s: not a valid %s file.\n", VisibleText(run.input).c_str(),
                   run.inputKind->name);
    }
}

void SayFailedInputs(const RunState& run, const Console& console) {
    if (run.failedInputCount == 0 || !run.inputList) {
        return;
    }
    std::string names;
    for (const std::string& name : run.failedInputs) {
        names += (names.empty() ? "" : ", ") + VisibleText(name);
    }
    // Of thousands, the first few show what went wrong; each was said as it came.
    if (run.failedInputCount > run.failedInputs.size()) {
        names += " and " + std::to_string(run.failedInputCount - run.failedInputs.size()) + " more";
    }
    PrintError(console, "Error: %zu of %zu inputs could not be read: %s.\n", run.failedInputCount,
               run.inputsTried, names.c_str());
}

bool SettleNames(const Settings& settings, RunState& run, bool inputGivesMany,
                 const Console& console) {
    if (run.inputList) {
        run.output = run.input;
        run.input.clear();
        if (run.output.empty()) {
            run.inputList.reset();
            PrintError(console, "Error: No output file was specified.\n\n");
            if (!settings.quiet) {
                WriteConsoleText(console.err, UsageText());
            }
            return false;
        }
    } else if (run.input.empty()) {
        PrintError(console, "Error: No input file was specified.\n\n");
        if (!settings.quiet) {
            WriteConsoleText(console.err, UsageText());
        }
        return false;
    }
    // Such a name would hold a WAV file under a wrong extension.
    for (const std::string* name : {&std::as_const(run.output), &settings.preprocessedWav}) {
        if (IsRecordingOnly(*name)) {
            PrintError(console, "Error: Invalid output file type: %s.\n",
                       VisibleText(*name).c_str());
            return false;
        }
    }
    if (!SettleOutputFolder(run, console) || RefuseBareNameForMany(run, inputGivesMany, console) ||
        !CheckOutputOfManyInputs(run, console) || IsNameless(run.output, console)) {
        return false;
    }
    run.eachOwnFile = run.folderOutput || IsNamePattern(run.output);
    if (!run.output.empty()) {
        run.outputKind = &KindOf(run.output);
        run.outputNamed = !run.eachOwnFile && !run.outputKind->device;
        // A device that takes every program of the run has no file for each.
        if (run.outputKind->device && run.outputKind->collectsRun && run.eachOwnFile) {
            PrintError(console, "Error: A name pattern can't be used for a %s output: %s.\n",
                       run.outputKind->name, VisibleText(run.output).c_str());
            return false;
        }
        SayBinByDefault(run.output, "written", console);
    }
    return true;
}

bool CheckOutputsBeforeReading(const Settings& settings, RunState& run, const Console& console) {
    RunOutputs& outputs = run.outputs;
    // Without -o or -f the output would get a numbered name of its own and hold a copy of the
    // input, or of another input under its name; with them, the check below tells.
    FileIdentity outputId;
    bool checksOutput = false;
    if (run.outputNamed && !settings.overwrite && !settings.append) {
        if (const std::optional<FileIdentity> id = IdentityOf(run.output)) {
            outputId = *id;
            checksOutput = true;
        }
    }
    const auto isOutput = [&](const std::string& input) {
        return checksOutput && IdentityOf(input) == std::optional<FileIdentity>(outputId);
    };
    if (run.inputList) {
        if (!run.inputList->path.empty()) {
            if (isOutput(run.inputList->path)) {
                return RefuseSameFile(run.inputList->path, run.output, console);
            }
            outputs.AddInput(run.inputList->path);
        }
        std::string name;
        for (std::size_t at = 0; run.inputList->NameAt(at, name);) {
            if (StopRequested()) {
                return false;  // the run ends as stopped, without a word
            }
            if (isOutput(name)) {
                return RefuseSameFile(name, run.output, console);
            }
            outputs.AddInput(name);
        }
    } else {
        if (isOutput(run.input)) {
            return RefuseSameFile(run.input, run.output, console);
        }
        outputs.AddInput(run.input);
    }
    struct NamedFile {
        const char* what;
        std::string path;
        bool mayExist;
    };
    const NamedFile named[] = {
        // Created already, new or as a replacement, when the options were read.
        {"list of output files", run.outputList ? run.outputList->File().Path() : std::string(),
         true},
        {"tape report", settings.reportPath, settings.overwrite},
        {"tape map", settings.mapPath, settings.overwrite},
        {"file of the filtered input signal", settings.preprocessedWav,
         settings.overwrite || settings.append},
    };
    for (const NamedFile& file : named) {
        if (file.path.empty() || !PathExists(file.path)) {
            continue;
        }
        if (outputs.IsInput(file.path)) {
            return RefuseInputAsOutput(console, file.path);
        }
        if (!file.mayExist) {
            PrintError(console, "%s",
                       ExistingFileRefusal(file.what, VisibleText(file.path)).c_str());
            return false;
        }
    }
    for (const NamedFile& file : named) {
        if (!file.path.empty()) {
            outputs.AddNamedOutput(file.path);
        }
    }
    // The report and the map are written at the end: a folder that is not there is told before
    // the decoding.
    for (const std::string* path : {&settings.reportPath, &settings.mapPath}) {
        if (!path->empty() && !FolderIsThere(*path, run.outputErrors)) {
            return false;
        }
    }
    // Without -o or -f the output gets a name of its own; with them, it must not be an input.
    const std::string& output = run.output;
    if ((settings.overwrite || settings.append) && !output.empty() && !IsNamePattern(output) &&
        outputs.IsInput(output)) {
        return RefuseInputAsOutput(console, output);
    }
    return true;
}

void SayKeptName(RunState& run, const std::string& asked, const std::string& taken,
                 const Console& console) {
    if (!run.outputNamed || run.keptNameSaid || asked == taken || !PathExists(asked) ||
        run.outputs.IsOwnOutput(asked)) {
        return;
    }
    run.keptNameSaid = true;
    std::string hint;
    if (!run.inputList && IsProgramFile(run.inputKind) && IsProgramFile(run.outputKind)) {
        const std::size_t dot = LastFullStopOfName(run.input);
        hint = "\nTo convert several files, name a folder as the last name: kasseta *";
        if (dot != std::string::npos) {
            hint += VisibleText(run.input.substr(dot));
        }
        hint += " out/";
    }
    PrintError(console, "Warning: %s exists and is kept; the output is %s.%s\n",
               VisibleText(asked).c_str(), VisibleText(taken).c_str(), hint.c_str());
}

bool RefuseInputAsOutput(const Console& console, const std::string& name) {
    PrintError(console, "Error: The input file is also an output file: %s.\n",
               VisibleText(name).c_str());
    return false;
}

bool CheckCombination(const Settings& settings, const RunState& run, const std::string& wavOutput,
                      const Console& console) {
    if (run.inputKind != nullptr && run.inputKind->soundCard && run.outputKind != nullptr &&
        run.outputKind->soundCard) {
        PrintError(console, "Error: Wave In/Wav and Wave out/Wav can't be used together.\n");
        return false;
    }
    if (!settings.preprocessedWav.empty() && run.outputKind != nullptr &&
        run.outputKind->tapeSignal) {
        PrintError(console, "Error: The -w switch can be used only when wav or wave in is used.\n");
        return false;
    }
    if (ReadsItsOwnOutput(settings, run, wavOutput)) {
        return RefuseInputAsOutput(console, run.input);
    }
    return true;
}

// What each input is converted to, as far as the options care; the options table says which
// of them act on that. An input goes to the output of the command line, or to its own
// default one; a run that stops during the pass over a long list warns of nothing.
void SayOptionsUnused(const Settings& settings, const RunState& run, const Console& console) {
    unsigned uses = 0;
    std::size_t recordings = 0;
    const auto add = [&](const std::string& input) {
        const FileKind& kind = KindOf(input);
        const FileKind* output = run.outputKind != nullptr || kind.defaultOutput == nullptr
                                     ? run.outputKind
                                     : KindNamed(kind.defaultOutput);
        uses |= OptionUsesOf(kind, output);
        if (kind.yield == Yield::Signal) {
            ++recordings;
        }
    };
    if (run.inputList) {
        std::string input;
        for (std::size_t at = 0; run.inputList->NameAt(at, input);) {
            if (StopRequested()) {
                return;
            }
            add(input);
        }
    } else {
        add(run.input);
    }
    if (recordings > 1) {
        uses |= kUseSeveralRecordings;
    }
    if (!settings.preprocessedWav.empty()) {
        uses |= kUseAppendable;
    }
    SayOptionsWithoutEffect(settings, uses, console);
}

// "Stopped at 1:11 of 2:35 of tape.wav; the rest was not read. 3 inputs were not begun." on
// standard error: how far the run came, and how many inputs of its list it did not come to.
void SayStopped(const std::string& stopped, std::size_t notBegun, const Console& console) {
    std::string text = stopped;
    if (notBegun > 0) {
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(notBegun);
        text += notBegun == 1 ? " input was not begun." : " inputs were not begun.";
    }
    if (!text.empty()) {
        EndStatusLine(console);
        PrintError(console, "%s\n", text.c_str());
    }
}

bool MakePatternFolder(const std::string& folder, const Console& console) {
    std::error_code ec;
    if (folder.empty() || std::filesystem::is_directory(FilePath(folder), ec)) {
        return true;
    }
    std::filesystem::create_directories(FilePath(folder), ec);
    if (ec) {
        PrintError(console, "Error: Output folder can't be created: %s (%s).\n",
                   VisibleText(folder).c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

}  // namespace kasseta
