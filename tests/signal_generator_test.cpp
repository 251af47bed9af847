// The tape signal generator, checked against a second rendering of the signal written here.
#include "tape/signal_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "support/captured_console.h"
#include "support/test_support.h"
#include "tape/sample_sink.h"
#include "tape/sine_table.h"
#include "tape/tape_blocks.h"

namespace kasseta {
namespace {

using test::Bytes;
using test::CapturedConsole;
using test::MakeImage;
using test::TempDir;

// The signal description rendered independently: a 64-bit phase whose bit 32 is the carry,
// the sine taken from the C library, block bytes given by the caller.
struct Reference {
    Bytes samples;
    std::uint64_t phase = 0;
    // Percentage added to each nominal frequency by Hz; Tone takes its frequency as given and does
    // not apply it.
    unsigned offset = 0;

    // Multiplies before dividing so that only the final fraction is lost, then keeps 16 bits: 1359
    // at offset 40 is 190260 / 100 = 1902.
    unsigned Hz(unsigned nominal) const { return (nominal * (offset + 100) / 100) & 0xFFFF; }
    // Index 0 gives 128, the same 0x80 that Rest writes; the peaks are 248 at index 64 and 8 at
    // index 192.
    static std::uint8_t Sine(unsigned index) {
        return static_cast<std::uint8_t>(
            std::lround(128 + 120 * std::sin(2 * std::numbers::pi * index / 256)));
    }
    // Appends whole cycles, leaving the phase where the last one ended for the next call. Zero
    // cycles change nothing. The step must not come out as 0, because the inner loop ends only on
    // a carry.
    void Tone(unsigned hz, unsigned cycles) {
        // The division is cut to a whole number before the shift, so the low 16 bits of the step
        // are zero. For 2128 Hz it is 3162 << 16; keeping the fraction would make the samples
        // drift from the expected signal.
        const std::uint64_t step =
            ((static_cast<std::uint64_t>(hz) * 65536 / 44100) << 16) & 0xFFFFFFFFULL;
        for (unsigned c = 0; c < cycles; ++c) {
            bool carry = false;
            while (!carry) {
                samples.push_back(Sine(static_cast<unsigned>(phase >> 24)));
                phase += step;
                // The overshoot past bit 32 is kept as the start of the next cycle. At 2128 Hz
                // from phase 0, 21 samples reach 21 * 3162 = 66402, which is 866 beyond 65536, so
                // the second cycle starts at table index 866 / 256 = 3.
                carry = (phase >> 32) != 0;
                phase &= 0xFFFFFFFFULL;
            }
        }
    }
    void Rest(std::size_t count) { samples.insert(samples.end(), count, 0x80); }
    // Least significant bit first, one cycle per bit: 2577 Hz for a 1 and 1812 Hz for a 0, both
    // shifted by the offset.
    void Bits(const Bytes& bytes) {
        for (std::uint8_t b : bytes) {
            for (int bit = 0; bit < 8; ++bit) {
                Tone(Hz((b >> bit) & 1 ? 2577 : 1812), 1);
            }
        }
    }
    // One block after its gap: the leader, the sync cycle, the bytes, the trailer.
    void Block(const Bytes& bytes, std::size_t gap, unsigned leader) {
        Rest(gap);
        // Rest leaves the phase alone, so it is cleared here to make every leader start at table
        // entry 0 whatever the previous block ended on.
        phase = 0;
        Tone(Hz(2128), leader);
        Tone(Hz(1359), 1);
        Bits(bytes);
        Tone(Hz(2128), 5);
    }
    // One program: gaps in samples, leaders in cycles.
    void Program(const Bytes& header, const Bytes& data, std::size_t gap1, unsigned leader1,
                 std::size_t gap2, unsigned leader2) {
        Block(header, gap1, leader1);
        Block(data, gap2, leader2);
        // 2205 samples are 50 ms at 44100 Hz.
        Rest(2205);
        phase = 0;
    }
};

// 64-bit FNV-1a: xor first, then multiply, with the product wrapping modulo 2^64.
std::uint64_t Fnv1a(const Bytes& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001b3ULL;
    }
    return hash;
}

TapeSignalOptions WithTiming(unsigned offset, unsigned gap, unsigned leader) {
    TapeSignalOptions options;
    options.frequencyOffset = static_cast<std::uint16_t>(offset);
    options.gapMs = static_cast<std::uint16_t>(gap);
    options.leaderMs = static_cast<std::uint16_t>(leader);
    return options;
}

// Runs `emit` into an 8-bit WAV file and returns its samples.
template <typename Emit>
Bytes Capture(Emit emit, const TapeSignalOptions& options = TapeSignalOptions{}) {
    // Must outlive the read below, since the WAV file is in this folder.
    TempDir dir;
    const std::string path = dir / "signal.wav";
    SampleSink sink;
    EXPECT_TRUE(SampleSinkOpen(sink, SinkKind::WavFile, path, options.BitsPerSample()));
    emit(sink);
    // The sink is closed before the file is read back, so that the file is complete by then.
    EXPECT_TRUE(SampleSinkClose(sink));
    const Bytes file = test::ReadBytes(path);
    // Skips the 44-byte WAV header. A signal without samples must therefore leave a file of
    // exactly 44 bytes, which the refusal tests see as empty.
    return Bytes(file.begin() + 44, file.end());
}

Bytes Generate(const ProgramImage& image, const TapeSignalOptions& options) {
    return Capture(
        [&](SampleSink& sink) {
            Console console;
            EXPECT_TRUE(GenerateTapeSignal(image, options, console, sink));
            // A finished program has to leave the phase at 0, as Reference::Program does.
            EXPECT_EQ(sink.phase, 0U);
        },
        options);
}

void ExpectSameSignal(const Bytes& actual, const Bytes& expected) {
    // Has to stop the helper on failure: the three-iterator std::mismatch below reads as many
    // expected samples as there are actual ones.
    ASSERT_EQ(actual.size(), expected.size());
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin());
    EXPECT_EQ(mismatch.first, actual.end())
        << "first difference at sample " << (mismatch.first - actual.begin());
    EXPECT_EQ(Fnv1a(actual), Fnv1a(expected));
}

