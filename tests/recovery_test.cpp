// Recovery of damaged recordings: quiet tapes, short dropouts, sectors no decoding can read,
// and recovery turned off with -p's third item.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>

#include "damaged_tape.h"
#include "decode_signal.h"
#include "image/cas_file.h"
#include "recovery/recording_programs.h"
#include "support/captured_console.h"
#include "support/child_process.h"

namespace kasseta::test {
namespace {

// The program with the byte that DamagedTape flips in `sector` inverted, as it is read.
Bytes Flipped(Bytes program, int sector) {
    if (sector > 0) {
        program[static_cast<std::size_t>(sector - 1) * 256 + 10 - kTapeSectorHeaderSize] ^= 0xFF;
    }
    return program;
}

// The start column of each row of the tape report.
std::vector<std::string> Starts(const std::string& out) {
    std::vector<std::string> starts;
    std::size_t line = 0;
    while (line < out.size()) {
        const std::size_t end = std::min(out.find('\n', line), out.size());
        const std::string text = out.substr(line, end - line);
        if (text.find("dBFS  ") != std::string::npos) {
            // Behind the row's number.
            const std::size_t number = text.find_first_not_of(' ');
            const std::size_t from = text.find_first_not_of(' ', text.find(' ', number));
            starts.push_back(text.substr(from, text.find(' ', from) - from));
        }
        line = end + 1;
    }
    return starts;
}

// `pattern` with each "%i" (a digit) replaced by the i-th of `starts`.
std::string WithStarts(const std::string& pattern, const std::vector<std::string>& starts) {
    std::string text;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            const auto index = static_cast<std::size_t>(pattern[++i] - '0');
            text += index < starts.size() ? starts[index] : "?";
        } else {
            text += pattern[i];
        }
    }
    return text;
}

class RecoveryTest : public ::testing::Test {
protected:
    RunResult Run(const std::vector<std::string>& args) {
        return RunKassetaProgram(dir_.path(), args);
    }
    Bytes Cas(const std::string& name) { return ReadBytes(dir_ / name); }
    TempDir dir_;
};

const Bytes kFirst = Sequence(1000, 7);
const Bytes kSecond = Sequence(1200, 13, 5);

TEST_F(RecoveryTest, QuietRecordingIsDecodedWithItsLevelRaised) {
    DamagedTape tape(32768.0 * std::pow(10.0, -40.0 / 20));
    tape.Add(MakeImage("ONE", kFirst));
    tape.Add(MakeImage("TWO", kSecond, true));
    tape.Write(dir_ / "tape.wav");

    const RunResult off = Run({"-p", "2,1,0", "tape.wav"});
    EXPECT_EQ(off.exitCode, 1);
    EXPECT_TRUE(off.out.ends_with("Programs found: 0, good: 0, with errors: 0\n")) << off.out;
    EXPECT_EQ(off.out.find("Quiet recording"), std::string::npos);

    const RunResult r = Run({"tape.wav"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Quiet recording: decoded again with its level raised by 39 dB.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Cas("ONE.cas"), MakeCasBytes(kFirst));
    EXPECT_EQ(Cas("TWO.cas"), MakeCasBytes(kSecond, true));
    EXPECT_EQ(States(r.out), (std::vector<std::string>{"good", "good"}));
    // The report shows the recording's own level, not the raised one.
    EXPECT_NE(r.out.find("-40.0 dBFS"), std::string::npos) << r.out;
}

// A recording that can be read only once (a FIFO) is decoded once: no pass reopens it, which
// would wait for a writer that never comes again.
TEST_F(RecoveryTest, RecordingFromAFifoIsDecodedOnce) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "wine does not wait for a FIFO's writer";
    }
    signal(SIGPIPE, SIG_IGN);
    DamagedTape tape(32768.0 * std::pow(10.0, -40.0 / 20));
    tape.Add(MakeImage("ONE", kFirst));
    tape.Write(dir_ / "tape.wav");
    ASSERT_EQ(mkfifo((dir_ / "fifo.wav").c_str(), 0600), 0);
    const Bytes recording = ReadBytes(dir_ / "tape.wav");
    std::thread feed([&] {
        const int fd = open((dir_ / "fifo.wav").c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < recording.size();) {
            const ssize_t n = write(fd, recording.data() + at, recording.size() - at);
            if (n <= 0) {
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        close(fd);
    });
    ChildProgram child(dir_.path(), {"fifo.wav"});
    const RunResult r = child.Finish(std::chrono::seconds(20));
    // A writer still waiting for a reader is let go.
    const int release = open((dir_ / "fifo.wav").c_str(), O_RDONLY | O_NONBLOCK);
    feed.join();
    close(release);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("Programs found: 0, good: 0, with errors: 0\n")) << r.out;
    EXPECT_EQ(r.out.find("Quiet recording"), std::string::npos) << r.out;
}

