// The kasseta program's word on options that do nothing in a run, and its hints beside the
// refusals of a mistyped command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/cli_text.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

const Bytes kProgram = {0x0A, 0x00, 0x0A, 0x00, 0xDD, 0x20, 0x22, 0x48, 0x49, 0x22, 0xFF, 0x00};

// The lines of standard error that begin with "Warning: ".
std::string WarningLines(const std::string& err) {
    std::istringstream lines(err);
    std::string warnings;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Warning: ")) {
            warnings += line + "\n";
        }
    }
    return warnings;
}

std::string NoEffect(const std::string& option, const std::string& why) {
    return "Warning: " + option + " has no effect here: it applies only to " + why + ".\n";
}

const std::string kRecordingInput = "a recording input (WAV, WAVE:)";
const std::string kSignalOutput = "a tape signal output (WAV, WAVE:)";

// Each option acts on some inputs and outputs only; given to a run without them it is named
// with what it applies to, and the run goes on as it would without it.
TEST(OptionHintsCli, OptionsWithoutEffectAreNamedAndTheRunGoesOn) {
    const struct {
        std::vector<std::string> args;
        std::string warnings;
        std::vector<std::string> made;  // besides a.cas and b.cas
    } cases[] = {
        // The cases of the issue: a CAS file played into a WAV file.
        {{"-r", "2", "-p", "1", "a.cas"},
         NoEffect("-r", "a ROM cartridge output") + NoEffect("-p", kRecordingInput),
         {"a.wav"}},
        // Every option that acts on the tape signal does so here: not a word.
        {{"-g", "40,200,600", "-n", "X", "-t", "5", "-1", "-a", "1", "-f", "a.cas"}, "", {"a.wav"}},
        {{"-e", "-m", "100", "a.cas", "o.hex"}, "", {"o.hex"}},
        {{"-e", "-a", "0", "-g", "1", "a.cas", "o.bin"},
         NoEffect("-a", "outputs that keep the autostart flag (CAS, WAV, KZT, BAS, WAVE:, COM:)") +
             NoEffect("-g", kSignalOutput),
         {"o.bin"}},
        {{"-r", "1", "-b", "a", "a.cas", "o.rom"},
         NoEffect("-b", "a BAS input or output"),
         {"o.rom"}},
        {{"-b", "a", "-n", "X", "-u", "2", "-m", "1", "a.cas", "o.bas"},
         NoEffect("-n", "outputs that record a tape name (WAV, KZT, WAVE:)") +
             NoEffect("-u", "the serial line (COM:)") + NoEffect("-m", "a HEX output"),
         {"o.bas"}},
        // Several inputs: -j works on recordings only; into a folder each CAS file becomes a
        // WAV file, whose signal -g shapes; a pattern names the kind.
        {{"-j", "2", "-g", "1", "a.cas", "b.cas", "out/"},
         NoEffect("-j", "several recordings"),
         {"out"}},
        {{"-g", "1", "-w", "f.wav", "a.cas", "pat/*.cas"},
         NoEffect("-g", kSignalOutput) +
             NoEffect("-w", kRecordingInput + "; the file it names is left without samples"),
         {"f.wav", "pat"}},
        // Named once, however often it is given.
        {{"-r", "1", "-r", "2", "a.cas", "o.cas"},
         NoEffect("-r", "a ROM cartridge output"),
         {"o.cas"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        TempDir dir;
        WriteBytes(dir / "a.cas", MakeCasBytes(kProgram));
        WriteBytes(dir / "b.cas", MakeCasBytes(kProgram));
        std::filesystem::create_directory(dir / "out");
        const auto run = RunKassetaProgram(dir.path(), c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(WarningLines(run.err), c.warnings);
        std::vector<std::string> expected{"a.cas", "b.cas", "out"};
        expected.insert(expected.end(), c.made.begin(), c.made.end());
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(FolderEntries(dir.path()), expected);
    }
    // -q silences the warnings too.
    TempDir dir;
    WriteBytes(dir / "a.cas", MakeCasBytes(kProgram));
    const auto quiet = RunKassetaProgram(dir.path(), {"-q", "-r", "2", "a.cas"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, kBannerLine);
}

// A mistyped command line is refused with the specified error and a hint beside it, before
// anything is read or written.
TEST(OptionHintsCli, RefusalsSayWhatWasMeant) {
    const std::string kRomHint =
        "Hint: ROM cartridges are written, not read: convert the program it was made from, e.g. "
        "kasseta GAME.cas GAME.rom\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-a1", "a.cas"},
         "Error: Invalid value for -a: a.cas (expected 0 or 1).\n"
         "Hint: an option's value is the next argument: write -a 1\n"},
        {{"a.cas", "-R3"},
         "Error: Invalid flag: -R\nHint: an option's value is the next argument: write -R 3\n"},
        {{"-nGAME"},
         "Error: Invalid flag: -n\nHint: an option's value is the next argument: "
         "write -n GAME\n"},
        // What follows the letter is no value of the option: no hint.
        {{"-jobs", "a.cas"}, "Error: Invalid value for -j: a.cas (expected 1-64).\n"},
        {{"-r9", "a.cas"}, "Error: Invalid value for -r: a.cas (expected 0-3).\n"},
        {{"--verison"}, "Error: Unknown flag: --verison\nHint: did you mean --version?\n"},
        {{"--jbos=2", "a.cas"}, "Error: Unknown flag: --jbos=2\nHint: did you mean --jobs?\n"},
        {{"--repotr", "r.json", "a.cas"},
         "Error: Unknown flag: --repotr\nHint: did you mean --report?\n"},
        {{"--hlp"}, "Error: Unknown flag: --hlp\nHint: did you mean --help?\n"},
        // Three edits away is no longer near.
        {{"--vrsoin"}, "Error: Unknown flag: --vrsoin\n"},
        {{"--quiet"}, "Error: Unknown flag: --quiet\n"},
        {{"game.rom", "out.cas"}, "Error: Invalid input file type: game.rom.\n" + kRomHint},
        {{"game.rom"}, "Error: Invalid input file type: game.rom.\n" + kRomHint},
        // The pattern names what the folder holds most of.
        {{"tapes/"},
         "Error: tapes/: " + FolderAsFileReason() +
             ".\nHint: tapes/ is a folder: to convert the files in it, name them, e.g. kasseta "
             "tapes/*.wav out/\n"},
        {{"-o", "empty"},
         "Error: empty: " + FolderAsFileReason() +
             ".\nHint: empty/ is a folder: to convert the files in it, name them, e.g. kasseta "
             "empty/*.cas out/\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        TempDir dir;
        WriteBytes(dir / "a.cas", MakeCasBytes(kProgram));
        WriteBytes(dir / "game.rom", Bytes(8192, 0xFF));
        std::filesystem::create_directories(dir / "tapes");
        std::filesystem::create_directories(dir / "empty");
        for (const char* name : {"side_a.wav", "side_b.wav", "notes.txt", "one.cas"}) {
            WriteBytes(dir / ("tapes/" + std::string(name)), {});
        }
        const auto before = FolderEntries(dir.path());
        const auto run = RunKassetaProgram(dir.path(), c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, kBannerLine + c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(FolderEntries(dir.path()), before);
        EXPECT_EQ(FolderEntries(dir.path() / "tapes").size(), 4U);
    }
}

}  // namespace
}  // namespace kasseta::test
