// The conversion driver: the outer loop over inputs, the inner loop over programs, output
// names and the dispatch to every reader and writer.
#include "app/driver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/file_kind.h"
#include "app/output_errors.h"
#include "app/output_naming.h"
#include "app/program_copies.h"
#include "app/run_outputs.h"
#include "app/stage_options.h"
#include "app/tape_report.h"
#include "app/usage_text.h"
#include "basic/bas_reader.h"
#include "basic/bas_writer.h"
#include "core/file_name.h"
#include "core/file_path.h"
#include "core/input_file.h"
#include "core/output_name.h"
#include "core/sample_rate.h"
#include "core/text.h"
#include "core/tvc_codes.h"
#include "decode/signal_input.h"
#include "image/bin_file.h"
#include "image/cas_file.h"
#include "image/hex_file.h"
#include "image/rom_cartridge.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/stop_signals.h"
#include "recovery/recording_programs.h"
#include "serial/serial_transfer.h"
#include "tape/kzt_file.h"
#include "tape/sample_sink.h"
#include "tape/signal_generator.h"
#include "tape/tape_blocks.h"

namespace kasseta {

namespace {

// " (CRC Error)" behind the status line of a program loaded with a checksum error.
const char* CrcNote(const ProgramImage& image) {
    return image.crcError ? " (CRC Error)" : "";
}

std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(FilePath(a), FilePath(b), ec);
}

class Driver;

// How the programs of an input arrive: one from a file or the serial line, any number from a
// container or a tape signal.
enum class Yield { OneProgram, Container, Signal };

// One row per input kind: how it is opened, how its programs arrive, and what it becomes when
// the command line names no output (the kind, and whether the name is the input's own with
// that kind's extension).
struct InputRow {
    FileKind kind;
    bool (Driver::*open)();
    Yield yield;
    FileKind defaultOutput;  // None: the output kind stays as it is
    bool namedAfterInput;
};

// One row per output kind: its writer, and for an output that collects every program of the
// run in one file or device, its opener (called once, with the name of the command line).
// Outputs without an opener write one file a program.
struct OutputRow {
    FileKind kind;
    bool (Driver::*write)(const std::string& name);
    bool (Driver::*open)();
};

class Driver {
public:
    explicit Driver(RunContext& context)
        : console_(context.console),
          settings_(context.settings),
          image_(context.image),
          tokenOrder_(context.tokenOrder) {}

    int Run(std::span<const std::string> args);

private:
    enum class Outcome { Next, Stopped, EndEarly };

    bool SettleNames();
    bool OpenContainerOutput();
    bool OpenWavFileOutput();
    bool OpenKztOutput();
    bool OpenSoundDeviceOutput();
    template <typename Append, typename Start>
    bool OpenContainerFile(const char* kindName, Append append, Start start);
    bool NextInput(bool first);
    Outcome ConvertInput();
    Outcome ConvertPrograms();
    Outcome Stop(Yield yield);
    bool FinishRecording();
    bool WriteReportFile();
    bool SettleOutputKind();
    bool MakePatternFolder();
    bool CheckCombination();
    bool ReadsItsOwnOutput() const;
    LoadStatus NextProgram(bool first);
    bool CombinesCopies(Yield yield) const;
    TapeReportRow& RowAt(const CopyPlace& place);
    std::string FormOutputName() const;
    bool NextListedInput();
    int CleanUp();
    int EndEarly();
    bool Written(const Done& done, const std::string& name);
    void OutputFileError(const char* failed, const std::string& name, const Failure& failure);
    bool OpenPreprocessedWav();
    bool CheckOutputsBeforeReading();
    bool RefuseInputAsOutput(const std::string& name);
    bool WritesFileEach() const;
    bool SaveProgramFile(const std::string& name, std::span<const std::uint8_t> bytes);
    bool CompletesReplacements() const;
    bool KeepsNamedFile(const OutputFile& file) const;
    bool KeepsContainer(const OutputFile& file) const;
    void SayLeftAsItWas(const std::string& path);

    // Openers of the input table: a file that holds one program is read whole (Load), a
    // container or a recording is opened and read program by program.
    bool LoadCas();
    bool OpenWavFile();
    bool LoadBas();
    bool OpenKzt();
    bool LoadHex();
    bool LoadBin();
    bool ReceiveFromSerialLine();
    bool RefuseRom();
    bool OpenSoundDevice();
    bool OpenSignal(SourceKind source, FilterType filter, const std::string& path);
    bool Loaded(LoadStatus status);

    // Writers of the output table.
    bool WriteCas(const std::string& name);
    bool WriteWavFile(const std::string& name);
    bool WriteBas(const std::string& name);
    bool WriteKzt(const std::string& name);
    bool WriteHex(const std::string& name);
    bool WriteBin(const std::string& name);
    bool SendOverSerialLine(const std::string& name);
    bool WriteRom(const std::string& name);
    bool PlayOnSoundDevice(const std::string& name);
    template <typename Add>
    bool AddToContainer(Add add);
    bool PrepareTapeProgram();

