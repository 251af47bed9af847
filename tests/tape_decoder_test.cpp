// The tape decoder on synthesised signals: programs come back whole, damaged blocks are
// marked or dropped as they must be, and the half-wave measurement at the sample level.
#include "decode/tape_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#include "decode_signal.h"

namespace kasseta::test {
namespace {

class TapeDecoderTest : public ::testing::Test {
protected:
    std::vector<Decoded> Decode(const std::vector<std::int16_t>& samples,
                                const DecoderOptions& options = DecodeOptions()) {
        WriteBytes(path_, Mono16Wav(samples));
        return DecodeWav(path_, options);
    }
    static Bytes Program(std::size_t length, unsigned seed = 1) {
        Bytes bytes(length);
        for (std::size_t i = 0; i < length; ++i) {
            bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 17) ^ (i >> 3));
        }
        return bytes;
    }

    TempDir dir_;
    std::string path_ = dir_ / "tape.wav";
};

TEST_F(TapeDecoderTest, ProgramComesBackWhole) {
    const ProgramImage image = MakeImage("HELLO", Program(700), true);
    ToneSynth synth;
    synth.Program(image);
    const std::vector<Decoded> got = Decode(synth.samples());
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].name, "HELLO");
    EXPECT_EQ(got[0].program, Program(700));
    EXPECT_TRUE(got[0].autostart);
    EXPECT_FALSE(got[0].crcError);
}

TEST_F(TapeDecoderTest, SlowAndFastTapesWithinTheWindowsDecode) {
    for (const double speed : {0.8, 1.1}) {
        const ProgramImage image = MakeImage("SPEED", Program(300), false);
        ToneSynth synth(speed);
        synth.Program(image);
        for (const int filter : {0, 1, 2}) {
            for (const unsigned level : {0U, 1U}) {
                const std::vector<Decoded> got =
                    Decode(synth.samples(), DecodeOptions(filter, level));
                ASSERT_EQ(got.size(), 1U) << speed << " " << filter << " " << level;
                EXPECT_EQ(got[0].program, Program(300));
                EXPECT_FALSE(got[0].crcError);
            }
        }
    }
}

TEST_F(TapeDecoderTest, TwoProgramsOneAfterTheOther) {
    ToneSynth synth;
    synth.Program(MakeImage("ONE", Program(10, 1), false));
    synth.Program(MakeImage("TWO", Program(600, 2), true));
    const std::vector<Decoded> got = Decode(synth.samples());
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].name, "ONE");
    EXPECT_EQ(got[0].program, Program(10, 1));
    EXPECT_EQ(got[1].name, "TWO");
    EXPECT_EQ(got[1].program, Program(600, 2));
}

// The generator writes a data block without sectors for an empty program.
TEST_F(TapeDecoderTest, EmptyProgramComesBack) {
    ToneSynth synth;
    synth.Program(MakeImage("EMPTY", {}, false));
    synth.Program(MakeImage("NEXT", Program(5), false));
    const std::vector<Decoded> got = Decode(synth.samples());
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].name, "EMPTY");
    EXPECT_TRUE(got[0].program.empty());
    EXPECT_FALSE(got[0].crcError);
    EXPECT_EQ(got[1].program, Program(5));
}

TEST_F(TapeDecoderTest, LeaderMustHaveAtLeast128Cycles) {
    const ProgramImage image = MakeImage("LEAD", Program(20), false);
    for (const auto& [cycles, found] : {std::pair{120, false}, std::pair{140, true}}) {
        ToneSynth synth;
        synth.Block(TapeHeaderBlock(image, 0), cycles);
        synth.Block(TapeDataBlock(image, 0), cycles);
        synth.Silence(2000);
        const std::vector<Decoded> got = Decode(synth.samples());
        EXPECT_EQ(!got.empty() && got[0].name == "LEAD", found) << cycles;
    }
}

