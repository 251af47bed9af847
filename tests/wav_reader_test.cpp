// WAV reader: sample conversion for every depth and channel count, the padding behind the data,
// the chunk walk and the format checks with their messages.
#include "audio/wav_reader.h"

#include <gtest/gtest.h>

#include "decode_signal.h"

namespace kasseta::test {
namespace {

class WavReaderTest : public ::testing::Test {
protected:
    // Opens the bytes as a file; the warnings and the failure's message go to `errors_`.
    bool Open(const Bytes& file) {
        WriteBytes(path_, file);
        return Took(WavReaderOpen(reader_, path_));
    }
    bool Took(const Warned& opened) {
        errors_.clear();
        for (const std::string& warning : opened.warnings) {
            errors_ += warning;
        }
        if (!opened) {
            errors_ += opened.done.Fault().what;
        }
        return static_cast<bool>(opened);
    }
    // Every sample up to the end, the padding included.
    std::vector<std::int32_t> ReadAll() {
        std::vector<std::int32_t> samples;
        std::int32_t s = 0;
        while (WavReaderGet(reader_, s)) {
            samples.push_back(s);
        }
        return samples;
    }
    void TearDown() override { WavReaderClose(reader_); }

    TempDir dir_;
    std::string path_ = dir_ / "in.wav";
    WavReader reader_;
    std::string errors_;
};

struct ConversionCase {
    const char* what;
    unsigned channels;
    unsigned bits;
    Bytes data;
    std::vector<std::int32_t> samples;
};

TEST_F(WavReaderTest, ConvertsEveryDepthAndChannelCountThenPadsWith32Zeros) {
    const std::vector<ConversionCase> cases = {
        {"16-bit stereo, mean rounded down", 2, 16, {1, 0, 0xFF, 0xFF, 0xFD, 0xFF, 0, 0}, {0, -2}},
        {"16-bit mono", 1, 16, {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF}, {-32768, 32767, -1}},
        {"8-bit stereo", 2, 8, {0x80, 0x81, 0xFF, 0x00}, {0, -256}},
        {"8-bit mono", 1, 8, {0x00, 0x80, 0xFF}, {-32768, 0, 32512}},
        {"1-bit, highest bit first",
         1,
         1,
         {0xA5},
         {32767, -32768, 32767, -32768, -32768, 32767, -32768, 32767}},
        {"1-bit stereo, bits in file order",
         2,
         1,
         {0x80},
         {32767, -32768, -32768, -32768, -32768, -32768, -32768, -32768}},
        {"16-bit mono, a half sample at the end", 1, 16, {0x10, 0x00, 0x20}, {16}},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Open(PcmWav(c.channels, c.bits, c.data)));
        std::vector<std::int32_t> expected = c.samples;
        expected.insert(expected.end(), kWavPaddingSamples, 0);
        EXPECT_EQ(ReadAll(), expected);
        // The file's samples and the first zero behind them count.
        EXPECT_EQ(reader_.samplesRead, c.samples.size() + 1);
        std::int32_t s = 1;
        EXPECT_FALSE(WavReaderGet(reader_, s));
        EXPECT_FALSE(WavReaderGet(reader_, s));
    }
}

// Blocks of samples are the samples one by one, with the same count of samples read after each
// block: in every depth, channel count and channel pick, across the reader's refills (the data
// is longer than its buffer) and into the padding and the end.
TEST_F(WavReaderTest, ReadingInBlocksGivesTheSamplesOneByOne) {
    Bytes data;
    for (std::size_t i = 0; i < 150001; ++i) {
        data.push_back(static_cast<std::uint8_t>((i * 7919) >> 3));
    }
    for (const unsigned bits : {1U, 8U, 16U}) {
        for (const unsigned channels : {1U, 2U}) {
            for (const ChannelPick pick : {ChannelPick::Mix, ChannelPick::Left, ChannelPick::Right,
                                           ChannelPick::Difference}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) +
                             " channels, pick " + std::to_string(static_cast<int>(pick)));
                ASSERT_TRUE(Open(PcmWav(channels, bits, data)));
                reader_.pick = pick;
                const std::vector<std::int32_t> one = ReadAll();
                const std::uint64_t counted = reader_.samplesRead;
                ASSERT_TRUE(Open(PcmWav(channels, bits, data)));
                reader_.pick = pick;
                std::vector<std::int32_t> blocks;
                std::size_t length = 1;
                while (true) {
                    std::vector<std::int32_t> block(length + 1, 99999);
                    const std::size_t got = WavReaderRead(reader_, block.data(), length);
                    ASSERT_EQ(block[length], 99999);
                    blocks.insert(blocks.end(), block.begin(), block.begin() + got);
                    ASSERT_EQ(reader_.samplesRead, std::min<std::uint64_t>(blocks.size(), counted));
                    if (got < length) {
                        break;
                    }
                    length = length * 3 % 5000 + 1;
                }
                EXPECT_EQ(blocks, one);
                std::int32_t s = 0;
                EXPECT_EQ(WavReaderRead(reader_, &s, 1), 0U);
            }
        }
    }
}