// Literal block bytes for the image "TEST" with data 1, 2, 3 and autostart, so the tests that use
// them do not rely on TapeHeaderBlock or TapeDataBlock.
const Bytes kExampleHeader = {0x00, 0x6A, 0xFF, 0x11, 0x00, 0x01, 0x00, 0x15, 0x04, 0x54, 0x45,
                              0x53, 0x54, 0x00, 0x01, 0x03, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x86, 0x3F};
const Bytes kExampleData = {0x00, 0x6A, 0x00, 0x11, 0x00, 0x01, 0x01,
                            0x03, 0x01, 0x02, 0x03, 0xFF, 0x01, 0xF2};

TEST(SignalGenerator, SineTableIsTheRoundedSine) {
    for (unsigned i = 0; i < 256; ++i) {
        EXPECT_EQ(SineTable[i], Reference::Sine(i)) << i;
    }
    EXPECT_EQ(*std::min_element(SineTable.begin(), SineTable.end()), 8);
    EXPECT_EQ(*std::max_element(SineTable.begin(), SineTable.end()), 248);
}

TEST(SignalGenerator, FrequenciesAndLeaderCycles) {
    struct Case {
        std::uint16_t nominal, offset, expected;
    };
    const Case cases[] = {
        {2128, 0, 2128},  {2128, 40, 2979},  {1359, 40, 1902}, {1812, 40, 2536},
        {2577, 40, 3607}, {2128, 100, 4256}, {60000, 10, 464}};  // 66000 cut to its low 16 bits
    for (const Case& c : cases) {
        EXPECT_EQ(OffsetFrequency(c.nominal, c.offset), c.expected) << c.nominal << " " << c.offset;
    }
    // Cycles are rounded to the nearest, not cut: 2128 * 4812 / 1000 = 10239.936 gives 10240,
    // while 2979 * 600 / 1000 = 1787.4 gives 1787.
    EXPECT_EQ(LeaderCycles(2128, 4812), 10240);
    EXPECT_EQ(LeaderCycles(2128, 2406), 5120);
    EXPECT_EQ(LeaderCycles(2979, 600), 1787);
    EXPECT_EQ(LeaderCycles(2128, 0), 0);
}