TEST_F(TapeDecoderTest, DataSectorWithWrongChecksumIsKeptAndMarked) {
    const ProgramImage image = MakeImage("BAD", Program(600), false);
    std::vector<std::uint8_t> data = TapeDataBlock(image, 0);
    data[6 + 2 + 256 + 1] ^= 0x01;  // checksum of sector 1
    ToneSynth synth;
    synth.Block(TapeHeaderBlock(image, 0));
    synth.Block(data);
    const std::vector<Decoded> got = Decode(synth.samples());
    ASSERT_EQ(got.size(), 1U);
    EXPECT_TRUE(got[0].crcError);
    EXPECT_EQ(got[0].program, Program(600));
}

// Without a trustworthy header the length is the sector count times 256, and the program is
// marked, its missing tail zero.
// The length comes from the sector count and the last sector's length byte; the autostart is
// the one most programs have.
TEST_F(TapeDecoderTest, HeaderWithWrongChecksumGivesTheLengthOfTheSectors) {
    const ProgramImage image = MakeImage("HDR", Program(600), false);
    std::vector<std::uint8_t> header = TapeHeaderBlock(image, 0);
    header.back() ^= 0x40;
    ToneSynth synth;
    synth.Block(header);
    synth.Block(TapeDataBlock(image, 0));
    const std::vector<Decoded> got = Decode(synth.samples());
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].name, "HDR");  // the name is still taken over
    EXPECT_EQ(got[0].program, Program(600));
    EXPECT_TRUE(got[0].crcError);
    EXPECT_TRUE(got[0].autostart);
}

TEST_F(TapeDecoderTest, EndMarkerBeforeTheLengthEndsTheProgramMarked) {
    const ProgramImage image = MakeImage("SHORT", Program(600), false);
    ProgramImage shorter = image;
    shorter.length = 300;
    ToneSynth synth;
    synth.Block(TapeHeaderBlock(image, 0));
    synth.Block(TapeDataBlock(shorter, 0));  // two sectors, the second ending with 0xFF
    const std::vector<Decoded> got = Decode(synth.samples());
    ASSERT_EQ(got.size(), 1U);
    ASSERT_EQ(got[0].program.size(), 600U);
    EXPECT_TRUE(
        std::equal(got[0].program.begin(), got[0].program.begin() + 300, Program(600).begin()));
    EXPECT_EQ(got[0].program[300], 0);
    EXPECT_TRUE(got[0].crcError);
}

TEST_F(TapeDecoderTest, MalformedHeaderBlocksAreDroppedAndTheNextProgramFound) {
    const ProgramImage image = MakeImage("ABC", Program(40), false);
    std::vector<std::uint8_t> longName = TapeHeaderBlock(image, 0);
    longName[8] = 17;  // name length
    std::vector<std::uint8_t> sectorOne = TapeHeaderBlock(image, 0);
    sectorOne[6] = 1;  // sector number of the header block
    std::vector<std::uint8_t> badSync = TapeHeaderBlock(image, 0);
    badSync[1] = 0x6B;
    for (const auto& bad : {longName, sectorOne, badSync}) {
        ToneSynth synth;
        synth.Block(bad);
        synth.Program(MakeImage("GOOD", Program(40), false));
        const std::vector<Decoded> got = Decode(synth.samples());
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(got[0].name, "GOOD");
        EXPECT_FALSE(got[0].crcError);
    }
}

TEST_F(TapeDecoderTest, ZeroByteInTheNameBecomesASpace) {
    ProgramImage image = MakeImage("A_B", Program(3), false);
    std::vector<std::uint8_t> header = TapeHeaderBlock(image, 0);
    header[10] = 0;  // the underscore
    TapeCrc crc;
    crc.Reset(0);
    crc.Add(header.data() + 1, header.size() - 3);
    header[header.size() - 2] = static_cast<std::uint8_t>(crc.Value() & 0xFF);
    header[header.size() - 1] = static_cast<std::uint8_t>(crc.Value() >> 8);
    ToneSynth synth;
    synth.Block(header);
    synth.Block(TapeDataBlock(image, 0));
    const std::vector<Decoded> got = Decode(synth.samples());
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].name, "A B");
    EXPECT_FALSE(got[0].crcError);
}

