// The ZX7 optimal parse and bit writer.
//
// The parse walks, at each position, the earlier positions that ended the same byte pair
// (newest first, at most 2176 bytes back) and tries every match length that beats the longest
// one seen so far at this position. Written plainly that is quadratic on long runs: at every
// position of a run the nearest offset tries every length up to the run's length. Three things
// keep it fast without changing a single choice:
// - the match extent at an offset comes from the run of equal bytes ending here, from what
//   was learnt at the same offset a few positions back, or from a word-wise comparison;
// - a long range of new lengths is priced by bands of equal gamma cost, taking the cheapest
//   earlier step in each band from a minimum tree (the nearest one on ties, which is the
//   shortest length, as the plain walk would keep);
// - nodes that cannot reach beyond the best length so far are not visited: the in-run nodes
//   after the nearest one, and all nodes once the best length reaches the start of the input.
#include "image/zx7.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/failure.h"

namespace kasseta {

namespace {

constexpr int kPairCount = 65536;
// Ranges of new lengths shorter than this are priced one by one.
constexpr int kBandedRange = 32;

Failure OutOfMemory() {
    return Failure{"Error: Insufficient memory\n"};
}

// Minimum of (bits, nearest position) over ranges of finished steps.
class StepMinimumTree {
public:
    explicit StepMinimumTree(std::size_t n) {
        while (size_ < n) {
            size_ *= 2;
        }
        keys_.assign(2 * size_, std::numeric_limits<std::uint64_t>::max());
    }

    void Set(std::size_t position, std::uint32_t bits) {
        std::size_t node = size_ + position;
        keys_[node] = (static_cast<std::uint64_t>(bits) << 32) |
                      (0xFFFFFFFFu - static_cast<std::uint32_t>(position));
        for (node /= 2; node > 0; node /= 2) {
            const std::uint64_t a = keys_[2 * node];
            const std::uint64_t b = keys_[2 * node + 1];
            keys_[node] = a < b ? a : b;
        }
    }

    // The fewest bits among positions first..last, and the highest position that has them.
    void Query(std::size_t first, std::size_t last, std::uint32_t& bits,
               std::size_t& position) const {
        std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
        std::size_t lo = first + size_;
        std::size_t hi = last + size_ + 1;
        while (lo < hi) {
            if (lo & 1) {
                best = keys_[lo] < best ? keys_[lo] : best;
                ++lo;
            }
            if (hi & 1) {
                --hi;
                best = keys_[hi] < best ? keys_[hi] : best;
            }
            lo /= 2;
            hi /= 2;
        }
        bits = static_cast<std::uint32_t>(best >> 32);
        position = 0xFFFFFFFFu - static_cast<std::uint32_t>(best & 0xFFFFFFFFu);
    }

private:
    std::size_t size_ = 1;
    std::vector<std::uint64_t> keys_;
};

// The highest position p in first..last with in[p] != in[p - d], or -1.
long LastMismatch(const std::uint8_t* in, long last, long first, long d) {
    long p = last;
    while (p - 7 >= first) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, in + p - 7, 8);
        std::memcpy(&b, in + p - 7 - d, 8);
        if (a != b) {
            break;
        }
        p -= 8;
    }
    for (; p >= first; --p) {
        if (in[p] != in[p - d]) {
            return p;
        }
    }
    return -1;
}

class Optimizer {
public:
    Optimizer(std::span<const std::uint8_t> input, std::vector<Zx7Step>& steps)
        : in_(input.data()),
          n_(static_cast<long>(input.size())),
          steps_(steps),
          heads_(kPairCount, 0),
          next_(input.size(), 0),
          runLength_(input.size(), 1),
          runStart_(kZx7MaxOffset + 1, 0),
          runEnd_(kZx7MaxOffset + 1, 0),
          tree_(input.size()) {}

    void Run();

private:
    long MatchExtent(long i, long d) const;
    void PriceLengths(long i, long d, long first, long last);

