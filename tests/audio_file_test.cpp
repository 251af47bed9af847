// Recordings that only libsndfile reads: corpus programs in other formats and at other rates
// decode to the same programs; the samples' mix, scaling and padding; the choice of reader;
// files that no reader opens; the recording-only extensions as inputs and as refused outputs.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <limits>

#include "audio/audio_file_reader.h"
#include "decode_signal.h"
#include "image/cas_file.h"
#include "support/child_process.h"
#include "support/cli_text.h"

namespace kasseta::test {
namespace {

// The samples of a file as floats, every channel interleaved; empty when it cannot be read.
std::vector<float> ReadFloats(const std::string& path, SF_INFO& info) {
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return {};
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    samples.resize(static_cast<std::size_t>(sf_readf_float(file, samples.data(), info.frames)) *
                   static_cast<std::size_t>(info.channels));
    sf_close(file);
    return samples;
}

// Writes mono samples in `format` at `rate`; with `stereo` the right channel is silent. A lossy
// format is encoded at `compression` (0 best, 1 smallest) when one is given.
bool WriteFloats(const std::string& path, const std::vector<float>& samples, int format, int rate,
                 bool stereo = false, double compression = -1.0) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = stereo ? 2 : 1;
    info.format = format;
    if (sf_format_check(&info) == 0) {
        ADD_FAILURE() << "libsndfile does not write format 0x" << std::hex << format;
        return false;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        ADD_FAILURE() << sf_strerror(nullptr);
        return false;
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (compression >= 0.0) {
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof(compression));
    }
    std::vector<float> frames;
    for (const float s : samples) {
        frames.push_back(s);
        if (stereo) {
            frames.push_back(0.0F);
        }
    }
    const sf_count_t count = static_cast<sf_count_t>(samples.size());
    const bool ok = sf_writef_float(file, frames.data(), count) == count;
    return sf_close(file) == 0 && ok;
}

// The 44100 Hz recording at `rate`, -6 dB, as a recording program would store it.
std::vector<float> Resampled(const std::vector<float>& samples, int rate) {
    std::vector<float> out(samples.size() * static_cast<std::size_t>(rate) / 44100 + 16);
    std::size_t done = 0;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    EXPECT_EQ(soxr_oneshot(44100, rate, 1, samples.data(), samples.size(), nullptr, out.data(),
                           out.size(), &done, nullptr, &quality, nullptr),
              nullptr);
    out.resize(done);
    for (float& s : out) {
        s *= 0.5F;
    }
    return out;
}

struct CorpusRecording {
    std::vector<Decoded> programs;  // as the generator wrote them
    std::vector<float> samples;     // the 8-bit WAV's samples, 44100 Hz
};

// The two shortest corpus programs, one after the other, written by the generator.
const CorpusRecording& Recording() {
    static const CorpusRecording recording = [] {
        CorpusRecording made;
        std::vector<std::filesystem::path> corpus = CorpusFiles();
        std::sort(corpus.begin(), corpus.end(), [](const auto& a, const auto& b) {
            return std::filesystem::file_size(a) < std::filesystem::file_size(b);
        });
        std::vector<ProgramImage> images;
        for (std::size_t i = 0; i < 2 && i < corpus.size(); ++i) {
            auto image = std::make_unique<ProgramImage>();
            EXPECT_EQ(ReadCasFile(*image, corpus[i].string()), LoadStatus::Loaded);
            TapeNameFromPath(*image, corpus[i].stem().string());
            images.push_back(*image);
            made.programs.push_back({NameOf(*image), ProgramBytes(*image), image->autostart});
        }
        TempDir dir;
        EXPECT_TRUE(GenerateWav(dir / "tape.wav", images, TapeSignalOptions{}));
        SF_INFO info;
        made.samples = ReadFloats(dir / "tape.wav", info);
        EXPECT_EQ(info.samplerate, 44100);
        return made;
    }();
    return recording;
}

void ExpectSamePrograms(const std::vector<Decoded>& decoded, const std::vector<Decoded>& written) {
    ASSERT_EQ(decoded.size(), written.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        EXPECT_EQ(decoded[i].name, written[i].name) << i;
        EXPECT_EQ(decoded[i].program, written[i].program) << i;
        EXPECT_EQ(decoded[i].autostart, written[i].autostart) << i;
        EXPECT_FALSE(decoded[i].crcError) << i;
    }
}

// Which reader a recording file gets: the row of the source that took it, null for none.
const SampleSourceRow* ReaderOf(const std::string& path) {
    Console quiet;
    quiet.quiet = true;
    auto input = std::make_unique<SignalInput>();
    const bool opened =
        static_cast<bool>(SignalInputOpen(*input, SourceKind::WavFile, path, quiet));
    const SampleSourceRow* row = opened ? input->source.row : nullptr;
    SignalInputClose(*input);
    return row;
}

struct FormatCase {
    const char* what;
    const char* extension;
    int format;
    int rate;
    bool stereo = false;
    double compression = -1.0;
};

TEST(AudioFileDecodeTest, EveryFormatAndRateGivesTheSamePrograms) {
    const std::vector<FormatCase> cases = {
        // Only the tones' fundamentals pass below 4000 Hz, and they are enough.
        {"8000 Hz 16-bit", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000},
        {"22050 Hz 16-bit", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050},
        {"32000 Hz 16-bit", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000},
        {"48000 Hz 16-bit", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000},
        {"88200 Hz 16-bit", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 88200},
        {"96000 Hz 24-bit", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000},
        {"44100 Hz 24-bit", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100},
        {"44100 Hz 32-bit integer", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100},
        {"48000 Hz 32-bit float", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000},
        {"44100 Hz 64-bit float", ".wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 44100},
        {"48000 Hz stereo, right channel silent", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000,
         true},
        {"extensible, 44100 Hz 16-bit", ".wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 44100},
        {"RF64, 48000 Hz 24-bit", ".wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 48000},
        {"FLAC, 48000 Hz 16-bit", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000},
        {"AIFF, 44100 Hz 16-bit", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100},
        // The lossy ones at a middling bit rate: at libsndfile's smallest defaults (Opus about
        // 64 kbit/s) a program is lost or damaged.
        {"Ogg Vorbis, 44100 Hz", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, false, 0.5},
        {"Ogg Opus, 48000 Hz", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, false, 0.5},
        {"MP3, 44100 Hz", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, false, 0.5},
    };
    const CorpusRecording& recording = Recording();
    ASSERT_EQ(recording.programs.size(), 2U);
    TempDir dir;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / (std::string("in") + c.extension);
        ASSERT_TRUE(WriteFloats(path, Resampled(recording.samples, c.rate), c.format, c.rate,
                                c.stereo, c.compression));
        EXPECT_EQ(ReaderOf(path), SourceRowOf(SourceKind::AudioFile));
        ExpectSamePrograms(DecodeWav(path, DecodeOptions()), recording.programs);
        std::filesystem::remove(path);
    }
}

// The WAV reader keeps every file it read before, so their results stay as they were.
TEST(AudioFileDecodeTest, PcmAt44100StaysWithTheWavReader) {
    const CorpusRecording& recording = Recording();
    TempDir dir;
    for (const int format : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_U8}) {
        ASSERT_TRUE(WriteFloats(dir / "in.wav", recording.samples, SF_FORMAT_WAV | format, 44100));
        EXPECT_EQ(ReaderOf(dir / "in.wav"), SourceRowOf(SourceKind::WavFile));
        ExpectSamePrograms(DecodeWav(dir / "in.wav", DecodeOptions()), recording.programs);
    }
}

class AudioFileReaderTest : public ::testing::Test {
protected:
    std::vector<std::int32_t> ReadAll(const std::string& path) {
        std::vector<std::int32_t> samples;
        if (!AudioFileReaderOpen(reader_, path)) {
            ADD_FAILURE() << "not opened: " << path;
            return samples;
        }
        std::int32_t s = 0;
        while (AudioFileReaderGet(reader_, s)) {
            samples.push_back(s);
        }
        EXPECT_FALSE(AudioFileReaderGet(reader_, s));
        return samples;
    }
    void TearDown() override { AudioFileReaderClose(reader_); }

    TempDir dir_;
    AudioFileReader reader_;
};

struct ScalingCase {
    const char* what;
    int format;
    int channels;
    // Interleaved frames, written as 32-bit integers (the file keeps their upper bits) or as
    // floats.
    std::vector<std::int32_t> ints;
    std::vector<float> floats;
    std::vector<std::int32_t> expected;
};

TEST_F(AudioFileReaderTest, SamplesAreMixedScaledAndClippedThenPadded) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<ScalingCase> cases = {
        {"16-bit mono, exact",
         SF_FORMAT_WAVEX | SF_FORMAT_PCM_16,
         1,
         {-32768 * 65536, -16384 * 65536, 0, 1 * 65536, 32767 * 65536},
         {},
         {-32768, -16384, 0, 1, 32767}},
        {"24-bit, rounded to 16 bits, halves to even",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24,
         1,
         {0x180 * 256, -0x180 * 256, 0x17F * 256, 0x280 * 256},
         {},
         {2, -2, 1, 2}},
        {"16-bit stereo, the mean of the channels",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         2,
         {1000 * 65536, 3000 * 65536, -32768 * 65536, -32768 * 65536, 32767 * 65536,
          -32768 * 65536},
         {},
         {2000, -32768, 0}},
        {"float beyond full scale is clipped, NaN too",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         1,
         {},
         {1.5F, -2.0F, 0.25F, nan},
         {32767, -32768, 8192, -32768}},
    };
    for (const ScalingCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_ / "in.wav";
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = c.channels;
        info.format = c.format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        if (c.floats.empty()) {
            sf_write_int(file, c.ints.data(), static_cast<sf_count_t>(c.ints.size()));
        } else {
            sf_write_float(file, c.floats.data(), static_cast<sf_count_t>(c.floats.size()));
        }
        sf_close(file);
        std::vector<std::int32_t> expected = c.expected;
        expected.insert(expected.end(), kWavPaddingSamples, 0);
        EXPECT_EQ(ReadAll(path), expected);
        EXPECT_EQ(reader_.totalSamples, c.expected.size());
        // The recording's samples and the first zero behind them, as the WAV reader counts.
        EXPECT_EQ(reader_.samplesRead, c.expected.size() + 1);
    }
}

// A skip lands where reading up to the same place would, and counts the skipped samples as
// read; a resampled recording, or one already past the place, is not skipped.
TEST_F(AudioFileReaderTest, SkipToLandsWhereReadingWould) {
    std::vector<short> samples(100000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<short>(i * 7919);
    }
    for (const int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::string path = dir_ / "in.flac";
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(file);
        ASSERT_TRUE(AudioFileReaderOpen(reader_, path));
        std::int32_t s = 0;
        ASSERT_TRUE(AudioFileReaderGet(reader_, s));  // a block is in the buffer now
        const bool skipped = AudioFileReaderSkipTo(reader_, 70001);
        EXPECT_EQ(skipped, rate == 44100);
        if (skipped) {
            EXPECT_EQ(reader_.samplesRead, 70001U);
            ASSERT_TRUE(AudioFileReaderGet(reader_, s));
            EXPECT_EQ(s, samples[70001]);
            EXPECT_FALSE(AudioFileReaderSkipTo(reader_, 70000));
        }
    }
}

// A 1000 Hz tone at 48000 Hz comes out as the same tone at 44100 Hz, as long as the file
// (many blocks), with the length the progress line was told.
TEST_F(AudioFileReaderTest, ResampledToneKeepsItsFrequencyAndLength) {
    constexpr int kRate = 48000;
    constexpr std::size_t kFrames = 10 * kRate + 123;
    constexpr double kPi = 3.14159265358979323846;
    std::vector<float> tone(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        tone[i] = static_cast<float>(0.5 * std::sin(2 * kPi * 1000.0 * i / kRate));
    }
    ASSERT_TRUE(WriteFloats(dir_ / "tone.flac", tone, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, kRate));
    const std::vector<std::int32_t> samples = ReadAll(dir_ / "tone.flac");
    const std::uint64_t length = (kFrames * 44100 + kRate / 2) / kRate;
    EXPECT_EQ(reader_.totalSamples, length);
    ASSERT_NEAR(static_cast<double>(samples.size()), static_cast<double>(length + 32), 2.0);
    // Away from the filter's start and end, the samples follow the ideal tone closely.
    double worst = 0.0;
    for (std::size_t i = 1000; i + 1000 < length; ++i) {
        const double ideal = 16384.0 * std::sin(2 * kPi * 1000.0 * i / 44100.0);
        worst = std::max(worst, std::abs(samples[i] - ideal));
    }
    EXPECT_LT(worst, 4.0);
}

class AudioFileCliTest : public ::testing::Test {
protected:
    RunResult Run(const std::vector<std::string>& args) {
        return RunKassetaProgram(dir_.path(), args);
    }
    std::vector<std::string> Files() { return FolderEntries(dir_.path()); }