TEST_F(WavReaderTest, TotalSamplesComeFromTheDataChunkSize) {
    const Bytes data(1000, 0x80);
    struct Case {
        unsigned channels, bits;
        std::uint64_t total;
    };
    for (const Case c : {Case{1, 16, 500}, Case{2, 8, 500}, Case{1, 1, 8000}, Case{2, 16, 250}}) {
        ASSERT_TRUE(Open(PcmWav(c.channels, c.bits, data)));
        EXPECT_EQ(reader_.totalSamples, c.total) << c.channels << " x " << c.bits;
    }
}

TEST_F(WavReaderTest, LongFileReadAcrossManyBlocks) {
    std::vector<std::int16_t> samples(300001);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(i * 7919);
    }
    ASSERT_TRUE(Open(Mono16Wav(samples)));
    const std::vector<std::int32_t> read = ReadAll();
    ASSERT_EQ(read.size(), samples.size() + kWavPaddingSamples);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(read[i], samples[i]) << i;
    }
}

// Each pick of a stereo frame, at both depths: the mean rounded down, a channel alone, half the
// difference rounded down.
TEST_F(WavReaderTest, StereoFramesAsThePickAsks) {
    struct Case {
        unsigned bits;
        Bytes data;  // one frame: left then right
        ChannelPick pick;
        std::int32_t sample;
    };
    const Bytes frame16{0x03, 0x00, 0xF0, 0xFF};  // 3 and -16
    const Bytes frame8{0x90, 0x60};               // 16 and -32 around 128
    for (const Case& c :
         {Case{16, frame16, ChannelPick::Mix, -7}, Case{16, frame16, ChannelPick::Left, 3},
          Case{16, frame16, ChannelPick::Right, -16}, Case{16, frame16, ChannelPick::Difference, 9},
          Case{8, frame8, ChannelPick::Mix, -8 * 256}, Case{8, frame8, ChannelPick::Left, 16 * 256},
          Case{8, frame8, ChannelPick::Right, -32 * 256},
          Case{8, frame8, ChannelPick::Difference, 24 * 256}}) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, pick " << static_cast<int>(c.pick));
        ASSERT_TRUE(Open(PcmWav(2, c.bits, c.data)));
        reader_.pick = c.pick;
        std::int32_t s = 0;
        ASSERT_TRUE(WavReaderGet(reader_, s));
        EXPECT_EQ(s, c.sample);
    }
}

// A skip lands where reading up to the same place would, across the reader's blocks, and counts
// the skipped samples as read; it never goes back, past the end or into a 1-bit file.
TEST_F(WavReaderTest, SkipToLandsWhereReadingWould) {
    std::vector<std::int16_t> samples(100000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(i * 7919);
    }
    for (const std::uint64_t position : {0ULL, 1ULL, 40000ULL, 99999ULL, 100000ULL}) {
        SCOPED_TRACE(position);
        ASSERT_TRUE(Open(Mono16Wav(samples)));
        std::int32_t s = 0;
        ASSERT_TRUE(WavReaderGet(reader_, s));  // a block is in the buffer now
        if (position == 0) {
            EXPECT_FALSE(WavReaderSkipTo(reader_, position));
            continue;
        }
        ASSERT_TRUE(WavReaderSkipTo(reader_, position));
        EXPECT_EQ(reader_.samplesRead, position);
        ASSERT_TRUE(WavReaderGet(reader_, s));
        EXPECT_EQ(s, position < samples.size() ? samples[position] : 0);
    }
    EXPECT_FALSE(WavReaderSkipTo(reader_, samples.size() + 1));
    ASSERT_TRUE(Open(PcmWav(1, 1, Bytes(100, 0xA5))));
    EXPECT_FALSE(WavReaderSkipTo(reader_, 16));
}

TEST_F(WavReaderTest, AllFourFormatChecksReportTogether) {
    EXPECT_FALSE(Open(RiffFile({{"fmt ", FmtBody(3, 6, 48000, 24)}, {"data", Bytes(8)}})));
    EXPECT_EQ(errors_,
              "Error: Wav file is not in PCM format.\n"
              "Error: Wav file sample rate is not 44100Hz.\n"
              "Error: Only mono or stereo format is supported.\n"
              "Error: Wav file with only 1, 8, 16 bit samples are supported.\n");
}

