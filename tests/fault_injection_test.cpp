// Faults from outside the program: a full disk, folders that take no files, outputs that are
// folders, inputs that shrink or vanish while they are read, and Ctrl-C at any moment of a long
// list run. Whatever happens, the exit code says so, the files left behind are whole and true
// to their headers, -s names only what was written whole, and nothing is overwritten without -o.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/input_file.h"
#include "support/child_process.h"
#include "support/test_support.h"
#include "tape/kzt_file.h"

namespace kasseta::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWavHeader = 44;

// prefix, number, suffix: "p3.cas". (Built by appending: g++ 12 warns wrongly about a literal
// joined to std::to_string.)
std::string Numbered(std::string prefix, std::size_t number, const char* suffix) {
    prefix += std::to_string(number);
    prefix += suffix;
    return prefix;
}

bool CanCreateFileIn(const std::string& folder) {
    const std::string probe = folder + "/.kasseta-probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

// A folder in which no file can be created: one without write permission, or, for root, whom
// permissions do not stop, a folder of the kernel's (sysfs). Empty when there is none.
std::string UnwritableFolder(const TempDir& dir) {
    const std::string locked = dir / "locked";
    fs::create_directory(locked);
    chmod(locked.c_str(), 0555);
    if (!CanCreateFileIn(locked)) {
        return locked;
    }
    if (fs::is_directory("/sys/kernel") && !CanCreateFileIn("/sys/kernel")) {
        return "/sys/kernel";
    }
    return "";
}

// Where the child has read `path` to: the offset of the descriptor it holds on it.
std::optional<std::uint64_t> ReadOffset(pid_t pid, const std::string& path) {
    const std::string process = Numbered("/proc/", static_cast<std::size_t>(pid), "/");
    const fs::path fds = process + "fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        std::error_code link;
        if (fs::read_symlink(entry.path(), link) != fs::path(path)) {
            continue;
        }
        std::ifstream info(process + "fdinfo/" + entry.path().filename().string());
        std::string key;
        std::uint64_t position = 0;
        if (info >> key >> position && key == "pos:") {
            return position;
        }
    }
    return std::nullopt;
}

// A WAV file as the program writes it, its header true to its length.
void ExpectTrueWavHeader(const Bytes& wav, const std::string& what) {
    ASSERT_GE(wav.size(), kWavHeader) << what;
    EXPECT_EQ(Le32At(wav, 4) + 8u, wav.size()) << what << ": RIFF size";
    EXPECT_EQ(Le32At(wav, 40) + kWavHeader, wav.size()) << what << ": data size";
}

// Programs of a few kilobytes, each different, as CAS files p0.cas, p1.cas, ... and a list.
std::vector<Bytes> WritePrograms(const TempDir& dir, int count, const std::string& list) {
    std::vector<Bytes> programs;
    std::string lines;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        programs.push_back(
            Sequence(1500 + 700 * i, static_cast<unsigned>(3 + i), static_cast<unsigned>(i)));
        const std::string name = Numbered("p", i, ".cas");
        WriteBytes(dir / name, MakeCasBytes(programs.back()));
        lines += name + "\n";
    }
    WriteText(dir / list, lines);
    return programs;
}