    static const InputRow* InputRowOf(FileKind kind);
    static const OutputRow* OutputRowOf(FileKind kind);
    static bool Collects(FileKind kind);

    Console& console_;
    Settings& settings_;
    ProgramImage& image_;
    const TokenOrder& tokenOrder_;
    FileKind inputKind_ = FileKind::None;
    FileKind outputKind_ = FileKind::None;
    bool patternSettled_ = false;
    std::string patternFolder_;  // of an output pattern such as out/*.cas: "out/"
    bool success_ = true;
    LoadStatus openStatus_ = LoadStatus::Loaded;
    SampleSink sink_;
    KztOutput kztOutput_;
    InputFile kztInput_;
    bool stepFailed_ = false;      // an input of the run failed, though a later one worked
    bool containerEnded_ = false;  // the KZT input was read to its end, record by record
    OutputErrors outputErrors_{console_};
    bool containerWritten_ = false;  // a program went into the WAV or KZT output
    bool containerFailed_ = false;   // a program could not be added to it whole
    RecordingPrograms programs_;     // of the recording being read
    // What the run is at: the input in hand and the output named for it (both change in a list
    // run and when an output pattern is settled), and the filter the first recording chose.
    std::string input_;
    std::string output_;
    FilterType filterType_ = FilterType::ByInputKind;
    bool forcedNameCutSaid_ = false;           // the warning that -n was cut is given once a run
    RecordingReport recording_;                // the recording being read
    std::vector<RecordingReport> recordings_;  // every recording of the run, for --report
    ProgramCopies copies_;                     // of the programs of every recording of the run
    RunOutputs outputs_;                       // what the run reads and what it creates
    OutputFile programFile_;   // the file of the program being written, when each has its own
    Done programFileCreated_;  // or why it could not be created
    bool converting_ = false;  // past the checks made before anything is read
    bool endedEarly_ = false;  // a refusal or failure ended the run before its inputs did