TEST_F(WavReaderTest, EachFormatCheckAlone) {
    struct Case {
        Bytes fmt;
        const char* message;
    };
    const std::vector<Case> cases = {
        {FmtBody(0xFFFE, 1, 44100, 16), "Error: Wav file is not in PCM format.\n"},
        {FmtBody(1, 1, 22050, 8), "Error: Wav file sample rate is not 44100Hz.\n"},
        {FmtBody(1, 0, 44100, 8), "Error: Only mono or stereo format is supported.\n"},
        {FmtBody(1, 1, 44100, 12),
         "Error: Wav file with only 1, 8, 16 bit samples are supported.\n"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Open(RiffFile({{"fmt ", c.fmt}, {"data", Bytes(8)}})));
        EXPECT_EQ(errors_, c.message);
    }
}

TEST_F(WavReaderTest, OtherChunksAndLongFormatChunksAreSkipped) {
    for (const std::size_t extra : {0U, 2U, 24U}) {
        Bytes fmt = FmtBody(1, 1, 44100, 8);
        fmt.insert(fmt.end(), extra, 0xEE);
        ASSERT_TRUE(Open(RiffFile(
            {{"LIST", Bytes(13, 'x')}, {"fmt ", fmt}, {"fact", Bytes(4)}, {"data", {0x81, 0x7F}}})))
            << extra;
        EXPECT_EQ(errors_, "");
        const std::vector<std::int32_t> read = ReadAll();
        ASSERT_GE(read.size(), 2U);
        EXPECT_EQ(read[0], 256);
        EXPECT_EQ(read[1], -256);
    }
}

TEST_F(WavReaderTest, FilesThatAreNotWavFilesAreRefused) {
    Bytes riff = PcmWav(1, 8, Bytes(10, 0x80));
    Bytes wrongForm = riff;
    wrongForm[8] = 'A';
    const std::vector<Bytes> files = {
        {},
        Bytes(riff.begin(), riff.begin() + 11),
        wrongForm,
        Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n'},
        // Samples without a format to read them by.
        RiffFile({{"data", Bytes(10, 0x80)}, {"fmt ", FmtBody(1, 1, 44100, 8)}}),
        // A format chunk cut short by the end of the file.
        Bytes(riff.begin(), riff.begin() + 30),
    };
    for (const Bytes& file : files) {
        EXPECT_FALSE(Open(file)) << file.size();
        EXPECT_EQ(errors_, "Error: Invalid file format.\n") << file.size();
    }
}

TEST_F(WavReaderTest, MissingFileIsReportedByName) {
    const std::string missing = dir_ / "none.wav";
    EXPECT_FALSE(Took(WavReaderOpen(reader_, missing)));
    const std::string text = errors_;
    EXPECT_GT(text.size(), 0U);
    EXPECT_EQ(text, "Error: File not found " + missing + ".\n");
}

TEST_F(WavReaderTest, NoDataChunkOpensAndYieldsOnlyThePadding) {
    ASSERT_TRUE(Open(RiffFile({{"fmt ", FmtBody(1, 1, 44100, 16)}})));
    EXPECT_EQ(ReadAll(), std::vector<std::int32_t>(kWavPaddingSamples, 0));
}

TEST_F(WavReaderTest, DataChunkLargerThanTheFileEndsWithTheFile) {
    Bytes file = PcmWav(1, 8, {0x90, 0x70});
    file[40] = 0xFF;  // the data size: far more than the file holds
    file[41] = 0xFF;
    file[42] = 0xFF;
    file[43] = 0xFF;
    ASSERT_TRUE(Open(file));
    EXPECT_EQ(reader_.totalSamples, 0xFFFFFFFFULL);
    std::vector<std::int32_t> expected = {0x10 * 256, -0x10 * 256};
    expected.insert(expected.end(), kWavPaddingSamples, 0);
    EXPECT_EQ(ReadAll(), expected);
}

TEST_F(WavReaderTest, BytesAfterTheDataChunkAreReadAsSamples) {
    Bytes file = PcmWav(1, 8, {0x81});
    PutChunk(file, "LIST", {});  // 8 more bytes behind the declared data
    ASSERT_TRUE(Open(file));
    EXPECT_EQ(ReadAll().size(), 9 + kWavPaddingSamples);
}

