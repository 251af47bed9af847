// The band-pass filters in front of the decoder: a fast recursive one and a strong 64-tap one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kasseta {

enum class FilterType { None = 0, Fast = 1, Strong = 2, ByInputKind = 3 };

struct FastFilter {
    std::array<std::int32_t, 4> x{};  // x[0] the most recent input
    std::array<std::int64_t, 4> y{};
};

// The 64-sample history lives in a sliding window of a longer buffer, so that the taps always
// see it as one contiguous run, and a block of samples with it. Each sample is split into its
// high and low byte: the two dot products then fit in 32 bits and the combined sum is exact.
struct StrongFilter {
    static constexpr std::size_t kTaps = 64;
    static constexpr std::size_t kBuffer = 8192;
    static constexpr std::size_t kLongestBlock = kBuffer - (kTaps - 1);
    alignas(64) std::array<std::int16_t, kBuffer> high{};  // sample >> 8, -128..127
    alignas(64) std::array<std::int16_t, kBuffer> low{};   // sample & 0xFF, 0..255
    std::size_t next = kTaps;  // where the next sample goes; the window ends before it
};

// Both histories start at zero; the signal input starts them anew for every recording.
struct FilterState {
    FastFilter fast;
    StrongFilter strong;
};

// c[i] multiplies the sample i steps old.
inline constexpr std::array<std::int32_t, 64> kStrongFilterTaps{
    4354,   3860,   2932,   1679,  277,   -1056,  -2106,  -2700,  -2742,  -2249,  -1354,
    -296,   612,    1039,   696,   -600,  -2875,  -5968,  -9529,  -13051, -15939, -17592,
    -17507, -15366, -11115, -5000, 2440,  10428,  18039,  24337,  28511,  30054,  28511,
    24337,  18039,  10428,  2440,  -5000, -11115, -15366, -17507, -17592, -15939, -13051,
    -9529,  -5968,  -2875,  -600,  696,   1039,   612,    -296,   -1354,  -2249,  -2742,
    -2700,  -2106,  -1056,  277,   1679,  2932,   3860,   4354,   4383};

std::int32_t FastFilterSample(FastFilter& filter, std::int32_t x);

// x must lie in the signed 16-bit range, as every sample source delivers it.
std::int32_t StrongFilterSample(StrongFilter& filter, std::int32_t x);

// out[i] = StrongFilterSample(filter, in[i]) for i in [0, n), n <= kLongestBlock, computed by
// the widest vector kernel the processor has.
void StrongFilterBlock(StrongFilter& filter, const std::int32_t* in, std::int32_t* out,
                       std::size_t n);

// Takes back the last n samples of the last block, n no more than its length: the history is
// as if they had never been filtered.
void StrongFilterGiveBack(StrongFilter& filter, std::size_t n);

// Fast or strong; None and any value that names no filter pass the sample through untouched.
inline std::int32_t FilterSample(FilterState& state, FilterType type, std::int32_t x) {
    switch (type) {
        case FilterType::Fast:
            return FastFilterSample(state.fast, x);
        case FilterType::Strong:
            return StrongFilterSample(state.strong, x);
        default:
            return x;
    }
}

// out[i] = FilterSample(state, type, in[i]) for i in [0, n), n <= StrongFilter::kLongestBlock.
void FilterBlock(FilterState& state, FilterType type, const std::int32_t* in, std::int32_t* out,
                 std::size_t n);

}  // namespace kasseta
