// The conversion driver: the outer loop over inputs, the inner loop over programs, and the
// tables that dispatch each input kind to its opener and each output kind to its writer.
#include "app/driver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "app/container_output.h"
#include "app/file_kind.h"
#include "app/filtered_signal_output.h"
#include "app/options.h"
#include "app/output_naming.h"
#include "app/program_copies.h"
#include "app/program_readers.h"
#include "app/program_writers.h"
#include "app/recording_jobs.h"
#include "app/run_checks.h"
#include "app/run_reports.h"
#include "app/run_state.h"
#include "app/stage_options.h"
#include "app/tape_report.h"
#include "app/usage_text.h"
#include "core/input_file.h"
#include "core/output_name.h"
#include "core/text.h"
#include "decode/signal_input.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/stop_signals.h"
#include "tape/kzt_file.h"

namespace kasseta {

namespace {

class Driver;

// How the programs of an input arrive: one from a file or the serial line, any number from a
// container or a tape signal.
enum class Yield { OneProgram, Container, Signal };

// One row per input kind: how it is opened, how its programs arrive, and what it becomes when
// the command line names no output (the kind, and whether the name is the input's own with
// that kind's extension).
struct InputRow {
    FileKind kind;
    bool (ProgramReaders::*load)();  // an input of one program, or
    bool (Driver::*open)();          // a container or a recording
    Yield yield;
    FileKind defaultOutput;  // None: the output kind stays as it is
    bool namedAfterInput;
};

// One row per output kind: its writer, and for an output that collects every program of the
// run in one file or device, its opener (called once, with the name of the command line).
// Outputs without an opener write one file a program.
struct OutputRow {
    FileKind kind;
    bool (ProgramWriters::*write)(const std::string& name);
    bool (ContainerOutput::*open)();
};

class Driver {
public:
    explicit Driver(RunContext& context)
        : console_(context.console),
          commandLine_(context.settings),
          settings_(context.settings),
          image_(context.image),
          tokenOrder_(context.tokenOrder) {}

    int Run(std::span<const std::string> args);

private:
    enum class Outcome { Next, Stopped, EndEarly };

    bool OpenContainerOutput();
    void SayOptionsUnused() const;
    void StartJobs();
    Outcome ConvertInput();
    Outcome ConvertPrograms();
    Outcome Stop(Yield yield);
    bool FinishReport();
    bool SettleOutputKind();
    LoadStatus NextProgram(bool first);
    bool CombinesCopies(Yield yield) const;
    std::string FormOutputName() const;
    bool WritesFileEach() const;
    int CleanUp();
    int EndEarly();
    void SayStopped(std::size_t notBegun) const;

    // Openers of the input table for a container or a recording, read program by program.
    bool OpenWavFile();
    bool OpenKzt();
    bool OpenSoundDevice();
    bool OpenSignal(SourceKind source, FilterType filter, const std::string& path);

    static const InputRow* InputRowOf(FileKind kind);
    static const OutputRow* OutputRowOf(FileKind kind);
    static bool Collects(FileKind kind);
    bool CollectsRun() const;

    Console& console_;
    Settings& commandLine_;     // filled by the command line, then only read
    const Settings& settings_;  // the same, as the run reads it
    ProgramImage& image_;
    const TokenOrder& tokenOrder_;
    RunState run_{console_};
    ContainerOutput containers_{console_, settings_, run_};
    ProgramReaders readers_{console_, settings_, image_, run_, tokenOrder_};
    ProgramWriters writers_{console_, settings_, image_, run_, containers_};
    RunReports reports_;      // of every recording of the run
    ProgramCopies copies_;    // of the programs of every recording of the run
    RecordingJobs programs_;  // of the recording being read, and of those ahead of it
    InputFile kztInput_;
    bool containerEnded_ = false;  // the KZT input was read to its end, record by record
    std::size_t inputsNamed_ = 1;  // by the command line or the -l list
    // How far a stopped run came, as the first sentence of what it says; empty for a sound
    // input, which ends so.
    std::string stopped_;

