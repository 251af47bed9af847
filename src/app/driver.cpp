// The conversion driver: the outer loop over inputs, the inner loop over programs, output
// names and the dispatch to every reader and writer.
#include "app/driver.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "basic/bas_reader.h"
#include "basic/bas_writer.h"
#include "decode/signal_input.h"
#include "image/cas_file.h"
#include "app/file_kind.h"
#include "core/output_name.h"
#include "core/text.h"
#include "core/tvc_codes.h"
#include "app/usage_text.h"
#include "image/bin_file.h"
#include "image/hex_file.h"
#include "image/rom_cartridge.h"
#include "platform/stop_signals.h"
#include "serial/serial_transfer.h"
#include "tape/kzt_file.h"
#include "tape/sample_sink.h"
#include "tape/signal_generator.h"
#include "tape/tape_blocks.h"

namespace kasseta {

namespace {

constexpr std::string_view kCharactersNotInFileNames = "<>:\"/\\|?*";

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

class Driver {
public:
    explicit Driver(RunContext& context)
        : console_(context.console),
          settings_(context.settings),
          image_(context.image),
          tokenOrder_(context.tokenOrder) {}

    int Run(std::span<const std::string> args);

private:
    bool SettleNames();
    bool OpenContainerOutput();
    bool SettleOutputKind();
    bool CheckCombination();
    bool ReadsItsOwnOutput() const;
    bool OpenInput();
    LoadStatus NextProgram(bool first);
    std::string FormOutputName() const;
    bool WriteOutput(const std::string& name);
    bool WantsAnotherProgram() const;
    bool NextListedInput();
    int CleanUp();
    int EndEarly();
    bool PrepareTapeProgram();
    bool Written(bool ok, const std::string& name) const;
    void CloseKztInput();
    bool OpenPreprocessedWav();

