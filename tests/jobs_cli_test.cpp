// -j: the recordings of a list decoded several at a time give, byte for byte, what one at a
// time gives; and every recording is decoded as if it were alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "decode_signal.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWavHeader = 44;
constexpr std::size_t kRate = 44100;

// Every file under `folder`, by its path below it, and its bytes.
std::map<std::string, Bytes> Tree(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).generic_string()] =
                ReadBytes(entry.path().string());
        }
    }
    return files;
}

// The 8-bit samples of a WAV file the program made, from `from` seconds on for `seconds`,
// replaced by faint noise: the signal is lost there.
void Drop(Bytes& wav, double from, double seconds, std::mt19937& random) {
    std::uniform_int_distribution<int> noise(-6, 6);
    const auto begin = kWavHeader + static_cast<std::size_t>(from * kRate);
    const auto end = std::min(wav.size(), begin + static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = begin; i < end; ++i) {
        wav[i] = static_cast<std::uint8_t>(128 + noise(random));
    }
}

// Noise over the whole of a WAV file the program made.
void AddNoise(Bytes& wav, int level, std::mt19937& random) {
    std::uniform_int_distribution<int> noise(-level, level);
    for (std::size_t i = kWavHeader; i < wav.size(); ++i) {
        wav[i] = static_cast<std::uint8_t>(std::clamp(wav[i] + noise(random), 0, 255));
    }
}

std::vector<std::int16_t> Noise(std::size_t samples, int level, std::mt19937& random) {
    std::uniform_int_distribution<int> noise(-level, level);
    std::vector<std::int16_t> out(samples);
    for (std::int16_t& s : out) {
        s = static_cast<std::int16_t>(noise(random));
    }
    return out;
}

class JobsCli : public ::testing::Test {
protected:
    // Six programs of the corpus of 3 to 8 KB (20 to 50 seconds of tape), copied into in/ as
    // a.cas, b.cas, ...
    void SetUp() override {
        std::vector<fs::path> corpus = CorpusFiles();
        std::erase_if(corpus, [](const fs::path& file) {
            return fs::file_size(file) < 3000 || fs::file_size(file) > 8000;
        });
        ASSERT_GE(corpus.size(), 6u);
        fs::create_directory(dir_ / "in");
        for (std::size_t i = 0; i < 6; ++i) {
            fs::copy_file(corpus[i], In(std::string(1, static_cast<char>('a' + i)) + ".cas"));
        }
    }
    std::string In(const std::string& name) { return dir_ / ("in/" + name); }
    // A recording of the programs, one after another, made by the program itself.
    Bytes Record(const std::vector<std::string>& programs) {
        std::string list;
        for (const std::string& program : programs) {
            list += program + "\n";
        }
        WriteText(In("make.txt"), list);
        EXPECT_EQ(
            RunKassetaProgram(dir_ / "in", {"-q", "-o", "-l", "make.txt", "made.wav"}).exitCode, 0);
        return ReadBytes(In("made.wav"));
    }
    // Runs the arguments in the folders one/ with -j 1 and four/ with -j 4: everything the two
    // runs show and write must be the same.
    void ExpectSameAtOneAndFour(const std::vector<std::string>& args) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::vector<RunResult> runs;
        for (const char* jobs : {"1", "4"}) {
            const fs::path folder = dir_.path() / (jobs[0] == '1' ? "one" : "four");
            fs::remove_all(folder);
            fs::create_directories(folder / "out");
            std::vector<std::string> full{"-j", jobs};
            full.insert(full.end(), args.begin(), args.end());
            runs.push_back(RunKassetaProgram(folder, full));
        }
        EXPECT_EQ(runs[0].exitCode, runs[1].exitCode);
        EXPECT_EQ(runs[0].out, runs[1].out);
        EXPECT_EQ(runs[0].err, runs[1].err);
        const auto one = Tree(dir_.path() / "one");
        const auto four = Tree(dir_.path() / "four");
        EXPECT_GE(one.size(), 3u);
        EXPECT_TRUE(one == four) << ::testing::PrintToString(FolderEntries(dir_.path() / "four"));
    }

    TempDir dir_;
};

