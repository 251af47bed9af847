// Attacks and accidents around the files a run writes: names already taken by files, links and
// folders, inputs named as outputs, runs killed at any moment while they replace files, and two
// runs writing into one folder at once. Afterwards every file but the announced outputs is as it
// was, inputs are never written, and no temporary or partial file is left. A replacement keeps
// the mode, group and owner of what it replaced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/input_file.h"
#include "support/child_process.h"
#include "support/test_support.h"
#include "support/wait_until.h"
#include "tape/kzt_file.h"

namespace kasseta::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWavHeader = 44;

// A file's bytes in a few words: its size and an FNV-1a hash of them.
std::string Fingerprint(const Bytes& bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * 1099511628211ULL;
    }
    return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash);
}

// Everything under a folder, entry by entry, links not followed: a file's fingerprint, a
// link's target, or a folder's mark.
using Snapshot = std::map<std::string, std::string>;

Snapshot TakeSnapshot(const fs::path& folder) {
    Snapshot snapshot;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        if (entry.is_symlink()) {
            snapshot[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            snapshot[name] = "folder";
        } else {
            snapshot[name] = "file of " + Fingerprint(ReadBytes(entry.path().string()));
        }
    }
    return snapshot;
}

// The snapshot without the named entries.
Snapshot Without(Snapshot snapshot, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        snapshot.erase(name);
    }
    return snapshot;
}

// A replacement while it is written: ".NAME.kasseta-PID.N.tmp".
bool IsTemporaryName(const std::string& name) {
    return name.starts_with('.') && name.find(".kasseta-") != std::string::npos &&
           name.ends_with(".tmp");
}

