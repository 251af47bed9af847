// The sound input device: the recording taken in blocks of 8192 samples, with its peak level,
// and its recent samples kept in memory for the recovery of damaged programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "audio/sample_memory.h"
#include "core/console.h"
#include "core/failure.h"
#include "core/sample_rate.h"
#include "platform/sound_device.h"
#include "platform/terminal.h"

namespace kasseta {

// How far before the first leader of a program its recovery reads: the filters' settling time
// and, where the first decoding never saw the header block, the stretch that held it.
inline constexpr std::uint64_t kRecoveryLookBack = kSampleRate / 4 + kSampleRate * 5;

// The most the memory holds: eight minutes, more than the longest program (64 KB, about six
// minutes with its leaders) and what a recovery reads behind it.
inline constexpr std::size_t kSoundMemoryBlocks =
    (std::size_t{8} * 60 * kSampleRate + kCaptureBlockSamples - 1) / kCaptureBlockSamples;

// The signal input loop keeps no sample of the blocks before the one it takes.
inline constexpr std::uint64_t kKeepNoSamples = std::numeric_limits<std::uint64_t>::max();

// The device records into a ring of sixteen blocks; the program takes them one by one into its
// memory and reads them there. A recovery may record ahead of the signal input loop, which then
// takes those blocks from the memory.
struct SoundInput {
    CaptureDevice device;
    bool open = false;
    bool ended = false;  // Escape, Ctrl-C or a failed device ended the input
    SampleMemory memory{kSoundMemoryBlocks};
    const std::int16_t* block = nullptr;             // the block being taken, in the memory
    std::size_t position = kCaptureBlockSamples;     // next sample of the block
    std::uint64_t nextBlock = 0;                     // number of the first sample of the next block
    std::chrono::steady_clock::time_point recorded;  // when a block was last taken from the device
    std::int32_t level = 0;                          // peak magnitude of the newest block
    bool newLevel = false;                           // a block was taken since the meter was drawn
    bool overrun = false;  // the device came close to losing samples since then
    int meterCells = 0;    // the meter's last bar; it carries over from input to input
    Console console;       // where the meter is drawn while a recovery waits for the tape
    EscapeKey escape;
};

// Opens the capture device `device` (empty: the system's default) for 16-bit mono samples at
// 44100 per second and starts recording; the meter is drawn on the console. The failure of a
// device that cannot be opened holds its message.
Done SoundInputOpen(SoundInput& input, const std::string& device, const Console& console);

// Looks at Escape, then takes the next block: from the memory when a recovery recorded it
// already, else from the device after a look at its backlog. Drops the blocks of the memory
// whose samples all come before `keepFrom` and before the block taken. Once per block.
bool SoundInputNextBlock(SoundInput& input, std::int32_t& sample, std::uint64_t keepFrom);

// One sample. False when Escape or Ctrl-C stopped the input or the device failed. `keepFrom()`
// is asked once per block for the first sample the memory must keep.
template <typename KeepFrom>
inline bool NextSoundSample(SoundInput& input, std::int32_t& sample, KeepFrom keepFrom) {
    if (input.position < kCaptureBlockSamples) {
        sample = input.block[input.position++];
        return true;
    }
    return SoundInputNextBlock(input, sample, keepFrom());
}

inline bool NextSoundSample(SoundInput& input, std::int32_t& sample) {
    return NextSoundSample(input, sample, [] { return kKeepNoSamples; });
}

// The remembered samples from sample `from` on, one by one, for a decoding that runs behind
// the signal input loop. A sample not yet recorded is waited for and kept in the memory, the
// meter showing each block that arrives meanwhile; about
// once a second the blocks the device holds are taken too, so that its ring never fills while
// the decoding runs. False at a sample the memory no longer holds, when the input has ended,
// or when the memory cannot take more without dropping the block the loop reads.
class RememberedSamples {
public:
    RememberedSamples(SoundInput& input, std::uint64_t from) : input_(&input), position_(from) {}

    bool operator()(std::int32_t& sample) {
        if (position_ >= blockEnd_ && !Refill()) {
            return false;
        }
        sample = block_[position_++ % kCaptureBlockSamples];
        return true;
    }

private:
    bool Refill();

    SoundInput* input_;
    std::uint64_t position_;
    std::uint64_t blockEnd_ = 0;
    const std::int16_t* block_ = nullptr;
};

void SoundInputClose(SoundInput& input);

}  // namespace kasseta
