// Ctrl-C and SIGTERM while the recovery works on long recordings that keep it busy (a square
// wave, noise with leaders in it, header blocks alone, damaged programs), one at a time and two
// at a time with -j 2: the run ends soon after with exit code 1, and every output file it leaves
// is whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "damaged_tape.h"
#include "support/child_process.h"
#include "support/odd_signals.h"

namespace kasseta::test {
namespace {

namespace fs = std::filesystem;

// Long enough that the run is still at work when the signal comes, also once the recovery does
// work in proportion to the length.
constexpr double kOddSeconds = 10 * 60;
constexpr int kDamagedPrograms = 60;

// A recording of real-looking programs (2000 random bytes each, about 9 s of tape) whose every
// data block has one payload byte inverted in a sector: its checksum fails however it is read,
// so the recovery tries every pass on every program.
void WriteDamagedRecording(const std::string& path, unsigned seed) {
    std::mt19937 random(seed);
    DamagedTape tape;
    for (int i = 0; i < kDamagedPrograms; ++i) {
        std::string name = "D";
        name += std::to_string(seed);
        name += '_';
        name += std::to_string(i);
        const auto image = odd::RandomProgram(name, 2000, random);
        tape.Add(*image, 1 + i % 7);
    }
    tape.Write(path);
}

// A recording by the name the table gives: "damaged" (with a seed after it) or a kind of
// odd_signals.h.
void WriteRecording(const std::string& what, const std::string& path) {
    if (what.starts_with("damaged")) {
        WriteDamagedRecording(path, static_cast<unsigned>(std::stoul(what.substr(7))));
        return;
    }
    for (const odd::Kind& kind : odd::Kinds()) {
        if (what == kind.name) {
            ASSERT_TRUE(odd::WriteRecording(kind, kOddSeconds, path));
            return;
        }
    }
    FAIL() << "no recording named " << what;
}

struct StopCase {
    const char* what;
    std::vector<std::string> recordings;  // one: `kasseta rec.wav out/`; two: -j 2 on a list
    int signal;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.what;
}

class RecoveryStopCli : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        if (TestingWindowsBuild()) {
            GTEST_SKIP() << "POSIX signals";
        }
        std::string list;
        for (std::size_t i = 0; i < GetParam().recordings.size(); ++i) {
            const std::string name = "rec" + std::to_string(i) + ".wav";
            WriteRecording(GetParam().recordings[i], dir_ / name);
            list += name + "\n";
        }
        WriteText(dir_ / "list.txt", list);
    }

    std::vector<std::string> Args() const {
        if (GetParam().recordings.size() == 1) {
            return {"rec0.wav", "out/"};
        }
        return {"-j", "2", "-l", "list.txt", "out/*.cas"};
    }

    // The files of the output folder by name.
    std::map<std::string, Bytes> Outputs() const {
        std::map<std::string, Bytes> files;
        for (const auto& entry : fs::directory_iterator(dir_.path() / "out")) {
            files[entry.path().filename().string()] = ReadBytes(entry.path().string());
        }
        return files;
    }