std::vector<std::string> TemporaryFilesUnder(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (IsTemporaryName(entry.path().filename().string())) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string Named(const char* stem, std::size_t number, const char* extension) {
    std::string name = stem;
    name += std::to_string(number);
    name += extension;
    return name;
}

// What holds the output's name before the run.
enum class Obstacle { File, LinkElsewhere, DanglingLink, Folder };
enum class Mode { Plain, Overwrite, Append };

struct AttackCase {
    const char* extension;
    Mode mode;
    Obstacle obstacle;
};

std::string Describe(const AttackCase& c) {
    static const char* const modes[] = {"plain", "-o", "-f"};
    static const char* const obstacles[] = {"file", "link elsewhere", "dangling link", "folder"};
    return std::string("out") + c.extension + " " + modes[static_cast<int>(c.mode)] + " over " +
           obstacles[static_cast<int>(c.obstacle)];
}

std::vector<AttackCase> AttackCases() {
    std::vector<AttackCase> cases;
    for (const char* extension : {".cas", ".bas", ".bin", ".hex", ".rom", ".wav", ".kzt"}) {
        // A folder takes the output inside it: the fault-injection tests' case.
        for (const Mode mode : {Mode::Plain, Mode::Overwrite}) {
            for (const Obstacle obstacle :
                 {Obstacle::File, Obstacle::LinkElsewhere, Obstacle::DanglingLink}) {
                cases.push_back({extension, mode, obstacle});
            }
        }
    }
    for (const char* extension : {".wav", ".kzt"}) {
        for (const Obstacle obstacle :
             {Obstacle::File, Obstacle::LinkElsewhere, Obstacle::DanglingLink}) {
            cases.push_back({extension, Mode::Append, obstacle});
        }
    }
    return cases;
}

// Every output kind, without -o, with -o and with -f, against a name taken by a file, a link to
// a file elsewhere or a dangling link. Without -o the obstacle stays and the output
// gets a numbered name; -o replaces the name itself (a link, not what it leads to); -f appends
// to a container file only, never through a link.
TEST(OutputSafety, EveryOutputKindAgainstWhatHoldsItsName) {
    TempDir refs;
    const Bytes program = Sequence(3000, 7);
    const Bytes older = Sequence(1200, 3, 5);
    WriteBytes(refs / "in.cas", MakeCasBytes(program));
    WriteBytes(refs / "old.cas", MakeCasBytes(older));
    // What an unhindered run writes, and the containers that -f finds.
    std::map<std::string, Bytes> fresh;
    std::map<std::string, Bytes> oldContainer;
    for (const char* extension : {".cas", ".bas", ".bin", ".hex", ".rom", ".wav", ".kzt"}) {
        const std::string name = std::string("new") + extension;
        ASSERT_EQ(RunKassetaProgram(refs.path(), {"in.cas", name}).exitCode, 0) << name;
        fresh[extension] = ReadBytes(refs / name);
    }
    for (const char* extension : {".wav", ".kzt"}) {
        const std::string name = std::string("old") + extension;
        ASSERT_EQ(RunKassetaProgram(refs.path(), {"old.cas", name}).exitCode, 0) << name;
        oldContainer[extension] = ReadBytes(refs / name);
    }
    EXPECT_EQ(fresh[".cas"], MakeCasBytes(program));

    for (const AttackCase& c : AttackCases()) {
        const bool link =
            c.obstacle == Obstacle::LinkElsewhere || c.obstacle == Obstacle::DanglingLink;
        if (link && TestingWindowsBuild()) {
            continue;  // links as the Windows build sees them are another matter
        }
        SCOPED_TRACE(Describe(c));
        TempDir dir;
        const std::string output = std::string("out") + c.extension;
        const std::string numbered = std::string("out(1)") + c.extension;
        WriteBytes(dir / "in.cas", MakeCasBytes(program));
        fs::create_directory(dir / "elsewhere");
        const Bytes target =
            oldContainer.contains(c.extension) ? oldContainer[c.extension] : Bytes{'o', 'l', 'd'};
        WriteBytes(dir / "elsewhere/target", target);
        switch (c.obstacle) {
            case Obstacle::File:
                WriteBytes(dir / output, target);
                break;
            case Obstacle::LinkElsewhere:
                fs::create_symlink("elsewhere/target", dir / output);
                break;
            case Obstacle::DanglingLink:
                fs::create_symlink("elsewhere/missing", dir / output);
                break;
            case Obstacle::Folder:
                fs::create_directory(dir / output);
                WriteText(dir / output + "/inside", "kept");
                break;
        }
        const Snapshot before = TakeSnapshot(dir.path());
        std::vector<std::string> args{"-s", "made.txt", "in.cas", output};
        if (c.mode != Mode::Plain) {
            args.insert(args.begin(), c.mode == Mode::Overwrite ? "-o" : "-f");
        }
        const RunResult run = RunKassetaProgram(dir.path(), args);
        const Snapshot after = TakeSnapshot(dir.path());

        if (c.mode == Mode::Plain) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(ReadBytes(dir / numbered), fresh[c.extension]);
            EXPECT_EQ(ReadText(dir / "made.txt"), numbered + "\n");
            EXPECT_EQ(Without(after, {numbered, "made.txt"}), before);
        } else if (c.mode == Mode::Overwrite) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_FALSE(fs::is_symlink(dir / output)) << "written through the link";
            EXPECT_EQ(ReadBytes(dir / output), fresh[c.extension]);
            EXPECT_EQ(ReadText(dir / "made.txt"), output + "\n");
            EXPECT_EQ(Without(after, {output, "made.txt"}), Without(before, {output}));
        } else if (c.obstacle == Obstacle::File) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(ReadText(dir / "made.txt"), output + "\n");
            const Bytes grown = ReadBytes(dir / output);
            if (std::string(c.extension) == ".kzt") {
                EXPECT_EQ(KztRecords(dir / output), (std::vector<Bytes>{older, program}));
            } else {
                // The old samples, then (after a silence) the new program's, the header true.
                const Bytes& added = fresh[".wav"];
                ASSERT_GT(grown.size(), target.size() + added.size() - kWavHeader);
                EXPECT_EQ(Le32At(grown, 40) + kWavHeader, grown.size());
                EXPECT_TRUE(std::equal(target.begin() + kWavHeader, target.end(),
                                       grown.begin() + kWavHeader));
                EXPECT_TRUE(std::equal(added.begin() + kWavHeader, added.end(),
                                       grown.end() - (added.size() - kWavHeader)));
            }
            EXPECT_EQ(Without(after, {output, "made.txt"}), Without(before, {output}));
        } else {
            // Nothing to append to: refused, and nothing is written anywhere.
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find(output), std::string::npos) << run.err;
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(TemporaryFilesUnder(dir.path()), std::vector<std::string>{});
    }
}