TEST_F(TapeDecoderTest, ChecksumStartValues) {
    const ProgramImage image = MakeImage("MUDDLE", Program(500), true);
    ToneSynth synth;
    synth.Program(image, 123);
    DecoderOptions same = DecodeOptions();
    same.checksum.start = 123;
    std::vector<Decoded> got = Decode(synth.samples(), same);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_FALSE(got[0].crcError);
    EXPECT_EQ(got[0].program, Program(500));

    got = Decode(synth.samples(), DecodeOptions());
    ASSERT_EQ(got.size(), 1U);
    EXPECT_TRUE(got[0].crcError);
    EXPECT_EQ(got[0].program.size(), 512U);  // the header's length is lost

    DecoderOptions off = DecodeOptions();
    off.checksum.off = true;
    got = Decode(synth.samples(), off);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_FALSE(got[0].crcError);
    EXPECT_EQ(got[0].program, Program(500));
    EXPECT_TRUE(got[0].autostart);
}

TEST_F(TapeDecoderTest, SignalLostInProgramBytesCompletesTheProgram) {
    const ProgramImage image = MakeImage("CUT", Program(1000), false);
    ToneSynth synth;
    synth.Program(image);
    // Keep the data block up to about its 400th byte: header, gaps and leaders come first.
    std::vector<std::int16_t>& samples = synth.samples();
    const std::size_t dataBytesSamples = 1000 * 8 * 21;
    samples.resize(samples.size() - 2205 - 5 * 21 - dataBytesSamples + 400 * 8 * 21);
    samples.insert(samples.end(), 5000, 0);
    const std::vector<Decoded> got = Decode(samples);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].name, "CUT");
    EXPECT_TRUE(got[0].crcError);
    ASSERT_EQ(got[0].program.size(), 1000U);
    EXPECT_EQ(got[0].program.back(), 0);
    EXPECT_EQ(got[0].program[10], Program(1000)[10]);
}