// A RIFF WAVE file whose chunks of odd size are each followed by the pad byte `pad`.
Bytes PaddedRiffFile(const std::vector<std::pair<const char*, Bytes>>& chunks,
                     std::uint8_t pad = 0) {
    Bytes out = RiffFile({});
    for (const auto& [id, body] : chunks) {
        PutChunk(out, id, body);
        if (body.size() % 2 == 1) {
            out.push_back(pad);
        }
    }
    return out;
}

// Wherever a chunk of odd size stands, its pad byte is stepped over and the data chunk's
// samples are found whole, as in the plain file, with no warning.
TEST_F(WavReaderTest, PadBytesAfterOddChunksAreSkippedWhereverTheyStand) {
    const Bytes data = {0x81, 0x7F, 0x90};  // odd: the data chunk has a pad byte of its own
    const std::vector<std::int32_t> samples = {256, -256, 0x10 * 256};
    const Bytes fmt = FmtBody(1, 1, 44100, 8);
    Bytes oddFmt = fmt;
    oddFmt.push_back(0xEE);
    const Bytes list(13, 'x');
    struct Case {
        const char* what;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"odd chunk before the format",
         PaddedRiffFile({{"LIST", list}, {"fmt ", fmt}, {"data", data}})},
        {"odd chunk between format and data",
         PaddedRiffFile({{"fmt ", fmt}, {"LIST", list}, {"data", data}})},
        {"odd format chunk", PaddedRiffFile({{"fmt ", oddFmt}, {"data", data}})},
        {"odd chunks on both sides of the format",
         PaddedRiffFile({{"LIST", list}, {"fmt ", fmt}, {"junk", {7}}, {"data", data}})},
        {"a pad byte that is not zero",
         PaddedRiffFile({{"LIST", list}, {"fmt ", fmt}, {"data", data}}, 'p')},
        {"odd chunk after the data",
         PaddedRiffFile({{"fmt ", fmt}, {"data", data}, {"LIST", list}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Open(c.file));
        EXPECT_EQ(errors_, "");
        const std::vector<std::int32_t> read = ReadAll();
        ASSERT_GE(read.size(), samples.size());
        EXPECT_EQ(std::vector<std::int32_t>(read.begin(), read.begin() + 3), samples);
        EXPECT_EQ(reader_.totalSamples, read.size() - kWavPaddingSamples);
    }
}

// A data chunk whose size is 0 (a writer killed before its first header patch) or runs past
// the end of the file is read to the end of the file and says so, naming the file; a size
// short of the end (killed between patches) is read to the end too, silently. The total for
// progress and the skips reach every sample read.
TEST_F(WavReaderTest, DataSizeThatIsNotTheFilesIsReadToTheEnd) {
    const Bytes samples8 = {0x90, 0x70, 0x81, 0x7F, 0x80, 0xA0};
    const std::vector<std::int32_t> samples = {16 * 256, -16 * 256, 256, -256, 0, 32 * 256};
    struct Case {
        const char* what;
        std::uint32_t size;
        std::uint64_t total;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"size 0", 0, 6,
         "Warning: " + path_ +
             ": the WAV header gives 0 bytes of data, the file holds 6; reading "
             "to the end of the file.\n"},
        {"size past the end", 1000, 1000,
         "Warning: " + path_ +
             ": the WAV header gives 1000 bytes of data, the file holds 6; reading to the end of "
             "the file.\n"},
        {"size short of the end", 2, 6, ""},
        {"size of the file", 6, 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = PcmWav(1, 8, samples8);
        file[40] = static_cast<std::uint8_t>(c.size);
        file[41] = static_cast<std::uint8_t>(c.size >> 8);
        ASSERT_TRUE(Open(file));
        EXPECT_EQ(errors_, c.message);
        EXPECT_EQ(reader_.totalSamples, c.total);
        std::vector<std::int32_t> expected = samples;
        expected.insert(expected.end(), kWavPaddingSamples, 0);
        EXPECT_EQ(ReadAll(), expected);

        ASSERT_TRUE(Open(file));
        ASSERT_TRUE(WavReaderSkipTo(reader_, 5));
        std::int32_t s = 0;
        ASSERT_TRUE(WavReaderGet(reader_, s));
        EXPECT_EQ(s, samples[5]);
    }
    // The warning comes with an opening that is done, for the caller that keeps the file.
    Bytes file = PcmWav(1, 8, samples8);
    file[40] = 0;
    WriteBytes(path_, file);
    const Warned opened = WavReaderOpen(reader_, path_);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.warnings, std::vector<std::string>{cases[0].message});
}

}  // namespace
}  // namespace kasseta::test