TEST(FaultInjection, AFullDiskFailsEveryOutputAndNamesIt) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "a file size limit is a POSIX resource limit";
    }
    TempDir dir;
    WriteBytes(dir / "in.cas", MakeCasBytes(Sequence(5000, 7)));
    const Bytes old = {'o', 'l', 'd'};
    for (const char* output :
         {"full.cas", "full.bas", "full.bin", "full.hex", "full.rom", "full.wav", "full.kzt"}) {
        // New, and as the replacement of an older file that must stay as it was.
        for (const bool replaces : {false, true}) {
            SCOPED_TRACE(std::string(output) + (replaces ? " replaced" : " new"));
            std::vector<std::string> args{"-s", "made.txt", "in.cas", output};
            if (replaces) {
                WriteBytes(dir / output, old);
                args.insert(args.begin(), "-o");
            }
            const RunResult run = RunKassetaOnFullDisk(dir.path(), args, 3000);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find(output), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
            EXPECT_EQ(ReadText(dir / "made.txt"), "");
            if (replaces) {
                EXPECT_EQ(ReadBytes(dir / output), old);
            }
            fs::remove(dir / output);
            fs::remove(dir / "made.txt");
            // Nothing else is left behind: no part of a file, no temporary file.
            EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"in.cas"});
        }
    }

    // The files beside the outputs: the list of outputs, the tape report, the decoder's samples,
    // named as a device that is always full.
    if (access("/dev/full", W_OK) != 0) {
        return;
    }
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"in.cas", "rec.wav"}).exitCode, 0);
    const std::vector<std::vector<std::string>> sideFiles = {
        {"-o", "-s", "/dev/full", "in.cas", "out.cas"},
        {"-o", "--report", "/dev/full", "rec.wav", "out.cas"},
        {"-o", "-w", "/dev/full", "rec.wav", "out.cas"},
    };
    for (const auto& args : sideFiles) {
        const RunResult run = RunKassetaProgram(dir.path(), args);
        EXPECT_EQ(run.exitCode, 1) << args[1];
        EXPECT_NE(run.err.find("Error"), std::string::npos) << args[1] << ": " << run.err;
    }
}

// A write that fails (a program too large for the disk that is left) costs that program only:
// the programs behind it in a container, a list or a recording are still converted, and the
// run ends with exit code 1.
TEST(FaultInjection, AFailedWriteCostsOnlyItsOwnProgram) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "a file size limit is a POSIX resource limit";
    }
    TempDir dir;
    const std::vector<ProgramImage> programs = {MakeImage("SMALL1", Sequence(200, 3)),
                                                MakeImage("LARGE", Sequence(6000, 5)),
                                                MakeImage("SMALL2", Sequence(300, 9))};
    {
        KztOutput kzt;
        ASSERT_TRUE(KztOutputOpen(kzt, dir / "three.kzt"));
        for (const ProgramImage& image : programs) {
            ASSERT_TRUE(WriteKztProgram(image, kzt));
        }
        ASSERT_TRUE(KztOutputClose(kzt));
    }
    std::string list;
    for (const ProgramImage& image : programs) {
        const std::string name = std::string(reinterpret_cast<const char*>(image.name.data()));
        WriteBytes(dir / (name + ".in.cas"),
                   MakeCasBytes(Bytes(image.Program().begin(), image.Program().end())));
        list += name + ".in.cas\n";
    }
    WriteText(dir / "list.txt", list);
    // The large program's file would pass the limit; the small ones and the messages do not.
    const std::vector<std::vector<std::string>> runs = {
        {"three.kzt", "out/*.cas"},
        {"-l", "list.txt", "out/*.bas"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        const RunResult run = RunKassetaOnFullDisk(dir.path(), args, 4000);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        const std::vector<std::string> made = FolderEntries(dir / "out");
        ASSERT_EQ(made.size(), 2U) << run.err;
        EXPECT_TRUE(made[0].starts_with("SMALL1.") && made[1].starts_with("SMALL2."));
        fs::remove_all(dir / "out");
    }
}

TEST(FaultInjection, AFolderThatTakesNoFilesFailsTheRunAndGetsNone) {
    TempDir dir;
    const std::string folder = UnwritableFolder(dir);
    if (folder.empty()) {
        GTEST_SKIP() << "every folder here takes files";
    }
    WriteBytes(dir / "in.cas", MakeCasBytes(Sequence(3000, 5)));
    WriteText(dir / "list.txt", "in.cas\n");
    const std::vector<std::vector<std::string>> runs = {
        {"in.cas", folder + "/out.cas"},
        {"in.cas", folder + "/out.bas"},
        {"in.cas", folder + "/out.wav"},
        {"in.cas", folder + "/out.kzt"},
        {"-l", "list.txt", folder + "/*.cas"},
        {"-s", folder + "/made.txt", "in.cas", "out.cas"},
        {"--report", folder + "/report.json", "in.cas", "report.cas"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[args.size() - 1]);
        const auto before = FolderEntries(dir.path());
        const RunResult run = RunKassetaProgram(dir.path(), args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(folder), std::string::npos) << run.err;
        EXPECT_FALSE(CanCreateFileIn(folder));
        fs::remove(dir / "report.cas");  // the program is converted before the report fails
        EXPECT_EQ(FolderEntries(dir.path()), before);
    }
}

