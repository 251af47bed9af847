// Attacks and accidents around the files a run writes: names already taken by files, links and
// folders, inputs named as outputs, runs killed at any moment while they replace files, and two
// runs writing into one folder at once. Afterwards every file but the announced outputs is as it
// was, inputs are never written, and no temporary or partial file is left.
#include <gtest/gtest.h>
#include <signal.h>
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

// A replacement while it is written: ".NAME.kasseta-NNN-N.tmp".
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
