// The WAV file writer: the three sample depths, header sizes, appending and its refusals.
#include "audio/wav_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/captured_console.h"
#include "support/test_support.h"
#include "tape/sample_sink.h"

namespace kasseta {
namespace {

using test::Bytes;
using test::CapturedConsole;
using test::Le32At;
using test::TempDir;

void PutLe(Bytes& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

struct WavShape {
    unsigned tag = 1, channels = 1, rate = 44100, bits = 8;
    unsigned formatSize = 16;
};

// A WAV file built here from its field list: RIFF header, format chunk, data chunk.
Bytes MakeWav(const WavShape& shape, const Bytes& data) {
    Bytes out = {'R', 'I', 'F', 'F'};
    PutLe(out, 4 + 8 + shape.formatSize + 8 + static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(out, shape.formatSize, 4);
    PutLe(out, shape.tag, 2);
    PutLe(out, shape.channels, 2);
    PutLe(out, shape.rate, 4);
    const unsigned align = shape.bits == 16 ? 2 : 1;
    PutLe(out, shape.rate * shape.bits / 8, 4);
    PutLe(out, align, 2);
    PutLe(out, shape.bits, 2);
    for (unsigned i = 16; i < shape.formatSize; ++i) {
        out.push_back(0);  // the format chunk's extra bytes
    }
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutLe(out, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes Write(const std::string& path, int depth, const std::vector<std::int32_t>& samples) {
    WavWriter writer;
    EXPECT_TRUE(WavWriterOpen(writer, path, depth));
    EXPECT_FALSE(writer.appended);
    for (std::int32_t s : samples) {
        WavWriterPut(writer, s);
    }
    EXPECT_TRUE(WavWriterClose(writer));
    EXPECT_TRUE(WavWriterClose(writer));  // a second close does nothing
    return test::ReadBytes(path);
}

TEST(WavWriter, EightBitFile) {
    TempDir dir;
    const Bytes file = Write(dir / "a.wav", 8, {0x80, 0x00, 0x1FF, -1});
    EXPECT_EQ(file, MakeWav({}, {0x80, 0x00, 0xFF, 0xFF}));
}

TEST(WavWriter, SingleBitFile) {
    TempDir dir;
    // 128 is a 0 bit, 129 a 1 bit; the first sample goes to the top bit; the last byte's
    // unused bits are zero.
    const Bytes file = Write(dir / "a.wav", 1, {129, 128, 255, 0, 200, 200, 0, 129, 255, 255});
    WavShape shape;
    shape.bits = 1;
    EXPECT_EQ(file, MakeWav(shape, {0b10101101, 0b11000000}));
    EXPECT_EQ(Le32At(file, 28), 5512U);
}

TEST(WavWriter, SixteenBitFile) {
    TempDir dir;
    std::vector<std::int32_t> samples;
    Bytes data;
    for (int i = 0; i < 100; ++i) {
        const std::int32_t value = i * 331 - 16000;
        samples.push_back(value);
        PutLe(data, static_cast<std::uint32_t>(value), 2);
    }
    const Bytes file = Write(dir / "a.wav", 16, samples);
    WavShape shape;
    shape.bits = 16;
    EXPECT_EQ(file, MakeWav(shape, data));
    EXPECT_EQ(Le32At(file, 4), 236U);
    EXPECT_EQ(Le32At(file, 40), 200U);
    EXPECT_EQ(Le32At(file, 28), 88200U);
}

TEST(WavWriter, ManySamplesCrossTheBuffer) {
    TempDir dir;
    std::vector<std::int32_t> samples(200001);
    Bytes data(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int32_t>((i * 13) & 0xFF);
        data[i] = static_cast<std::uint8_t>(samples[i]);
    }
    EXPECT_EQ(Write(dir / "a.wav", 8, samples), MakeWav({}, data));
}

TEST(WavWriter, NothingOpenNothingWritten) {
    WavWriter writer;
    WavWriterPut(writer, 1);
    EXPECT_EQ(writer.sampleCount, 0U);
    EXPECT_TRUE(WavWriterClose(writer));
}

// The tape output appends one second of rest level, then the new signal.
TEST(WavWriter, TapeOutputAppendsAfterASecondOfRest) {
    Bytes thousand(1000);
    for (std::size_t i = 0; i < thousand.size(); ++i) {
        thousand[i] = static_cast<std::uint8_t>(i);
    }
    for (const Bytes& old : {thousand, Bytes{1, 2, 3}}) {
        TempDir dir;
        const std::string path = dir / "old.wav";
        Bytes existing = MakeWav({}, old);
        if (old.size() % 2 == 1) {
            existing.push_back(0);  // the pad byte of an odd chunk, overwritten
        }
        test::WriteBytes(path, existing);
        SampleSink sink;
        ASSERT_TRUE(SampleSinkOpen(sink, SinkKind::WavFile, path, 8));
        EXPECT_TRUE(sink.wav.appended);
        for (int i = 0; i < 500; ++i) {
            SampleSinkPut(sink, 7);
        }
        EXPECT_TRUE(SampleSinkClose(sink));
        Bytes expected = old;
        expected.insert(expected.end(), 44100, 0x80);
        expected.insert(expected.end(), 500, 7);
        EXPECT_EQ(test::ReadBytes(path), MakeWav({}, expected));
    }
}

// The store of preprocessed input appends without the rest second, at its own depth.
TEST(WavWriter, AppendsSixteenAndSingleBitSamples) {
    TempDir dir;
    WavShape shape;
    shape.bits = 16;
    test::WriteBytes(dir / "pre.wav", MakeWav(shape, {1, 0, 2, 0}));
    WavWriter writer;
    ASSERT_TRUE(WavWriterOpen(writer, dir / "pre.wav", 16));
    EXPECT_EQ(writer.sampleCount, 2U);
    WavWriterPut(writer, -2);
    EXPECT_TRUE(WavWriterClose(writer));
    EXPECT_EQ(test::ReadBytes(dir / "pre.wav"), MakeWav(shape, {1, 0, 2, 0, 0xFE, 0xFF}));

    shape.bits = 1;
    test::WriteBytes(dir / "bit.wav", MakeWav(shape, {0xF0}));
    ASSERT_TRUE(WavWriterOpen(writer, dir / "bit.wav", 1));
    EXPECT_EQ(writer.sampleCount, 8U);
    WavWriterPut(writer, 255);
    EXPECT_TRUE(WavWriterClose(writer));
    EXPECT_EQ(test::ReadBytes(dir / "bit.wav"), MakeWav(shape, {0xF0, 0x80}));
}

TEST(WavWriter, AppendRefusalsLeaveTheFileAlone) {
    WavShape stereo22k;
    stereo22k.channels = 2;
    stereo22k.rate = 22050;
    WavShape sixteen;
    sixteen.bits = 16;
    WavShape float32;
    float32.tag = 3;
    WavShape allWrong;
    allWrong.tag = 2;
    allWrong.rate = 8000;
    allWrong.channels = 2;
    allWrong.bits = 16;
    WavShape longFormat;
    longFormat.formatSize = 18;
    Bytes noData = MakeWav(stereo22k, {});
    std::memcpy(&noData[36], "LIST", 4);
    Bytes trailingChunk = MakeWav({}, {1, 2});
    trailingChunk.insert(trailingChunk.end(), {'L', 'I', 'S', 'T', 0, 0, 0, 0});
    const Bytes whole = MakeWav({}, {1, 2, 3, 4});
    const Bytes cutShort(whole.begin(), whole.begin() + 46);
    Bytes notFmt = MakeWav({}, {1});
    std::memcpy(&notFmt[12], "junk", 4);

    const std::string invalid = "Error: Invalid file format.\n";
    struct Case {
        const char* what;
        Bytes file;
        int depth;
        std::string messages;
    };
    const Case cases[] = {
        {"rate and channels", MakeWav(stereo22k, {1, 2}), 8,
         "Error: Wav file sample rate is not 44100Hz.\nError: Only mono format is supported.\n"},
        {"depth", MakeWav(sixteen, {1, 2}), 8, "Error: Different sample bit depth specified.\n"},
        {"8 bits asked as 1", MakeWav({}, {1, 2}), 1,
         "Error: Different sample bit depth specified.\n"},
        {"format tag", MakeWav(float32, {1, 2}), 8, "Error: Wav file is not in PCM format.\n"},
        {"everything", MakeWav(allWrong, {1, 2}), 8,
         "Error: Wav file is not in PCM format.\nError: Wav file sample rate is not 44100Hz.\n"
         "Error: Only mono format is supported.\nError: Different sample bit depth specified.\n"},
        {"format chunk of 18 bytes", MakeWav(longFormat, {1, 2}), 8, invalid},
        {"checks and no data chunk", noData, 8,
         "Error: Wav file sample rate is not 44100Hz.\nError: Only mono format is supported.\n" +
             invalid},
        {"chunk behind the data", trailingChunk, 8, invalid},
        {"data cut short", cutShort, 8, invalid},
        {"no format chunk", notFmt, 8, invalid},
        {"not RIFF", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, 8,
         invalid},
        {"empty", Bytes{}, 8, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "x.wav";
        test::WriteBytes(path, c.file);
        SampleSink sink;
        const Done opened = SampleSinkOpen(sink, SinkKind::WavFile, path, c.depth == 1 ? 1 : 8);
        EXPECT_FALSE(opened);
        EXPECT_EQ(sink.kind, SinkKind::None);
        EXPECT_FALSE(SampleSinkPut(sink, 0x80));
        EXPECT_TRUE(SampleSinkClose(sink));
        EXPECT_EQ(opened.Fault().what, c.messages);
        EXPECT_EQ(test::ReadBytes(path), c.file);
    }
}

TEST(WavWriter, OpenFailures) {
    TempDir dir;
    CapturedConsole messages;
    WavWriter writer;
    const Done missing = WavWriterOpen(writer, dir / "missing/a.wav", 8);
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.Fault().what, "");  // creation fails without words; the caller explains
    std::filesystem::create_directory(dir / "folder.wav");
    const Done folder = WavWriterOpen(writer, dir / "folder.wav", 8);
    EXPECT_FALSE(folder);
    EXPECT_EQ(folder.Fault().what, "Error: Can't open file: " + (dir / "folder.wav") + ".\n");
#ifndef _WIN32
    // A link to nowhere counts as an existing file: nothing is created through it.
    std::filesystem::create_symlink(dir / "nowhere.wav", dir.path() / "link.wav");
    EXPECT_FALSE(WavWriterOpen(writer, dir / "link.wav", 8));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.wav"));
#endif
}

// The RIFF size field holds 32 bits: a data chunk that would outgrow it is not written, and
// the file keeps a header that describes what it holds.
TEST(WavWriter, DataChunkStopsAtTheSizeLimit) {
    TempDir dir;
    WavWriter writer;
    ASSERT_TRUE(WavWriterOpen(writer, dir / "a.wav", 8));
    WavWriterPut(writer, 1);
    WavWriterFlush(writer);
    writer.dataBytes = kWavMaxDataBytes - 10;  // as after about 27 hours of signal
    for (int i = 0; i < 100; ++i) {
        WavWriterPut(writer, 2);
    }
    EXPECT_FALSE(WavWriterClose(writer));
    EXPECT_EQ(test::ReadBytes(dir / "a.wav"), MakeWav({}, {1}));
}

// While a long signal is written, the header on disk is never more than 10 seconds of samples
// behind the data on disk, so that a run killed on the way leaves a readable file; the patches
// leave the samples where they belong, so the closed file is the one written in one go.
TEST(WavWriter, HeaderFollowsTheDataWithinTenSeconds) {
    for (const int depth : {1, 8, 16}) {
        SCOPED_TRACE(depth);
        TempDir dir;
        const std::string path = dir / "long.wav";
        const std::uint64_t lagBytes = 441000ULL * static_cast<unsigned>(depth) / 8;
        // The header's sizes and the data on disk, read while the writer holds the file open.
        const auto expectHeaderWithinLag = [&](std::uint64_t seconds) {
            const Bytes file = test::ReadBytes(path);
            ASSERT_GE(file.size(), 44U);
            const std::uint64_t onDisk = file.size() - 44;
            const std::uint64_t declared = Le32At(file, 40);
            EXPECT_EQ(Le32At(file, 4), declared + 36) << seconds << " s";
            EXPECT_LE(declared, onDisk) << seconds << " s";
            EXPECT_LE(onDisk - declared, lagBytes) << seconds << " s";
        };
        WavWriter writer;
        ASSERT_TRUE(WavWriterOpen(writer, path, depth));
        Bytes data;
        std::uint8_t bits = 0;
        constexpr std::uint64_t kSeconds = 25;
        for (std::uint64_t i = 0; i < kSeconds * 44100; ++i) {
            const auto value = static_cast<std::int32_t>((i * 2654435761U) >> 16 & 0xFFFF);
            WavWriterPut(writer, value);
            if (depth == 8) {
                data.push_back(static_cast<std::uint8_t>(value));
            } else if (depth == 16) {
                PutLe(data, static_cast<std::uint32_t>(value), 2);
            } else {
                bits = static_cast<std::uint8_t>(bits << 1 | (value > 128 ? 1 : 0));
                if (i % 8 == 7) {
                    data.push_back(bits);
                }
            }
            if (i % 22050 == 22049) {  // every half second, between the writer's own flushes
                expectHeaderWithinLag(i / 44100);
            }
        }
        WavWriterFlush(writer);
        expectHeaderWithinLag(kSeconds);
        ASSERT_EQ(std::filesystem::file_size(path), 44 + data.size());
        if (depth == 1) {
            data.push_back(static_cast<std::uint8_t>(bits << 4));  // 4 samples left at the end
        }
        EXPECT_TRUE(WavWriterClose(writer));
        WavShape shape;
        shape.bits = static_cast<unsigned>(depth);
        EXPECT_TRUE(test::ReadBytes(path) == MakeWav(shape, data)) << "the closed file differs";
    }
}

// A full disk, made by a file size limit: the close reports the failure, and the header
// describes exactly the samples that reached the file.
#ifndef _WIN32  // a file size limit is a POSIX resource limit
TEST(WavWriter, FullDiskKeepsAValidHeader) {
    TempDir dir;
    const std::string path = dir / "full.wav";
    constexpr rlim_t kLimit = 100000;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    WavWriter writer;
    const bool opened = static_cast<bool>(WavWriterOpen(writer, path, 8));
    for (int i = 0; i < 300000; ++i) {
        WavWriterPut(writer, i & 0xFF);
    }
    const bool closed = static_cast<bool>(WavWriterClose(writer));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);

    EXPECT_TRUE(opened);
    EXPECT_FALSE(closed);
    const Bytes file = test::ReadBytes(path);
    ASSERT_EQ(file.size(), kLimit);
    EXPECT_EQ(Le32At(file, 40), kLimit - 44);
    EXPECT_EQ(Le32At(file, 4), kLimit - 8);
    for (std::size_t i = 44; i < file.size(); ++i) {
        ASSERT_EQ(file[i], (i - 44) & 0xFF) << i;
    }
}
#endif

}  // namespace
}  // namespace kasseta