// An input of the run named as an output, by any option and under any name of it: refused before
// anything is read or written, the message naming it.
TEST(OutputSafety, InputsNamedAsOutputsAreRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    WriteBytes(dir / "in.cas", MakeCasBytes(Sequence(2500, 11)));
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-q", "in.cas", "tape.wav"}).exitCode, 0);
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-q", "in.cas", "b.kzt"}).exitCode, 0);
    WriteText(dir / "list.txt", "in.cas\nb.kzt\n");
    const bool posix = !TestingWindowsBuild();
    if (posix) {
        fs::create_hard_link(dir / "in.cas", dir / "hard.cas");
        fs::create_symlink("in.cas", dir / "soft.cas");
        fs::create_symlink("tape.wav", dir / "soft.wav");
    }
    const std::string taken = "Error: The input file is also an output file: ";
    struct Row {
        std::vector<std::string> args;
        std::string message;
        bool posixOnly = false;
    };
    const std::vector<Row> rows = {
        {{"-o", "in.cas", "in.cas"}, taken + "in.cas."},
        {{"-o", "b.kzt", "b.kzt"}, taken + "b.kzt."},
        {{"-f", "b.kzt", "b.kzt"}, taken + "b.kzt."},
        {{"-f", "tape.wav", "tape.wav"}, taken + "tape.wav."},
        {{"-o", "-l", "list.txt", "b.kzt"}, taken + "b.kzt."},
        {{"-f", "-l", "list.txt", "b.kzt"}, taken + "b.kzt."},
        {{"-o", "-s", "list.txt", "-l", "list.txt", "out.kzt"}, taken + "list.txt."},
        {{"-o", "-s", "in.cas", "in.cas", "o.bas"}, taken + "in.cas."},
        {{"-s", "in.cas", "in.cas", "o.bas"},
         "Error: The list of output files exists already: in.cas. -o replaces it."},
        {{"--report", "tape.wav", "tape.wav"}, taken + "tape.wav."},
        {{"-o", "--report", "tape.wav", "tape.wav"}, taken + "tape.wav."},
        {{"-w", "tape.wav", "tape.wav"}, taken + "tape.wav."},
        {{"-o", "-w", "tape.wav", "tape.wav"}, taken + "tape.wav."},
        {{"-f", "-w", "tape.wav", "tape.wav"}, taken + "tape.wav."},
        {{"-o", "--report", "list.txt", "-l", "list.txt", "*.cas"}, taken + "list.txt."},
        {{"-o", "in.cas", "hard.cas"}, taken + "hard.cas.", true},
        {{"-o", "in.cas", "soft.cas"}, taken + "soft.cas.", true},
        {{"-o", "-w", "soft.wav", "tape.wav", "x.cas"}, taken + "soft.wav.", true},
    };
    const Snapshot before = TakeSnapshot(dir.path());
    for (const Row& row : rows) {
        if (row.posixOnly && !posix) {
            continue;
        }
        std::string command = "kasseta";
        for (const std::string& arg : row.args) {
            command += " " + arg;
        }
        SCOPED_TRACE(command);
        const RunResult run = RunKassetaProgram(dir.path(), row.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Saving"), std::string::npos) << run.err;
        EXPECT_EQ(TakeSnapshot(dir.path()), before);
    }
}

// Under -o a name the run writes itself, or reads, is never replaced by another of its outputs:
// that output gets a numbered name. So is a name the -s list, the tape report or the -w file
// takes, with -o or when it is free: the program's file is not lost under the list.
TEST(OutputSafety, NamesTheRunWritesAreNeverReplacedByItsOtherOutputs) {
    TempDir dir;
    const Bytes p0 = Sequence(1800, 5);
    const Bytes p1 = Sequence(2100, 9, 1);
    WriteBytes(dir / "p0.cas", MakeCasBytes(p0));
    WriteBytes(dir / "p1.cas", MakeCasBytes(p1));
    WriteText(dir / "list.txt", "p0.cas\np1.cas\n");
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-q", "p0.cas", "tape.wav"}).exitCode, 0);
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-q", "p0.cas", "one.bas"}).exitCode, 0);
    const Bytes listing0 = ReadBytes(dir / "one.bas");
    fs::remove(dir / "one.bas");

    // What each announced file must hold: its bytes, or the start of them.
    struct Expected {
        std::string name;
        Bytes bytes;
        bool whole = true;
    };
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> takenBefore;  // hold "old" before the run
        std::vector<Expected> written;
    };
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const Bytes cas0 = MakeCasBytes(p0);
    const std::vector<Row> rows = {
        {{"-o", "-l", "list.txt", "*.cas"},
         {},
         {{"p0(1).cas", cas0}, {"p1(1).cas", MakeCasBytes(p1)}}},
        {{"-o", "-l", "list.txt", "out.bas"},
         {"out.bas"},
         {{"out.bas", listing0}, {"out(1).bas", {}, false}}},
        {{"-o", "-s", "out.cas", "p0.cas", "out.cas"},
         {"out.cas"},
         {{"out(1).cas", cas0}, {"out.cas", text("out(1).cas\n")}}},
        {{"-s", "out.cas", "p0.cas", "out.cas"},
         {},
         {{"out(1).cas", cas0}, {"out.cas", text("out(1).cas\n")}}},
        // The same file under another spelling, before it exists.
        {{"-o", "-s", "./out.cas", "p0.cas", "out.cas"},
         {},
         {{"out(1).cas", cas0}, {"out.cas", text("out(1).cas\n")}}},
        {{"-o", "--report", "r.cas", "tape.wav", "r.cas"},
         {"r.cas"},
         {{"r(1).cas", cas0}, {"r.cas", text("{"), false}}},
        {{"--report", "r.cas", "tape.wav", "r.cas"},
         {},
         {{"r(1).cas", cas0}, {"r.cas", text("{"), false}}},
        {{"-o", "-w", "w.cas", "tape.wav", "w.cas"},
         {"w.cas"},
         {{"w(1).cas", cas0}, {"w.cas", text("RIFF"), false}}},
        {{"-f", "-s", "x.kzt", "p0.cas", "x.kzt"},
         {},
         {{"x(1).kzt", text("KZT0"), false}, {"x.kzt", text("x(1).kzt\n")}}},
    };
    for (const Row& row : rows) {
        std::string command = "kasseta";
        for (const std::string& arg : row.args) {
            command += " " + arg;
        }
        SCOPED_TRACE(command);
        for (const std::string& name : row.takenBefore) {
            WriteText(dir / name, "old");
        }
        const Snapshot before = TakeSnapshot(dir.path());
        const RunResult run = RunKassetaProgram(dir.path(), row.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> names;
        for (const Expected& file : row.written) {
            names.push_back(file.name);
            const Bytes bytes = ReadBytes(dir / file.name);
            if (file.whole) {
                EXPECT_EQ(bytes, file.bytes) << file.name;
            } else {
                EXPECT_GT(bytes.size(), file.bytes.size()) << file.name;
                EXPECT_TRUE(std::equal(file.bytes.begin(), file.bytes.end(), bytes.begin()))
                    << file.name;
            }
        }
        EXPECT_EQ(Without(TakeSnapshot(dir.path()), names), Without(before, names));
        for (const std::string& name : names) {
            fs::remove(dir / name);
        }
    }
}

// The moments of the rounds, spread over a run of `span`, the same in every test run.
std::vector<std::chrono::microseconds> Moments(std::mt19937& random,
                                               std::chrono::steady_clock::duration span,
                                               int count) {
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    std::uniform_int_distribution<long long> draw(0, length);
    std::vector<std::chrono::microseconds> moments;
    for (int i = 0; i < count; ++i) {
        moments.emplace_back(draw(random));
    }
    return moments;
}

// Long runs with -o over existing outputs, killed by SIGINT, SIGTERM or SIGKILL at moments
// spread over them: every output is afterwards its old self or the whole new file the same run
// writes when left alone; a complete -s list means every output is new; the inputs are as they
// were; and only SIGKILL may leave a temporary file behind.
TEST(OutputSafety, KilledRunsLeaveEachOutputOldOrWhole) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "POSIX signals and SIGKILL";
    }
    TempDir dir;
    constexpr std::size_t kPrograms = 8;
    std::string programs;
    std::string recordings;
    std::string oneTape;
    std::vector<std::string> basNames;
    std::vector<std::string> casNames;
    for (std::size_t i = 0; i < kPrograms; ++i) {
        const std::string cas = Named("p", i, ".cas");
        WriteBytes(dir / cas, MakeCasBytes(Sequence(900 + 400 * i, static_cast<unsigned>(3 + i),
                                                    static_cast<unsigned>(i))));
        const std::string recording = Named("r", i, ".wav");
        ASSERT_EQ(RunKassetaProgram(dir.path(), {"-q", cas, recording}).exitCode, 0);
        programs += cas + "\n";
        recordings += recording + "\n";
        basNames.push_back(Named("bas/p", i, ".bas"));
        casNames.push_back(Named("cas/p", i, ".cas"));
    }
    WriteText(dir / "programs.txt", programs);
    WriteText(dir / "recordings.txt", recordings);
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-q", "-l", "programs.txt", "tape.wav"}).exitCode, 0);
    fs::create_directory(dir / "bas");
    fs::create_directory(dir / "cas");

    struct LongRun {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> outputs;  // made.txt first
    };
    std::vector<LongRun> runs = {
        {"list into WAV", {"-l", "programs.txt", "out.wav"}, {"out.wav"}},
        {"recordings into KZT", {"-l", "recordings.txt", "out.kzt"}, {"out.kzt"}},
        {"recording into BAS files", {"tape.wav", "bas/*.bas"}, basNames},
        {"list of recordings into CAS files", {"-l", "recordings.txt", "cas/*.cas"}, casNames},
        {"recordings decoded 4 at a time into KZT",
         {"-j", "4", "-l", "recordings.txt", "out.kzt"},
         {"out.kzt"}},
    };
    std::mt19937 random(1923);
    for (LongRun& run : runs) {
        SCOPED_TRACE(run.what);
        run.args.insert(run.args.begin(), {"-q", "-o", "-s", "made.txt"});
        run.outputs.insert(run.outputs.begin(), "made.txt");
        std::map<std::string, Bytes> old;
        for (const std::string& name : run.outputs) {
            old[name] = Bytes(name.begin(), name.end());  // each old file different
            old[name].push_back('!');
        }
        const auto putOld = [&] {
            for (const auto& [name, bytes] : old) {
                WriteBytes(dir / name, bytes);
            }
        };
        putOld();
        const Snapshot before = TakeSnapshot(dir.path());

        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(RunKassetaProgram(dir.path(), run.args).exitCode, 0);
        const auto span = std::chrono::steady_clock::now() - start;
        std::map<std::string, Bytes> whole;
        for (const std::string& name : run.outputs) {
            whole[name] = ReadBytes(dir / name);
            ASSERT_NE(whole[name], old[name]) << name;
        }
        EXPECT_EQ(Without(TakeSnapshot(dir.path()), run.outputs), Without(before, run.outputs));

        for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
            for (const auto moment : Moments(random, span, 2)) {
                SCOPED_TRACE(std::string(strsignal(signal)) + " after " +
                             std::to_string(moment.count()) + " us");
                putOld();
                ChildProgram child(dir.path(), run.args);
                std::this_thread::sleep_for(moment);
                child.Signal(signal);
                const RunResult result = child.Finish(std::chrono::seconds(60));
                EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1 ||
                            result.exitCode == 128 + signal)
                    << result.exitCode << " " << result.err;

                const std::vector<std::string> temporary = TemporaryFilesUnder(dir.path());
                if (signal == SIGKILL) {
                    for (const std::string& path : temporary) {
                        fs::remove(path);
                    }
                } else {
                    EXPECT_EQ(temporary, std::vector<std::string>{});
                }
                const bool listed = ReadBytes(dir / "made.txt") == whole["made.txt"];
                for (const std::string& name : run.outputs) {
                    const Bytes now = ReadBytes(dir / name);
                    EXPECT_TRUE(now == old[name] || now == whole[name]) << name << " is cut";
                    if (result.exitCode == 0 || listed) {
                        EXPECT_EQ(now, whole[name]) << name << " is not the new file";
                    }
                }
                EXPECT_EQ(Without(TakeSnapshot(dir.path()), run.outputs),
                          Without(before, run.outputs));
            }
        }
    }
}