    static const std::array<InputRow, 9> kInputs;
    static const std::array<OutputRow, 9> kOutputs;
};

const std::array<InputRow, 9> Driver::kInputs{{
    {FileKind::Cas, &Driver::LoadCas, Yield::OneProgram, FileKind::WavFile, true},
    {FileKind::WavFile, &Driver::OpenWavFile, Yield::Signal, FileKind::Cas, false},
    {FileKind::Bas, &Driver::LoadBas, Yield::OneProgram, FileKind::Cas, true},
    {FileKind::Kzt, &Driver::OpenKzt, Yield::Container, FileKind::Cas, false},
    {FileKind::Hex, &Driver::LoadHex, Yield::OneProgram, FileKind::None, false},
    {FileKind::Bin, &Driver::LoadBin, Yield::OneProgram, FileKind::None, false},
    {FileKind::SerialLine, &Driver::ReceiveFromSerialLine, Yield::OneProgram, FileKind::Cas, false},
    {FileKind::Rom, &Driver::RefuseRom, Yield::OneProgram, FileKind::None, false},
    {FileKind::SoundDevice, &Driver::OpenSoundDevice, Yield::Signal, FileKind::Cas, false},
}};

const std::array<OutputRow, 9> Driver::kOutputs{{
    {FileKind::Cas, &Driver::WriteCas, nullptr},
    {FileKind::WavFile, &Driver::WriteWavFile, &Driver::OpenWavFileOutput},
    {FileKind::Bas, &Driver::WriteBas, nullptr},
    {FileKind::Kzt, &Driver::WriteKzt, &Driver::OpenKztOutput},
    {FileKind::Hex, &Driver::WriteHex, nullptr},
    {FileKind::Bin, &Driver::WriteBin, nullptr},
    {FileKind::SerialLine, &Driver::SendOverSerialLine, nullptr},
    {FileKind::Rom, &Driver::WriteRom, nullptr},
    {FileKind::SoundDevice, &Driver::PlayOnSoundDevice, &Driver::OpenSoundDeviceOutput},
}};

const InputRow* Driver::InputRowOf(FileKind kind) {
    for (const InputRow& row : kInputs) {
        if (row.kind == kind) {
            return &row;
        }
    }
    return nullptr;
}

const OutputRow* Driver::OutputRowOf(FileKind kind) {
    for (const OutputRow& row : kOutputs) {
        if (row.kind == kind) {
            return &row;
        }
    }
    return nullptr;
}

bool Driver::Collects(FileKind kind) {
    const OutputRow* row = OutputRowOf(kind);
    return row != nullptr && row->open != nullptr;
}

int Driver::Run(std::span<const std::string> args) {
    WriteConsoleText(console_.err, kBanner);
    switch (ParseCommandLine(args, settings_, console_)) {
        case ParseResult::Run:
            break;
        case ParseResult::Done:
            return 0;
        case ParseResult::Failed:
            return 1;
    }
    input_ = settings_.inputName;
    output_ = settings_.outputName;
    filterType_ = settings_.filterType;
    if (!SettleNames()) {
        return 1;
    }
    outputs_.SetOverwrite(settings_.overwrite);
    if (!CheckOutputsBeforeReading()) {
        return EndEarly();
    }
    // A single input is checked before a container output is created for it.
    if (!settings_.inputList) {
        inputKind_ = FileKindOf(input_);
        if (!CheckCombination()) {
            return EndEarly();
        }
    }
    if (!OpenContainerOutput()) {
        return EndEarly();
    }
    for (bool first = true; NextInput(first); first = false) {
        switch (ConvertInput()) {
            case Outcome::Next:
                // A recording is judged by its report at the end: a later copy may have made
                // its damaged programs whole.
                if (InputRowOf(inputKind_)->yield != Yield::Signal) {
                    stepFailed_ = stepFailed_ || !success_;
                }
                break;
            case Outcome::Stopped:
                return CleanUp();
            case Outcome::EndEarly:
                return EndEarly();
        }
    }
    return CleanUp();
}

// The inputs of the list one by one, or the one input of the command line.
bool Driver::NextInput(bool first) {
    return settings_.inputList ? NextListedInput() : first;
}

// Settles the output for one input, opens it and converts its programs.
Driver::Outcome Driver::ConvertInput() {
    converting_ = true;
    inputKind_ = FileKindOf(input_);
    if (!SettleOutputKind() || !CheckCombination()) {
        return Outcome::EndEarly;
    }
    // A file that this run created since it began (a container named in the list) would grow
    // while it is read.
    if (outputs_.IsOwnOutput(input_)) {
        RefuseInputAsOutput(input_);
        return Outcome::EndEarly;
    }
    outputs_.AddInput(input_);
    const InputRow* row = InputRowOf(inputKind_);
    openStatus_ = LoadStatus::Loaded;
    {
        // A FIFO waits for its writer here, where Ctrl-C and SIGTERM end the wait.
        const WriterWait wait(input_);
        if (wait.Stopped()) {
            success_ = false;
            return Outcome::Stopped;
        }
        success_ = row != nullptr && (this->*row->open)();
    }
    if (!OpenPreprocessedWav()) {
        return Outcome::EndEarly;
    }
    if (!success_) {
        PrintError(console_, "Error: Input file can't be opened or its format is invalid.\n");
        return Outcome::EndEarly;
    }
    return ConvertPrograms();
}

// Each program of the input is loaded and at once written to the output. A recording ends
// with its report; it has succeeded when it held programs and every one was saved whole.
Driver::Outcome Driver::ConvertPrograms() {
    const Yield yield = InputRowOf(inputKind_)->yield;
    if (yield == Yield::Signal) {
        recording_ = RecordingReport{input_, {}};
    }
    bool raised = false;
    for (bool first = true;; first = false) {
        const LoadStatus status = NextProgram(first);
        if (StopRequested()) {
            return Stop(yield);
        }
        if (status != LoadStatus::Loaded) {
            if (yield == Yield::Signal && recording_.rows.empty() && !raised &&
                programs_.RetryWhole()) {
                raised = true;
                continue;
            }
            // A recording succeeds by its report; a container read whole, record by record.
            success_ = yield == Yield::Signal
                           ? FinishRecording()
                           : yield == Yield::Container && containerEnded_ && !first;
            return Outcome::Next;
        }
        const ProgramTrace& trace = programs_.Trace();
        const RecoveryResult recovery =
            yield == Yield::Signal ? programs_.Recovery() : RecoveryResult{};
        // Taken before -a and -n change the program for the output.
        const ProgramKey key = ProgramKey::Of(image_);
        const CopyPlace place{recordings_.size(), recording_.rows.size(), input_, trace.start};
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
        const OutputRow* row = OutputRowOf(outputKind_);
        if (WritesFileEach()) {
            programFileCreated_ = outputs_.Create(programFile_, name);
        }
        success_ = row != nullptr && (this->*row->write)(name);
        programFile_.Discard();  // left open only by a writer that refused the program
        // -s names the files written whole; a container once it is closed.
        if (success_ && settings_.outputList && !Collects(outputKind_) &&
            outputKind_ != FileKind::SerialLine) {
            settings_.outputList->Add(name);
        }
        if (yield == Yield::Signal) {
            recording_.rows.push_back(
                MakeTapeReportRow(trace, image_, name, success_, recovery, copies));
        }
        if (CombinesCopies(yield) && success_ && !image_.crcError) {
            for (const CopyPlace& damaged : copies_.AddWhole(key, image_, name, place)) {
                MarkWholeIn(RowAt(damaged), name);
            }
        }
        // The status line of the program stays on the screen, in a list run too.
        EndStatusLine(console_);
        if (StopRequested()) {
            return Stop(yield);
        }
        if (!success_) {
            // The rest of a container or recording is still converted; the run fails.
            stepFailed_ = true;
            if (yield == Yield::Signal && settings_.stopAfterOne) {
                FinishRecording();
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
                    success_ = FinishRecording();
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
    const bool good = yield == Yield::Signal && FinishRecording();
    success_ = good && inputKind_ == FileKind::SoundDevice;
    return Outcome::Stopped;
}

bool Driver::FinishRecording() {
    PrintTapeReport(console_, recording_);
    recordings_.push_back(std::move(recording_));
    recording_ = RecordingReport{};
    return recordings_.back().AllGood();
}

// --report: every recording of the run, written whole or not at all.
bool Driver::WriteReportFile() {
    if (settings_.reportPath.empty()) {
        return true;
    }
    const std::string json = TapeReportJson(recordings_);
    return Written(WriteWholeFile(settings_.reportPath, BytesOf(json),
                                  settings_.overwrite ? Creation::Replace : Creation::New),
                   settings_.reportPath);
}

// Before anything is read or written: every input of the run is noted, no output named on the
// command line may be one of them, and a file named by an option that exists already is
// replaced only with -o (the -w file is appended to with -f).
bool Driver::CheckOutputsBeforeReading() {
    if (settings_.inputList) {
        outputs_.AddInput(settings_.inputList->path);
        for (const std::string& name : settings_.inputList->Names()) {
            outputs_.AddInput(name);
        }
    } else {
        outputs_.AddInput(input_);
    }
    struct NamedFile {
        const char* what;
        std::string path;
        bool mayExist;
    };
    const NamedFile named[] = {
        // Created already, new or as a replacement, when the options were read.
        {"list of output files",
         settings_.outputList ? settings_.outputList->File().Path() : std::string(), true},
        {"tape report", settings_.reportPath, settings_.overwrite},
        {"file of the filtered input signal", settings_.preprocessedWav,
         settings_.overwrite || settings_.append},
    };
    for (const NamedFile& file : named) {
        if (file.path.empty() || !PathExists(file.path)) {
            continue;
        }
        if (outputs_.IsInput(file.path)) {
            return RefuseInputAsOutput(file.path);
        }
        if (!file.mayExist) {
            PrintError(console_, "%s",
                       ExistingFileRefusal(file.what, VisibleText(file.path)).c_str());
            return false;
        }
    }
    for (const NamedFile& file : named) {
        if (!file.path.empty()) {
            outputs_.AddNamedOutput(file.path);
        }
    }
    // Without -o or -f the output gets a name of its own; with them, it must not be an input.
    const std::string& output = output_;
    if ((settings_.overwrite || settings_.append) && !output.empty() && !IsNamePattern(output) &&
        outputs_.IsInput(output)) {
        return RefuseInputAsOutput(output);
    }
    return true;
}

bool Driver::RefuseInputAsOutput(const std::string& name) {
    PrintError(console_, "Error: The input file is also an output file: %s.\n",
               VisibleText(name).c_str());
    return false;
}

bool Driver::SettleNames() {
    if (settings_.inputList) {
        output_ = input_;
        input_.clear();
        if (output_.empty()) {
            settings_.inputList.reset();
            PrintError(console_, "Error: No output file was specified.\n\n");
            if (!settings_.quiet) {
                WriteConsoleText(console_.err, UsageText());
            }
            return false;
        }
    } else if (input_.empty()) {
        PrintError(console_, "Error: No input file was specified.\n\n");
        if (!settings_.quiet) {
            WriteConsoleText(console_.err, UsageText());
        }
        return false;
    }
    // Such a name would hold a WAV file under a wrong extension.
    for (const std::string* name : {&output_, &settings_.preprocessedWav}) {
        if (IsRecordingOnly(*name)) {
            PrintError(console_, "Error: Invalid output file type: %s.\n",
                       VisibleText(*name).c_str());
            return false;
        }
    }
    if (!output_.empty()) {
        outputKind_ = FileKindOf(output_);
    }
    return true;
}

// A WAV file, a KZT container or the sound device collects the programs of the whole run.
bool Driver::OpenContainerOutput() {
    const OutputRow* row = OutputRowOf(outputKind_);
    if (row == nullptr || row->open == nullptr) {
        return true;
    }
    if (IsNamePattern(output_)) {
        PrintError(console_, "Error: A name pattern can't be used for a %s output: %s.\n",
                   KindName(outputKind_), VisibleText(output_).c_str());
        return false;
    }
    return (this->*row->open)();
}

bool Driver::OpenSoundDeviceOutput() {
    return static_cast<bool>(
        SampleSinkOpen(sink_, SinkKind::SoundDevice, std::string(SoundDeviceName(output_)),
                       TapeSignalOptionsOf(settings_).BitsPerSample(), console_));
}

bool Driver::OpenWavFileOutput() {
    const int bits = TapeSignalOptionsOf(settings_).BitsPerSample();
    return OpenContainerFile(
        "WAV",
        [this, bits](const std::string& name) {
            return SampleSinkOpen(sink_, SinkKind::WavFile, name, bits, console_, IfExists::Append);
        },
        [this, bits](OutputFile&& file) { SampleSinkStartWav(sink_, std::move(file), bits); });
}

bool Driver::OpenKztOutput() {
    return OpenContainerFile(
        "KZT",
        [this](const std::string& name) {
            return KztOutputOpen(kztOutput_, name, IfExists::Append);
        },
        [this](OutputFile&& file) { KztOutputStart(kztOutput_, std::move(file)); });
}

// -f appends to an existing file; otherwise the file is created, under a numbered name when the
// name is taken, or with -o as a replacement of the old file that takes its place at the end.
template <typename Append, typename Start>
bool Driver::OpenContainerFile(const char* kindName, Append append, Start start) {
    std::string& name = output_;
    // The -s list or another file of the run under that name is no container to add to.
    const bool appends = settings_.append && PathExists(name) && !outputs_.IsOwnOutput(name);
    Done opened;
    if (appends) {
        PrintInfo(console_, "Appending to %s file:%s\n", kindName, VisibleText(name).c_str());
        opened = append(name);
    } else {
        OutputFile file;
        opened = outputs_.Create(file, name);
        PrintInfo(console_, "Creating %s file:%s\n", kindName, VisibleText(name).c_str());
        if (opened) {
            start(std::move(file));
        }
    }
    if (!opened) {
        OutputFileError("opened", name, opened.Fault());
        return false;
    }
    if (appends) {
        outputs_.AddOwnOutput(sink_.kind == SinkKind::WavFile ? sink_.wav.output
                                                              : kztOutput_.output);
    }
    return true;
}

bool Driver::SettleOutputKind() {
    if (!output_.empty()) {
        outputKind_ = FileKindOf(output_);
        if (IsNamePattern(output_)) {
            const std::string& pattern = output_;
            patternFolder_ = PatternFolder(pattern);
            output_.clear();
            patternSettled_ = true;
            return MakePatternFolder();
        }
        return true;
    }
    if (patternSettled_) {
        return true;
    }
    const InputRow& row = *InputRowOf(inputKind_);
    if (row.defaultOutput == FileKind::None) {
        // A ROM input is refused when it is opened, with its own message.
        if (outputKind_ == FileKind::None && inputKind_ != FileKind::Rom) {
            PrintError(console_, "Error: A %s input needs an output file name.\n",
                       KindName(inputKind_));
            return false;
        }
        return true;
    }
    outputKind_ = row.defaultOutput;
    if (row.namedAfterInput) {
        output_ = StemOf(input_) + ExtensionOf(outputKind_);
        return OpenContainerOutput();
    }
    return true;
}

// The folder of an output pattern is made when it is missing.
bool Driver::MakePatternFolder() {
    std::error_code ec;
    if (patternFolder_.empty() || std::filesystem::is_directory(FilePath(patternFolder_), ec)) {
        return true;
    }
    std::filesystem::create_directories(FilePath(patternFolder_), ec);
    if (ec) {
        PrintError(console_, "Error: Output folder can't be created: %s (%s).\n",
                   VisibleText(patternFolder_).c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

bool Driver::CheckCombination() {
    if (inputKind_ == FileKind::SoundDevice && outputKind_ == FileKind::SoundDevice) {
        PrintError(console_, "Error: Wave In/Wav and Wave out/Wav can't be used together.\n");
        return false;
    }
    if (!settings_.preprocessedWav.empty() &&
        (outputKind_ == FileKind::WavFile || outputKind_ == FileKind::SoundDevice)) {
        PrintError(console_,
                   "Error: The -w switch can be used only when wav or wave in is used.\n");
        return false;
    }
    if (ReadsItsOwnOutput()) {
        PrintError(console_, "Error: The input file is also an output file: %s.\n",
                   VisibleText(input_).c_str());
        return false;
    }
    return true;
}

// Reading the WAV file that the signal or the -w samples are written into would never reach
// its end, and appending to it would change the input. Checked before anything is opened.
bool Driver::ReadsItsOwnOutput() const {
    if (inputKind_ != FileKind::WavFile) {
        return false;
    }
    const std::string& input = input_;
    if (!settings_.preprocessedWav.empty() && SameFile(settings_.preprocessedWav, input)) {
        return true;
    }
    if (sink_.kind == SinkKind::WavFile) {
        return SameFile(sink_.wav.path, input);
    }
    // Without -f or -o a container output gets a name of its own.
    return outputKind_ == FileKind::WavFile && (settings_.append || settings_.overwrite) &&
           SameFile(output_, input);
}

// A single-program reader's status stands for its input's one program.
bool Driver::Loaded(LoadStatus status) {
    openStatus_ = status;
    return status == LoadStatus::Loaded;
}

bool Driver::LoadCas() {
    PrintInfo(console_, "Loading CAS file:%s\n", VisibleText(input_).c_str());
    return Loaded(ReadCasFile(image_, input_));
}

bool Driver::LoadBas() {
    PrintInfo(console_, "Loading BAS file:%s\n", VisibleText(input_).c_str());
    return Loaded(ReadBasFile(image_, input_, settings_.basEncoding, tokenOrder_, console_));
}

bool Driver::LoadHex() {
    PrintInfo(console_, "Loading HEX file:%s\n", VisibleText(input_).c_str());
    return Loaded(ReadHexFile(image_, input_, console_));
}

// The BIN reader announces the file itself.
bool Driver::LoadBin() {
    return Loaded(ReadBinFile(image_, input_, console_));
}

bool Driver::ReceiveFromSerialLine() {
    PrintInfo(console_, "Processing COM input. Press <ESC> to stop.\n");
    return Loaded(ReceiveProgram(image_, SerialOptionsOf(settings_), input_, console_));
}

// A cartridge image holds a loader, not a program that could be read back.
bool Driver::RefuseRom() {
    PrintError(console_, "Error: Invalid input file type: %s.\n", VisibleText(input_).c_str());
    return false;
}

bool Driver::OpenKzt() {
    PrintInfo(console_, "Loading KZT file:%s\n", VisibleText(input_).c_str());
    containerEnded_ = false;
    kztInput_ = OpenInputFile(input_);
    return kztInput_ != nullptr;
}

bool Driver::OpenWavFile() {
    PrintInfo(console_, "Opening WAV file:%s\n", VisibleText(input_).c_str());
    return OpenSignal(SourceKind::WavFile, FilterType::Strong, input_);
}

bool Driver::OpenSoundDevice() {
    PrintInfo(console_, "Processing audio input. Press <ESC> to stop.\n");
    return OpenSignal(SourceKind::SoundDevice, FilterType::Fast,
                      std::string(SoundDeviceName(input_)));
}

// Without -p the filter suits the source; the first signal input of a list run fixes it for
// the later ones.
bool Driver::OpenSignal(SourceKind source, FilterType filter, const std::string& path) {
    if (filterType_ == FilterType::ByInputKind) {
        filterType_ = filter;
    }
    return programs_.Open(source, path, DecoderOptionsOf(settings_, filterType_), console_);
}

LoadStatus Driver::NextProgram(bool first) {
    switch (InputRowOf(inputKind_)->yield) {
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
    return first ? openStatus_ : LoadStatus::Failed;
}

// The copies of a program recorded more than once are combined wherever its signal came from,
// as part of the recovery.
bool Driver::CombinesCopies(Yield yield) const {
    return yield == Yield::Signal && DecoderOptionsOf(settings_, filterType_).recover;
}

// The row of a program of the recording being read or of an earlier one.
TapeReportRow& Driver::RowAt(const CopyPlace& place) {
    return place.recording < recordings_.size() ? recordings_[place.recording].rows[place.row]
                                                : recording_.rows[place.row];
}

// The name is made unique when the file is created.
std::string Driver::FormOutputName() const {
    if (Collects(outputKind_)) {
        return output_;
    }
    return ProgramFileName(image_, outputKind_, output_, patternFolder_);
}

// Outputs that give every program a file of its own; the driver creates it before the writer
// runs, so the status line names the file as it was really made.
bool Driver::WritesFileEach() const {
    return !Collects(outputKind_) && outputKind_ != FileKind::SerialLine;
}

// The program's file, created before the writer was called, is written whole and closed; a
// replaced file takes its new content only now.
bool Driver::SaveProgramFile(const std::string& name, std::span<const std::uint8_t> bytes) {
    if (!programFile_.IsOpen()) {
        return Written(programFileCreated_ ? Failure{} : programFileCreated_, name);
    }
    programFile_.Write(bytes);
    return Written(programFile_.Close(), name);
}

bool Driver::WriteCas(const std::string& name) {
    PrintStatus(console_, "Saving CAS file: %s%s", VisibleText(name).c_str(), CrcNote(image_));
    return SaveProgramFile(name, CasFileBytes(image_));
}

bool Driver::WriteBas(const std::string& name) {
    PrintStatus(console_, "Saving BAS file: %s%s", VisibleText(name).c_str(), CrcNote(image_));
    if (!programFile_.IsOpen()) {
        PrintError(console_, "Can't create BAS file\n");
    }
    return SaveProgramFile(name, BytesOf(ListBasProgram(image_, settings_.basEncoding)));
}

bool Driver::WriteHex(const std::string& name) {
    PrintStatus(console_, "Saving HEX file: %s", VisibleText(name).c_str());
    return SaveProgramFile(name,
                           BytesOf(HexFileText(image_, settings_.excludeBasic, settings_.lomem)));
}

bool Driver::WriteBin(const std::string& name) {
    PrintStatus(console_, "Saving BIN file: %s", VisibleText(name).c_str());
    const std::size_t start = settings_.excludeBasic ? FindBinaryPart(image_) : 0;
    return SaveProgramFile(name, image_.Program().subspan(start));
}

bool Driver::SendOverSerialLine(const std::string&) {
    PrintInfo(console_, "Sending file over 'COM%d:'. Press <ESC> to stop.\n", settings_.comPort);
    return SendProgram(image_, SerialOptionsOf(settings_), output_, console_);
}

bool Driver::WriteRom(const std::string& name) {
    PrintStatus(console_, "Creating ROM Cart file: %s", VisibleText(name).c_str());
    const Result<std::vector<std::uint8_t>> cartridge =
        MakeRomCartridge(image_, settings_.romLoader);
    if (!cartridge) {
        PrintError(console_, "%s", cartridge.Fault().what.c_str());
        return false;
    }
    return SaveProgramFile(name, *cartridge);
}

bool Driver::WriteWavFile(const std::string& name) {
    if (!settings_.inputList) {
        PrintInfo(console_, "Saving WAV file: %s\n", VisibleText(name).c_str());
    }
    return AddToContainer([this, &name] {
        const bool generated =
            GenerateTapeSignal(image_, TapeSignalOptionsOf(settings_), console_, sink_);
        // A write that fails later, when the last block goes out, is reported at the close.
        if (sink_.wav.failed) {
            return Written(Failure{{}, sink_.wav.error}, name);
        }
        return generated;
    });
}

bool Driver::WriteKzt(const std::string& name) {
    if (!settings_.inputList) {
        PrintStatus(console_, "Saving: %s", VisibleText(name).c_str());
    }
    return AddToContainer(
        [this, &name] { return Written(WriteKztProgram(image_, kztOutput_), name); });
}

// The WAV and KZT containers: the program goes behind the ones before it. A file this run
// created that took no program whole is removed at the end of a failed run; one that could not
// take a program whole is not named by -s.
template <typename Add>
bool Driver::AddToContainer(Add add) {
    if (!PrepareTapeProgram()) {
        return false;
    }
    const bool added = add();
    containerWritten_ = containerWritten_ || added;
    containerFailed_ = containerFailed_ || !added;
    return added;
}

bool Driver::PlayOnSoundDevice(const std::string&) {
    PrintInfo(console_, "Generating tape signal. Press <ESC> to stop.\n");
    if (!PrepareTapeProgram()) {
        return false;
    }
    SoundOutputResume(sink_.sound);
    return GenerateTapeSignal(image_, TapeSignalOptionsOf(settings_), console_, sink_);
}

// A tape output needs a program that fits one data block; -n replaces the name it is recorded
// under, after the output name was formed from the loaded one.
bool Driver::PrepareTapeProgram() {
    if (!FitsInTapeBlock(image_)) {
        PrintError(
            console_,
            "Error: The program is too long for a tape data block: %u bytes (at most %zu).\n",
            static_cast<unsigned>(image_.length), kMaxTapeProgramLength);
        return false;
    }
    if (settings_.forceName && TapeNameFromText(image_, settings_.forcedName) &&
        !forcedNameCutSaid_) {
        forcedNameCutSaid_ = true;
        PrintError(console_,
                   "Warning: The tape name is longer than 16 characters and is cut to: %s\n",
                   VisibleText(Utf16ToUtf8(TapeNameUnicode(image_))).c_str());
    }
    return true;
}

// File writers print nothing of their own when a write fails.
bool Driver::Written(const Done& done, const std::string& name) {
    if (!done) {
        OutputFileError("written", name, done.Fault());
    }
    return static_cast<bool>(done);
}

// A failure that words itself is said as it is; one of an output file by its error number.
void Driver::OutputFileError(const char* failed, const std::string& name, const Failure& failure) {
    if (!failure.what.empty()) {
        PrintError(console_, "%s", failure.what.c_str());
        return;
    }
    outputErrors_.Say(failed, name, failure.error);
}

// One -w file for the whole run, opened with the first input; the later inputs of a list run
// go on writing into it.
bool Driver::OpenPreprocessedWav() {
    WavWriter& writer = programs_.Input().preprocessed;
    if (settings_.preprocessedWav.empty()) {
        return true;
    }
    if (writer.file != nullptr) {
        return true;
    }
    // -f appends to an existing file, -o replaces it whole at the end; without either an
    // existing file was refused before anything was read.
    const std::string& path = settings_.preprocessedWav;
    if (settings_.append && PathExists(path)) {
        // A refusal says what is wrong with the file.
        if (const Done appended = WavWriterAppend(writer, path, 16); !appended) {
            PrintError(console_, "%s", appended.Fault().what.c_str());
            return false;
        }
        outputs_.AddOwnOutput(writer.output);
        return true;
    }
    OutputFile file;
    if (const Done created =
            file.Create(path, settings_.overwrite ? Creation::Replace : Creation::New);
        !created) {
        OutputFileError("opened", path, created.Fault());
        return false;
    }
    outputs_.AddOwnOutput(file);
    WavWriterStart(writer, std::move(file), 16);
    return true;
}

bool Driver::NextListedInput() {
    return settings_.inputList->Next(input_);
}

// The ends with exit code 1 after a message still complete what earlier programs wrote.
int Driver::EndEarly() {
    success_ = false;
    endedEarly_ = true;
    CleanUp();
    return 1;
}

// A replacement (-o) takes the old file's place only when the run read its inputs to their end:
// not refused, not ended early by a failure, not stopped by Ctrl-C (which is how the sound input
// ends, though).
bool Driver::CompletesReplacements() const {
    const bool cutShort = StopRequested() && inputKind_ != FileKind::SoundDevice;
    return converting_ && !endedEarly_ && !cutShort;
}

// Whether a file named by an option is completed, or discarded so that an older one stays as it
// was and a new one is not left behind by a run refused before it read anything.
bool Driver::KeepsNamedFile(const OutputFile& file) const {
    return file.Replaces() ? CompletesReplacements() : converting_;
}

// A WAV or KZT container: one appended to is always completed, its header true; a new one is
// kept once it holds a program or the run succeeded; a replacement only when it holds every
// program whole.
bool Driver::KeepsContainer(const OutputFile& file) const {
    if (!file.Created()) {
        return true;
    }
    if (file.Replaces()) {
        return CompletesReplacements() && !containerFailed_;
    }
    return containerWritten_ || success_;
}

void Driver::SayLeftAsItWas(const std::string& path) {
    PrintError(console_, "Error: %s is left as it was, as the run did not end whole.\n",
               VisibleText(path).c_str());
}

int Driver::CleanUp() {
    // A step that failed earlier in a list run fails the run, whatever the last one did.
    success_ = success_ && !stepFailed_ &&
               std::all_of(recordings_.begin(), recordings_.end(),
                           [](const RecordingReport& r) { return r.AllGood(); });
    settings_.inputList.reset();
    programFile_.Discard();
    if (converting_ && (!settings_.overwrite || CompletesReplacements())) {
        success_ = WriteReportFile() && success_;
    }
    kztInput_.reset();
    programs_.Close();
    // Interrupted and failed runs complete their WAV and KZT files too, so that their
    // headers and records stay valid. The sound device reports its own failures.
    std::string closedContainer;
    if (sink_.kind == SinkKind::WavFile) {
        const std::string path = sink_.wav.path;
        const bool reported = sink_.wav.failed;  // with the program that failed
        if (KeepsContainer(sink_.wav.output)) {
            const Done closed = SampleSinkClose(sink_);
            if (!closed && !reported) {
                Written(closed, path);
            }
            closedContainer = closed ? path : std::string();
            success_ = closed && success_;
        } else {
            if (sink_.wav.output.Replaces() && containerWritten_) {
                SayLeftAsItWas(path);
            }
            SampleSinkDiscard(sink_);
            success_ = false;
        }
    } else if (sink_.kind == SinkKind::SoundDevice) {
        success_ = static_cast<bool>(SampleSinkClose(sink_)) && success_;
    }
    if (kztOutput_.file != nullptr) {
        const std::string path = kztOutput_.path;
        if (KeepsContainer(kztOutput_.output)) {
            const bool closed = Written(KztOutputClose(kztOutput_), path);
            closedContainer = closed ? path : std::string();
            success_ = closed && success_;
        } else {
            if (kztOutput_.output.Replaces() && containerWritten_) {
                SayLeftAsItWas(path);
            }
            KztOutputDiscard(kztOutput_);
            success_ = false;
        }
    }
    outputErrors_.SayRepeated();
    // A container the run was stopped in the middle of holds whole programs, but not all the
    // run's: it is not named as written. Ctrl-C is how the sound input ends, though.
    const bool cutShort = StopRequested() && inputKind_ != FileKind::SoundDevice;
    // Stopped after its last program but before this point, the run still ends as stopped:
    // exit code 1 goes with the container that is not named.
    if (cutShort && containerWritten_) {
        success_ = false;
    }
    if (settings_.outputList) {
        OutputList& list = *settings_.outputList;
        if (!KeepsNamedFile(list.File())) {
            list.Discard();
        } else {
            if (containerWritten_ && !containerFailed_ && !closedContainer.empty() && !cutShort) {
                list.Add(closedContainer);
            }
            if (!list.Close()) {
                PrintError(console_, "Error: The list of output files can't be written.\n");
                success_ = false;
            }
        }
        settings_.outputList.reset();
    }
    WavWriter& preprocessed = programs_.Input().preprocessed;
    if (preprocessed.file != nullptr) {
        const std::string path = preprocessed.path;
        if (!preprocessed.output.Created() || KeepsNamedFile(preprocessed.output)) {
            success_ = Written(WavWriterClose(preprocessed), path) && success_;
        } else {
            WavWriterDiscard(preprocessed);
        }
    }
    return success_ ? 0 : 1;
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
