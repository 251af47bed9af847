// Recovery of damaged recordings: quiet tapes, short dropouts, sectors no decoding can read,
// and recovery turned off with -p's third item.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "decode_signal.h"
#include "image/cas_file.h"

namespace kasseta::test {
namespace {

constexpr std::size_t kSectorStride = 256 + 5;  // payload and its trailer behind a sector header

// A recording made sample by sample, whose damage is put in by sample positions: where each
// data sector's payload begins.
class DamagedTape {
public:
    explicit DamagedTape(double amplitude = 12000.0) : synth_(1.0, amplitude) {}

    // `flippedSector` (1 = first) gets one payload byte inverted, so its checksum fails however
    // it is read.
    void Add(const ProgramImage& image, int flippedSector = 0) {
        synth_.Block(TapeHeaderBlock(image, 0));
        std::vector<std::uint8_t> data = TapeDataBlock(image, 0);
        if (flippedSector > 0) {
            data[kTapeBlockHeaderSize + (flippedSector - 1) * kSectorStride + 10] ^= 0xFF;
        }
        synth_.Silence(4410);
        synth_.Cycles(2128.0, 1500);
        synth_.Cycles(1359.0, 1);
        std::vector<std::size_t> sectors;
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i >= kTapeBlockHeaderSize && (i - kTapeBlockHeaderSize) % kSectorStride == 0) {
                sectors.push_back(synth_.samples().size());
            }
            synth_.Byte(data[i]);
        }
        synth_.Cycles(2128.0, 5);
        synth_.Silence(2205);
        sectorStarts_.push_back(sectors);
    }
    // The signal at `level` (0.03 = 3 %) for `ms` milliseconds, 100 payload bytes into a
    // sector of a program.
    void Dropout(std::size_t program, int sector, int ms, double level) {
        const std::size_t from = sectorStarts_[program][sector - 1] + 100 * 8 * 20;
        std::vector<std::int16_t>& s = synth_.samples();
        for (std::size_t i = from; i < from + static_cast<std::size_t>(ms) * 441 / 10; ++i) {
            s[i] = static_cast<std::int16_t>(std::lround(s[i] * level));
        }
    }
    void Write(const std::string& path) { WriteBytes(path, Mono16Wav(synth_.samples())); }
    const std::vector<std::int16_t>& samples() { return synth_.samples(); }

private:
    ToneSynth synth_;
    std::vector<std::vector<std::size_t>> sectorStarts_;
};

// The state column of each row of the tape report.
std::vector<std::string> States(const std::string& out) {
    const std::string column = "dBFS  ";
    std::vector<std::string> states;
    for (std::size_t at = out.find(column); at != std::string::npos;
         at = out.find(column, at + 1)) {
        const std::size_t from = at + column.size();
        states.push_back(out.substr(from, out.find('\n', from) - from));
    }
    return states;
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

// The same through libsndfile, whose reader cannot seek: each pass reads up to its stretch.
TEST_F(RecoveryTest, ShortDropoutsInAFlacRecordingAreReadWhole) {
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
    EXPECT_TRUE(states[0].starts_with("sector 2 unreadable in ") &&
                states[0].ends_with(" passes, the others recovered"))
        << states[0];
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

}  // namespace
}  // namespace kasseta::test
