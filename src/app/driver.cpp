// The conversion driver: the outer loop over inputs and the inner loop over programs; each
// input is read and each program written by its kind's record.
#include "app/driver.h"

#include <cstdio>
#include <memory>

#include "app/container_output.h"
#include "app/file_kind.h"
#include "app/filtered_signal_output.h"
#include "app/options.h"
#include "app/output_naming.h"
#include "app/program_writers.h"
#include "app/recording_jobs.h"
#include "app/run_checks.h"
#include "app/run_reports.h"
#include "app/run_state.h"
#include "app/stage_options.h"
#include "app/tape_report.h"
#include "app/usage_text.h"
#include "core/input_file.h"
#include "core/path_checks.h"
#include "core/text.h"
#include "decode/signal_input.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/stop_signals.h"

namespace kasseta {

namespace {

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
    void StartJobs();
    Outcome ConvertInput();
    Outcome ConvertPrograms();
    bool WriteProgram(Yield yield);
    Outcome Stop(Yield yield);
    Outcome AfterFailedInput();
    void FinishReport();
    bool SettleOutputKind();
    LoadStatus NextProgram(bool first);
    void SayNotes(const RecordingStep& step);
    bool CombinesCopies(Yield yield) const;
    std::string FormOutputName() const;
    bool WritesFileEach() const;
    int CleanUp();
    int EndEarly();

    bool OpenInput(const FileKind& kind);
    bool OpenSignal(const SignalSource& source);
    bool CollectsRun() const;