// An output name that is a folder, whatever its extension, takes the input's usual output
// inside it, plain, with -o and with -f; the folder and what it held stay.
TEST(FaultInjection, OutputsThatAreFoldersTakeTheOutputInside) {
    TempDir dir;
    WriteBytes(dir / "in.cas", MakeCasBytes(Sequence(2000, 9)));
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"in.cas", "alone.wav"}).exitCode, 0);
    const Bytes signal = ReadBytes(dir / "alone.wav");
    fs::remove(dir / "alone.wav");
    for (const char* output :
         {"out.cas", "out.bas", "out.bin", "out.hex", "out.rom", "out.wav", "out.kzt", "out/"}) {
        SCOPED_TRACE(output);
        fs::create_directory(dir / output);
        WriteText(dir / output + "/inside.txt", "kept");
        for (const char* mode : {"", "-o", "-f"}) {
            std::vector<std::string> args{"in.cas", output};
            if (*mode != '\0') {
                args.insert(args.begin(), mode);
            }
            const RunResult run = RunKassetaProgram(dir.path(), args);
            EXPECT_EQ(run.exitCode, 0) << mode << run.err;
            EXPECT_EQ(ReadBytes(dir / output + "/in.wav"), signal) << mode;
            fs::remove(dir / output + "/in.wav");
        }
        EXPECT_TRUE(fs::is_directory(dir / output));
        EXPECT_EQ(ReadText(dir / output + "/inside.txt"), "kept");
        fs::remove_all(dir / output);
    }
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"in.cas"});
}

// Waits until the child has read `path` past `from` bytes; false when it ended first or had
// already read past `before`.
bool ReadingBetween(ChildProgram& child, const std::string& path, std::uint64_t from,
                    std::uint64_t before) {
    WaitUntil(
        [&] {
            const auto at = ReadOffset(child.pid(), path);
            return (at && *at > from) || !child.Running();
        },
        std::chrono::seconds(60));
    const auto at = ReadOffset(child.pid(), path);
    return child.Running() && at && *at > from && *at < before;
}

// A later input of a list deleted while an earlier one is decoded: an error naming it ends the
// run, with exit code 1, after the programs before it came out whole.
TEST(FaultInjection, AnInputThatVanishesBeforeItsTurnIsAnError) {
    TempDir dir;
    const std::vector<Bytes> programs = WritePrograms(dir, 8, "programs.txt");
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-l", "programs.txt", "rec.wav"}).exitCode, 0);
    WriteBytes(dir / "gone.cas", MakeCasBytes(Sequence(100, 1)));
    WriteText(dir / "list.txt", "rec.wav\ngone.cas\n");
    const std::uint64_t size = fs::file_size(dir / "rec.wav");
    fs::create_directory(dir / "out");

    ChildProgram child(dir.path(), {"-l", "list.txt", "out/*.cas"});
    if (!ReadingBetween(child, fs::canonical(dir / "rec.wav").string(), 0, size)) {
        GTEST_SKIP() << "the recording was decoded before the next input could be deleted";
    }
    fs::remove(dir / "gone.cas");
    const RunResult run = child.Finish(std::chrono::seconds(120));

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(
        run.err.ends_with("Error: gone.cas: No such file or directory.\n"
                          "Error: 1 of 2 inputs could not be read: gone.cas.\n"))
        << run.err;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        EXPECT_EQ(ReadBytes(dir / Numbered("out/p", i, ".cas")), MakeCasBytes(programs[i]));
    }
}

