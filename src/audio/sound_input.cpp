// The sound input device: Escape once per block, the backlog check, the block's peak level, and
// the memory of the recent blocks.
#include "audio/sound_input.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "audio/signal_level.h"
#include "platform/stop_signals.h"

namespace kasseta {

namespace {

// With this many complete blocks waiting, the device has one left to record into.
constexpr std::size_t kBacklogBlocks = kCaptureBlocks - 1;

// A recovery that runs longer than this takes the blocks the device holds: a third of the time
// its ring of sixteen blocks lasts.
constexpr auto kDrainInterval = std::chrono::seconds(1);

// The largest magnitude of a block's samples; -32768 counts as 32768.
std::int32_t BlockPeak(const std::int16_t* block) {
    std::int32_t peak = 0;
    for (std::size_t i = 0; i < kCaptureBlockSamples; ++i) {
        peak = std::max(peak, std::abs(static_cast<std::int32_t>(block[i])));
    }
    return peak;
}

// Escape or Ctrl-C ends the input for good; so does a device that failed.
bool Going(SoundInput& input) {
    if (!input.open || input.ended) {
        return false;
    }
    if (input.escape.Pressed()) {
        input.ended = true;
    }
    return !input.ended;
}

// One block from the device appended to the memory.
bool RecordBlock(SoundInput& input) {
    if (CaptureDeviceBlocksWaiting(input.device) >= kBacklogBlocks) {
        input.overrun = true;
    }
    // Silent to begin with: where a device hands over less than it claims (ALSA's file plugin
    // once its file has ended), a recycled block would replay old samples.
    SampleMemory::Block& block = input.memory.Prepare();
    block.fill(0);
    // A block that a stop signal interrupted may be cut short: the input ends before it.
    if (!CaptureDeviceTake(input.device, block) || StopRequested()) {
        input.ended = true;
        return false;
    }
    // An overrun met while taking this block shows with it.
    if (CaptureDeviceTakeOverrun(input.device)) {
        input.overrun = true;
    }
    input.memory.Commit();
    input.recorded = std::chrono::steady_clock::now();
    return true;
}

// One block recorded ahead of the signal input loop. Refused when the memory is full and would
// give up the block the loop reads.
bool RecordAhead(SoundInput& input) {
    const SampleMemory& memory = input.memory;
    if (memory.Blocks() >= memory.Capacity() &&
        memory.Begin() + kCaptureBlockSamples >= input.nextBlock) {
        return false;
    }
    return Going(input) && RecordBlock(input);
}

// The blocks that wait at the device, once a second.
bool TakeWaitingBlocks(SoundInput& input) {
    if (!input.open) {
        return !input.ended;
    }
    if (std::chrono::steady_clock::now() - input.recorded < kDrainInterval) {
        return Going(input);
    }
    input.recorded = std::chrono::steady_clock::now();
    for (std::size_t waiting = CaptureDeviceBlocksWaiting(input.device); waiting > 0; --waiting) {
        if (!RecordAhead(input)) {
            return false;
        }
    }
    return Going(input);
}

}  // namespace

Done SoundInputOpen(SoundInput& input, const std::string& device, const Console& console) {
    SoundInputClose(input);
    input.newLevel = false;
    input.overrun = false;
    if (const Done opened = CaptureDeviceOpen(input.device, device); !opened) {
        return Failure{"Error: The sound input can't be opened: " + opened.Fault().what + ".\n",
                       opened.Fault().error};
    }
    input.open = true;
    input.console = console;
    input.recorded = std::chrono::steady_clock::now();
    input.escape.Watch();
    return {};
}

bool SoundInputNextBlock(SoundInput& input, std::int32_t& sample, std::uint64_t keepFrom) {
    if (!Going(input)) {
        return false;
    }
    const std::uint64_t start = input.nextBlock;
    input.memory.DropBefore(std::min(keepFrom, start));
    if (start >= input.memory.End() && !RecordBlock(input)) {
        return false;
    }
    const std::int16_t* block = input.memory.BlockOf(start);
    input.level = BlockPeak(block);
    input.newLevel = true;
    input.block = block;
    input.position = 1;
    input.nextBlock = start + kCaptureBlockSamples;
    sample = block[0];
    return true;
}

bool RememberedSamples::Refill() {
    SoundInput& input = *input_;
    if (input.ended || !TakeWaitingBlocks(input)) {
        return false;
    }
    while (position_ >= input.memory.End()) {
        if (!input.open || !RecordAhead(input)) {
            return false;
        }
        ShowSignalLevel(input.console, input.meterCells,
                        BlockPeak(input.memory.BlockOf(input.memory.End() - 1)), input.overrun,
                        "%s", "");
        input.overrun = false;
    }
    block_ = input.memory.BlockOf(position_);
    blockEnd_ = (position_ / kCaptureBlockSamples + 1) * kCaptureBlockSamples;
    return block_ != nullptr;
}

void SoundInputClose(SoundInput& input) {
    input.memory.Clear();
    input.block = nullptr;
    input.position = kCaptureBlockSamples;
    input.nextBlock = 0;
    input.ended = false;
    if (!input.open) {
        return;
    }
    CaptureDeviceClose(input.device);
    input.escape.Release();
    input.open = false;
}

}  // namespace kasseta
