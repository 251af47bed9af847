// The tape signal generator: tones from the sine table, the block bytes, gaps and leaders.
#include "tape/signal_generator.h"

#include <string>
#include <vector>

#include "core/exact_division.h"
#include "tape/sine_table.h"
#include "tape/tape_blocks.h"

namespace kasseta {

namespace {

// Turns a program into a header block and a data block, each sent as rest, a leader tone, one sync
// cycle, the block's bytes and five closing leader cycles. Every tone goes through EmitCycles,
// which keeps its phase in `sink.phase` so that one tone runs into the next without a jump. A
// refused sample makes the emitters return false; GenerateTapeSignal then skips the remaining
// tones and fails without a message.
constexpr std::uint32_t kFinalRestSamples = 2205;
constexpr const char* kHeaderLabel = "Saving header";
constexpr const char* kDataLabel = "Saving data  ";

// The phase gained per sample, where 2^32 is one cycle. Scaling by 65536 twice keeps the first
// product within 32 bits, at the price of a quotient cut to a whole number: at 44100 samples a
// second, 1000 Hz would give 1486 * 65536 = 97386496.
std::uint32_t PhaseStep(std::uint16_t frequency) {
    return ((static_cast<std::uint32_t>(frequency) * 65536U) / kSampleRate) * 65536U;
}

bool EmitBytes(SampleSink& sink, const std::uint8_t* bytes, std::size_t count,
               std::uint16_t offsetPercent) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!EmitTapeByte(sink, bytes[i], offsetPercent)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::uint16_t OffsetFrequency(std::uint16_t frequency, std::uint16_t offsetPercent) {
    if (offsetPercent == 0) {
        return frequency;
    }
    // Rounded down: 2050 Hz with an offset of 5 gives 215250 / 100 = 2152. The result is cut to 16
    // bits, so a large offset can wrap to a low frequency.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(frequency) *
                                      (offsetPercent + 100U) / 100U);
}

// Runs the phase on from where the last tone left it until it has wrapped `count` times. What it
// overshoots the last wrap by stays in `sink.phase` and shortens the next cycle, so rounding to
// whole samples does not add up over many cycles.
bool EmitCycles(SampleSink& sink, std::uint16_t frequency, std::uint32_t count) {
    if (count == 0) {
        return true;
    }
    const std::uint32_t step = PhaseStep(frequency);
    if (step == 0) {
        return false;  // no cycle would ever end
    }
    std::uint32_t phase = sink.phase;
    if (sink.kind == SinkKind::WavFile) {
        // A file takes every sample, so the count is known: the cycle ends where the phase
        // passes a multiple of 2^32 for the count-th time, at the first k with
        // phase + k * step >= count * 2^32.
        // (Through doubles: below 2^49, exact, and much cheaper than a 64-bit division.)
        const auto samples = static_cast<std::uint64_t>(TruncatedQuotient(
            static_cast<std::int64_t>((std::uint64_t{count} << 32) - phase + step - 1), step));
        // For one cycle with step 2^30 from phase 2^29, the quotient is 4 (4.5 less a fraction,
        // rounded down). Four steps wrap the phase once and bring it back to 2^29, just as the
        // loop below would.
        WavWriterPutRun(sink.wav, samples, [&phase, step] {
            const std::uint8_t sample = SineTable[phase >> 24];
            phase += step;
            return sample;
        });
        sink.phase = phase;
        return true;
    }
    bool accepted = true;
    while (true) {
        const std::uint32_t next = phase + step;
        accepted = SampleSinkPut(sink, SineTable[phase >> 24]);
        // An unsigned sum smaller than its start has wrapped, which ends one cycle.
        const bool carry = next < phase;
        phase = next;
        if (!accepted || (carry && --count == 0)) {
            break;
        }
    }
    sink.phase = phase;
    return accepted;
}

bool EmitTapeByte(SampleSink& sink, std::uint8_t byte, std::uint16_t offsetPercent) {
    const std::uint16_t zero = OffsetFrequency(kBitZeroHz, offsetPercent);
    const std::uint16_t one = OffsetFrequency(kBitOneHz, offsetPercent);
    // Lowest bit first, one cycle per bit: 0x05 goes out as one, zero, one and then five zeros.
    for (int bit = 0; bit < 8; ++bit) {
        if (!EmitCycles(sink, ((byte >> bit) & 1) != 0 ? one : zero, 1)) {
            return false;
        }
    }
    return true;
}

void EmitSilence(SampleSink& sink, std::uint16_t ms) {
    // A refusal is not reported here; on a stopped sound device the next tone meets it.
    SampleSinkPutRest(sink, static_cast<std::uint32_t>(ms) * kSampleRate / 1000U);
}

std::uint16_t LeaderCycles(std::uint16_t leaderHz, std::uint16_t ms) {
    // Adding 500 rounds to the nearest cycle: 2400 Hz for 252 ms is 604.8 cycles and gives 605.
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(leaderHz) * ms + 500U) / 1000U);
}