    Console& console_;
    Settings& settings_;
    ProgramImage& image_;
    const TokenOrder& tokenOrder_;
    FileKind inputKind_ = FileKind::None;
    FileKind outputKind_ = FileKind::None;
    bool patternSettled_ = false;
    bool success_ = true;
    LoadStatus openStatus_ = LoadStatus::Loaded;
    SampleSink sink_;
    KztOutput kztOutput_;
    std::FILE* kztInput_ = nullptr;
    std::string createdContainer_;  // a WAV or KZT output that this run created
    bool containerWritten_ = false;
    // Large (filter and decoder histories), so kept off the stack.
    std::unique_ptr<SignalInput> signal_ = std::make_unique<SignalInput>();
    FileKind signalKind_ = FileKind::None;  // the signal input that is open, if any
};

int Driver::Run(std::span<const std::string> args) {
    std::fputs(kBanner, console_.err);
    std::fflush(console_.err);
    if (!ParseCommandLine(args, settings_, console_)) {
        return 1;
    }
    if (!SettleNames()) {
        return 1;
    }
    // A single input is checked before a container output is created for it.
    if (!settings_.inputList) {
        inputKind_ = FileKindOf(settings_.inputName);
        if (!CheckCombination()) {
            return EndEarly();
        }
    }
    if (!OpenContainerOutput()) {
        return EndEarly();
    }
    while (true) {
        if (settings_.inputList && !NextListedInput()) {
            break;
        }
        inputKind_ = FileKindOf(settings_.inputName);
        if (!SettleOutputKind() || !CheckCombination()) {
            return EndEarly();
        }
        success_ = OpenInput();
        if (!OpenPreprocessedWav()) {
            return EndEarly();
        }
        if (!success_) {
            PrintError(console_, "Error: Input file can't be opened or its format is invalid.\n");
            return EndEarly();
        }
        for (bool first = true;; first = false) {
            const LoadStatus status = NextProgram(first);
            if (StopRequested()) {
                success_ = false;
                return CleanUp();
            }
            if (status != LoadStatus::Loaded) {
                success_ = false;
                break;
            }
            if (settings_.autostartOverride) {
                image_.autostart = *settings_.autostartOverride;
            }
            const std::string name = FormOutputName();
            if (settings_.outputList) {
                settings_.outputList->Add(name);
            }
            success_ = WriteOutput(name);
            if (!settings_.inputList) {
                PrintInfo(console_, "\n");
            }
            if (StopRequested()) {
                success_ = false;
                return CleanUp();
            }
            if (!success_ || !WantsAnotherProgram()) {
                break;
            }
        }
        if (!settings_.inputList) {
            break;
        }
    }
    return CleanUp();
}

bool Driver::SettleNames() {
    if (settings_.inputList) {
        settings_.outputName = settings_.inputName;
        settings_.inputName.clear();
        if (settings_.outputName.empty()) {
            settings_.inputList.reset();
            PrintError(console_, "Error: No output file was specified.\n\n");
            if (!settings_.quiet) {
                std::fputs(kUsageText, console_.err);
            }
            return false;
        }
    } else if (settings_.inputName.empty()) {
        PrintError(console_, "Error: No input file was specified.\n\n");
        if (!settings_.quiet) {
            std::fputs(kUsageText, console_.err);
        }
        return false;
    }
    if (!settings_.outputName.empty()) {
        outputKind_ = FileKindOf(settings_.outputName);
    }
    return true;
}

bool Driver::OpenContainerOutput() {
    switch (outputKind_) {
        case FileKind::Wav:
        case FileKind::Kzt:
        case FileKind::Wave:
            if (settings_.outputName.starts_with("*")) {
                PrintError(console_, "Error: A name pattern can't be used for a %s output: %s.\n",
                           KindName(outputKind_), settings_.outputName.c_str());
                return false;
            }
            break;
        default:
            return true;
    }
    if (outputKind_ == FileKind::Wave) {
        return SampleSinkOpen(sink_, outputKind_, settings_.outputName, settings_, console_);
    }
    std::string& name = settings_.outputName;
    const char* kind = outputKind_ == FileKind::Wav ? "WAV" : "KZT";
    if (!settings_.append) {
        MakeUniqueName(name, settings_.overwrite);
    }
    const bool exists = PathExists(name);
    PrintInfo(console_, exists ? "Appending to %s file:%s\n" : "Creating %s file:%s\n", kind,
              name.c_str());
    const bool opened = outputKind_ == FileKind::Wav
                            ? SampleSinkOpen(sink_, outputKind_, name, settings_, console_)
                            : KztOutputOpen(kztOutput_, name);
    // The WAV writer explains why it refused an existing file.
    if (!opened && (outputKind_ == FileKind::Kzt || !exists)) {
        PrintError(console_, "Error: Output file can't be opened: %s.\n", name.c_str());
    }
    if (opened && !exists) {
        createdContainer_ = name;
    }
    return opened;
}

bool Driver::SettleOutputKind() {
    if (!settings_.outputName.empty()) {
        outputKind_ = FileKindOf(settings_.outputName);
        if (settings_.outputName.starts_with("*")) {
            settings_.outputName.clear();
            patternSettled_ = true;
        }
        return true;
    }
    if (patternSettled_) {
        return true;
    }
    const std::size_t dot = LastFullStopOfName(settings_.inputName);
    const std::string stem =
        settings_.inputName.substr(0, dot == std::string::npos ? settings_.inputName.size() : dot);
    switch (inputKind_) {
        case FileKind::Cas:
            settings_.outputName = stem + ".wav";
            outputKind_ = FileKind::Wav;
            return OpenContainerOutput();
        case FileKind::Bas:
            settings_.outputName = stem + ".cas";
            outputKind_ = FileKind::Cas;
            return true;
        case FileKind::Wav:
        case FileKind::Kzt:
        case FileKind::Com:
        case FileKind::Wave:
            outputKind_ = FileKind::Cas;
            return true;
        default:
            if (outputKind_ == FileKind::None) {
                PrintError(console_, "Error: Invalid output file type: %s.\n",
                           settings_.outputName.c_str());
                return false;
            }
            return true;
    }
}

bool Driver::CheckCombination() {
    if (inputKind_ == FileKind::Wave && outputKind_ == FileKind::Wave) {
        PrintError(console_, "Error: Wave In/Wav and Wave out/Wav can't be used together.\n");
        return false;
    }
    if (!settings_.preprocessedWav.empty() &&
        (outputKind_ == FileKind::Wav || outputKind_ == FileKind::Wave)) {
        PrintError(console_,
                   "Error: The -w switch can be used only when wav or wave in is used.\n");
        return false;
    }
    if (ReadsItsOwnOutput()) {
        PrintError(console_, "Error: The input file is also an output file: %s.\n",
                   settings_.inputName.c_str());
        return false;
    }
    return true;
}

// Reading the WAV file that the signal or the -w samples are written into would never reach
// its end, and appending to it would change the input. Checked before anything is opened.
bool Driver::ReadsItsOwnOutput() const {
    if (inputKind_ != FileKind::Wav) {
        return false;
    }
    const std::string& input = settings_.inputName;
    if (!settings_.preprocessedWav.empty() && SameFile(settings_.preprocessedWav, input)) {
        return true;
    }
    if (sink_.kind == FileKind::Wav) {
        return SameFile(sink_.wav.path, input);
    }
    // Without -f or -o a container output gets a name of its own.
    return outputKind_ == FileKind::Wav && (settings_.append || settings_.overwrite) &&
           SameFile(settings_.outputName, input);
}

bool Driver::OpenInput() {
    const char* name = settings_.inputName.c_str();
    openStatus_ = LoadStatus::Loaded;
    switch (inputKind_) {
        case FileKind::Cas:
            PrintInfo(console_, "Loading CAS file:%s\n", name);
            openStatus_ = ReadCasFile(image_, settings_.inputName);
            return openStatus_ == LoadStatus::Loaded;
        case FileKind::Rom:
            PrintError(console_, "Error: Invalid input file type: %s.\n", name);
            return false;
        case FileKind::Wav:
            PrintInfo(console_, "Opening WAV file:%s\n", name);
            if (settings_.filterType == 3) {
                settings_.filterType = 2;
            }
            signalKind_ = FileKind::Wav;
            return OpenSampleSource(*signal_, FileKind::Wav, settings_.inputName, console_);
        case FileKind::Bas:
            PrintInfo(console_, "Loading BAS file:%s\n", name);
            openStatus_ = ReadBasFile(image_, settings_.inputName, settings_.basEncoding,
                                      tokenOrder_, console_);
            return openStatus_ == LoadStatus::Loaded;
        case FileKind::Kzt:
            PrintInfo(console_, "Loading KZT file:%s\n", name);
            CloseKztInput();
            kztInput_ = std::fopen(name, "rb");
            return kztInput_ != nullptr;
        case FileKind::Hex:
            PrintInfo(console_, "Loading HEX file:%s\n", name);
            openStatus_ = ReadHexFile(image_, settings_.inputName, console_);
            return openStatus_ == LoadStatus::Loaded;
        case FileKind::Bin:
            openStatus_ = ReadBinFile(image_, settings_.inputName, console_);
            return openStatus_ == LoadStatus::Loaded;
        case FileKind::Com:
            PrintInfo(console_, "Processing COM input. Press <ESC> to stop.\n");
            openStatus_ = ReceiveProgram(image_, settings_, settings_.inputName, console_);
            return openStatus_ == LoadStatus::Loaded;
        case FileKind::Wave:
            PrintInfo(console_, "Processing audio input. Press <ESC> to stop.\n");
            if (settings_.filterType == 3) {
                settings_.filterType = 1;
            }
            signalKind_ = FileKind::Wave;
            return OpenSampleSource(*signal_, FileKind::Wave, settings_.inputName, console_);
        case FileKind::None:
            break;
    }
    return false;
}

LoadStatus Driver::NextProgram(bool first) {
    switch (inputKind_) {
        case FileKind::Kzt:
            return ReadKztProgram(image_, kztInput_);
        case FileKind::Wav:
        case FileKind::Wave:
            return LoadNextProgram(*signal_, image_, settings_, console_);
        default:
            return first ? openStatus_ : LoadStatus::Failed;
    }
}

bool Driver::WantsAnotherProgram() const {
    switch (inputKind_) {
        case FileKind::Kzt:
            return true;
        case FileKind::Wav:
        case FileKind::Wave:
            return !settings_.stopAfterOne;
        default:
            return false;
    }
}

std::string Driver::FormOutputName() const {
    if (outputKind_ == FileKind::Wav || outputKind_ == FileKind::Kzt ||
        outputKind_ == FileKind::Wave) {
        return settings_.outputName;
    }
    std::string name;
    if (!settings_.outputName.empty()) {
        // A name the user gave is a path: its separators stay.
        name = settings_.outputName;
    } else {
        std::u16string wide;
        for (std::size_t i = 0; i < image_.name.size() && image_.name[i] != 0; ++i) {
            const char16_t c = TvcToUnicode(image_.name[i]);
            if (c > 0x7F ||
                kCharactersNotInFileNames.find(static_cast<char>(c)) == std::string_view::npos) {
                wide += c;
            }
        }
        name = image_.name[0] == 0 ? std::string("tvcdefault") : Utf16ToUtf8(wide);
    }
    if (image_.crcError) {
        name += "!";
    }
    const char* extension = ExtensionOf(outputKind_);
    if (LastFullStopOfName(name) == std::string::npos && extension != nullptr) {
        name += extension;
    }
    MakeUniqueName(name, settings_.overwrite);
    return name;
}

bool Driver::WriteOutput(const std::string& name) {
    const char* crcNote = image_.crcError ? " (CRC Error)" : "";
    switch (outputKind_) {
        case FileKind::Cas:
            PrintStatus(console_, "Saving CAS file: %s%s", name.c_str(), crcNote);
            return Written(WriteCasFile(image_, name), name);
        case FileKind::Wav:
            if (!settings_.inputList) {
                PrintInfo(console_, "Saving WAV file: %s", name.c_str());
            }
            if (!PrepareTapeProgram()) {
                return false;
            }
            containerWritten_ = true;
            // A write that failed is reported when the file is closed.
            return GenerateTapeSignal(image_, settings_, console_, sink_) && !sink_.wav.failed;
        case FileKind::Bas:
            PrintStatus(console_, "Saving BAS file: %s%s", name.c_str(), crcNote);
            return WriteBasFile(image_, name, settings_.basEncoding, console_);
        case FileKind::Kzt:
            if (!settings_.inputList) {
                PrintStatus(console_, "Saving: %s", name.c_str());
            }
            if (!PrepareTapeProgram()) {
                return false;
            }
            containerWritten_ = true;
            return Written(WriteKztProgram(image_, kztOutput_), name);
        case FileKind::Hex:
            PrintStatus(console_, "Saving HEX file: %s", name.c_str());
            return Written(WriteHexFile(image_, name, settings_.excludeBasic, settings_.lomem),
                           name);
        case FileKind::Bin:
            PrintStatus(console_, "Saving BIN file: %s", name.c_str());
            return Written(WriteBinFile(image_, name, settings_.excludeBasic), name);
        case FileKind::Com:
            PrintInfo(console_, "Sending file over 'COM%d:'. Press <ESC> to stop.\n",
                      settings_.comPort);
            return SendProgram(image_, settings_, settings_.outputName, console_);
        case FileKind::Rom:
            PrintStatus(console_, "Creating ROM Cart file: %s", name.c_str());
            if (CartridgeLoader(settings_.romLoader).empty()) {
                PrintError(console_, "Error: Invalid ROM loader type: %d.\n", settings_.romLoader);
                return false;
            }
            if (image_.length == 0) {
                PrintError(console_, "Error: An empty program can't be put on a ROM cartridge.\n");
                return false;
            }
            return Written(WriteRomCartridge(image_, name, settings_.romLoader), name);
        case FileKind::Wave:
            PrintInfo(console_, "Generating tape signal. Press <ESC> to stop.\n");
            if (!PrepareTapeProgram()) {
                return false;
            }
            SoundOutputResume(sink_.sound);
            return GenerateTapeSignal(image_, settings_, console_, sink_);
        case FileKind::None:
            break;
    }
    return false;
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
    if (settings_.forceName) {
        TapeNameFromPath(image_, settings_.forcedName);
    }
    return true;
}

// File writers print nothing of their own when a write fails.
bool Driver::Written(bool ok, const std::string& name) const {
    if (!ok) {
        PrintError(console_, "Error: Output file can't be written: %s.\n", name.c_str());
    }
    return ok;
}

// One -w file for the whole run, opened with the first input; the later inputs of a list run
// go on writing into it.
bool Driver::OpenPreprocessedWav() {
    WavWriter& writer = signal_->preprocessed;
    if (settings_.preprocessedWav.empty()) {
        return true;
    }
    if (writer.file != nullptr) {
        return true;
    }
    const bool exists = PathExists(settings_.preprocessedWav);
    if (WavWriterOpen(writer, settings_.preprocessedWav, 16, console_)) {
        return true;
    }
    // An existing file that was refused has been explained by the writer.
    if (!exists) {
        PrintError(console_, "Error: Output file can't be opened: %s.\n",
                   settings_.preprocessedWav.c_str());
    }
    return false;
}

void Driver::CloseKztInput() {
    if (kztInput_ != nullptr) {
        std::fclose(kztInput_);
        kztInput_ = nullptr;
    }
}

bool Driver::NextListedInput() {
    InputList& list = *settings_.inputList;
    while (list.next < list.lines.size()) {
        const std::string& line = list.lines[list.next++];
        const std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && line[first] == '#') {
            continue;
        }
        settings_.inputName = line;
        return true;
    }
    return false;
}

// The ends with exit code 1 after a message still complete what earlier programs wrote.
int Driver::EndEarly() {
    success_ = false;
    CleanUp();
    return 1;
}

int Driver::CleanUp() {
    if (settings_.outputList) {
        if (!settings_.outputList->Close()) {
            PrintError(console_, "Error: The list of output files can't be written.\n");
            success_ = false;
        }
        settings_.outputList.reset();
    }
    settings_.inputList.reset();
    CloseKztInput();
    if (signalKind_ != FileKind::None) {
        CloseSampleSource(*signal_);
        signalKind_ = FileKind::None;
    }
    // Interrupted and failed runs complete their WAV and KZT files too, so that their
    // headers and records stay valid. The sound device reports its own failures.
    if (sink_.kind == FileKind::Wav) {
        const std::string path = sink_.wav.path;
        success_ = Written(SampleSinkClose(sink_), path) && success_;
    } else if (sink_.kind == FileKind::Wave) {
        success_ = SampleSinkClose(sink_) && success_;
    }
    if (kztOutput_.file != nullptr) {
        const std::string path = kztOutput_.path;
        success_ = Written(KztOutputClose(kztOutput_), path) && success_;
    }
    // A file this run created and that never received a program is not left behind as if it
    // held one.
    if (!success_ && !containerWritten_ && !createdContainer_.empty()) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(
                std::filesystem::symlink_status(createdContainer_, ec))) {
            std::filesystem::remove(createdContainer_, ec);
        }
    }
    WavWriter& preprocessed = signal_->preprocessed;
    if (preprocessed.file != nullptr) {
        const std::string path = preprocessed.path;
        success_ = Written(WavWriterClose(preprocessed), path) && success_;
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