    const std::uint8_t* in_;
    long n_;
    std::vector<Zx7Step>& steps_;
    std::vector<std::int32_t> heads_;  // newest position of each byte pair, 0: none
    std::vector<std::int32_t> next_;   // the previous position with the same pair
    std::vector<std::int32_t> runLength_;
    // Per offset: where the match seen there last time began and where it ended.
    std::vector<std::uint32_t> runStart_;
    std::vector<std::uint32_t> runEnd_;
    StepMinimumTree tree_;
};

// The first length L >= 2 at which the match ending at i with offset d cannot be extended
// (its byte i - L differs, or it would reach before the input): the longest match there.
long Optimizer::MatchExtent(long i, long d) const {
    const long known = runEnd_[d];
    if (known != 0) {
        const long p = LastMismatch(in_, i, known + 1, d);
        if (p >= 0) {
            return i - p;
        }
        return (i - known) + (known + 1 - static_cast<long>(runStart_[d]));
    }
    const long p = LastMismatch(in_, i, d, d);
    return p >= 0 ? i - p : i - d + 1;
}

// Offers the lengths first..last at offset d as the last element of the parse up to i.
void Optimizer::PriceLengths(long i, long d, long first, long last) {
    Zx7Step& step = steps_[i];
    if (last - first < kBandedRange) {
        for (long length = first; length <= last; ++length) {
            const std::uint32_t cost =
                steps_[i - length].bits + static_cast<std::uint32_t>(Zx7MatchBits(
                                              static_cast<int>(d), static_cast<int>(length)));
            if (step.bits > cost) {
                step = {cost, static_cast<std::int32_t>(d), static_cast<std::int32_t>(length)};
            }
        }
        return;
    }
    for (long length = first; length <= last;) {
        // Lengths whose length - 1 has the same highest bit share one gamma cost.
        long top = 1;
        while (top * 2 <= length - 1) {
            top *= 2;
        }
        const long bandLast = std::min(last, 2 * top);
        std::uint32_t bits = 0;
        std::size_t position = 0;
        tree_.Query(static_cast<std::size_t>(i - bandLast), static_cast<std::size_t>(i - length),
                    bits, position);
        const long chosen = i - static_cast<long>(position);
        const std::uint32_t cost = bits + static_cast<std::uint32_t>(Zx7MatchBits(
                                              static_cast<int>(d), static_cast<int>(chosen)));
        if (step.bits > cost) {
            step = {cost, static_cast<std::int32_t>(d), static_cast<std::int32_t>(chosen)};
        }
        length = bandLast + 1;
    }
}