    static const std::array<InputRow, 9> kInputs;
    static const std::array<OutputRow, 9> kOutputs;
};

const std::array<InputRow, 9> Driver::kInputs{{
    {FileKind::Cas, &ProgramReaders::LoadCas, nullptr, Yield::OneProgram, FileKind::WavFile, true},
    {FileKind::WavFile, nullptr, &Driver::OpenWavFile, Yield::Signal, FileKind::Cas, false},
    {FileKind::Bas, &ProgramReaders::LoadBas, nullptr, Yield::OneProgram, FileKind::Cas, true},
    {FileKind::Kzt, nullptr, &Driver::OpenKzt, Yield::Container, FileKind::Cas, false},
    {FileKind::Hex, &ProgramReaders::LoadHex, nullptr, Yield::OneProgram, FileKind::None, false},
    {FileKind::Bin, &ProgramReaders::LoadBin, nullptr, Yield::OneProgram, FileKind::None, false},
    {FileKind::SerialLine, &ProgramReaders::ReceiveFromSerialLine, nullptr, Yield::OneProgram,
     FileKind::Cas, false},
    {FileKind::Rom, &ProgramReaders::RefuseRom, nullptr, Yield::OneProgram, FileKind::None, false},
    {FileKind::SoundDevice, nullptr, &Driver::OpenSoundDevice, Yield::Signal, FileKind::Cas, false},
}};

const std::array<OutputRow, 9> Driver::kOutputs{{
    {FileKind::Cas, &ProgramWriters::WriteCas, nullptr},
    {FileKind::WavFile, &ProgramWriters::WriteWavFile, &ContainerOutput::OpenWavFile},
    {FileKind::Bas, &ProgramWriters::WriteBas, nullptr},
    {FileKind::Kzt, &ProgramWriters::WriteKzt, &ContainerOutput::OpenKzt},
    {FileKind::Hex, &ProgramWriters::WriteHex, nullptr},
    {FileKind::Bin, &ProgramWriters::WriteBin, nullptr},
    {FileKind::SerialLine, &ProgramWriters::SendOverSerialLine, nullptr},
    {FileKind::Rom, &ProgramWriters::WriteRom, nullptr},
    {FileKind::SoundDevice, &ProgramWriters::PlayOnSoundDevice, &ContainerOutput::OpenSoundDevice},
}};

// The row of a kind in one of the tables, or nullptr.
template <typename Row, std::size_t N>
const Row* RowOf(const std::array<Row, N>& rows, FileKind kind) {
    const auto row =
        std::find_if(rows.begin(), rows.end(), [kind](const Row& r) { return r.kind == kind; });
    return row == rows.end() ? nullptr : &*row;
}

const InputRow* Driver::InputRowOf(FileKind kind) {
    return RowOf(kInputs, kind);
}

const OutputRow* Driver::OutputRowOf(FileKind kind) {
    return RowOf(kOutputs, kind);
}

// The WAV, KZT or sound output that takes every program of the run, unless a pattern or a
// folder gives each program a file of its own.
bool Driver::CollectsRun() const {
    return Collects(run_.outputKind) && !run_.eachOwnFile;
}

bool Driver::Collects(FileKind kind) {
    const OutputRow* row = OutputRowOf(kind);
    return row != nullptr && row->open != nullptr;
}

int Driver::Run(std::span<const std::string> args) {
    if (!AsksOnlyForText(args)) {
        WriteConsoleText(console_.err, kBanner);
    }
    switch (ParseCommandLine(args, commandLine_, console_)) {
        case ParseResult::Run:
            break;
        case ParseResult::Done:
            return 0;
        case ParseResult::Failed:
            return 1;
    }
    // The lists opened with the command line belong to the run from here on.
    run_.inputList = std::move(commandLine_.inputList);
    run_.outputList = std::move(commandLine_.outputList);
    if (run_.inputList) {
        inputsNamed_ = run_.inputList->Size();
    }
    run_.input = settings_.inputName;
    run_.output = settings_.outputName;
    run_.filterType = settings_.filterType;
    // A recording or a KZT container may hold any number of programs.
    const bool inputGivesMany =
        !run_.inputList && InputRowOf(FileKindOf(run_.input))->yield != Yield::OneProgram;
    if (!SettleNames(settings_, run_, inputGivesMany, console_)) {
        return 1;
    }
    run_.outputs.SetOverwrite(settings_.overwrite);
    if (!CheckOutputsBeforeReading(settings_, run_, console_)) {
        return EndEarly();
    }
    // A single input is checked before a container output is created for it.
    if (!run_.inputList) {
        run_.inputKind = FileKindOf(run_.input);
        if (!CheckCombination(settings_, run_, containers_.WavPath(), console_)) {
            return EndEarly();
        }
    }
    SayOptionsUnused();
    if (!OpenContainerOutput()) {
        return EndEarly();
    }
    StartJobs();
    // The inputs of the list one by one, or the one input of the command line. Each input is
    // a moment's work, also one that fails: Ctrl-C or SIGTERM ends a list between two.
    for (bool first = true; run_.inputList ? run_.inputList->Next(run_.input) : first;
         first = false) {
        if (StopRequested()) {
            run_.success = false;
            stopped_ = "Stopped before " + VisibleText(run_.input) + ".";
            SayStopped(run_.inputList ? run_.inputList->Remaining() + 1 : 0);
            return CleanUp();
        }
        switch (ConvertInput()) {
            case Outcome::Next:
                // A recording is judged by its report at the end: a later copy may have made
                // its damaged programs whole.
                if (InputRowOf(run_.inputKind)->yield != Yield::Signal) {
                    run_.stepFailed = run_.stepFailed || !run_.success;
                }
                break;
            case Outcome::Stopped:
                SayStopped(run_.inputList ? run_.inputList->Remaining() : 0);
                return CleanUp();
            case Outcome::EndEarly:
                return EndEarly();
        }
    }
    return CleanUp();
}

// What each input is converted to, as far as the options care; the options table says which
// of them act on that. An input goes to the output of the command line, or to its own
// default one; a run that stops during the pass over a long list warns of nothing.
void Driver::SayOptionsUnused() const {
    unsigned uses = 0;
    std::size_t recordings = 0;
    const auto add = [&](const std::string& input) {
        const FileKind kind = FileKindOf(input);
        const InputRow* row = InputRowOf(kind);
        const FileKind output = run_.outputKind != FileKind::None || row == nullptr
                                    ? run_.outputKind
                                    : row->defaultOutput;
        uses |= OptionUsesOf(kind, output);
        if (row != nullptr && row->yield == Yield::Signal) {
            ++recordings;
        }
    };
    if (run_.inputList) {
        std::string input;
        for (std::size_t at = 0; run_.inputList->NameAt(at, input);) {
            if (StopRequested()) {
                return;
            }
            add(input);
        }
    } else {
        add(run_.input);
    }
    if (recordings > 1) {
        uses |= kUseSeveralRecordings;
    }
    if (!settings_.preprocessedWav.empty()) {
        uses |= kUseAppendable;
    }
    SayOptionsWithoutEffect(settings_, uses, console_);
}

// The recordings of a list are decoded -j at a time, where that changes nothing the run shows:
// not beside the sound card, whose input is never run beside another, and not into a -w file,
// which takes the filtered signal of every recording in turn.
void Driver::StartJobs() {
    const unsigned jobs = settings_.jobs != 0 ? settings_.jobs : RecordingJobs::DefaultJobs();
    if (!run_.inputList || jobs < 2 || !settings_.preprocessedWav.empty()) {
        return;
    }
    std::string input;
    for (std::size_t at = 0; run_.inputList->NameAt(at, input);) {
        if (FileKindOf(input) == FileKind::SoundDevice || StopRequested()) {
            return;
        }
    }
    // Without -p a recording file is read through the strong filter.
    const FilterType filter =
        run_.filterType == FilterType::ByInputKind ? FilterType::Strong : run_.filterType;
    programs_.Start(*run_.inputList, jobs, DecoderOptionsOf(settings_, filter),
                    settings_.stopAfterOne, console_);
}

// Settles the output for one input, opens it and converts its programs.
Driver::Outcome Driver::ConvertInput() {
    run_.converting = true;
    programs_.Reach(run_.inputsTried);
    ++run_.inputsTried;
    run_.inputKind = FileKindOf(run_.input);
    SayBinByDefault(run_.input, "read", console_);
    if (!InputIsReadable(run_.input, run_.inputKind, console_)) {
        return run_.InputFailed() ? Outcome::Next : Outcome::EndEarly;
    }
    if (!SettleOutputKind() ||
        !CheckCombination(settings_, run_, containers_.WavPath(), console_)) {
        return Outcome::EndEarly;
    }
    // A file that this run created since it began (a container named in the list) would grow
    // while it is read.
    if (run_.outputs.IsOwnOutput(run_.input)) {
        RefuseInputAsOutput(console_, run_.input);
        return Outcome::EndEarly;
    }
    run_.outputs.AddInput(run_.input);
    const InputRow* row = InputRowOf(run_.inputKind);
    {
        // A FIFO waits for its writer here, where Ctrl-C and SIGTERM end the wait.
        const WriterWait wait(run_.input);
        if (wait.Stopped()) {
            run_.success = false;
            stopped_ = "Stopped while waiting for " + VisibleText(run_.input) + ".";
            return Outcome::Stopped;
        }
        run_.success = row != nullptr &&
                       (row->load != nullptr ? (readers_.*row->load)() : (this->*row->open)());
    }
    if (!OpenFilteredSignalOutput(programs_.Input().preprocessed, settings_, run_, console_)) {
        return Outcome::EndEarly;
    }
    if (!run_.success) {
        SayInvalidInput(run_, console_);
        return run_.InputFailed() ? Outcome::Next : Outcome::EndEarly;
    }
    return ConvertPrograms();
}

// Each program of the input is loaded and at once written to the output. A recording ends
// with its report; it has succeeded when it held programs and every one was saved whole.
Driver::Outcome Driver::ConvertPrograms() {
    const Yield yield = InputRowOf(run_.inputKind)->yield;
    if (yield == Yield::Signal) {
        reports_.Begin(run_.input);
    }
    bool raised = false;
    for (bool first = true;; first = false) {
        const LoadStatus status = NextProgram(first);
        if (StopRequested()) {
            return Stop(yield);
        }
        if (status != LoadStatus::Loaded) {
            if (yield == Yield::Signal && !reports_.HasRows() && !raised) {
                const WholeRetry retry = programs_.RetryWhole();
                if (StopRequested()) {
                    return Stop(yield);
                }
                if (SayWarned(retry.reopened, console_)) {
                    PrintInfo(console_, "%s", retry.note.c_str());
                    raised = true;
                    continue;
                }
            }
            // A recording succeeds by its report; a container read whole, record by record.
            run_.success = yield == Yield::Signal
                               ? FinishReport()
                               : yield == Yield::Container && containerEnded_ && !first;
            if (yield == Yield::Container && !run_.success) {
                SayInvalidInput(run_, console_);  // broken or empty: not read to its end
            }
            return Outcome::Next;
        }
        const ProgramTrace& trace = programs_.Trace();
        const RecoveryResult recovery =
            yield == Yield::Signal ? programs_.Recovery() : RecoveryResult{};
        // Taken before -a and -n change the program for the output.
        const ProgramKey key = ProgramKey::Of(image_);
        const CopyPlace place = reports_.NextPlace(run_.input, trace.start);
        CopiesResult copies;
        if (CombinesCopies(yield) && image_.crcError) {
            if (const auto sectors = SectorsReadWhole(trace, recovery, image_.length)) {
                copies = copies_.AddDamaged(key, image_, *sectors, place);
            }
        }
        if (settings_.autostartOverride) {
            image_.autostart = *settings_.autostartOverride;
        }
        std::string name = FormOutputName();
        const OutputRow* row = OutputRowOf(run_.outputKind);
        if (WritesFileEach()) {
            const std::string asked = name;
            writers_.CreateProgramFile(name);
            SayKeptName(run_, asked, name, console_);
        }
        run_.success = row != nullptr && (writers_.*row->write)(name);
        writers_.DiscardProgramFile();  // left open only by a writer that refused the program
        // -s names the files written whole; a container once it is closed.
        if (run_.success && run_.outputList && WritesFileEach()) {
            run_.outputList->Add(name);
        }
        if (yield == Yield::Signal) {
            reports_.Add(MakeTapeReportRow(trace, image_, name, run_.success, recovery, copies));
        } else {
            reports_.AddOther(run_.success);
        }
        if (CombinesCopies(yield) && run_.success && !image_.crcError) {
            for (const CopyPlace& damaged : copies_.AddWhole(key, image_, name, place)) {
                MarkWholeIn(reports_.RowAt(damaged), name);
            }
        }
        // The status line of the program stays on the screen, in a list run too.
        EndStatusLine(console_);
        if (StopRequested()) {
            return Stop(yield);
        }
        if (!run_.success) {
            // The rest of a container or recording is still converted; the run fails.
            run_.stepFailed = true;
            if (yield == Yield::Signal && settings_.stopAfterOne) {
                FinishReport();
                return Outcome::Next;
            }
            if (yield == Yield::OneProgram) {
                return Outcome::Next;
            }
            continue;
        }
        switch (yield) {
            case Yield::OneProgram:
                return Outcome::Next;
            case Yield::Signal:
                if (settings_.stopAfterOne) {
                    run_.success = FinishReport();
                    return Outcome::Next;
                }
                break;
            case Yield::Container:
                break;
        }
    }
}

// Escape or Ctrl-C ends the run. For the sound card it is the way a recording ends, so its
// result counts as for the end of a recording file; anything else was cut short.
Driver::Outcome Driver::Stop(Yield yield) {
    const bool good = yield == Yield::Signal && FinishReport();
    run_.success = good && run_.inputKind == FileKind::SoundDevice;
    const std::string input = VisibleText(run_.input);
    if (run_.inputKind == FileKind::SoundDevice) {
        stopped_.clear();
    } else if (yield == Yield::Signal) {
        const DecodingPosition position = programs_.Position();
        if (position.total != 0 && position.at >= position.total) {
            // Read to its end: the recovery was at work behind the decoding.
            stopped_ = "Stopped at the end of " + input + " (" + MinutesText(position.total) +
                       ") while the recovery was at work.";
        } else {
            stopped_ = "Stopped at " + MinutesText(position.at);
            if (position.total != 0) {
                stopped_ += " of " + MinutesText(position.total);
            }
            stopped_ += " of " + input + "; the rest was not read.";
        }
    } else {
        stopped_ = "Stopped while converting " + input + ".";
    }
    return Outcome::Stopped;
}

// "Stopped at 1:11 of 2:35 of tape.wav; the rest was not read. 3 inputs were not begun." on
// standard error: how far the run came, and how many inputs of its list it did not come to.
void Driver::SayStopped(std::size_t notBegun) const {
    std::string text = stopped_;
    if (notBegun > 0) {
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(notBegun);
        text += notBegun == 1 ? " input was not begun." : " inputs were not begun.";
    }
    if (!text.empty()) {
        EndStatusLine(console_);
        PrintError(console_, "%s\n", text.c_str());
    }
}

// A WAV file, a KZT container or the sound device collects the programs of the whole run.
bool Driver::OpenContainerOutput() {
    const OutputRow* row = OutputRowOf(run_.outputKind);
    if (row == nullptr || row->open == nullptr || run_.eachOwnFile) {
        return true;
    }
    return (containers_.*row->open)();
}

bool Driver::SettleOutputKind() {
    if (run_.folderOutput) {
        run_.output.clear();  // each input is named after itself again
        run_.outputKind = FileKind::None;
    }
    if (!run_.output.empty()) {
        run_.outputKind = FileKindOf(run_.output);
        if (IsNamePattern(run_.output)) {
            run_.patternFolder = PatternFolder(run_.output);
            run_.output.clear();
            run_.patternSettled = true;
            return MakePatternFolder(run_.patternFolder, console_);
        }
        return true;
    }
    if (run_.patternSettled) {
        return true;
    }
    const InputRow& row = *InputRowOf(run_.inputKind);
    if (row.defaultOutput == FileKind::None) {
        // A ROM input is refused when it is opened, with its own message.
        if (run_.outputKind == FileKind::None && run_.inputKind != FileKind::Rom) {
            PrintError(console_, "Error: A %s input needs an output file name.\n",
                       KindName(run_.inputKind));
            return false;
        }
        return true;
    }
    run_.outputKind = row.defaultOutput;
    if (row.namedAfterInput) {
        run_.output =
            InputNamedOutput(run_.input, run_.outputKind, run_.folderOutput, run_.patternFolder);
        return !IsNameless(run_.output, console_) && OpenContainerOutput();
    }
    return true;
}

bool Driver::OpenKzt() {
    PrintInfo(console_, "Loading KZT file:%s\n", VisibleText(run_.input).c_str());
    containerEnded_ = false;
    Result<InputFile> opened = InputFileOpen(run_.input);
    if (!opened) {
        return false;
    }
    kztInput_ = std::move(*opened);
    return true;
}

bool Driver::OpenWavFile() {
    PrintInfo(console_, "Opening WAV file:%s\n", VisibleText(run_.input).c_str());
    return OpenSignal(SourceKind::WavFile, FilterType::Strong, run_.input);
}

bool Driver::OpenSoundDevice() {
    PrintInfo(console_, "Processing audio input%s. Press <ESC> to stop.\n",
              DeviceShown(run_.input, " from ").c_str());
    return OpenSignal(SourceKind::SoundDevice, FilterType::Fast,
                      std::string(SoundDeviceName(run_.input)));
}

// Without -p the filter suits the source; the first signal input of a list run fixes it for
// the later ones.
bool Driver::OpenSignal(SourceKind source, FilterType filter, const std::string& path) {
    if (run_.filterType == FilterType::ByInputKind) {
        run_.filterType = filter;
    }
    return SayWarned(
        programs_.Open(source, path, DecoderOptionsOf(settings_, run_.filterType), console_),
        console_);
}

LoadStatus Driver::NextProgram(bool first) {
    switch (InputRowOf(run_.inputKind)->yield) {
        case Yield::Container: {
            // The end of the container between two records is where it ends whole.
            std::FILE* file = kztInput_.get();
            const int next = file == nullptr ? EOF : std::fgetc(file);
            if (next == EOF) {
                containerEnded_ = file != nullptr && !std::ferror(file);
                return LoadStatus::Failed;
            }
            std::ungetc(next, file);
            return ReadKztProgram(image_, file);
        }
        case Yield::Signal:
            return programs_.Next(image_);
        case Yield::OneProgram:
            break;
    }
    return first ? readers_.Status() : LoadStatus::Failed;
}

// The recording's report ends, with its length for the map: the whole length where it is known,
// else as far as it was read.
bool Driver::FinishReport() {
    const DecodingPosition position = programs_.Position();
    return reports_.Finish(console_, position.total != 0 ? position.total : position.at);
}

// The copies of a program recorded more than once are combined wherever its signal came from,
// as part of the recovery.
bool Driver::CombinesCopies(Yield yield) const {
    return yield == Yield::Signal && DecoderOptionsOf(settings_, run_.filterType).recover;
}

// The name is made unique when the file is created.
std::string Driver::FormOutputName() const {
    if (CollectsRun()) {
        return run_.output;
    }
    // Through a pattern or into a folder, a program without a tape name is named after its
    // input file; a recording's keep the numbered default.
    const bool fileInput = InputRowOf(run_.inputKind)->yield != Yield::Signal &&
                           run_.inputKind != FileKind::SerialLine;
    return ProgramFileName(image_, run_.outputKind, run_.output, run_.patternFolder,
                           run_.eachOwnFile && fileInput ? BaseStemOf(run_.input) : "");
}

// Outputs that give every program a file of its own; it is created before the writer runs, so
// the status line names the file as it was really made.
bool Driver::WritesFileEach() const {
    return !CollectsRun() && run_.outputKind != FileKind::SerialLine;
}

// Runs that end with exit code 1 after a message still complete what earlier programs wrote.
int Driver::EndEarly() {
    run_.success = false;
    run_.endedEarly = true;
    CleanUp();
    return 1;
}

int Driver::CleanUp() {
    bool& success = run_.success;
    // A step that failed earlier in a list run fails the run, whatever the last one did.
    success = success && !run_.stepFailed && reports_.AllGood();
    SayFailedInputs(run_, console_);
    run_.inputList.reset();
    writers_.DiscardProgramFile();
    const RunTotal total = reports_.Total(run_.inputsTried);
    // The files named by --report and --map, each written whole or not at all.
    if (run_.converting && (!settings_.overwrite || run_.CompletesReplacements())) {
        auto written = [&](const std::string& path, const auto& write) {
            if (!path.empty()) {
                success =
                    run_.outputErrors.Written(write(path, settings_.overwrite), path) && success;
            }
        };
        written(settings_.reportPath, [&](const std::string& path, bool overwrite) {
            return reports_.WriteFile(path, overwrite, total);
        });
        written(settings_.mapPath, [&](const std::string& path, bool overwrite) {
            return reports_.WriteMapFile(path, overwrite);
        });
    }
    kztInput_.reset();
    programs_.Close();
    const std::string closedContainer = containers_.Close();
    run_.outputErrors.SayRepeated();
    // Stopped after its last program but before this point, the run still ends as stopped:
    // exit code 1 goes with the container, the -s list and the report, which are then left as
    // they were.
    if (run_.CutShort()) {
        success = false;
    }
    if (run_.outputList) {
        OutputList& list = *run_.outputList;
        if (!run_.KeepsNamedFile(list.File())) {
            list.Discard();
        } else {
            if (!closedContainer.empty()) {
                list.Add(closedContainer);
            }
            if (!list.Close()) {
                PrintError(console_, "Error: The list of output files can't be written.\n");
                success = false;
            }
        }
        run_.outputList.reset();
    }
    CloseFilteredSignalOutput(programs_.Input().preprocessed, run_);
    // A run of several inputs ends with what all of them gave together.
    if (run_.converting && inputsNamed_ > 1) {
        EndStatusLine(console_);
        PrintInfo(console_, "%s", TotalText(total).c_str());
    }
    return success ? 0 : 1;
}

}  // namespace

int RunKasseta(std::span<const std::string> args, Console console) {
    auto context = std::make_unique<RunContext>();
    context->console = console;
    context->tokenOrder = BuildTokenOrder();
    Driver driver(*context);
    return driver.Run(args);
}

}  // namespace kasseta