TEST(SignalGenerator, CyclesJoinWithoutAJump) {
    const Bytes pieces = Capture([](SampleSink& sink) {
        EXPECT_TRUE(EmitCycles(sink, 2128, 0));
        EXPECT_TRUE(EmitCycles(sink, 2128, 3));
        EXPECT_TRUE(EmitCycles(sink, 1359, 1));
        EXPECT_TRUE(EmitTapeByte(sink, 0xA5, 0));
        // One millisecond is 44.1 samples, cut to the 44 that the reference rests for.
        EmitSilence(sink, 1);
    });
    // A single reference carries its phase through all the pieces, so a generator that restarted
    // the phase at a change of frequency would differ.
    Reference reference;
    reference.Tone(2128, 3);
    reference.Tone(1359, 1);
    reference.Bits({0xA5});
    reference.Rest(44);
    ExpectSameSignal(pieces, reference.samples);
    EXPECT_EQ(pieces.front(), 0x80);
}

TEST(SignalGenerator, WorkedExampleWithDefaults) {
    const ProgramImage image = MakeImage("TEST", {1, 2, 3}, true);
    const Bytes signal = Generate(image, TapeSignalOptions{});
    Reference reference;
    reference.Program(kExampleHeader, kExampleData, 44100, 10240, 22050, 5120);
    ExpectSameSignal(signal, reference.samples);

    // The silence before the first leader, whose first sample is the table's entry 0.
    EXPECT_TRUE(std::all_of(signal.begin(), signal.begin() + 44100,
                            [](std::uint8_t s) { return s == 0x80; }));
    EXPECT_EQ(signal[44100], 0x80);
    // One step of 3162 from phase 0 lands on index 3162 / 256 = 12.
    EXPECT_EQ(signal[44101], SineTable[12]);
    EXPECT_TRUE(
        std::all_of(signal.end() - 2205, signal.end(), [](std::uint8_t s) { return s == 0x80; }));
}

TEST(SignalGenerator, GapAndLeaderSettings) {
    struct Case {
        unsigned offset, gap, leader;
        std::size_t gap1, gap2;
        unsigned leader1, leader2;
    };
    // The second gap and leader are halved only at the settings 1000 and 4812, each independently:
    // 999 keeps 44055 samples twice, and 4000 keeps 8512 cycles twice. At offset 12 the leader
    // tone is 2383 Hz, so 4812 ms give 11467 cycles and 2406 ms give 5733.
    const Case cases[] = {
        {40, 200, 600, 8820, 8820, 1787, 1787},  // the fast setting
        {0, 999, 4812, 44055, 44055, 10240, 5120},
        {0, 1000, 4000, 44100, 22050, 8512, 8512},
        {0, 0, 0, 0, 0, 0, 0},
        {12, 1000, 4812, 44100, 22050, 11467, 5733},
    };
    const ProgramImage image = MakeImage("TEST", {1, 2, 3}, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "," << c.gap << "," << c.leader);
        const Bytes signal = Generate(image, WithTiming(c.offset, c.gap, c.leader));
        Reference reference;
        reference.offset = c.offset;
        reference.Program(kExampleHeader, kExampleData, c.gap1, c.leader1, c.gap2, c.leader2);
        ExpectSameSignal(signal, reference.samples);
    }
}