// A recording cut short while it is decoded: the programs before the cut come out whole, the
// one the cut went through is marked damaged, and the run fails.
TEST(FaultInjection, ARecordingThatShrinksWhileDecodedKeepsWhatCameBefore) {
    TempDir dir;
    const std::vector<Bytes> programs = WritePrograms(dir, 8, "programs.txt");
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-l", "programs.txt", "rec.wav"}).exitCode, 0);
    const std::uint64_t size = fs::file_size(dir / "rec.wav");
    fs::create_directory(dir / "out");

    ChildProgram child(dir.path(), {"rec.wav", "out/*.cas"});
    // Cut in the middle while the reader is in the first half, so that programs lie before it.
    if (!ReadingBetween(child, fs::canonical(dir / "rec.wav").string(), size / 4, size / 2)) {
        GTEST_SKIP() << "the recording was decoded before it could be cut";
    }
    fs::resize_file(dir / "rec.wav", size / 2);
    const RunResult run = child.Finish(std::chrono::seconds(120));

    EXPECT_EQ(run.exitCode, 1);
    std::size_t whole = 0;
    std::size_t marked = 0;
    for (const std::string& name : FolderEntries(dir / "out")) {
        if (name.find('!') != std::string::npos) {
            ++marked;
            continue;
        }
        EXPECT_EQ(name, Numbered("p", whole, ".cas")) << "whole programs in tape order";
        EXPECT_EQ(ReadBytes(dir / ("out/" + name)), MakeCasBytes(programs.at(whole))) << name;
        ++whole;
    }
    EXPECT_GE(whole, 1u);
    EXPECT_LT(whole, programs.size());
    EXPECT_LE(marked, 1u);
}

// The whole programs decoded into `folder`, in tape order: each the next of `programs`.
std::size_t WholeProgramsIn(const std::string& folder, const std::vector<Bytes>& programs) {
    std::size_t whole = 0;
    for (const std::string& name : FolderEntries(folder)) {
        if (name.find('!') != std::string::npos) {
            continue;  // the program the end of the file went through
        }
        EXPECT_EQ(name, Numbered("p", whole, ".cas")) << "whole programs in tape order";
        EXPECT_EQ(ReadBytes(folder + "/" + name), MakeCasBytes(programs.at(whole))) << name;
        ++whole;
    }
    return whole;
}

// A run killed outright (SIGKILL: it closes nothing) while it writes a long WAV file leaves a
// header at most 10 seconds of samples behind the data in the file, and the programs in it read
// back. So they do from a header that gives no data at all, as a writer killed before its first
// patch leaves it, with a warning that names the file.
TEST(FaultInjection, AWavFileOfAKilledRunReadsBack) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "a FIFO as input and SIGKILL are POSIX's";
    }
    TempDir dir;
    const std::vector<Bytes> programs = WritePrograms(dir, 3, "programs.txt");
    // The run waits for the FIFO behind the programs, so it cannot end before it is killed.
    ASSERT_EQ(mkfifo((dir / "wait.cas").c_str(), 0600), 0);
    WriteText(dir / "list.txt", ReadText(dir / "programs.txt") + "wait.cas\n");
    constexpr std::uint64_t kTwentySeconds = 20 * 44100;  // 8-bit samples
    {
        ChildProgram child(dir.path(), {"-q", "-l", "list.txt", "long.wav"});
        const auto grown = [&] {
            std::error_code ec;
            const auto size = fs::file_size(dir / "long.wav", ec);
            return !ec && size > kWavHeader + kTwentySeconds;
        };
        ASSERT_TRUE(WaitUntil(grown, std::chrono::seconds(60)));
        child.Signal(SIGKILL);
        ASSERT_EQ(child.Finish().exitCode, 128 + SIGKILL);
    }
    Bytes wav = ReadBytes(dir / "long.wav");
    ASSERT_GT(wav.size(), kWavHeader + kTwentySeconds);
    const std::uint64_t onDisk = wav.size() - kWavHeader;
    const std::uint64_t declared = Le32At(wav, 40);
    EXPECT_EQ(Le32At(wav, 4), declared + 36);
    EXPECT_LE(declared, onDisk);
    EXPECT_LE(onDisk - declared, 10 * 44100u) << "the header is more than 10 s behind";

    fs::create_directory(dir / "out");
    const RunResult read = RunKassetaProgram(dir.path(), {"long.wav", "out/*.cas"});
    EXPECT_EQ(read.err.find("Warning"), std::string::npos) << read.err;
    const std::size_t whole = WholeProgramsIn(dir / "out", programs);
    EXPECT_GE(whole, 1u) << "the first program's signal is all in the first 20 s";

    // The sizes as the header gave them before the first patch.
    std::fill(wav.begin() + 4, wav.begin() + 8, 0);
    wav[4] = 36;
    std::fill(wav.begin() + 40, wav.begin() + 44, 0);
    WriteBytes(dir / "unpatched.wav", wav);
    fs::create_directory(dir / "again");
    const RunResult again = RunKassetaProgram(dir.path(), {"unpatched.wav", "again/*.cas"});
    const std::string warning =
        "Warning: unpatched.wav: the WAV header gives 0 bytes of data, "
        "the file holds " +
        std::to_string(onDisk) + "; reading to the end of the file.\n";
    EXPECT_NE(again.err.find(warning), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find(warning), again.err.rfind(warning)) << "given once: " << again.err;
    EXPECT_EQ(FolderEntries(dir / "again"), FolderEntries(dir / "out"));
    EXPECT_EQ(WholeProgramsIn(dir / "again", programs), whole);
}