// What two runs with -o write over existing files of every way they write them: a program's
// file, a container, the -s list, the tape report and the -w file.
const std::vector<std::string> kReplacedByOneRun = {"p.cas", "c.kzt", "made.txt", "report.json",
                                                    "w.wav"};

RunResult ReplaceAllOfThem(const fs::path& folder) {
    const RunResult container = RunKassetaProgram(folder, {"-q", "-o", "in.cas", "c.kzt"});
    if (container.exitCode != 0) {
        return container;
    }
    return RunKassetaProgram(folder, {"-q", "-o", "-s", "made.txt", "--report", "report.json", "-w",
                                      "w.wav", "tape.wav", "p.cas"});
}

// A folder with a recording, and the files ReplaceAllOfThem replaces, each holding "old".
void PutRecordingAndOldFiles(const TempDir& dir) {
    WriteBytes(dir / "in.cas", MakeCasBytes(Sequence(1500, 7)));
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-q", "in.cas", "tape.wav"}).exitCode, 0);
    for (const std::string& name : kReplacedByOneRun) {
        WriteText(dir / name, "old");
    }
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A private file stays private and a file others may run stays so: every output that -o
// replaces gets the old file's mode. A file that replaces nothing gets the mode the umask gives.
TEST(OutputSafety, ReplacementsKeepTheModeOfWhatTheyReplace) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "POSIX file modes";
    }
    TempDir dir;
    PutRecordingAndOldFiles(dir);
    // Output number i gets modes[(i + round) % 3]: each output meets each mode.
    const mode_t modes[] = {0600, 0750, 0604};
    for (std::size_t round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < kReplacedByOneRun.size(); ++i) {
            ASSERT_EQ(chmod((dir / kReplacedByOneRun[i]).c_str(), modes[(i + round) % 3]), 0);
        }
        const RunResult run = ReplaceAllOfThem(dir.path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (std::size_t i = 0; i < kReplacedByOneRun.size(); ++i) {
            const std::string& name = kReplacedByOneRun[i];
            EXPECT_NE(ReadText(dir / name), "old") << name << " was not replaced";
            EXPECT_EQ(StatOf(dir / name).st_mode & 07777, modes[(i + round) % 3]) << name;
        }
    }
    EXPECT_EQ(TemporaryFilesUnder(dir.path()), std::vector<std::string>{});

    const mode_t mask = umask(0);
    umask(mask);
    for (const std::string& name : kReplacedByOneRun) {
        fs::remove(dir / name);
    }
    ASSERT_EQ(ReplaceAllOfThem(dir.path()).exitCode, 0);
    for (const std::string& name : kReplacedByOneRun) {
        EXPECT_EQ(StatOf(dir / name).st_mode & 07777, 0666 & ~mask) << name;
    }
}