    Console& console_;
    Settings& commandLine_;     // filled by the command line, then only read
    const Settings& settings_;  // the same, as the run reads it
    ProgramImage& image_;
    const TokenOrder& tokenOrder_;
    RunState run_{console_};
    ContainerOutput containers_{console_, settings_, run_};
    ProgramWriters writers_{console_, settings_, run_, containers_};
    RunReports reports_;      // of every recording of the run
    ProgramCopies copies_;    // of the programs of every recording of the run
    RecordingJobs programs_;  // of the recording being read, and of those ahead of it
    RecordingStep step_;      // what the recording being read gave last
    LoadStatus oneProgram_ = LoadStatus::Failed;  // how the input of one program was read
    InputFile container_;                         // the container input, read record by record
    bool containerEnded_ = false;                 // and read to its end
    std::size_t inputsNamed_ = 1;                 // by the command line or the -l list
    // How far a stopped run came, as the first sentence of what it says; empty for a sound
    // input, which ends so.
    std::string stopped_;
};

// The WAV, KZT or sound output that takes every program of the run, unless a pattern or a
// folder gives each program a file of its own.
bool Driver::CollectsRun() const {
    return run_.outputKind != nullptr && run_.outputKind->collectsRun && !run_.eachOwnFile;
}

int Driver::Run(std::span<const std::string> args) {
    if (!AsksOnlyForText(args)) {
        WriteConsoleText(console_.err, kBanner);
    }
    switch (ParseCommandLine(args, commandLine_, console_)) {
        case ParseResult::Run:
            break;
        case ParseResult::Done:
            return run_.verdict.ExitCode();
        case ParseResult::Failed:
            run_.verdict.Fail(FailReason::EndedEarly);
            return run_.verdict.ExitCode();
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
    const bool inputGivesMany = !run_.inputList && KindOf(run_.input).yield != Yield::OneProgram;
    if (!SettleNames(settings_, run_, inputGivesMany, console_)) {
        run_.verdict.Fail(FailReason::EndedEarly);
        return run_.verdict.ExitCode();
    }
    run_.outputs.SetOverwrite(settings_.overwrite);
    if (!CheckOutputsBeforeReading(settings_, run_, console_)) {
        return EndEarly();
    }
    // A single input is checked before a container output is created for it.
    if (!run_.inputList) {
        run_.inputKind = &KindOf(run_.input);
        if (!CheckCombination(settings_, run_, containers_.WavPath(), console_)) {
            return EndEarly();
        }
    }
    SayOptionsUnused(settings_, run_, console_);
    if (!OpenContainerOutput()) {
        return EndEarly();
    }
    StartJobs();
    // The inputs of the list one by one, or the one input of the command line. Each input is
    // a moment's work, also one that fails: Ctrl-C or SIGTERM ends a list between two.
    for (bool first = true; run_.inputList ? run_.inputList->Next(run_.input) : first;
         first = false) {
        if (StopRequested()) {
            run_.verdict.Fail(FailReason::Stopped);
            stopped_ = "Stopped before " + VisibleText(run_.input) + ".";
            SayStopped(stopped_, run_.inputList ? run_.inputList->Remaining() + 1 : 0, console_);
            return CleanUp();
        }
        switch (ConvertInput()) {
            case Outcome::Next:
                break;
            case Outcome::Stopped:
                SayStopped(stopped_, run_.inputList ? run_.inputList->Remaining() : 0, console_);
                return CleanUp();
            case Outcome::EndEarly:
                return EndEarly();
        }
    }
    return CleanUp();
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
        if (KindOf(input).soundCard || StopRequested()) {
            return;
        }
    }
    // Without -p a recording file is read through the strong filter.
    const FilterType filter =
        run_.filterType == FilterType::ByInputKind ? FilterType::Strong : run_.filterType;
    programs_.Start(*run_.inputList, jobs, DecoderOptionsOf(settings_, filter),
                    settings_.stopAfterOne, console_);
}

// The input in hand could not be read: the run fails, and says which at its end; a list goes
// on with its next input.
Driver::Outcome Driver::AfterFailedInput() {
    run_.RecordFailedInput();
    return run_.inputList ? Outcome::Next : Outcome::EndEarly;
}

// Settles the output for one input, opens it and converts its programs.
Driver::Outcome Driver::ConvertInput() {
    run_.converting = true;
    programs_.Reach(run_.inputsTried);
    ++run_.inputsTried;
    run_.inputKind = &KindOf(run_.input);
    SayBinByDefault(run_.input, "read", console_);
    if (!InputIsReadable(run_.input, *run_.inputKind, console_)) {
        return AfterFailedInput();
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
    bool opened = false;
    {
        // A FIFO waits for its writer here, where Ctrl-C and SIGTERM end the wait.
        const WriterWait wait(run_.input);
        if (wait.Stopped()) {
            run_.verdict.Fail(FailReason::Stopped);
            stopped_ = "Stopped while waiting for " + VisibleText(run_.input) + ".";
            return Outcome::Stopped;
        }
        opened = OpenInput(*run_.inputKind);
    }
    if (!OpenFilteredSignalOutput(programs_.Input().preprocessed, settings_, run_, console_)) {
        return Outcome::EndEarly;
    }
    if (!opened) {
        SayInvalidInput(run_, console_);
        return AfterFailedInput();
    }
    return ConvertPrograms();
}

// Each program of the input is loaded and at once written to the output. A recording ends
// with its report; it has succeeded when it held programs and every one was saved whole.
Driver::Outcome Driver::ConvertPrograms() {
    const Yield yield = run_.inputKind->yield;
    if (yield == Yield::Signal) {
        reports_.Begin(run_.input);
    }
    for (bool first = true;; first = false) {
        const LoadStatus status = NextProgram(first);
        if (StopRequested()) {
            return Stop(yield);
        }
        if (status != LoadStatus::Loaded) {
            // A recording is judged by its report at the end of the run; a container succeeds
            // when it was read whole, record by record.
            if (yield == Yield::Signal) {
                FinishReport();
            } else if (!containerEnded_ || first) {
                SayInvalidInput(run_, console_);  // broken or empty: not read to its end
                run_.verdict.Fail(FailReason::BrokenInput);
            }
            return Outcome::Next;
        }
        const bool written = WriteProgram(yield);
        if (StopRequested()) {
            return Stop(yield);
        }
        if (!written) {
            // The rest of a container or recording is still converted; the run fails.
            run_.verdict.Fail(FailReason::ProgramNotWritten);
        }
        // A file or the serial line holds one program (-1 ends a recording after its first).
        if (yield == Yield::OneProgram) {
            return Outcome::Next;
        }
    }
}

// The program in hand is written to the output, and noted in the report and among the copies.
bool Driver::WriteProgram(Yield yield) {
    const ProgramTrace& trace = step_.trace;
    const RecoveryResult recovery = yield == Yield::Signal ? step_.recovery : RecoveryResult{};
    // Taken before -a and -n change the program for the output.
    const ProgramKey key = ProgramKey::Of(image_);
    const CopyPlace place = reports_.NextPlace(run_.input, trace.start);
    CopiesResult copies;
    // A program without its header block has no name to find its other copies by.
    if (CombinesCopies(yield) && image_.crcError && !trace.headerLost) {
        if (const auto sectors = SectorsReadWhole(trace, recovery, image_.length)) {
            copies = copies_.AddDamaged(key, image_, *sectors, place);
        }
    }
    if (settings_.autostartOverride) {
        image_.autostart = *settings_.autostartOverride;
    }
    std::string name = FormOutputName();
    if (WritesFileEach()) {
        const std::string asked = name;
        writers_.CreateProgramFile(name);
        SayKeptName(run_, asked, name, console_);
    }
    const bool written =
        run_.outputKind != nullptr && run_.outputKind->save(image_, name, writers_);
    writers_.DiscardProgramFile();  // left open only by a writer that refused the program
    // -s names the files written whole; a container once it is closed.
    if (written && run_.outputList && WritesFileEach()) {
        run_.outputList->Add(name);
    }
    if (yield == Yield::Signal) {
        reports_.Add(MakeTapeReportRow(trace, image_, name, written, recovery, copies));
    } else {
        reports_.AddOther(written);
    }
    if (CombinesCopies(yield) && written && !image_.crcError) {
        for (const CopyPlace& damaged : copies_.AddWhole(key, image_, name, place)) {
            MarkWholeIn(reports_.RowAt(damaged), name);
        }
    }
    // The status line of the program stays on the screen, in a list run too.
    EndStatusLine(console_);
    return written;
}

// Escape or Ctrl-C ends the run. For the sound card it is the way a recording ends, so its
// report judges it as that of a recording file at the end of the run; anything else was cut
// short.
Driver::Outcome Driver::Stop(Yield yield) {
    if (yield == Yield::Signal) {
        FinishReport();
    }
    const std::string input = VisibleText(run_.input);
    if (run_.inputKind->soundCard) {
        stopped_.clear();
        return Outcome::Stopped;
    }
    run_.verdict.Fail(FailReason::Stopped);
    if (yield == Yield::Signal) {
        const DecodingPosition position = step_.position;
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

// A WAV file, a KZT container or the sound device collects the programs of the whole run.
bool Driver::OpenContainerOutput() {
    const FileKind* kind = run_.outputKind;
    if (kind == nullptr || kind->openCollector == nullptr || run_.eachOwnFile) {
        return true;
    }
    return kind->openCollector(containers_);
}

bool Driver::SettleOutputKind() {
    if (run_.folderOutput) {
        run_.output.clear();  // each input is named after itself again
        run_.outputKind = nullptr;
    }
    if (!run_.output.empty()) {
        run_.outputKind = &KindOf(run_.output);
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
    const FileKind& input = *run_.inputKind;
    if (input.defaultOutput == nullptr) {
        // An input that is not read is refused when it is opened, with its own message.
        if (run_.outputKind == nullptr && input.readable) {
            PrintError(console_, "Error: A %s input needs an output file name.\n", input.name);
            return false;
        }
        return true;
    }
    run_.outputKind = KindNamed(input.defaultOutput);
    if (input.namedAfterInput) {
        run_.output =
            InputNamedOutput(run_.input, *run_.outputKind, run_.folderOutput, run_.patternFolder);
        return !IsNameless(run_.output, console_) && OpenContainerOutput();
    }
    return true;
}

// The input in hand is opened as its kind yields its programs: the one program read at once,
// a container or a recording to be read program by program.
bool Driver::OpenInput(const FileKind& kind) {
    switch (kind.yield) {
        case Yield::OneProgram:
            oneProgram_ = kind.load(run_.input, {console_, settings_, tokenOrder_}, image_);
            return oneProgram_ == LoadStatus::Loaded;
        case Yield::Container:
            containerEnded_ = false;
            container_ = kind.openContainer(run_.input, console_);
            return container_ != nullptr;
        case Yield::Signal:
            return OpenSignal(kind.openSignal(run_.input, console_));
    }
    return false;
}

// Without -p the filter suits the source; the first signal input of a list run fixes it for
// the later ones.
bool Driver::OpenSignal(const SignalSource& source) {
    if (run_.filterType == FilterType::ByInputKind) {
        run_.filterType = source.filter;
    }
    step_ = {};
    return SayWarned(
        programs_.Open(source.kind, source.path, DecoderOptionsOf(settings_, run_.filterType),
                       console_, settings_.stopAfterOne),
        console_);
}

LoadStatus Driver::NextProgram(bool first) {
    switch (run_.inputKind->yield) {
        case Yield::Container:
            return run_.inputKind->next(container_.get(), image_, containerEnded_);
        case Yield::Signal:
            step_ = programs_.Next();
            SayNotes(step_);
            if (!step_.IsProgram()) {
                return LoadStatus::Failed;
            }
            image_ = *step_.image;
            return LoadStatus::Loaded;
        case Yield::OneProgram:
            break;
    }
    return first ? oneProgram_ : LoadStatus::Failed;
}

// What the decoding of a recording had to say before its program or its end, where it came to
// it: status lines kept on the screen as they were drawn, warnings and failures of opening it
// again, the notes of standard output.
void Driver::SayNotes(const RecordingStep& step) {
    for (const RecordingNote& note : step.notes) {
        switch (note.kind) {
            case RecordingNote::Kind::Status:
                PrintStatus(console_, "%s", note.text.c_str());
                EndStatusLine(console_);
                break;
            case RecordingNote::Kind::Out:
                PrintInfo(console_, "%s", note.text.c_str());
                break;
            case RecordingNote::Kind::Opened:
                SayWarned(note.opened, console_);
                break;
        }
    }
}

// The recording's report ends, with its length for the map: the whole length where it is known,
// else as far as it was read.
void Driver::FinishReport() {
    const DecodingPosition position = step_.position;
    reports_.Finish(console_, position.total != 0 ? position.total : position.at);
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
    // input file; a recording's keep the numbered default, but for one whose header block was
    // lost: it is named after the recording and its place there (tape-2!.cas).
    std::string stem =
        run_.eachOwnFile && run_.inputKind->programFile ? BaseStemOf(run_.input) : "";
    if (run_.inputKind->yield == Yield::Signal && step_.trace.headerLost && image_.name[0] == 0) {
        stem = BaseStemOf(run_.input) + "-" +
               std::to_string(reports_.NextPlace(run_.input, 0).row + 1);
    }
    return ProgramFileName(image_, *run_.outputKind, run_.output, run_.patternFolder, stem);
}

// Outputs that give every program a file of its own; it is created before the writer runs, so
// the status line names the file as it was really made.
bool Driver::WritesFileEach() const {
    return !CollectsRun() && (run_.outputKind == nullptr || !run_.outputKind->device);
}

// Runs that end with exit code 1 after a message still complete what earlier programs wrote.
int Driver::EndEarly() {
    run_.verdict.Fail(FailReason::EndedEarly);
    return CleanUp();
}

int Driver::CleanUp() {
    RunVerdict& verdict = run_.verdict;
    // A recording is judged by its report only now: a later copy may have made its damaged
    // programs whole.
    if (!reports_.AllGood()) {
        verdict.Fail(FailReason::DamagedRecording);
    }
    SayFailedInputs(run_, console_);
    run_.inputList.reset();
    writers_.DiscardProgramFile();
    const RunTotal total = reports_.Total(run_.inputsTried);
    // The files named by --report and --map, each written whole or not at all.
    if (run_.converting && (!settings_.overwrite || run_.CompletesReplacements())) {
        auto written = [&](const std::string& path, const auto& write) {
            if (!path.empty() &&
                !run_.outputErrors.Written(write(path, settings_.overwrite), path)) {
                verdict.Fail(FailReason::OutputNotCompleted);
            }
        };
        written(settings_.reportPath, [&](const std::string& path, bool overwrite) {
            return reports_.WriteFile(path, overwrite, total);
        });
        written(settings_.mapPath, [&](const std::string& path, bool overwrite) {
            return reports_.WriteMapFile(path, overwrite);
        });
    }
    container_.reset();
    programs_.Close();
    const std::string closedContainer = containers_.Close();
    run_.outputErrors.SayRepeated();
    // Stopped after its last program but before this point, the run still ends as stopped:
    // exit code 1 goes with the container, the -s list and the report, which are then left as
    // they were.
    if (run_.CutShort()) {
        verdict.Fail(FailReason::Stopped);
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
                verdict.Fail(FailReason::OutputNotCompleted);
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
    return verdict.ExitCode();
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