// Sends Ctrl-C to a run of the arguments `moment` after its start.
RunResult InterruptedRun(const TempDir& dir, const std::vector<std::string>& args,
                         std::chrono::microseconds moment) {
    ChildProgram child(dir.path(), args);
    std::this_thread::sleep_for(moment);
    child.Signal(SIGINT);
    return child.Finish(std::chrono::seconds(120));
}

constexpr int kRounds = 8;

// The moments of the rounds, spread over a run of `span`, the same in every test run.
std::vector<std::chrono::microseconds> Moments(std::chrono::steady_clock::duration span) {
    std::mt19937 random(1984);
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    std::uniform_int_distribution<long long> draw(0, length);
    std::vector<std::chrono::microseconds> moments;
    for (int i = 0; i < kRounds; ++i) {
        moments.emplace_back(draw(random));
    }
    return moments;
}

// What a stopped list run into a container must show. Before its last program: exit code 1 and
// no -s line. After it: exit code 0 with the container named, or 1 when the signal came before
// the end. Killed by the signal itself only before the program could take it, with no output.
void ExpectStoppedRun(const RunResult& run, bool complete, bool written, const TempDir& dir,
                      const std::string& output) {
    // Under wine a signal that comes while wine itself starts ends it with exit code 0 before
    // the program ran: not even the banner was written.
    if (run.exitCode == 128 + SIGINT || (TestingWindowsBuild() && run.err.empty())) {
        EXPECT_FALSE(written) << "killed by the signal after it had begun writing";
        return;
    }
    if (!complete) {
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(ReadText(dir / "made.txt"), "") << "a container cut short is named as written";
    } else if (run.exitCode == 0) {
        EXPECT_EQ(ReadText(dir / "made.txt"), output + "\n");
    } else {
        EXPECT_EQ(run.exitCode, 1) << run.err;
    }
}

