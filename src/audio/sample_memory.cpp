// The sound input's memory of its recent samples.
#include "audio/sample_memory.h"

#include <algorithm>

namespace kasseta {

SampleMemory::Block& SampleMemory::Prepare() {
    if (!spare_) {
        spare_ = std::make_unique<Block>();
    }
    return *spare_;
}

void SampleMemory::Commit() {
    // Without a Prepare beforehand, spare_ may be null, and BlockOf would then dereference a null
    // block.
    Prepare();
    std::unique_ptr<Block> oldest;
    if (blocks_.size() >= capacity_) {
        oldest = std::move(blocks_.front());
        blocks_.pop_front();
        // Moves with every block taken off the front, so the remaining blocks keep their sample
        // numbers.
        ++first_;
    }
    blocks_.push_back(std::move(spare_));
    // At capacity the oldest block is recorded into next, without a new allocation; otherwise this
    // leaves null.
    spare_ = std::move(oldest);
    peak_ = std::max(peak_, blocks_.size());
}

const std::int16_t* SampleMemory::BlockOf(std::uint64_t n) const {
    const std::uint64_t block = n / kCaptureBlockSamples;
    // The first test keeps the unsigned subtraction from wrapping.
    if (block < first_ || block - first_ >= blocks_.size()) {
        return nullptr;
    }
    return blocks_[block - first_]->data();
}

void SampleMemory::DropBefore(std::uint64_t n) {
    const std::uint64_t block = n / kCaptureBlockSamples;
    // With n = 20000, block is 2: blocks 0 and 1 go, and block 2, from sample 16384, stays.
    while (first_ < block && !blocks_.empty()) {
        spare_ = std::move(blocks_.front());
        blocks_.pop_front();
        ++first_;
    }
}

void SampleMemory::Clear() {
    blocks_.clear();
    spare_.reset();
    first_ = 0;
    peak_ = 0;
}

}  // namespace kasseta