// Between the data sectors (in a trailer, or before the next sector header) the program is
// just as much under way as inside its bytes.
TEST_F(TapeDecoderTest, SignalLostInASectorTrailerCompletesTheProgram) {
    const ProgramImage image = MakeImage("TRAIL", Program(600), false);
    std::vector<std::uint8_t> data = TapeDataBlock(image, 0);
    for (const std::size_t keep : {6U + 2U + 256U + 2U, 6U + 2U + 256U + 3U}) {
        ToneSynth synth;
        synth.Block(TapeHeaderBlock(image, 0));
        synth.Silence(4410);
        synth.Cycles(2128.0, 1500);
        synth.Cycles(1359.0, 1);
        for (std::size_t i = 0; i < keep; ++i) {
            synth.Byte(data[i]);
        }
        synth.Silence(5000);
        const std::vector<Decoded> got = Decode(synth.samples());
        ASSERT_EQ(got.size(), 1U) << keep;
        EXPECT_TRUE(got[0].crcError);
        ASSERT_EQ(got[0].program.size(), 600U);
        EXPECT_TRUE(
            std::equal(got[0].program.begin(), got[0].program.begin() + 256, Program(600).begin()));
        EXPECT_TRUE(std::all_of(got[0].program.begin() + 256, got[0].program.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }
}

TEST_F(TapeDecoderTest, SignalLostInTheHeaderBlockIsSilent) {
    const ProgramImage image = MakeImage("GONE", Program(10), false);
    ToneSynth synth;
    synth.Block(TapeHeaderBlock(image, 0));
    std::vector<std::int16_t>& samples = synth.samples();
    samples.resize(samples.size() - 20 * 8 * 21);
    samples.insert(samples.end(), 5000, 0);
    EXPECT_TRUE(Decode(samples).empty());
}

// Offset 40 raises the sync cycle into the leader window, so no block is ever entered.
// The trace's places on a clean signal: each block's leader, bytes and end, and every data
// sector's start where the synthesiser put it, in order, inside the data block.
TEST_F(TapeDecoderTest, TraceTellsWhereBlocksAndSectorsLay) {
    const ProgramImage image = MakeImage("PLACES", Program(1000), false);  // four sectors
    ToneSynth synth;
    struct Block {
        std::size_t leader, bytes, end;
        std::vector<std::size_t> sectors;
    };
    std::vector<Block> blocks;
    for (const std::vector<std::uint8_t>& data :
         {TapeHeaderBlock(image, 0), TapeDataBlock(image, 0)}) {
        Block b;
        synth.Silence(4410);
        b.leader = synth.samples().size();
        synth.Cycles(2128.0, 1500);
        synth.Cycles(1359.0, 1);
        b.bytes = synth.samples().size();
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i >= kTapeBlockHeaderSize && (i - kTapeBlockHeaderSize) % (256 + 5) == 0) {
                b.sectors.push_back(synth.samples().size());
            }
            synth.Byte(data[i]);
        }
        b.end = synth.samples().size();
        synth.Cycles(2128.0, 5);
        blocks.push_back(b);
    }
    synth.Silence(2205);
    WriteBytes(path_, Mono16Wav(synth.samples()));

    Console quiet;
    quiet.quiet = true;
    auto input = std::make_unique<SignalInput>();
    auto decoded = std::make_unique<ProgramImage>();
    ASSERT_TRUE(SignalInputOpen(*input, SourceKind::WavFile, path_, quiet));
    ASSERT_EQ(LoadNextProgram(*input, *decoded, DecodeOptions(), quiet), LoadStatus::Loaded);
    const ProgramTrace trace = input->decoder.trace;
    SignalInputClose(*input);

    // The filter and the level control hold the signal back by a steady few milliseconds; each
    // place is where the synthesiser put it, that much later, within half a millisecond.
    constexpr double kMs = 44.1;
    ASSERT_FALSE(trace.sectorStarts.empty());
    const double delay = static_cast<double>(trace.sectorStarts[0]) - blocks[1].sectors[0];
    EXPECT_GE(delay, 0.0);
    EXPECT_LT(delay, 5 * kMs);
    auto near = [&](std::uint64_t got, std::size_t synthesised, double within) {
        EXPECT_NEAR(static_cast<double>(got), static_cast<double>(synthesised) + delay, within);
    };
    const ProgramTrace::BlockPlace* places[] = {&trace.headerBlock, &trace.dataBlock};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "header block" : "data block");
        const ProgramTrace::BlockPlace& p = *places[k];
        // The leader is recognised only once it has begun: its first cycles may go by.
        near(p.leader, blocks[k].leader, 5 * kMs);
        near(p.from, blocks[k].bytes, kMs / 2);
        near(p.to, blocks[k].end, kMs / 2);
        EXPECT_LT(p.leader, p.from);
        EXPECT_LT(p.from, p.to);
    }
    EXPECT_EQ(trace.start, trace.headerBlock.leader);
    EXPECT_EQ(trace.end, trace.dataBlock.to);
    EXPECT_LT(trace.headerBlock.to, trace.dataBlock.leader);
    ASSERT_EQ(trace.sectorStarts.size(), blocks[1].sectors.size());
    ASSERT_EQ(trace.sectorStarts.size(), 4U);
    for (std::size_t s = 0; s < trace.sectorStarts.size(); ++s) {
        SCOPED_TRACE(s + 1);
        near(trace.sectorStarts[s], blocks[1].sectors[s], kMs / 2);
        EXPECT_GT(trace.sectorStarts[s], s == 0 ? trace.dataBlock.from : trace.sectorStarts[s - 1]);
        EXPECT_LT(trace.sectorStarts[s], trace.dataBlock.to);
    }
}

TEST_F(TapeDecoderTest, FastSettingIsNotDecoded) {
    ToneSynth synth(1.4);
    synth.Program(MakeImage("FAST", Program(10), false));
    EXPECT_TRUE(Decode(synth.samples()).empty());
}