void Optimizer::Run() {
    steps_[0] = {8, 0, 0};
    tree_.Set(0, 8);
    for (long i = 1; i < n_; ++i) {
        if (in_[i] == in_[i - 1]) {
            runLength_[i] = runLength_[i - 1] + 1;
        }
        steps_[i] = {steps_[i - 1].bits + 9, 0, 0};
        const int pair = in_[i - 1] << 8 | in_[i];
        long best = 1;
        std::int32_t* link = &heads_[pair];
        while (*link != 0 && best < kZx7MaxLength) {
            const long node = *link;
            const long d = i - node;
            if (d > kZx7MaxOffset) {
                *link = 0;
                break;
            }
            // Farther nodes have shorter matches: none can beat the best length any more.
            if (i - d + 1 <= best) {
                break;
            }
            const long run = runLength_[i];
            // Inside a run of one byte the match at offset d is the run less d.
            const long extent = d < run ? run - d : MatchExtent(i, d);
            if (extent > best) {
                PriceLengths(i, d, best + 1, extent);
                best = extent;
            }
            runStart_[d] = static_cast<std::uint32_t>(i + 1 - extent);
            runEnd_[d] = static_cast<std::uint32_t>(i);
            link = &next_[node];
            if (d < run) {
                // The nodes that follow inside the run are consecutive and have shorter
                // matches; the list goes on behind the run's second position.
                const long lastInRun = i - run + 2;
                if (node > lastInRun) {
                    if (i - lastInRun > kZx7MaxOffset) {
                        break;
                    }
                    link = &next_[lastInRun];
                }
            }
        }
        next_[i] = heads_[pair];
        heads_[pair] = static_cast<std::int32_t>(i);
        tree_.Set(static_cast<std::size_t>(i), steps_[i].bits);
    }
}

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void Byte(std::uint8_t value) { out_.push_back(value); }

    void Bit(bool one) {
        if (mask_ == 0) {
            mask_ = 128;
            flagIndex_ = out_.size();
            out_.push_back(0);
        }
        if (one) {
            out_[flagIndex_] |= mask_;
        }
        mask_ >>= 1;
    }

    void Gamma(int value) {
        int top = 1;
        for (int power = 2; power <= value; power <<= 1) {
            Bit(false);
            top = power;
        }
        for (; top > 0; top >>= 1) {
            Bit((value & top) != 0);
        }
    }

    void Offset(int offset) {
        if (offset <= 128) {
            Byte(static_cast<std::uint8_t>(offset - 1));
            return;
        }
        const int value = offset - 129;
        Byte(static_cast<std::uint8_t>((value & 127) | 128));
        for (int bit = 1024; bit > 127; bit >>= 1) {
            Bit((value & bit) != 0);
        }
    }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t flagIndex_ = 0;
    std::uint8_t mask_ = 0;
};

}  // namespace

int Zx7GammaBits(int v) {
    int bits = 1;
    while (v > 1) {
        bits += 2;
        v >>= 1;
    }
    return bits;
}

int Zx7MatchBits(int offset, int length) {
    return 1 + (offset > 128 ? 12 : 8) + Zx7GammaBits(length - 1);
}

Result<std::vector<Zx7Step>> Zx7Optimize(std::span<const std::uint8_t> input) {
    try {
        std::vector<Zx7Step> steps(input.size());
        if (!input.empty()) {
            Optimizer(input, steps).Run();
        }
        return steps;
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    } catch (const std::length_error&) {
        return OutOfMemory();
    }
}

Result<std::vector<std::uint8_t>> Zx7Compress(std::vector<Zx7Step>& steps,
                                              std::span<const std::uint8_t> input) {
    const std::size_t n = input.size();
    if (n == 0 || steps.size() != n) {
        return std::vector<std::uint8_t>{};
    }
    std::vector<std::uint8_t> out;
    try {
        out.reserve((steps[n - 1].bits + 18 + 7) / 8);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    } catch (const std::length_error&) {
        return OutOfMemory();
    }
    // Each step's bits become the position of the element that follows it.
    steps[n - 1].bits = 0;
    for (std::size_t k = n - 1; k > 0;) {
        const std::size_t p =
            k - (steps[k].length > 0 ? static_cast<std::size_t>(steps[k].length) : 1);
        steps[p].bits = static_cast<std::uint32_t>(k);
        k = p;
    }
    BitWriter writer(out);
    writer.Byte(input[0]);
    for (std::size_t k = steps[0].bits; k > 0; k = steps[k].bits) {
        if (steps[k].length == 0) {
            writer.Bit(false);
            writer.Byte(input[k]);
        } else {
            writer.Bit(true);
            writer.Gamma(steps[k].length - 1);
            writer.Offset(steps[k].offset);
        }
    }
    writer.Bit(true);
    for (int i = 0; i < 16; ++i) {
        writer.Bit(false);
    }
    writer.Bit(true);
    return out;
}

Result<std::vector<std::uint8_t>> Zx7Pack(std::span<const std::uint8_t> input) {
    if (input.empty()) {
        return std::vector<std::uint8_t>{};
    }
    Result<std::vector<Zx7Step>> steps = Zx7Optimize(input);
    if (!steps) {
        return steps.Fault();
    }
    return Zx7Compress(*steps, input);
}

}  // namespace kasseta