    TempDir dir_;
};

TEST_F(AudioFileCliTest, FlacRecordingGivesItsProgramsWithAProgressLine) {
    const CorpusRecording& recording = Recording();
    ASSERT_TRUE(WriteFloats(dir_ / "tape.flac", Resampled(recording.samples, 48000),
                            SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000));
    const RunResult r = Run({"tape.flac"});
    if (TestingWindowsBuild()) {
        // Its libsndfile is built without the external codecs: FLAC is refused, with the reason.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Error: tape.flac: "), std::string::npos) << r.err;
        EXPECT_EQ(Files(), std::vector<std::string>{"tape.flac"});
        return;
    }
    EXPECT_EQ(r.exitCode, 0);  // every program found was saved whole
    EXPECT_TRUE(r.out.starts_with("Opening WAV file:tape.flac\nTape report: tape.flac\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("Programs found: 2, good: 2, with errors: 0\n")) << r.out;
    EXPECT_EQ(r.err.find("Error"), std::string::npos);
    const RunResult shown = RunKassetaOnTerminal(dir_.path(), {"-o", "tape.flac"});
    EXPECT_NE(shown.out.find(TerminalStatusLine("Processing:   0% (0h00m00s)")), std::string::npos);
    EXPECT_NE(shown.out.find("Processing: 100% (0h00m"), std::string::npos);
    for (const Decoded& program : recording.programs) {
        const std::string cas = dir_ / (program.name + ".cas");
        auto image = std::make_unique<ProgramImage>();
        ASSERT_EQ(ReadCasFile(*image, cas), LoadStatus::Loaded) << program.name;
        EXPECT_EQ(ProgramBytes(*image), program.program);
    }
}

struct UnreadCase {
    const char* what;
    const char* name;
    Bytes file;
    std::string error;  // between the banner and the driver's closing line
};

TEST_F(AudioFileCliTest, FilesNoReaderOpensNameTheirReason) {
    Bytes noRate = RiffFile({{"fmt ", FmtBody(1, 1, 0, 16)}, {"data", Bytes(1000)}});
    Bytes noRateHuge = noRate;
    noRateHuge[40] = noRateHuge[41] = noRateHuge[42] = noRateHuge[43] = 0xFF;
    const std::vector<UnreadCase> cases = {
        {"text", "notes.flac", Bytes{'n', 'o', ' ', 's', 'o', 'u', 'n', 'd', '\n'},
         "Error: notes.flac: Format not recognised.\n"},
        {"empty", "in.wav", {}, "Error: in.wav: Format not recognised.\n"},
        {"a WAV whose data chunk is missing", "in.wav",
         RiffFile({{"fmt ", FmtBody(1, 1, 48000, 16)}}),
         "Error: in.wav: Error in WAV file. No 'data' chunk marker.\n"},
        // libsndfile's words for these two are its own internal ones.
        {"a WAV at 0 Hz", "in.wav", noRate,
         "Error: in.wav: Internal error : SF_INFO struct incomplete.\n"},
        {"a WAV at 0 Hz claiming 4 GB", "in.wav", noRateHuge,
         "Error: in.wav: Internal error : SF_INFO struct incomplete.\n"},
        // 1 Hz would resample each byte into a second of signal, hours from a small file.
        {"a WAV at 1 Hz", "in.wav",
         RiffFile({{"fmt ", FmtBody(1, 1, 1, 8)}, {"data", Bytes(1000)}}),
         "Error: in.wav: The sample rate (1 Hz) is too low for the tape tones (8000 Hz at "
         "least).\n"},
        {"a stereo WAV at 7999 Hz", "in.wav",
         RiffFile({{"fmt ", FmtBody(1, 2, 7999, 16)}, {"data", Bytes(1000)}}),
         "Error: in.wav: The sample rate (7999 Hz) is too low for the tape tones (8000 Hz at "
         "least).\n"},
        {"a WAV of 16-bit float", "in.wav",
         RiffFile({{"fmt ", FmtBody(3, 1, 48000, 16)}, {"data", Bytes(16)}}),
         "Error: in.wav: Unspecified internal error.\n"},
    };
    for (const UnreadCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir_ / c.name, c.file);
        const RunResult r = Run({c.name});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, kBannerLine + c.error);
        EXPECT_EQ(Files(), std::vector<std::string>{c.name});
        std::filesystem::remove(dir_ / c.name);
    }
}

// What the WAV reader refuses and libsndfile reads is read in silence: no message of the
// WAV reader's appears.
TEST_F(AudioFileCliTest, WavFilesTheWavReaderRefusesAreReadQuietly) {
    const std::vector<std::pair<const char*, Bytes>> headers = {
        {"22050 Hz", RiffFile({{"fmt ", FmtBody(1, 1, 22050, 8)}, {"data", Bytes(10)}})},
        {"24 bits", RiffFile({{"fmt ", FmtBody(1, 1, 44100, 24)}, {"data", Bytes(12)}})},
        {"4 channels", RiffFile({{"fmt ", FmtBody(1, 4, 44100, 16)}, {"data", Bytes(16)}})},
    };
    for (const auto& [what, file] : headers) {
        WriteBytes(dir_ / "in.wav", file);
        const RunResult r = Run({"in.wav"});
        EXPECT_EQ(r.exitCode, 1) << what;  // the end of the recording
        EXPECT_EQ(r.err, kBannerLine) << what;
        EXPECT_EQ(Files(), std::vector<std::string>{"in.wav"}) << what;
    }

    ToneSynth synth;
    auto image = std::make_unique<ProgramImage>(MakeImage("ODD", Sequence(40, 3), false));
    synth.Program(*image);
    Bytes data;
    for (const std::int16_t s : synth.samples()) {
        for (int channel = 0; channel < 4; ++channel) {
            Put16(data, static_cast<std::uint16_t>(s));
        }
    }
    // Four channels, and a data chunk that claims 4 GB of a file of a few megabytes.
    Bytes wav = RiffFile({{"fmt ", FmtBody(1, 4, 48000, 16)}, {"data", data}});
    wav[40] = wav[41] = wav[42] = wav[43] = 0xFF;
    WriteBytes(dir_ / "in.wav", wav);
    const RunResult r = Run({"in.wav"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.find("Error"), std::string::npos);
    // Played 48000/44100 times too slow, which the decoder follows.
    EXPECT_EQ(ReadBytes(dir_ / "ODD.cas"), MakeCasBytes(Sequence(40, 3), false));
}

TEST_F(AudioFileCliTest, RecordingOnlyNamesAreNotWritten) {
    WriteBytes(dir_ / "game.cas", MakeCasBytes(Sequence(10, 1), false));
    WriteBytes(dir_ / "in.wav", Mono16Wav(std::vector<std::int16_t>(100, 0)));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"game.cas", "out.flac"}, "out.flac"},
        {{"game.cas", "OUT.MP3"}, "OUT.MP3"},
        {{"-w", "pre.ogg", "in.wav"}, "pre.ogg"},
        {{"-l", "list.txt", "all.aiff"}, "all.aiff"},
    };
    WriteText(dir_ / "list.txt", "game.cas\n");
    for (const auto& [args, name] : cases) {
        const RunResult r = Run(args);
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_EQ(r.err, kBannerLine + "Error: Invalid output file type: " + name + ".\n");
        EXPECT_EQ(Files(), (std::vector<std::string>{"game.cas", "in.wav", "list.txt"}));
    }
}

}  // namespace
}  // namespace kasseta::test