Done GenerateTapeSignal(const ProgramImage& image, const TapeSignalOptions& options,
                        const Console& console, SampleSink& sink) {
    const std::uint16_t offset = options.frequencyOffset;
    const std::uint16_t leaderHz = OffsetFrequency(kLeaderHz, offset);
    const std::uint16_t syncHz = OffsetFrequency(kSyncHz, offset);
    // This refusal and the next come before the first sample, so neither leaves part of a signal
    // in the sink.
    if (!FitsInTapeBlock(image)) {
        return Failure{};
    }
    // An offset whose result wraps to 0 Hz would give a tone whose cycles never end.
    if (PhaseStep(leaderHz) == 0 || PhaseStep(syncHz) == 0 ||
        PhaseStep(OffsetFrequency(kBitZeroHz, offset)) == 0 ||
        PhaseStep(OffsetFrequency(kBitOneHz, offset)) == 0) {
        return Failure{"Error: The frequency offset " + std::to_string(offset) +
                       "% gives no usable tone.\n"};
    }
    const bool device = sink.kind == SinkKind::SoundDevice;
    auto progress = [&](const char* label, int percent, int cells) {
        if (device) {
            ShowProgress(console, label, percent, cells);
        }
    };
    const std::uint16_t gap = options.gapMs;
    const std::uint16_t leader = options.leaderMs;

    // The header block.
    progress(kHeaderLabel, 0, 0);
    EmitSilence(sink, gap);
    // The leader starts at the beginning of the sine table, whatever phase an earlier program
    // left.
    sink.phase = 0;
    bool ok = EmitCycles(sink, leaderHz, LeaderCycles(leaderHz, leader));
    ok = ok && EmitCycles(sink, syncHz, 1);
    progress(kHeaderLabel, 50, 5);
    if (ok) {
        const std::vector<std::uint8_t> block = TapeHeaderBlock(image, options.checksumStart);
        ok = EmitBytes(sink, block.data(), block.size(), offset);
    }
    progress(kHeaderLabel, 100, 10);
    ok = ok && EmitCycles(sink, leaderHz, 5);
    if (device) {
        EndProgressLine(console);
    }

    // The data block: the default gap and leader are halved before it.
    const std::size_t length = image.length;
    const std::size_t sectors = TapeDataSectorCount(length);
    // An empty program still gets a data block with leader, sync and block header, but no
    // percentages, which are shares of the length.
    if (length != 0) {
        progress(kDataLabel, 0, 0);
    }
    const std::vector<std::uint8_t> block = TapeDataBlock(image, options.checksumStart);
    if (ok) {
        // Only the value is compared, so a gap explicitly set to the default is halved too; any
        // other gap is used in full before both blocks.
        EmitSilence(sink, gap == kDefaultGapMs ? kDefaultGapMs / 2 : gap);
        sink.phase = 0;
        ok = EmitCycles(
            sink, leaderHz,
            LeaderCycles(leaderHz, leader == kDefaultLeaderMs ? kDefaultLeaderMs / 2 : leader));
    }
    ok = ok && EmitCycles(sink, syncHz, 1);
    ok = ok && EmitBytes(sink, block.data(), kTapeBlockHeaderSize, offset);
    for (std::size_t s = 1; s <= sectors && ok; ++s) {
        if (length != 0) {
            // Counts the sector about to go out, capped at the length: with 128-byte sectors, 300
            // bytes would show 128, 256 and 300.
            const std::size_t done = s * kTapeSectorSize < length ? s * kTapeSectorSize : length;
            progress(kDataLabel,
                     ProgressPercent(static_cast<long>(done), static_cast<long>(length)),
                     ProgressCells(static_cast<long>(done), static_cast<long>(length)));
        }
        // Each sector starts where the one before it ended; for the first, that must be the end of
        // the block header sent above, or bytes would be skipped or repeated.
        const std::size_t from = TapeDataSectorEnd(s - 1, length);
        const std::size_t to = TapeDataSectorEnd(s, length);
        ok = EmitBytes(sink, block.data() + from, to - from, offset);
    }
    ok = ok && EmitCycles(sink, leaderHz, 5);
    if (ok) {
        SampleSinkPutRest(sink, kFinalRestSamples);
        sink.phase = 0;
    }
    // Done after a refused signal too, so that the progress line does not stay open.
    if (device) {
        EndProgressLine(console);
    }
    return ok ? Done() : Failure{};
}

}  // namespace kasseta