// Recordings with noise, lost signal, damaged copies of one program, damaged copies of another
// in two recordings apart, nothing at all, a quiet one of two programs (retried whole, and read
// on after its first), beside a CAS file, an input that is missing and one that is no
// recording, and one recording twice: at -j 4 the files, the -s list, the JSON report, the
// messages and the exit code are those of -j 1, into files each, one WAV file and one KZT file.
TEST_F(JobsCli, ListComesOutAsOneAtATime) {
    std::mt19937 random(27);
    WriteBytes(In("two.wav"), Record({"a.cas", "b.cas"}));
    Bytes noisy = Record({"c.cas"});
    AddNoise(noisy, 40, random);
    WriteBytes(In("noisy.wav"), noisy);
    // Both copies lose their signal for a while, at different places: the copies are combined.
    Bytes twice = Record({"d.cas", "d.cas"});
    const double half = static_cast<double>(twice.size() - kWavHeader) / kRate / 2;
    Drop(twice, half * 0.5, 0.3, random);
    Drop(twice, half * 1.7, 0.3, random);
    WriteBytes(In("twice.wav"), twice);
    Bytes lost = Record({"e.cas", "a.cas"});
    Drop(lost, 15.0, 0.1, random);
    WriteBytes(In("lost.wav"), lost);
    // One copy each, damaged at different places: combined across the recordings, in the
    // order of the list whichever worker decoded which.
    Bytes left = Record({"f.cas"});
    const double length = static_cast<double>(left.size() - kWavHeader) / kRate;
    Bytes right = left;
    Drop(left, length * 0.3, 0.3, random);
    Drop(right, length * 0.7, 0.3, random);
    WriteBytes(In("left.wav"), left);
    WriteBytes(In("right.wav"), right);
    WriteBytes(In("hiss.wav"), Mono16Wav(Noise(10 * kRate, 9000, random)));
    // Too quiet to decode as it is: it is decoded again with its level raised, to its end.
    ToneSynth quiet(1.0, 300.0);
    quiet.Program(MakeImage("QUIET", Sequence(700, 3)));
    quiet.Program(MakeImage("QUIETER", Sequence(900, 5)));
    WriteBytes(In("quiet.wav"), Mono16Wav(quiet.samples()));
    WriteText(In("bad.wav"), "no recording\n");
    WriteText(In("list.txt"),
              "../in/two.wav\n../in/noisy.wav\n../in/left.wav\n../in/b.cas\n"
              "../in/twice.wav\n../in/missing.wav\n../in/lost.wav\n# a comment\n"
              "../in/hiss.wav\n../in/bad.wav\n../in/quiet.wav\n../in/right.wav\n"
              "../in/two.wav\n");

    for (const char* output : {"out/*.cas", "out/all.wav", "out/all.kzt"}) {
        ExpectSameAtOneAndFour(
            {"-s", "made.txt", "--report", "report.json", "-l", "../in/list.txt", output});
    }
    // The runs did what is compared: programs recovered, copies combined, a retry, failures.
    const std::string report = ReadText(dir_ / "one/report.json");
    EXPECT_NE(report.find("recovered"), std::string::npos) << report;
    EXPECT_NE(report.find("from 2 copies"), std::string::npos) << report;
    EXPECT_NE(report.find("from 2 copies (../in/left.wav at "), std::string::npos) << report;
    EXPECT_NE(report.find("QUIETER"), std::string::npos) << report;
    const RunResult shown =
        RunKassetaProgram(dir_ / "one", {"-j", "3", "-o", "-l", "../in/list.txt", "out/*.cas"});
    EXPECT_NE(shown.out.find("Quiet recording: decoded again"), std::string::npos) << shown.out;
    EXPECT_NE(shown.err.find("2 of 12 inputs could not be read"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.exitCode, 1);

    // Three names or more are a list too; -1 stops each recording after its first program.
    ExpectSameAtOneAndFour({"-1", "../in/two.wav", "../in/lost.wav", "../in/noisy.wav", "out/"});
}

// A recording decodes the same after another one as alone: the filters and the level control
// start anew, so that a loud end of the recording before it does not reach into it. The -w file,
// which takes the filtered signal of both, holds each as alone.
TEST_F(JobsCli, RecordingDecodesAsAlone) {
    std::mt19937 random(3);
    WriteBytes(In("loud.wav"), Mono16Wav(Noise(kRate / 2, 30000, random)));
    // Its leader begins with its first sample.
    ToneSynth synth;
    synth.Program(MakeImage("NEXT", Sequence(500, 7)));
    std::vector<std::int16_t>& samples = synth.samples();
    samples.erase(samples.begin(), samples.begin() + 4410);
    WriteBytes(In("next.wav"), Mono16Wav(samples));
    WriteText(In("list.txt"), "loud.wav\nnext.wav\n");

    const fs::path in = dir_.path() / "in";
    fs::create_directory(in / "alone");
    fs::create_directory(in / "both");
    ASSERT_EQ(RunKassetaProgram(in, {"-w", "loud.w.wav", "loud.wav", "alone/"}).exitCode, 1);
    ASSERT_EQ(RunKassetaProgram(in, {"-w", "next.w.wav", "next.wav", "alone/"}).exitCode, 0);
    ASSERT_EQ(RunKassetaProgram(in, {"-w", "both.w.wav", "-l", "list.txt", "both/"}).exitCode, 1);
    EXPECT_EQ(ReadBytes(In("alone/NEXT.cas")), ReadBytes(In("both/NEXT.cas")));
    Bytes alone = ReadBytes(In("loud.w.wav"));
    const Bytes next = ReadBytes(In("next.w.wav"));
    alone.insert(alone.end(), next.begin() + kWavHeader, next.end());
    const Bytes both = ReadBytes(In("both.w.wav"));
    ASSERT_EQ(both.size(), alone.size());
    EXPECT_TRUE(std::equal(both.begin() + kWavHeader, both.end(), alone.begin() + kWavHeader))
        << "the filtered signal of next.wav differs after loud.wav";
}

}  // namespace
}  // namespace kasseta::test