// Run as root, a replacement also keeps the owner and group of another user's file (a user who
// is not root keeps the group where the system lets them; their own files are theirs anyway).
TEST(OutputSafety, ReplacementsKeepOwnerAndGroupWhenRunAsRoot) {
    if (TestingWindowsBuild() || geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner takes root";
    }
    TempDir dir;
    PutRecordingAndOldFiles(dir);
    // Numbers of no user and group this machine need have.
    const uid_t owner = 4321;
    const gid_t group = 8765;
    for (const std::string& name : kReplacedByOneRun) {
        ASSERT_EQ(chown((dir / name).c_str(), owner, group), 0);
        ASSERT_EQ(chmod((dir / name).c_str(), 0640), 0);
    }
    const RunResult run = ReplaceAllOfThem(dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& name : kReplacedByOneRun) {
        const struct stat st = StatOf(dir / name);
        EXPECT_NE(ReadText(dir / name), "old") << name << " was not replaced";
        EXPECT_EQ(st.st_uid, owner) << name;
        EXPECT_EQ(st.st_gid, group) << name;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    }
}

// The number of a process that has ended: a child that exits at once, waited for.
std::size_t GoneProcess() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return static_cast<std::size_t>(child);
}

std::string TemporaryOf(const std::string& name, std::size_t process, unsigned attempt) {
    std::string temporary = "." + name + ".kasseta-";
    temporary += std::to_string(process);
    temporary += '.';
    temporary += std::to_string(attempt);
    return temporary + ".tmp";
}