TEST(SignalGenerator, ChecksumStartAndLongerPrograms) {
    // No data, exactly 256 bytes, and one byte more.
    for (std::size_t length : {0, 256, 257}) {
        Bytes program(length);
        for (std::size_t i = 0; i < length; ++i) {
            program[i] = static_cast<std::uint8_t>(i ^ 0x5A);
        }
        const ProgramImage image = MakeImage("LONG", program);
        TapeSignalOptions options;
        options.checksumStart = 0x1234;
        const Bytes signal = Generate(image, options);
        Reference reference;
        // The expected bytes come from the block builders here, so this checks how blocks are
        // turned into signal, with the same checksum start on both sides, rather than the block
        // contents.
        reference.Program(TapeHeaderBlock(image, 0x1234), TapeDataBlock(image, 0x1234), 44100,
                          10240, 22050, 5120);
        ExpectSameSignal(signal, reference.samples);
    }
}

TEST(SignalGenerator, WavOutputPrintsNothing) {
    TempDir dir;
    CapturedConsole captured;
    const Console& console = captured.console;
    const TapeSignalOptions options;
    SampleSink sink;
    ASSERT_TRUE(SampleSinkOpen(sink, SinkKind::WavFile, dir / "a.wav", options.BitsPerSample()));
    EXPECT_TRUE(GenerateTapeSignal(MakeImage("A", {1}), options, console, sink));
    EXPECT_TRUE(SampleSinkClose(sink));
    EXPECT_EQ(captured.Out(), "");
    EXPECT_EQ(captured.Err(), "");
}

// A sound output that refuses its samples: the progress lines still appear, no tone after
// the first refused one is attempted, and the result is false.
TEST(SignalGenerator, RefusedToneStopsTheSignal) {
    CapturedConsole captured;
    captured.console.outTerminal = true;  // progress lines are drawn on a terminal only
    SampleSink sink;
    // Only the kind is set and the sink is never opened, so its output takes no samples and the
    // test needs no sound card.
    sink.kind = SinkKind::SoundDevice;
    Bytes program(257, 1);
    EXPECT_FALSE(
        GenerateTapeSignal(MakeImage("P", program), TapeSignalOptions{}, captured.console, sink));
    // The header line still runs to 100%, but the data line stays at 0% and is closed with a
    // newline.
    EXPECT_EQ(captured.Out(),
              "Saving header:   0% [          ]\r"
              "Saving header:  50% [=====     ]\r"
              "Saving header: 100% [==========]\r\n"
              "Saving data  :   0% [          ]\r\n");
}

TEST(SignalGenerator, RefusesWhatOneDataBlockCannotHold) {
    ProgramImage image = MakeImage("BIG", {});
    // 65281 is 255 * 256 + 1. Only the length is raised; the refusal has to come before any
    // sample, even those of the first gap.
    image.length = 65281;
    CapturedConsole captured;
    const Bytes signal = Capture([&](SampleSink& sink) {
        EXPECT_FALSE(GenerateTapeSignal(image, TapeSignalOptions{}, captured.console, sink));
    });
    EXPECT_TRUE(signal.empty());
}

TEST(SignalGenerator, OffsetThatLeavesNoToneIsRefused) {
    // 2128 * (30697 + 100) / 100 = 655360 (10 * 65536): cut to 16 bits it is 0 Hz.
    CapturedConsole captured;
    // Declared outside the lambda so that the result can be examined after Capture has closed the
    // sink.
    Done generated;
    const Bytes signal = Capture([&](SampleSink& sink) {
        generated = GenerateTapeSignal(MakeImage("A", {1}), WithTiming(30697, 10, 10),
                                       captured.console, sink);
    });
    // The 10 ms gap alone would be 441 samples, so an empty signal shows that the offset was
    // rejected before the gap.
    EXPECT_TRUE(signal.empty());
    ASSERT_FALSE(generated);
    EXPECT_EQ(generated.Fault().what, "Error: The frequency offset 30697% gives no usable tone.\n");
}

}  // namespace
}  // namespace kasseta
