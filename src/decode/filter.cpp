// Fixed-point band-pass filters: fourth-order recursive (scale 4096) and 64-tap FIR (2^18).
#include "decode/filter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kasseta {

std::int32_t FastFilterSample(FastFilter& f, std::int32_t x) {
    const std::int64_t acc = 10231 * static_cast<std::int64_t>(x) - 20462 * std::int64_t{f.x[1]} +
                             10231 * std::int64_t{f.x[3]} + 14300 * f.y[0] - 19145 * f.y[1] +
                             11666 * f.y[2] - 2737 * f.y[3];
    const std::int64_t y = acc / 4096;
    f.x = {x, f.x[0], f.x[1], f.x[2]};
    f.y = {y, f.y[0], f.y[1], f.y[2]};
    return static_cast<std::int32_t>(y / 128);
}

namespace {

// The taps in window order: the oldest sample first.
struct WindowTaps {
    alignas(64) std::array<std::int16_t, 64> taps{};
    constexpr WindowTaps() {
        for (std::size_t j = 0; j < 64; ++j) {
            taps[j] = static_cast<std::int16_t>(kStrongFilterTaps[63 - j]);
        }
    }
};
constexpr WindowTaps kWindowTaps;

#if defined(__SSE2__)
std::int32_t HorizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}
#endif

}  // namespace

std::int32_t StrongFilterSample(StrongFilter& f, std::int32_t x) {
    constexpr std::size_t kTaps = StrongFilter::kTaps;
    if (f.next == StrongFilter::kBuffer) {
        const std::size_t keep = kTaps - 1;
        std::memmove(f.high.data(), f.high.data() + f.next - keep, keep * sizeof(std::int16_t));
        std::memmove(f.low.data(), f.low.data() + f.next - keep, keep * sizeof(std::int16_t));
        f.next = keep;
    }
    f.high[f.next] = static_cast<std::int16_t>(x >> 8);
    f.low[f.next] = static_cast<std::int16_t>(x & 0xFF);
    ++f.next;
    const std::int16_t* high = f.high.data() + f.next - kTaps;
    const std::int16_t* low = f.low.data() + f.next - kTaps;
    // |sum of c * high| <= 128 * sum |c| and |sum of c * low| <= 255 * sum |c|, both far below
    // 2^31, so the 32-bit partial sums cannot overflow.
    std::int32_t highSum = 0;
    std::int32_t lowSum = 0;
#if defined(__SSE2__)
    __m128i highAcc = _mm_setzero_si128();
    __m128i lowAcc = _mm_setzero_si128();
    for (std::size_t j = 0; j < kTaps; j += 8) {
        const __m128i c =
            _mm_load_si128(reinterpret_cast<const __m128i*>(kWindowTaps.taps.data() + j));
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high + j));
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + j));
        highAcc = _mm_add_epi32(highAcc, _mm_madd_epi16(h, c));
        lowAcc = _mm_add_epi32(lowAcc, _mm_madd_epi16(l, c));
    }
    highSum = HorizontalSum(highAcc);
    lowSum = HorizontalSum(lowAcc);
#else
    for (std::size_t j = 0; j < kTaps; ++j) {
        highSum += kWindowTaps.taps[j] * high[j];
        lowSum += kWindowTaps.taps[j] * low[j];
    }
#endif
    const std::int64_t sum = static_cast<std::int64_t>(highSum) * 256 + lowSum;
    return static_cast<std::int32_t>(sum / 262144);
}

}  // namespace kasseta