// The temporaries of runs that were killed outright go with the next run that replaces a file
// in their folder; one of a run that still goes, and whatever only looks like one, stays.
TEST(OutputSafety, LeftoverTemporariesOfGoneRunsGoWithTheNextReplacement) {
    const std::size_t gone = GoneProcess();
    const std::size_t running = static_cast<std::size_t>(getpid());
    struct Row {
        const char* output;  // replaced by the run, written as the KZT container or one program
        std::vector<std::string> go;
        std::vector<std::string> stay;
    };
    const std::vector<Row> rows = {
        {"out.cas",
         {TemporaryOf("out.cas", gone, 0), TemporaryOf("out.cas", gone, 3),
          TemporaryOf("other.bas", gone, 0)},
         {"out.cas.kasseta-" + std::to_string(gone) + ".0.tmp",  // not hidden
          "." + std::to_string(gone) + ".kasseta-x.0.tmp", ".out.cas.kasseta-.0.tmp",
          ".out.cas.kasseta-" + std::to_string(gone) + ".0.tmp.bak"}},
        {"out.kzt", {TemporaryOf("out.kzt", gone, 1)}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        TempDir dir;
        WriteBytes(dir / "in.cas", MakeCasBytes(Sequence(900, 3)));
        WriteText(dir / row.output, "old");
        for (const std::string& name : row.go) {
            WriteText(dir / name, "left by a killed run");
        }
        for (const std::string& name : row.stay) {
            WriteText(dir / name, "kept");
        }
        // A folder of a temporary's name is no file the run made.
        fs::create_directory(dir / TemporaryOf("dir", gone, 0));
        std::vector<std::string> stays = row.stay;
        stays.push_back(TemporaryOf("dir", gone, 0));
        if (!TestingWindowsBuild()) {
            // This test's own process runs on, and the Windows build can't see it.
            WriteText(dir / TemporaryOf(row.output, running, 0), "in use");
            stays.push_back(TemporaryOf(row.output, running, 0));
            if (geteuid() == 0) {
                // Another user's file is never taken for this user's leftover.
                const std::string foreign = TemporaryOf("foreign.cas", gone, 0);
                WriteText(dir / foreign, "theirs");
                ASSERT_EQ(chown((dir / foreign).c_str(), 4321, 8765), 0);
                stays.push_back(foreign);
            }
        }
        const Snapshot before = TakeSnapshot(dir.path());
        const RunResult run = RunKassetaProgram(dir.path(), {"-q", "-o", "in.cas", row.output});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(ReadText(dir / row.output), "old");
        std::vector<std::string> changed = row.go;
        changed.push_back(row.output);
        EXPECT_EQ(Without(TakeSnapshot(dir.path()), {row.output}), Without(before, changed));
        for (const std::string& name : stays) {
            EXPECT_TRUE(fs::exists(dir / name)) << name;
        }
    }
}

// What a process has open under `folder` for writing a replacement: the target of one of its
// descriptors, a hidden temporary or a file without a name ("/folder/#123 (deleted)"), with
// its size. Empty when it has none.
std::pair<std::string, std::uintmax_t> ReplacementBeingWritten(pid_t pid, const fs::path& folder) {
    const std::string process = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(process, ec)) {
        std::error_code link;
        const std::string target = fs::read_symlink(entry.path(), link).string();
        const std::string name = fs::path(target).filename().string();
        if (link || !target.starts_with(folder.string() + "/") ||
            !(IsTemporaryName(name) || target.ends_with(" (deleted)"))) {
            continue;
        }
        struct stat st {};
        if (stat(entry.path().c_str(), &st) == 0) {
            return {target, static_cast<std::uintmax_t>(st.st_size)};
        }
    }
    return {};
}

