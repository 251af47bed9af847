// Fixed-point band-pass filters: fourth-order recursive (scale 4096) and 64-tap FIR (2^18).
#include "decode/filter.h"

#include <algorithm>
#include <cstring>

#include "decode/strong_filter_kernels.h"

namespace kasseta {

// Feedback uses y before the division by 128, so the history keeps seven more fractional bits than
// the output. Both divisions truncate toward zero, where a right shift would round negative values
// down.
std::int32_t FastFilterSample(FastFilter& f, std::int32_t x) {
    const std::int64_t acc = 10231 * static_cast<std::int64_t>(x) - 20462 * std::int64_t{f.x[1]} +
                             10231 * std::int64_t{f.x[3]} + 14300 * f.y[0] - 19145 * f.y[1] +
                             11666 * f.y[2] - 2737 * f.y[3];
    const std::int64_t y = acc / 4096;
    // The braced list is built in full before it is assigned, so each old value is read before it
    // is overwritten.
    f.x = {x, f.x[0], f.x[1], f.x[2]};
    f.y = {y, f.y[0], f.y[1], f.y[2]};
    return static_cast<std::int32_t>(y / 128);
}

namespace {

// Appends the samples to the window, sliding the history back to the start of the buffer
// first when they would not fit; returns where the first of them went.
std::size_t AppendToWindow(StrongFilter& f, const std::int32_t* in, std::size_t n) {
    constexpr std::size_t kKeep = StrongFilter::kTaps - 1;
    // With next = 8190 and n = 4, slots 8127 to 8189 move to 0 to 62 and writing resumes at 63.
    // The longest block, 8129 samples, then ends exactly at the buffer's end.
    if (f.next + n > StrongFilter::kBuffer) {
        // The two ranges overlap when next is below 126, hence memmove.
        std::memmove(f.high.data(), f.high.data() + f.next - kKeep, kKeep * sizeof(std::int16_t));
        std::memmove(f.low.data(), f.low.data() + f.next - kKeep, kKeep * sizeof(std::int16_t));
        f.next = kKeep;
    }
    const std::size_t first = f.next;
    for (std::size_t i = 0; i < n; ++i) {
        // The shift keeps the sign: -1 splits into -1 and 255, and -1 * 256 + 255 is -1 again.
        f.high[first + i] = static_cast<std::int16_t>(in[i] >> 8);
        f.low[first + i] = static_cast<std::int16_t>(in[i] & 0xFF);
    }
    f.next += n;
    return first;
}

}  // namespace

void StrongFilterBlock(StrongFilter& f, const std::int32_t* in, std::int32_t* out, std::size_t n) {
    static const StrongFilterKernel kernel = ChosenStrongFilterKernel();
    const std::size_t first = AppendToWindow(f, in, n);
    kernel(f.high.data() + first, f.low.data() + first, out, n);
}

// Shares its window with StrongFilterBlock, so single samples and blocks can alternate on one
// filter.
std::int32_t StrongFilterSample(StrongFilter& f, std::int32_t x) {
    const std::size_t at = AppendToWindow(f, &x, 1);
    std::int32_t y = 0;
    PlainKernel(f.high.data() + at, f.low.data() + at, &y, 1);
    return y;
}

void StrongFilterGiveBack(StrongFilter& f, std::size_t n) {
    // Only the index moves back; the next append overwrites the returned samples. Even after a
    // slide, at least 63 older ones remain before it.
    f.next -= n;
}

void FilterBlock(FilterState& state, FilterType type, const std::int32_t* in, std::int32_t* out,
                 std::size_t n) {
    switch (type) {
        case FilterType::Fast:
            // Each output feeds the next, so samples go one at a time.
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = FastFilterSample(state.fast, in[i]);
            }
            break;
        case FilterType::Strong:
            StrongFilterBlock(state.strong, in, out, n);
            break;
        default:
            std::copy(in, in + n, out);
            break;
    }
}

}  // namespace kasseta
