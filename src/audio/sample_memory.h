// The recent samples of the sound input, kept block by block under their sample numbers so
// that a damaged program can be decoded again from them.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>

#include "core/sample_rate.h"
#include "platform/sound_device.h"

namespace kasseta {

// Whole blocks of the capture device, sample n in block n / kCaptureBlockSamples, the first
// block holding samples 0 to 8191. Blocks are allocated as they arrive and given back when they
// are dropped; when the memory holds `capacity` blocks, the oldest gives way to a new one.
class SampleMemory {
public:
    using Block = std::array<std::int16_t, kCaptureBlockSamples>;

    explicit SampleMemory(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    // The first sample held and the one behind the last; equal when the memory is empty.
    std::uint64_t Begin() const { return first_ * kCaptureBlockSamples; }
    std::uint64_t End() const { return (first_ + blocks_.size()) * kCaptureBlockSamples; }
    std::size_t Blocks() const { return blocks_.size(); }
    std::size_t Capacity() const { return capacity_; }
    // The most blocks held at once since the memory was made or cleared.
    std::size_t PeakBlocks() const { return peak_; }

    // The block that the samples from End() on are recorded into; Commit appends it.
    Block& Prepare();
    void Commit();

    // The block holding sample `n`, from the block's first sample; null when it is not held.
    // Valid until the block is dropped.
    const std::int16_t* BlockOf(std::uint64_t n) const;

    // Drops the blocks whose samples all come before sample `n`.
    void DropBefore(std::uint64_t n);

    // Empties the memory; the next block recorded holds samples 0 to 8191 again.
    void Clear();

private:
    std::deque<std::unique_ptr<Block>> blocks_;
    std::unique_ptr<Block> spare_;  // prepared, or the last one dropped, for the next block
    std::uint64_t first_ = 0;       // number of the first block held
    std::size_t capacity_;
    std::size_t peak_ = 0;
};

}  // namespace kasseta