// A run killed by SIGKILL halfway through a replacement: the old file stays as it was, and where
// the system makes files without a name nothing at all is left; a temporary with a name that is
// left goes with the next run, which writes the whole new file.
TEST(OutputSafety, ARunKilledOutrightLeavesNothingOnceTheNextRunIsDone) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "SIGKILL and /proc";
    }
    TempDir dir;
    std::string list;
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string cas = Named("p", i, ".cas");
        WriteBytes(dir / cas, MakeCasBytes(Sequence(9000, static_cast<unsigned>(3 + i))));
        for (int copy = 0; copy < 4; ++copy) {
            list += cas + "\n";
        }
    }
    WriteText(dir / "list.txt", list);
    const std::vector<std::string> args = {"-q", "-o", "-l", "list.txt", "out.wav"};
    ASSERT_EQ(RunKassetaProgram(dir.path(), args).exitCode, 0);
    const Bytes whole = ReadBytes(dir / "out.wav");
    WriteText(dir / "out.wav", "old");
    const auto expected = FolderEntries(dir.path());
    const fs::path folder = fs::canonical(dir.path());

    std::pair<std::string, std::uintmax_t> caught;
    {
        ChildProgram child(dir.path(), args);
        const bool midway = WaitUntil([&] {
            caught = ReplacementBeingWritten(child.pid(), folder);
            return (caught.second > 0 && caught.second < whole.size()) || !child.Running();
        });
        child.Signal(SIGKILL);
        child.Finish();
        if (!midway || caught.first.empty()) {
            GTEST_SKIP() << "the run ended before it could be caught writing";
        }
    }
    SCOPED_TRACE("killed while it wrote " + caught.first);
    EXPECT_EQ(ReadText(dir / "out.wav"), "old");
    if (caught.first.ends_with(" (deleted)")) {
        EXPECT_EQ(FolderEntries(dir.path()), expected);
    }
    const RunResult next = RunKassetaProgram(dir.path(), args);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(ReadBytes(dir / "out.wav"), whole);
    EXPECT_EQ(FolderEntries(dir.path()), expected);
}