    // "m:ss" of the length of a recording this test wrote: 16-bit mono at 44100 per second,
    // behind a header of 44 bytes.
    std::string LengthOf(const std::string& name) const {
        const auto seconds = (fs::file_size(dir_.path() / name) - 44) / 2 / 44100;
        char text[32];
        std::snprintf(text, sizeof text, "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
        return text;
    }

    // What a run stopped while it decoded says of how far it came: the place in the recording
    // (no later than its length) or its end, and for the first of a list the input it did not
    // begin. False when it says nothing of it, as a run that had finished its recordings.
    // (Read by hand: g++ 12 warns inside std::regex under the sanitizers.)
    bool SaysWhereItStopped(const std::string& err) const {
        const std::size_t at = err.find("Stopped");
        if (at == std::string::npos) {
            return false;
        }
        const std::size_t end = err.find('\n', at);
        EXPECT_NE(end, std::string::npos) << err;
        std::string line = err.substr(at, end == std::string::npos ? end : end - at);
        const std::string notBegun = " 1 input was not begun.";
        const bool saysNotBegun = line.ends_with(notBegun);
        if (saysNotBegun) {
            line.resize(line.size() - notBegun.size());
        }
        const std::string atEnd = "Stopped at the end of ";
        const std::string recovering = ") while the recovery was at work.";
        const std::string within = "Stopped at ";
        const std::string rest = "; the rest was not read.";
        std::string input;
        if (line.starts_with(atEnd) && line.ends_with(recovering)) {
            // "Stopped at the end of rec0.wav (10:00) while the recovery was at work."
            const std::string body =
                line.substr(atEnd.size(), line.size() - atEnd.size() - recovering.size());
            const std::size_t open = body.rfind(" (");
            EXPECT_NE(open, std::string::npos) << err;
            input = body.substr(0, open);
            const std::string length = body.substr(open + 2);
            EXPECT_TRUE(IsMinutes(length)) << err;
            EXPECT_EQ(length, LengthOf(input)) << err;
        } else if (line.starts_with(within) && line.ends_with(rest)) {
            // "Stopped at 1:11 of 10:00 of rec0.wav; the rest was not read."
            const std::string body =
                line.substr(within.size(), line.size() - within.size() - rest.size());
            const std::size_t first = body.find(" of ");
            const std::size_t second =
                first == std::string::npos ? first : body.find(" of ", first + 4);
            EXPECT_NE(second, std::string::npos) << err;
            if (second == std::string::npos) {
                return true;
            }
            const std::string place = body.substr(0, first);
            const std::string length = body.substr(first + 4, second - first - 4);
            input = body.substr(second + 4);
            EXPECT_TRUE(IsMinutes(place) && IsMinutes(length)) << err;
            EXPECT_EQ(length, LengthOf(input)) << err;
            EXPECT_LE(Seconds(place), Seconds(length)) << err;
        } else {
            ADD_FAILURE() << "not a message of how far the run came: " << err;
            return false;
        }
        EXPECT_TRUE(input == "rec0.wav" || input == "rec1.wav") << err;
        const bool firstOfTwo = GetParam().recordings.size() == 2 && input == "rec0.wav";
        EXPECT_EQ(saysNotBegun, firstOfTwo) << err;
        return true;
    }

    // "m:ss": minutes, a colon and two digits of seconds.
    static bool IsMinutes(const std::string& text) {
        const std::size_t colon = text.find(':');
        const auto digits = [](const std::string& part) {
            return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
        };
        return colon != std::string::npos && digits(text.substr(0, colon)) &&
               text.size() == colon + 3 && digits(text.substr(colon + 1)) && text[colon + 1] <= '5';
    }

    static int Seconds(const std::string& minutes) {
        const std::size_t colon = minutes.find(':');
        return std::stoi(minutes.substr(0, colon)) * 60 + std::stoi(minutes.substr(colon + 1));
    }

    void FreshOutputFolder() const {
        fs::remove_all(dir_.path() / "out");
        fs::create_directory(dir_.path() / "out");
    }

    TempDir dir_;
};

// The damaged programs come out as the run left alone writes them; the other recordings hold
// no program. A tape report names only files that are there.
TEST_P(RecoveryStopCli, EndsSoonAfterTheSignalAndLeavesOnlyWholeFiles) {
    const StopCase& c = GetParam();
    std::map<std::string, Bytes> whole;
    bool damaged = false;
    for (const std::string& r : c.recordings) {
        damaged = damaged || r.starts_with("damaged");
    }
    if (damaged) {
        FreshOutputFolder();
        const RunResult alone = RunKassetaProgram(dir_.path(), Args());
        ASSERT_NE(alone.exitCode, -1);
        whole = Outputs();
        ASSERT_FALSE(whole.empty()) << alone.out << alone.err;
    }
    // The moments are drawn from a seed of the case's own, so each case is signalled at the
    // same moments on every run: one within the first second, when the run is surely still at
    // work, and two later, deeper in the recovery, when it may have ended by itself (with exit
    // code 1 too: a recording without a good program fails).
    std::seed_seq seed(c.what, c.what + std::strlen(c.what));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> early(50, 1000);
    std::uniform_int_distribution<int> late(1000, 4000);
    for (const int delay : {early(random), late(random), late(random)}) {
        SCOPED_TRACE("signal " + std::to_string(c.signal) + " after " + std::to_string(delay) +
                     " ms");
        FreshOutputFolder();
        ChildProgram child(dir_.path(), Args());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const bool running = child.Running();
        if (delay <= 1000) {
            ASSERT_TRUE(running) << "ended before the signal: the recording is too short";
        }
        child.Signal(c.signal);
        const auto sent = std::chrono::steady_clock::now();
        const RunResult run = child.Finish(std::chrono::seconds(10));
        const auto took = std::chrono::steady_clock::now() - sent;
        std::printf("%s: signal %d after %d ms%s, ended %lld ms later, exit code %d\n", c.what,
                    c.signal, delay, running ? "" : " (had ended)",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    run.exitCode);
        EXPECT_TRUE(!running || took < std::chrono::seconds(1))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(run.exitCode, 1) << run.err;
        // Within the first second the run is surely still decoding.
        const bool said = SaysWhereItStopped(run.err);
        if (delay <= 1000) {
            EXPECT_TRUE(said) << run.err;
        }
        for (const auto& [name, bytes] : Outputs()) {
            const auto made = whole.find(name);
            EXPECT_TRUE(made != whole.end() && made->second == bytes) << name << " is not whole";
        }
        for (std::size_t at = run.out.find(" out/"); at != std::string::npos;
             at = run.out.find(" out/", at + 1)) {
            const std::string name = run.out.substr(at + 5, run.out.find(' ', at + 5) - at - 5);
            EXPECT_TRUE(fs::exists(dir_.path() / "out" / name))
                << "the report names " << name << ", which is not there";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, RecoveryStopCli,
    ::testing::Values(
        StopCase{"square_wave_int", {"square_leader_2128"}, SIGINT},
        StopCase{"square_wave_term", {"square_leader_2128"}, SIGTERM},
        StopCase{"noise_with_leaders", {"noise_with_leaders"}, SIGINT},
        StopCase{"header_blocks_only", {"header_blocks_only"}, SIGTERM},
        StopCase{"damaged_int", {"damaged1"}, SIGINT},
        StopCase{"damaged_term", {"damaged2"}, SIGTERM},
        StopCase{"two_at_a_time_odd", {"square_leader_2128", "header_blocks_only"}, SIGINT},
        StopCase{"two_at_a_time_damaged", {"damaged3", "damaged4"}, SIGTERM}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kasseta::test
