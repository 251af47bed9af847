// The tape signal: sine tones for the leader, the sync cycle and the bits of both blocks.
#pragma once

#include <cstdint>

#include "core/console.h"
#include "core/failure.h"
#include "core/program_image.h"
#include "tape/sample_sink.h"
#include "tape/tape_tones.h"

namespace kasseta {

// How a program is laid out as signal (-g, -1, -t).
struct TapeSignalOptions {
    std::uint16_t frequencyOffset = 0;  // percent added to every tone
    std::uint16_t gapMs = kDefaultGapMs;
    std::uint16_t leaderMs = kDefaultLeaderMs;
    bool singleBit = false;  // 1-bit WAV samples in place of 8-bit ones
    std::uint16_t checksumStart = 0;

    int BitsPerSample() const { return singleBit ? 1 : 8; }
};

// f raised by `offsetPercent` (-g), rounded down, cut to 16 bits.
std::uint16_t OffsetFrequency(std::uint16_t frequency, std::uint16_t offsetPercent);

// n whole cycles of `frequency` hertz (already offset); the phase runs on from the last tone.
// False when the sink refused a sample.
bool EmitCycles(SampleSink& sink, std::uint16_t frequency, std::uint32_t count);

// The byte's bits, least significant first: one cycle of the offset 2577 Hz for a 1, of the
// offset 1812 Hz for a 0.
bool EmitTapeByte(SampleSink& sink, std::uint8_t byte, std::uint16_t offsetPercent);

// (ms * 44100) / 1000 samples of rest level; a refused sample is simply lost.
void EmitSilence(SampleSink& sink, std::uint16_t ms);

// Cycles of the leader tone for `ms` milliseconds at `leaderHz`, held in 16 bits.
std::uint16_t LeaderCycles(std::uint16_t leaderHz, std::uint16_t ms);

// The whole signal of the program: gap, leader, sync, header block, closing tone, the
// shorter gap and leader, sync, data block, closing tone, 2205 samples of rest. Progress
// lines only for the sound device. Fails when a tone or a byte was refused or the program is
// too long for one data block, and with a message when the offset leaves no frequency.
Done GenerateTapeSignal(const ProgramImage& image, const TapeSignalOptions& options,
                        const Console& console, SampleSink& sink);

}  // namespace kasseta