// Two runs that convert the same container of many programs into one folder at the same time,
// the programs sharing a few tape names: each program of each run lands in a file of its own
// that holds exactly its CAS bytes, and the two -s lists together name every file once.
TEST(OutputSafety, TwoRunsIntoOneFolderNeverShareAFile) {
    TempDir dir;
    constexpr std::size_t kPrograms = 300;
    constexpr std::size_t kNames = 10;
    // By its CAS bytes, held as text (g++ 12 warns wrongly about a map keyed by byte vectors).
    const auto key = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    std::map<std::string, std::size_t> programOf;
    {
        KztOutput kzt;
        ASSERT_TRUE(KztOutputOpen(kzt, dir / "all.kzt", IfExists::Replace));
        for (std::size_t i = 0; i < kPrograms; ++i) {
            const Bytes program =
                Sequence(200 + i, static_cast<unsigned>(1 + i % 7), static_cast<unsigned>(i));
            programOf[key(MakeCasBytes(program))] = i;
            const auto image = NewImage(Named("P", i % kNames, ""), program);
            ASSERT_TRUE(WriteKztProgram(*image, kzt));
        }
        ASSERT_TRUE(KztOutputClose(kzt));
    }
    ASSERT_EQ(programOf.size(), kPrograms);

    const std::vector<std::string> lists = {"a.txt", "b.txt"};
    std::vector<std::unique_ptr<ChildProgram>> children;
    for (const std::string& list : lists) {
        children.push_back(std::make_unique<ChildProgram>(
            dir.path(), std::vector<std::string>{"-q", "-s", list, "all.kzt", "out/*.cas"}));
    }
    for (auto& child : children) {
        const RunResult run = child->Finish(std::chrono::seconds(120));
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }

    std::map<std::size_t, int> copies;
    std::set<std::string> files;
    for (const std::string& name : FolderEntries(dir / "out")) {
        files.insert("out/" + name);
        const auto found = programOf.find(key(ReadBytes(dir / ("out/" + name))));
        if (found == programOf.end()) {
            ADD_FAILURE() << name << " holds no program's CAS bytes";
            continue;
        }
        ++copies[found->second];
        // Named after its own program's tape name: "P3.cas" or "P3(12).cas".
        const std::string stem = Named("P", found->second % kNames, "");
        EXPECT_TRUE(name == stem + ".cas" || name.starts_with(stem + "(")) << name;
    }
    EXPECT_EQ(files.size(), 2 * kPrograms);
    for (std::size_t i = 0; i < kPrograms; ++i) {
        EXPECT_EQ(copies[i], 2) << "program " << i;
    }
    std::multiset<std::string> listed;
    for (const std::string& list : lists) {
        const std::vector<std::string> lines = Lines(ReadText(dir / list));
        EXPECT_EQ(lines.size(), kPrograms) << list;
        listed.insert(lines.begin(), lines.end());
    }
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), files);
    EXPECT_EQ(listed.size(), files.size()) << "a file named twice";
}

}  // namespace
}  // namespace kasseta::test