TEST(TapeDecoderSampleTest, ZeroSampleIsNoCrossing) {
    TapeDecoder decoder;
    ProgramImage image;
    LevelControlMode mode;
    ResetTapeDecoder(decoder);
    decoder.polarity = 0;
    EXPECT_EQ(DecodeSample(decoder, 0, image, mode, {}), LoadStatus::Pending);
    EXPECT_EQ(decoder.polarity, 0);
    EXPECT_EQ(decoder.positiveHalf, 100);
    EXPECT_EQ(DecodeSample(decoder, -10, image, mode, {}), LoadStatus::Pending);
    EXPECT_EQ(decoder.polarity, 1);
    EXPECT_EQ(DecodeSample(decoder, 0, image, mode, {}), LoadStatus::Pending);
    EXPECT_EQ(decoder.polarity, 1);
    EXPECT_EQ(decoder.negativeHalf, 200);
    // A crossing two-thirds of the way: prev -20, x 10 puts the zero at 66 hundredths.
    decoder.previousSample = -20;
    EXPECT_EQ(DecodeSample(decoder, 10, image, mode, {}), LoadStatus::Pending);
    EXPECT_EQ(decoder.negativeHalf, 266);
    EXPECT_EQ(decoder.positiveHalf, 34);
}

// After a previous half-wave of exactly 500 units the running one may add up to 3718 more
// units without loss; then the next sample without a crossing resynchronises.
TEST(TapeDecoderSampleTest, SilenceLimitDuringProgramBytes) {
    for (const std::int32_t start : {0, 50}) {
        TapeDecoder decoder;
        ProgramImage image;
        LevelControlMode mode;
        mode.Lock();
        decoder.signalState = SignalState::Bits;
        decoder.byteState = ByteState::SectorData;
        decoder.polarity = 1;
        decoder.positiveHalf = 500;
        decoder.negativeHalf = start;
        int samples = 0;
        LoadStatus status = LoadStatus::Pending;
        while (status == LoadStatus::Pending && samples < 100) {
            status = DecodeSample(decoder, -5, image, mode, {});
            ++samples;
        }
        EXPECT_EQ(status, LoadStatus::Lost);
        EXPECT_EQ(samples, start == 0 ? 39 : 38) << start;
        EXPECT_FALSE(mode.locked);
        EXPECT_EQ(decoder.signalState, SignalState::Start);
        EXPECT_EQ(decoder.byteState, ByteState::Idle);
    }
}

TEST(TapeDecoderSampleTest, LeaderSettlesTheAverageAndLocksTheLevelControl) {
    TapeDecoder decoder;
    ProgramImage image;
    LevelControlMode mode;
    ToneSynth synth;
    synth.Cycles(2128.0, 200);
    for (const std::int16_t s : synth.samples()) {
        ASSERT_EQ(DecodeSample(decoder, s, image, mode, {}), LoadStatus::Pending);
    }
    EXPECT_EQ(decoder.signalState, SignalState::SyncWait);
    EXPECT_TRUE(mode.locked);
    EXPECT_EQ(mode.threshold, 2);
    EXPECT_NEAR(decoder.averagePeriod, 2010, 3);
}

// The decoder's state that a run at a time must leave as one sample at a time does.
auto DecoderState(const TapeDecoder& d, const LevelControlMode& mode) {
    return std::make_tuple(d.samples, d.polarity, d.positiveHalf, d.negativeHalf, d.previousSample,
                           d.signalState, d.periods, d.ringPosition, d.ringSum, d.averagePeriod,
                           d.bitPolarity, d.bitCount, d.shiftByte, d.byteState, d.fieldPosition,
                           d.programInProgress, d.headerDamaged, d.leaderStart, d.inputPeak,
                           d.leaderPeriod, d.trace.start, d.trace.end, d.trace.peak,
                           d.trace.lostInSector, d.unclaimedLeader, mode.locked, d.bytesStart,
                           d.trace.headerBlock, d.trace.dataBlock, d.trace.sectorStarts);
}