TEST_F(RecoveryTest, EmptyRecordingIsNotRaised) {
    std::vector<std::int16_t> hiss(44100 * 2);
    for (std::size_t i = 0; i < hiss.size(); ++i) {
        hiss[i] = static_cast<std::int16_t>((i * 7919) % 61 - 30);  // below the noise floor
    }
    WriteBytes(dir_ / "hiss.wav", Mono16Wav(hiss));
    const RunResult r = Run({"hiss.wav"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.find("Quiet recording"), std::string::npos) << r.out;
}

// 5 ms at 3 % in a few sectors: the strong filter rings through them and misreads bits.
TEST_F(RecoveryTest, ShortDropoutsAreReadWhole) {
    DamagedTape tape;
    tape.Add(MakeImage("ONE", kFirst));
    tape.Add(MakeImage("TWO", kSecond));
    tape.Dropout(0, 2, 5, 0.03);
    tape.Dropout(1, 1, 5, 0.03);
    tape.Dropout(1, 4, 5, 0.03);
    tape.Write(dir_ / "tape.wav");

    const RunResult off = Run({"-p", "2,1,0", "--report", "off.json", "tape.wav"});
    ASSERT_EQ(off.exitCode, 1) << "the dropouts must damage the programs: " << off.out;
    const std::vector<std::string> offStates = States(off.out);
    ASSERT_EQ(offStates.size(), 2U) << off.out;
    for (const std::string& state : offStates) {
        EXPECT_EQ(state.find("recovered"), std::string::npos) << state;
        EXPECT_NE(state, "good");
    }

    const RunResult r = Run({"--report", "on.json", "tape.wav"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Cas("ONE.cas"), MakeCasBytes(kFirst));
    EXPECT_EQ(Cas("TWO.cas"), MakeCasBytes(kSecond));
    EXPECT_TRUE(r.out.ends_with("Programs found: 2, good: 2, with errors: 0\n")) << r.out;
    for (const std::string& state : States(r.out)) {
        const bool onePass = state.starts_with("recovered: ") &&
                             state.find(" filter, level control o") != std::string::npos;
        const bool bySector =
            state.starts_with("recovered sector by sector from ") && state.ends_with(" passes");
        EXPECT_TRUE(onePass || bySector) << state;
    }
    EXPECT_NE(ReadText(dir_ / "on.json").find("\"good\": 2, \"withErrors\": 0"), std::string::npos);
}

// A program whose header block is gone is saved from its data block, named after the recording
// and its place there (stepping aside from a file of that name), never as good; a dropout in its
// data block is recovered as in any other's.
TEST_F(RecoveryTest, ProgramWithoutItsHeaderBlockIsNamedByItsPlace) {
    DamagedTape tape;
    tape.Add(MakeImage("ONE", kFirst));
    tape.Add(MakeImage("TWO", kSecond), 0, false);
    tape.Add(MakeImage("TWO", kSecond), 0, false);
    tape.Dropout(2, 2, 5, 0.03);
    tape.Write(dir_ / "tape.wav");
    WriteBytes(dir_ / "tape-3!.cas", {1, 2, 3});

    const RunResult r = Run({"--report", "report.json", "tape.wav"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(Cas("ONE.cas"), MakeCasBytes(kFirst));
    // The type and autostart most programs have.
    EXPECT_EQ(Cas("tape-2!.cas"), MakeCasBytes(kSecond, true, 1)) << r.out;
    EXPECT_EQ(Cas("tape-3!.cas"), (Bytes{1, 2, 3}));
    EXPECT_EQ(Cas("tape-3!(1).cas"), MakeCasBytes(kSecond, true, 1)) << r.out;
    const std::vector<std::string> states = States(r.out);
    ASSERT_EQ(states.size(), 3U) << r.out;
    EXPECT_EQ(states[0], "good");
    EXPECT_EQ(states[1], "header lost");
    EXPECT_EQ(states[2], "header lost; every sector recovered");
    EXPECT_TRUE(r.out.ends_with("Programs found: 3, good: 1, with errors: 2\n")) << r.out;
    const std::string json = ReadText(dir_ / "report.json");
    EXPECT_NE(json.find("\"file\": \"tape-2!.cas\", \"written\": true, \"good\": false"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"state\": \"header lost\", \"headerLost\": true, \"wholeIn\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"state\": \"good\", \"wholeIn\""), std::string::npos) << json;
}

// The same through libsndfile, whose reader cannot seek: each pass reads up to its stretch.
TEST_F(RecoveryTest, ShortDropoutsInAFlacRecordingAreReadWhole) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "the Windows build reads no FLAC";
    }
    DamagedTape tape;
    tape.Add(MakeImage("ONE", kFirst));
    tape.Add(MakeImage("TWO", kSecond));
    tape.Dropout(1, 2, 5, 0.03);
    tape.Dropout(1, 3, 5, 0.03);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open((dir_ / "tape.flac").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(tape.samples().size());
    EXPECT_EQ(sf_writef_short(file, tape.samples().data(), frames), frames);
    ASSERT_EQ(sf_close(file), 0);

    const RunResult off = Run({"-p", "2,1,0", "tape.flac"});
    ASSERT_EQ(off.exitCode, 1) << "the dropouts must damage the program: " << off.out;
    const RunResult r = Run({"tape.flac"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Cas("ONE.cas"), MakeCasBytes(kFirst));
    EXPECT_EQ(Cas("TWO.cas"), MakeCasBytes(kSecond));
    const std::vector<std::string> states = States(r.out);
    ASSERT_EQ(states.size(), 2U) << r.out;
    EXPECT_EQ(states[0], "good");
    EXPECT_TRUE(states[1].starts_with("recovered")) << states[1];
}

// While a damaged program is decoded again the progress line names it and counts the passes,
// one after the other: the structure reader's and every decoding's, as many as the recovery
// made, behind where the first decoding stood.
TEST_F(RecoveryTest, ProgressLineCountsThePassesOfARecovery) {
    DamagedTape tape;
    tape.Add(MakeImage("ONE", kFirst), 2);
    tape.Write(dir_ / "tape.wav");
    CapturedConsole captured;
    captured.console.errTerminal = true;
    RecordingPrograms programs;
    ASSERT_TRUE(static_cast<bool>(
        programs.Open(SourceKind::WavFile, dir_ / "tape.wav", DecoderOptions{}, captured.console)));
    const RecordingStep step = programs.Next();
    ASSERT_TRUE(step.IsProgram());
    const RecoveryResult& recovery = step.recovery;
    ASSERT_TRUE(recovery.attempted);
    ASSERT_FALSE(recovery.whole);
    const std::string err = captured.Err();
    std::vector<int> passes;
    const std::string label = ", recovering ONE, pass ";
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = std::min(err.find('\r', at), err.size());
        const std::string line = err.substr(at, end - at);
        if (const std::size_t found = line.find(label); found != std::string::npos) {
            EXPECT_TRUE(line.starts_with("Processing: ")) << line;
            int pass = 0;
            int of = 0;
            ASSERT_EQ(std::sscanf(line.c_str() + found + label.size(), "%d of %d", &pass, &of), 2)
                << line;
            EXPECT_EQ(of, recovery.passes + 1) << line;
            passes.push_back(pass);
        }
        at = end + 1;
    }
    std::vector<int> expected(static_cast<std::size_t>(recovery.passes) + 1);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_GE(recovery.passes, 2);
    EXPECT_EQ(passes, expected) << err;
    programs.Close();
}

// Sector 2 fails its checksum in every pass; the dropout in sector 3 is mended from another
// pass, so only sector 2 keeps the bytes as read.
TEST_F(RecoveryTest, SectorNoPassReadsStaysDamagedAndTheOthersAreMended) {
    DamagedTape tape;
    tape.Add(MakeImage("ONE", kFirst), 2);
    tape.Dropout(0, 3, 5, 0.03);
    tape.Write(dir_ / "tape.wav");

    const RunResult r = Run({"tape.wav"});
    EXPECT_EQ(r.exitCode, 1);
    Bytes expected = kFirst;
    expected[256 + 10 - kTapeSectorHeaderSize] ^= 0xFF;
    EXPECT_EQ(Cas("ONE!.cas"), MakeCasBytes(expected));
    const std::vector<std::string> states = States(r.out);
    ASSERT_EQ(states.size(), 1U) << r.out;
    EXPECT_EQ(states[0], "checksum error in sector 2; the others recovered");
    EXPECT_TRUE(r.out.ends_with("Programs found: 1, good: 0, with errors: 1\n")) << r.out;
}

// A dropout in an 8-bit recording, 5 ms at 3 % of the level, that the strong filter turns into
// a misread sector header: the first decoding ends the data block early, seconds before the
// program's end, and the passes must read on past that place.
TEST_F(RecoveryTest, ProgramWhoseDataBlockEndedEarlyIsReadToItsEnd) {
    auto image = std::make_unique<ProgramImage>();
    const std::string cas = std::string(KASSETA_CORPUS_DIR) + "/MATRIX.cas";
    ASSERT_EQ(ReadCasFile(*image, cas), LoadStatus::Loaded);
    ASSERT_TRUE(GenerateWav(dir_ / "tape.wav", {*image}, TapeSignalOptions{}));
    Bytes wav = ReadBytes(dir_ / "tape.wav");
    constexpr std::size_t kHeader = 44;
    constexpr std::size_t kAt = 649790;  // in the data block's tenth sector
    ASSERT_GT(wav.size(), kHeader + kAt + 220);
    for (std::size_t i = kHeader + kAt; i < kHeader + kAt + 220; ++i) {
        wav[i] = static_cast<std::uint8_t>(128 + (wav[i] - 128) * 3 / 100);
    }
    WriteBytes(dir_ / "tape.wav", wav);
    TempDir expected;
    ASSERT_TRUE(WriteCasFile(*image, expected / "MATRIX.cas"));

    const RunResult off = Run({"-p", "2,1,0", "tape.wav"});
    ASSERT_NE(off.out.find("data block ended early"), std::string::npos) << off.out;

    const RunResult r = Run({"tape.wav"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Cas("MATRIX.cas"), ReadBytes(expected / "MATRIX.cas"));
    const std::vector<std::string> states = States(r.out);
    ASSERT_EQ(states.size(), 1U) << r.out;
    EXPECT_TRUE(states[0].starts_with("recovered")) << states[0];
}

// A 16-bit stereo WAV file of two recordings of the same length, frame by frame.
Bytes StereoWav(const std::vector<std::int16_t>& left, const std::vector<std::int16_t>& right) {
    Bytes data;
    for (std::size_t i = 0; i < left.size(); ++i) {
        Put16(data, static_cast<std::uint16_t>(left[i]));
        Put16(data, static_cast<std::uint16_t>(right[i]));
    }
    return PcmWav(2, 16, data);
}

TEST_F(RecoveryTest, StereoRecordingWithChannelsOutOfPhaseIsDecodedFromTheirDifference) {
    DamagedTape tape;
    tape.Add(MakeImage("ONE", kFirst));
    tape.Add(MakeImage("TWO", kSecond, true));
    std::vector<std::int16_t> inverted = tape.samples();
    for (std::int16_t& s : inverted) {
        s = static_cast<std::int16_t>(-s);
    }
    WriteBytes(dir_ / "tape.wav", StereoWav(tape.samples(), inverted));

    const RunResult off = Run({"-p", "2,1,0", "tape.wav"});
    EXPECT_EQ(off.exitCode, 1);
    EXPECT_TRUE(off.out.ends_with("Programs found: 0, good: 0, with errors: 0\n")) << off.out;

    const RunResult r = Run({"tape.wav"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Out-of-phase stereo recording: decoded again from the difference of "
                         "its channels.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Quiet recording"), std::string::npos) << r.out;
    EXPECT_EQ(Cas("ONE.cas"), MakeCasBytes(kFirst));
    EXPECT_EQ(Cas("TWO.cas"), MakeCasBytes(kSecond, true));
}

// Where the channels disagree, the mean of a byte is garbage, and one channel alone reads it.
TEST_F(RecoveryTest, StereoRecordingIsReadFromTheChannelThatHoldsTheProgram) {
    DamagedTape damaged;
    damaged.Add(MakeImage("ONE", kFirst), 2);
    DamagedTape clean;
    clean.Add(MakeImage("ONE", kFirst));
    WriteBytes(dir_ / "tape.wav", StereoWav(damaged.samples(), clean.samples()));

    const RunResult off = Run({"-p", "2,1,0", "tape.wav"});
    ASSERT_EQ(off.exitCode, 1) << "the channels' mean must be damaged: " << off.out;

    const RunResult r = Run({"tape.wav"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Cas("ONE.cas"), MakeCasBytes(kFirst));
    const std::vector<std::string> states = States(r.out);
    ASSERT_EQ(states.size(), 1U) << r.out;
    EXPECT_TRUE(states[0].starts_with("recovered: ") &&
                states[0].ends_with(" filter, level control on, right channel"))
        << states[0];
}

// A clean recording never reaches the recovery: the files and messages are those of a run
// without it.
TEST_F(RecoveryTest, CleanRecordingIsReadAsWithoutRecovery) {
    DamagedTape tape;
    tape.Add(MakeImage("ONE", kFirst));
    tape.Add(MakeImage("TWO", kSecond, true));
    tape.Write(dir_ / "tape.wav");
    TempDir other;
    std::filesystem::copy_file(dir_ / "tape.wav", other / "tape.wav");

    const RunResult on = Run({"tape.wav"});
    const RunResult off = RunKassetaProgram(other.path(), {"-p", "2,1,0", "tape.wav"});
    EXPECT_EQ(on.exitCode, 0);
    EXPECT_EQ(off.exitCode, 0);
    EXPECT_EQ(on.out, off.out);
    EXPECT_EQ(on.err, off.err);
    EXPECT_EQ(FolderEntries(dir_.path()), FolderEntries(other.path()));
    for (const char* name : {"ONE.cas", "TWO.cas"}) {
        EXPECT_EQ(Cas(name), ReadBytes(other / name)) << name;
    }
    EXPECT_EQ(States(on.out), (std::vector<std::string>{"good", "good"}));
}

// A program saved more than once on a tape, its copies damaged in one sector each (0: none):
// the sectors the copies read are combined into one good file, written as the copy that
// completes them comes; the files written before stay as they are.
TEST_F(RecoveryTest, CopiesOfAProgramDamagedInOtherSectorsAreCombined) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<int> flipped;  // one entry a copy
        // The files in the order the copies were read, and the sector each lacks (0: none).
        std::vector<std::pair<std::string, int>> files;
        std::vector<std::string> states;  // "%i" stands for the start of copy i
        int exitCode;
        const char* totals;
    };
    const std::vector<Case> cases{
        {"two copies, other sectors",
         {},
         {2, 3},
         {{"ONE!.cas", 2}, {"ONE.cas", 0}},
         {"checksum error in sector 2; whole in another copy: ONE.cas",
          "recovered from 2 copies (%0, %1)"},
         0,
         "Programs found: 2, good: 1, with errors: 0, whole in another copy: 1\n"},
        {"two copies, the same sector",
         {},
         {2, 2},
         {{"ONE!.cas", 2}, {"ONE!(1).cas", 2}},
         {"checksum error in sector 2", "sector 2 unreadable in 2 copies (%0, %1)"},
         1,
         "Programs found: 2, good: 0, with errors: 2\n"},
        {"the third copy completes the first",
         {},
         {2, 2, 3},
         {{"ONE!.cas", 2}, {"ONE!(1).cas", 2}, {"ONE.cas", 0}},
         {"checksum error in sector 2; whole in another copy: ONE.cas",
          "sector 2 unreadable in 2 copies (%0, %1); whole in another copy: ONE.cas",
          "recovered from 2 copies (%0, %2)"},
         0,
         "Programs found: 3, good: 1, with errors: 0, whole in another copy: 2\n"},
        {"damaged, then whole",
         {},
         {4, 0},
         {{"ONE!.cas", 4}, {"ONE.cas", 0}},
         {"checksum error in sector 4; whole in another copy: ONE.cas", "good"},
         0,
         "Programs found: 2, good: 1, with errors: 0, whole in another copy: 1\n"},
        {"whole, then damaged",
         {},
         {0, 1},
         {{"ONE.cas", 0}, {"ONE!.cas", 1}},
         {"good", "checksum error in sector 1; whole in another copy: ONE.cas"},
         0,
         "Programs found: 2, good: 1, with errors: 0, whole in another copy: 1\n"},
        {"recovery off",
         {"-p", "2,1,0"},
         {2, 3},
         {{"ONE!.cas", 2}, {"ONE!(1).cas", 3}},
         {"checksum error in sector 2", "checksum error in sector 3"},
         1,
         "Programs found: 2, good: 0, with errors: 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        DamagedTape tape;
        for (const int sector : c.flipped) {
            tape.Add(MakeImage("ONE", kFirst), sector);
        }
        tape.Write(dir / "tape.wav");
        std::vector<std::string> args = c.options;
        args.push_back("tape.wav");
        const RunResult r = RunKassetaProgram(dir.path(), args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        std::vector<std::string> entries{"tape.wav"};
        for (const auto& [file, sector] : c.files) {
            EXPECT_EQ(ReadBytes(dir / file), MakeCasBytes(Flipped(kFirst, sector))) << file;
            entries.push_back(file);
        }
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(FolderEntries(dir.path()), entries);
        const std::vector<std::string> starts = Starts(r.out);
        std::vector<std::string> expected;
        for (const std::string& state : c.states) {
            expected.push_back(WithStarts(state, starts));
        }
        EXPECT_EQ(States(r.out), expected) << r.out;
        EXPECT_TRUE(r.out.ends_with(c.totals)) << r.out;
    }
}

// Copies in two recordings of a list: the later one completes the program, and the JSON
// report, written at the end of the run, tells that of the earlier recording's copy too.
TEST_F(RecoveryTest, CopiesInTwoRecordingsOfAListAreCombined) {
    DamagedTape first;
    first.Add(MakeImage("ONE", kFirst), 2);
    first.Add(MakeImage("TWO", kSecond));
    first.Write(dir_ / "first.wav");
    DamagedTape second;
    second.Add(MakeImage("ONE", kFirst), 4);
    second.Write(dir_ / "second.wav");
    WriteBytes(dir_ / "list.txt", Bytes{'f', 'i', 'r', 's', 't', '.', 'w', 'a', 'v', '\n', 's',
                                        'e', 'c', 'o', 'n', 'd', '.', 'w', 'a', 'v', '\n'});

    const RunResult r = Run({"-l", "list.txt", "*.cas", "--report", "report.json"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Cas("ONE!.cas"), MakeCasBytes(Flipped(kFirst, 2)));
    EXPECT_EQ(Cas("ONE.cas"), MakeCasBytes(kFirst));
    EXPECT_EQ(Cas("TWO.cas"), MakeCasBytes(kSecond));
    const std::vector<std::string> starts = Starts(r.out);
    ASSERT_EQ(starts.size(), 3U) << r.out;
    // The first recording's table was printed before the second copy came.
    EXPECT_EQ(States(r.out), (std::vector<std::string>{"checksum error in sector 2", "good",
                                                       "recovered from 2 copies (first.wav at " +
                                                           starts[0] + ", " + starts[2] + ")"}));

    const std::string json = ReadText(dir_ / "report.json");
    EXPECT_NE(json.find("\"name\": \"ONE\", \"length\": 1000, \"file\": \"ONE!.cas\", "
                        "\"written\": true, \"good\": false, \"state\": \"checksum error in "
                        "sector 2 at 0:02.7; whole in another copy: ONE.cas\", \"wholeIn\": "
                        "\"ONE.cas\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"found\": 2, \"good\": 1, \"withErrors\": 0, \"wholeInAnotherCopy\": 1"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"found\": 1, \"good\": 1, \"withErrors\": 0, \"wholeInAnotherCopy\": 0"),
              std::string::npos)
        << json;
}

// Programs of one name that differ in length, autostart or the bytes of a sector both copies
// read are other programs: each keeps its own sectors, and a program saved whole does not
// stand for a damaged one that differs from it.
TEST_F(RecoveryTest, ProgramsOfOneNameThatDifferAreNotCombined) {
    Bytes edited = kFirst;
    edited[900] ^= 0x5A;  // in sector 4, which both copies read
    struct Case {
        const char* what;
        int firstFlipped;  // 0: the first copy is whole
        Bytes program;     // of the second copy, damaged in sector 3
        bool autostart;
    };
    for (const Case& c :
         {Case{"another length", 2, Sequence(1100, 7), false},
          Case{"another autostart", 2, kFirst, true}, Case{"other bytes", 2, edited, false},
          Case{"other bytes than the whole one", 0, edited, false}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        DamagedTape tape;
        tape.Add(MakeImage("ONE", kFirst), c.firstFlipped);
        tape.Add(MakeImage("ONE", c.program, c.autostart), 3);
        tape.Write(dir / "tape.wav");
        const RunResult r = RunKassetaProgram(dir.path(), {"tape.wav"});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        const bool whole = c.firstFlipped == 0;
        EXPECT_EQ(ReadBytes(dir / (whole ? "ONE.cas" : "ONE!.cas")),
                  MakeCasBytes(Flipped(kFirst, c.firstFlipped)));
        EXPECT_EQ(ReadBytes(dir / (whole ? "ONE!.cas" : "ONE!(1).cas")),
                  MakeCasBytes(Flipped(c.program, 3), c.autostart));
        EXPECT_EQ(States(r.out),
                  (std::vector<std::string>{whole ? "good" : "checksum error in sector 2",
                                            "checksum error in sector 3"}));
    }
}

// Two programs missed in one gap, each readable only by some of the passes: a loud leader that
// gives nothing is the only signal the first decoding takes in, ONE and TWO lie below the
// level control's search threshold, and a DC offset keeps ONE's signal from crossing zero
// unless a filter takes it out. So the passes without a filter read TWO first, the others ONE:
// both come, in the order of the tape.
TEST_F(RecoveryTest, TwoProgramsMissedInOneGapComeInTapeOrder) {
    ToneSynth leader(1.0, 12000.0);
    leader.Cycles(2128.0, 800);
    leader.Silence(22050);
    ToneSynth one(1.0, 1000.0);
    one.Program(MakeImage("ONE", kFirst));
    ToneSynth two(1.0, 1000.0);
    two.Program(MakeImage("TWO", kSecond));
    std::vector<std::int16_t> samples = leader.samples();
    for (const std::int16_t s : one.samples()) {
        samples.push_back(static_cast<std::int16_t>(s + 1500));
    }
    samples.insert(samples.end(), two.samples().begin(), two.samples().end());
    WriteBytes(dir_ / "tape.wav", Mono16Wav(samples));

    const RunResult off = Run({"-p", "2,1,0", "tape.wav"});
    ASSERT_TRUE(off.out.ends_with("Programs found: 0, good: 0, with errors: 0\n")) << off.out;
    const RunResult noFilter = Run({"-p", "0,0,0", "tape.wav"});
    ASSERT_EQ(States(noFilter.out), (std::vector<std::string>{"good"})) << noFilter.out;
    ASSERT_NE(noFilter.out.find(" TWO "), std::string::npos) << noFilter.out;
    std::filesystem::remove(dir_ / "TWO.cas");

    const RunResult r = Run({"tape.wav"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Cas("ONE.cas"), MakeCasBytes(kFirst));
    EXPECT_EQ(Cas("TWO.cas"), MakeCasBytes(kSecond));
    EXPECT_EQ(States(r.out),
              (std::vector<std::string>{"recovered: strong filter, level control off",
                                        "recovered: strong filter, level control off"}))
        << r.out;
    EXPECT_LT(r.out.find(" ONE "), r.out.find(" TWO ")) << r.out;
    EXPECT_TRUE(r.out.ends_with("Programs found: 2, good: 2, with errors: 0\n")) << r.out;
}

// A program whose data block lies below the level control's search threshold: with the level
// control on, as the user left it, no filter reads more than its header; the passes try the
// user's filter with the level control off first, and the report says so.
TEST_F(RecoveryTest, ProgramOnlyTheOtherLevelControlReadsIsRecoveredWithIt) {
    ToneSynth tape(1.0, 12000.0);
    tape.Block(TapeHeaderBlock(MakeImage("ONE", kFirst), 0));
    const std::size_t data = tape.samples().size();
    tape.Block(TapeDataBlock(MakeImage("ONE", kFirst), 0));
    tape.Silence(2205);
    for (std::size_t i = data; i < tape.samples().size(); ++i) {
        tape.samples()[i] = static_cast<std::int16_t>(tape.samples()[i] / 10);
    }
    WriteBytes(dir_ / "tape.wav", Mono16Wav(tape.samples()));

    for (const char* levelOn : {"2,1,0", "1,1,0", "0,1,0"}) {
        const RunResult off = Run({"-p", levelOn, "tape.wav"});
        ASSERT_TRUE(off.out.ends_with("Programs found: 0, good: 0, with errors: 0\n"))
            << levelOn << ": " << off.out;
    }

    const RunResult r = Run({"tape.wav"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Cas("ONE.cas"), MakeCasBytes(kFirst));
    EXPECT_EQ(States(r.out),
              (std::vector<std::string>{"recovered: strong filter, level control off"}))
        << r.out;
}

}  // namespace
}  // namespace kasseta::test
