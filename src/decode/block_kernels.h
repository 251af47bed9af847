// The level control's and the decoder's work on a block of samples, once in plain C++ and once
// for each family of vector instructions, the widest the processor has chosen when first asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kasseta {

// One bit per sample: sample i at bit i % 64 of word i / 64. Bits past the last sample are 0.
struct SampleBits {
    std::uint64_t* rising;   // x[i] > x[i - 1]
    std::uint64_t* falling;  // x[i] < x[i - 1]
    std::uint64_t* above;    // x[i] > threshold
    std::uint64_t* below;    // x[i] < -threshold
    std::uint64_t* quiet;    // -threshold < x[i] < threshold
};

// An envelope line over n slots (1 to 63) from `start`: slot j gets start + j * rise / n,
// truncated toward zero, or the magnitude of its sample where that is above the threshold and
// above the line. |rise| = wholeStep * n + remainderStep, and j * remainderStep / n is taken as
// (j * remainderStep * magic) >> 18 with magic = 2^18 / n + 1, exact for j, remainderStep < 64.
struct EnvelopeLine {
    std::int32_t start;
    std::int32_t n;
    bool falling;  // rise < 0
    std::int32_t wholeStep;
    std::int32_t remainderStep;
    std::int32_t magic;
    std::int32_t threshold;
};

struct BlockKernels {
    const char* name;  // "plain", "avx2", "avx512"
    // x[-1] must be readable: it is the sample before the first.
    void (*levelBits)(const std::int32_t* x, std::size_t n, std::int32_t threshold,
                      const SampleBits& bits);
    // x[i] > 0 and x[i] < 0.
    void (*signBits)(const std::int32_t* x, std::size_t n, std::uint64_t* positive,
                     std::uint64_t* negative);
    // envelope[0, line.n) from delay[0, line.n); may write up to 15 slots past them.
    void (*line)(const std::int32_t* delay, std::int32_t* envelope, const EnvelopeLine& line);
    // output[k] = LevelOutput(delay[k], envelope[k]) for k in [0, n).
    void (*outputs)(const std::int32_t* delay, const std::int32_t* envelope, std::int32_t* output,
                    std::size_t n);
    // The largest |x[i]| of n >= 0 samples of the signed 16-bit range, at least `peak`.
    std::int32_t (*magnitudePeak)(const std::int32_t* x, std::size_t n, std::int32_t peak);
    // Where zero was crossed between before[k] and after[k], of opposite signs (or before[k]
    // 0), in hundredths of a sample from before[k]: before * 100 / (before - after), truncated.
    void (*crossings)(const std::int32_t* before, const std::int32_t* after, std::int32_t* out,
                      std::size_t n);
    bool supported;  // the processor has the instructions they need
};

// The magic of EnvelopeLine for n slots.
constexpr std::int32_t EnvelopeLineMagic(std::int32_t n) {
    return (1 << 18) / n + 1;
}

// Every set built into this program, the plain one first, then by width.
std::vector<BlockKernels> AllBlockKernels();

// The widest supported set.
const BlockKernels& ChosenBlockKernels();

}  // namespace kasseta