// DecodeSamples is DecodeSample one sample at a time: the same statuses at the same samples,
// the same programs and the same state after every run, over programs of either polarity,
// signal lost inside a data block, silences and noise, in runs of any length, stopping where
// the mode changes or not.
TEST(DecodeSamplesTest, IsOneSampleAtATime) {
    ToneSynth synth;
    std::mt19937 random(3);
    for (int k = 0; k < 4; ++k) {
        synth.Program(MakeImage(std::array{"ONE", "TWO", "THREE", "FOUR"}[k],
                                Bytes(300 + 500 * k, 0x5A), k == 1));
        for (int i = 0; i < 3000; ++i) {
            synth.samples().push_back(static_cast<std::int16_t>(random() % 24001) - 12000);
        }
    }
    const std::size_t middle = synth.samples().size();
    synth.Program(MakeImage("CUT", Bytes(2000, 0x33), false));
    // The last program upside down, lost in its data block, then zeros around single samples.
    std::vector<std::int16_t>& tape = synth.samples();
    std::vector<std::int32_t> y(tape.begin(), tape.end());
    for (std::size_t i = middle; i < y.size(); ++i) {
        y[i] = -y[i];
    }
    y.resize(y.size() - 20000);
    for (int i = 0; i < 30000; ++i) {
        y.push_back(i % 97 == 0 ? 5 : 0);
    }
    std::vector<std::int32_t> raw;
    for (std::size_t i = 0; i < y.size(); ++i) {
        raw.push_back(static_cast<std::int32_t>(random() % 30001) - 15000);
    }

    TapeDecoder one;
    TapeDecoder run;
    LevelControlMode oneMode;
    LevelControlMode runMode;
    ProgramImage oneImage;
    ProgramImage runImage;
    auto scratch = std::make_unique<CrossingScratch>();
    int programs = 0;
    for (std::size_t done = 0; done < y.size();) {
        const std::size_t n = std::min<std::size_t>(
            y.size() - done, 1 + random() % (random() % 3 == 0 ? 30 : kLongestDecodedRun));
        const bool watchMode = random() % 2 == 0;
        const bool locked = runMode.locked;
        const DecodedRun got = DecodeSamples(run, *scratch, y.data() + done, raw.data() + done, n,
                                             runImage, runMode, {}, watchMode);
        ASSERT_GE(got.taken, 1U);
        ASSERT_LE(got.taken, n);
        for (std::size_t i = 0; i < got.taken; ++i) {
            const std::size_t at = done + i;
            one.inputPeak = std::max(one.inputPeak, std::abs(raw[at]));
            const LoadStatus status = DecodeSample(one, y[at], oneImage, oneMode, {});
            const bool stops =
                status != LoadStatus::Pending || (watchMode && oneMode.locked != locked);
            if (i + 1 < got.taken) {
                ASSERT_FALSE(stops) << "sample " << at;
            } else {
                ASSERT_EQ(status, got.status) << "sample " << at;
                ASSERT_TRUE(stops || got.taken == n) << "sample " << at;
            }
        }
        done += got.taken;
        ASSERT_EQ(DecoderState(run, runMode), DecoderState(one, oneMode)) << "after " << done;
        if (got.status == LoadStatus::Lost) {
            CompleteLostProgram(oneImage);
            CompleteLostProgram(runImage);
        }
        if (got.status != LoadStatus::Pending) {
            ++programs;
            ASSERT_EQ(runImage.name, oneImage.name);
            ASSERT_EQ(runImage.bytes, oneImage.bytes);
            ASSERT_EQ(runImage.length, oneImage.length);
            ASSERT_EQ(runImage.crcError, oneImage.crcError);
            oneImage.length = oneImage.loaded = runImage.length = runImage.loaded = 0;
        }
    }
    EXPECT_EQ(programs, 5);  // four whole, one lost
}

}  // namespace
}  // namespace kasseta::test