// Ctrl-C at moments spread over a long list run into one WAV file, whose name is taken: the
// file of that name is kept, and the new one ends after the last whole program, its header
// true to its length.
TEST(FaultInjection, CtrlCAtAnyMomentOfAListIntoAWavFile) {
    TempDir dir;
    const std::vector<Bytes> programs = WritePrograms(dir, 20, "list.txt");
    // Each program's signal alone: a list into one file holds them one after another.
    std::vector<std::size_t> ends{0};
    Bytes reference;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        ASSERT_EQ(
            RunKassetaProgram(dir.path(), {"-o", Numbered("p", i, ".cas"), "one.wav"}).exitCode, 0);
        const Bytes wav = ReadBytes(dir / "one.wav");
        reference.insert(reference.end(), wav.begin() + kWavHeader, wav.end());
        ends.push_back(reference.size());
    }
    fs::remove(dir / "one.wav");
    const Bytes old = ReadBytes(dir / "p0.cas");
    WriteBytes(dir / "cut.wav", old);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-q", "-l", "list.txt", "whole.wav"}).exitCode, 0);
    const auto span = std::chrono::steady_clock::now() - start;
    const Bytes whole = ReadBytes(dir / "whole.wav");
    ASSERT_TRUE(
        std::equal(whole.begin() + kWavHeader, whole.end(), reference.begin(), reference.end()));

    for (const auto moment : Moments(span)) {
        SCOPED_TRACE(Numbered("Ctrl-C after ", static_cast<std::size_t>(moment.count()), " us"));
        const RunResult run =
            InterruptedRun(dir, {"-q", "-s", "made.txt", "-l", "list.txt", "cut.wav"}, moment);
        EXPECT_EQ(ReadBytes(dir / "cut.wav"), old);
        const bool written = fs::exists(dir / "cut(1).wav");
        const Bytes cut = written ? ReadBytes(dir / "cut(1).wav") : Bytes(kWavHeader);
        if (written) {
            ExpectTrueWavHeader(cut, "cut(1).wav");
        }
        const std::size_t added = cut.size() - kWavHeader;
        EXPECT_NE(std::find(ends.begin(), ends.end(), added), ends.end())
            << added << " bytes of samples: not the end of a program";
        EXPECT_TRUE(std::equal(cut.begin() + kWavHeader, cut.end(), reference.begin()));
        EXPECT_TRUE(!written || added > 0) << "a file that received no program is left";
        ExpectStoppedRun(run, added == reference.size(), written, dir, "cut(1).wav");
        fs::remove(dir / "cut(1).wav");
        fs::remove(dir / "made.txt");
    }
}

// The same for a list of recordings decoded into one KZT file: its records stay whole.
TEST(FaultInjection, CtrlCAtAnyMomentOfAListIntoAKztFile) {
    TempDir dir;
    const std::vector<Bytes> programs = WritePrograms(dir, 8, "programs.txt");
    std::string list;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const std::string recording = Numbered("r", i, ".wav");
        ASSERT_EQ(RunKassetaProgram(dir.path(), {Numbered("p", i, ".cas"), recording}).exitCode, 0);
        list += recording + "\n";
    }
    WriteText(dir / "list.txt", list);
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"p0.cas", "cut.kzt"}).exitCode, 0);
    const Bytes old = ReadBytes(dir / "cut.kzt");

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-q", "-l", "list.txt", "whole.kzt"}).exitCode, 0);
    const auto span = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(KztRecords(dir / "whole.kzt"), programs);

    for (const auto moment : Moments(span)) {
        SCOPED_TRACE(Numbered("Ctrl-C after ", static_cast<std::size_t>(moment.count()), " us"));
        const RunResult run =
            InterruptedRun(dir, {"-q", "-s", "made.txt", "-l", "list.txt", "cut.kzt"}, moment);
        EXPECT_EQ(ReadBytes(dir / "cut.kzt"), old);
        const bool written = fs::exists(dir / "cut(1).kzt");
        const std::vector<Bytes> records =
            written ? KztRecords(dir / "cut(1).kzt") : std::vector<Bytes>{};
        ASSERT_LE(records.size(), programs.size());
        EXPECT_TRUE(std::equal(records.begin(), records.end(), programs.begin()));
        EXPECT_TRUE(!written || !records.empty()) << "a file that received no program is left";
        ExpectStoppedRun(run, records.size() == programs.size(), written, dir, "cut(1).kzt");
        fs::remove(dir / "cut(1).kzt");
        fs::remove(dir / "made.txt");
    }
}

}  // namespace
}  // namespace kasseta::test
