// The strong filter's kernels. The vector kernels compute many outputs at once: a 32-bit lane
// read from a plane at sample s holds the pair (s, s + 1), and one multiply-add of 16-bit pairs
// applies two taps to it. Lanes are two samples apart, so one run of loads serves the outputs
// at even distances from the first and a second run, one sample on, the odd ones. Each plane's
// sums fit in 32 bits (|sum of c * high| <= 128 * sum |c|, |sum of c * low| <= 255 * sum |c|,
// both far below 2^31), and the two are combined without leaving 32 bits (CombinePlanes).
#include "decode/strong_filter_kernels.h"

#include "decode/filter.h"
#include "decode/x86_intrinsics.h"

namespace kasseta {

namespace {

constexpr std::size_t kTaps = StrongFilter::kTaps;

// The taps in window order, the oldest sample first, for the plain kernel.
struct WindowTaps {
    alignas(64) std::int16_t taps[kTaps] = {};
    constexpr WindowTaps() {
        for (std::size_t j = 0; j < kTaps; ++j) {
            taps[j] = static_cast<std::int16_t>(kStrongFilterTaps[kTaps - 1 - j]);
        }
    }
};
constexpr WindowTaps kWindowTaps;

// One output from the window ending at sample i, with 32-bit sums per plane. Never inlined,
// so that the vector kernels' last few outputs are this same code.
__attribute__((noinline)) std::int32_t OneOutput(const std::int16_t* high, const std::int16_t* low,
                                                 std::ptrdiff_t i) {
    const std::int16_t* h = high + i - static_cast<std::ptrdiff_t>(kTaps - 1);
    const std::int16_t* l = low + i - static_cast<std::ptrdiff_t>(kTaps - 1);
    std::int32_t highSum = 0;
    std::int32_t lowSum = 0;
    for (std::size_t j = 0; j < kTaps; ++j) {
        highSum += kWindowTaps.taps[j] * h[j];
        lowSum += kWindowTaps.taps[j] * l[j];
    }
    const std::int64_t sum = static_cast<std::int64_t>(highSum) * 256 + lowSum;
    return static_cast<std::int32_t>(sum / 262144);
}

#if KASSETA_X86_KERNELS

constexpr std::size_t kPairs = kTaps / 2;

// Pair m of taps as one 32-bit lane for the multiply-add with the samples (s, s + 1), where
// s = i - 2m - 1 for output i: c[2m + 1] in the low half, c[2m] in the high half.
struct PairTaps {
    std::int32_t pairs[kPairs] = {};
    constexpr PairTaps() {
        for (std::size_t m = 0; m < kPairs; ++m) {
            const auto older = static_cast<std::uint16_t>(kStrongFilterTaps[2 * m + 1]);
            const auto newer = static_cast<std::uint16_t>(kStrongFilterTaps[2 * m]);
            pairs[m] = static_cast<std::int32_t>(static_cast<std::uint32_t>(older) |
                                                 (static_cast<std::uint32_t>(newer) << 16));
        }
    }
};
constexpr PairTaps kPairTaps;

// Each vector kernel below is the same loop at its own width W (32-bit lanes): 2W outputs a
// round, the even ones from loads at i - 2m - 1, the odd ones from loads at i - 2m. The plane
// sums H and L make (H * 256 + L) / 2^18, truncated toward zero, as
//   H = 1024 a + b (0 <= b < 1024),  t = 256 b + L,  floor = a + (t >> 18),
//   result = floor + 1 where floor < 0 and t has bits below 2^18,
// where every step fits in 32 bits (|L| < 2^28).

__m128i CombinePlanes128(__m128i h, __m128i l) {
    const __m128i t = _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(1023)), 8), l);
    const __m128i floored = _mm_add_epi32(_mm_srai_epi32(h, 10), _mm_srai_epi32(t, 18));
    const __m128i fraction = _mm_and_si128(t, _mm_set1_epi32((1 << 18) - 1));
    const __m128i up = _mm_andnot_si128(_mm_cmpeq_epi32(fraction, _mm_setzero_si128()),
                                        _mm_cmplt_epi32(floored, _mm_setzero_si128()));
    return _mm_sub_epi32(floored, up);  // up is -1 where the result rounds toward zero
}

void Sse2Kernel(const std::int16_t* high, const std::int16_t* low, std::int32_t* out,
                std::size_t n) {
    constexpr std::size_t kOutputs = 8;
    std::size_t i = 0;
    for (; i + kOutputs <= n; i += kOutputs) {
        __m128i evenHigh = _mm_setzero_si128();
        __m128i evenLow = _mm_setzero_si128();
        __m128i oddHigh = _mm_setzero_si128();
        __m128i oddLow = _mm_setzero_si128();
        for (std::size_t m = 0; m < kPairs; ++m) {
            const __m128i taps = _mm_set1_epi32(kPairTaps.pairs[m]);
            const std::ptrdiff_t even =
                static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(2 * m) - 1;
            const __m128i* h = reinterpret_cast<const __m128i*>(high + even);
            const __m128i* l = reinterpret_cast<const __m128i*>(low + even);
            const __m128i* hOdd = reinterpret_cast<const __m128i*>(high + even + 1);
            const __m128i* lOdd = reinterpret_cast<const __m128i*>(low + even + 1);
            evenHigh = _mm_add_epi32(evenHigh, _mm_madd_epi16(_mm_loadu_si128(h), taps));
            evenLow = _mm_add_epi32(evenLow, _mm_madd_epi16(_mm_loadu_si128(l), taps));
            oddHigh = _mm_add_epi32(oddHigh, _mm_madd_epi16(_mm_loadu_si128(hOdd), taps));
            oddLow = _mm_add_epi32(oddLow, _mm_madd_epi16(_mm_loadu_si128(lOdd), taps));
        }
        const __m128i even = CombinePlanes128(evenHigh, evenLow);
        const __m128i odd = CombinePlanes128(oddHigh, oddLow);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi32(even, odd));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi32(even, odd));
    }
    for (; i < n; ++i) {
        out[i] = OneOutput(high, low, static_cast<std::ptrdiff_t>(i));
    }
}

__attribute__((target("avx2"))) __m256i CombinePlanes256(__m256i h, __m256i l) {
    const __m256i t =
        _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(h, _mm256_set1_epi32(1023)), 8), l);
    const __m256i floored = _mm256_add_epi32(_mm256_srai_epi32(h, 10), _mm256_srai_epi32(t, 18));
    const __m256i fraction = _mm256_and_si256(t, _mm256_set1_epi32((1 << 18) - 1));
    const __m256i up = _mm256_andnot_si256(_mm256_cmpeq_epi32(fraction, _mm256_setzero_si256()),
                                           _mm256_cmpgt_epi32(_mm256_setzero_si256(), floored));
    return _mm256_sub_epi32(floored, up);
}

__attribute__((target("avx2"))) void Avx2Kernel(const std::int16_t* high, const std::int16_t* low,
                                                std::int32_t* out, std::size_t n) {
    constexpr std::size_t kOutputs = 16;
    std::size_t i = 0;
    for (; i + kOutputs <= n; i += kOutputs) {
        __m256i evenHigh = _mm256_setzero_si256();
        __m256i evenLow = _mm256_setzero_si256();
        __m256i oddHigh = _mm256_setzero_si256();
        __m256i oddLow = _mm256_setzero_si256();
        for (std::size_t m = 0; m < kPairs; ++m) {
            const __m256i taps = _mm256_set1_epi32(kPairTaps.pairs[m]);
            const std::ptrdiff_t even =
                static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(2 * m) - 1;
            const __m256i* h = reinterpret_cast<const __m256i*>(high + even);
            const __m256i* l = reinterpret_cast<const __m256i*>(low + even);
            const __m256i* hOdd = reinterpret_cast<const __m256i*>(high + even + 1);
            const __m256i* lOdd = reinterpret_cast<const __m256i*>(low + even + 1);
            evenHigh = _mm256_add_epi32(evenHigh, _mm256_madd_epi16(_mm256_loadu_si256(h), taps));
            evenLow = _mm256_add_epi32(evenLow, _mm256_madd_epi16(_mm256_loadu_si256(l), taps));
            oddHigh = _mm256_add_epi32(oddHigh, _mm256_madd_epi16(_mm256_loadu_si256(hOdd), taps));
            oddLow = _mm256_add_epi32(oddLow, _mm256_madd_epi16(_mm256_loadu_si256(lOdd), taps));
        }
        const __m256i even = CombinePlanes256(evenHigh, evenLow);
        const __m256i odd = CombinePlanes256(oddHigh, oddLow);
        // Within each 128-bit half: outputs 0-3 and 4-7 of that half's eight.
        const __m256i first = _mm256_unpacklo_epi32(even, odd);
        const __m256i second = _mm256_unpackhi_epi32(even, odd);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    for (; i < n; ++i) {
        out[i] = OneOutput(high, low, static_cast<std::ptrdiff_t>(i));
    }
}

__attribute__((target("avx512f,avx512bw"))) __m512i CombinePlanes512(__m512i h, __m512i l) {
    const __m512i t =
        _mm512_add_epi32(_mm512_slli_epi32(_mm512_and_si512(h, _mm512_set1_epi32(1023)), 8), l);
    const __m512i floored = _mm512_add_epi32(_mm512_srai_epi32(h, 10), _mm512_srai_epi32(t, 18));
    const __mmask16 up = _mm512_test_epi32_mask(t, _mm512_set1_epi32((1 << 18) - 1)) &
                         _mm512_cmplt_epi32_mask(floored, _mm512_setzero_si512());
    return _mm512_mask_add_epi32(floored, up, floored, _mm512_set1_epi32(1));
}

__attribute__((target("avx512f,avx512bw"))) void Avx512Kernel(const std::int16_t* high,
                                                              const std::int16_t* low,
                                                              std::int32_t* out, std::size_t n) {
    constexpr std::size_t kOutputs = 32;
    // Output k of the 32 comes from lane k / 2 of the even (k even) or odd sums.
    const __m512i firstHalf =
        _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
    const __m512i secondHalf =
        _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
    std::size_t i = 0;
    for (; i + kOutputs <= n; i += kOutputs) {
        __m512i evenHigh = _mm512_setzero_si512();
        __m512i evenLow = _mm512_setzero_si512();
        __m512i oddHigh = _mm512_setzero_si512();
        __m512i oddLow = _mm512_setzero_si512();
        for (std::size_t m = 0; m < kPairs; ++m) {
            const __m512i taps = _mm512_set1_epi32(kPairTaps.pairs[m]);
            const std::ptrdiff_t even =
                static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(2 * m) - 1;
            evenHigh = _mm512_add_epi32(evenHigh,
                                        _mm512_madd_epi16(_mm512_loadu_si512(high + even), taps));
            evenLow =
                _mm512_add_epi32(evenLow, _mm512_madd_epi16(_mm512_loadu_si512(low + even), taps));
            oddHigh = _mm512_add_epi32(
                oddHigh, _mm512_madd_epi16(_mm512_loadu_si512(high + even + 1), taps));
            oddLow = _mm512_add_epi32(oddLow,
                                      _mm512_madd_epi16(_mm512_loadu_si512(low + even + 1), taps));
        }
        const __m512i even = CombinePlanes512(evenHigh, evenLow);
        const __m512i odd = CombinePlanes512(oddHigh, oddLow);
        _mm512_storeu_si512(out + i, _mm512_permutex2var_epi32(even, firstHalf, odd));
        _mm512_storeu_si512(out + i + 16, _mm512_permutex2var_epi32(even, secondHalf, odd));
    }
    for (; i < n; ++i) {
        out[i] = OneOutput(high, low, static_cast<std::ptrdiff_t>(i));
    }
}

#endif  // KASSETA_X86_KERNELS

}  // namespace

void PlainKernel(const std::int16_t* high, const std::int16_t* low, std::int32_t* out,
                 std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = OneOutput(high, low, static_cast<std::ptrdiff_t>(i));
    }
}

std::vector<NamedStrongFilterKernel> StrongFilterKernels() {
    std::vector<NamedStrongFilterKernel> kernels{{"plain", PlainKernel, true}};
#if KASSETA_X86_KERNELS
    __builtin_cpu_init();
    kernels.push_back({"sse2", Sse2Kernel, __builtin_cpu_supports("sse2") != 0});
    kernels.push_back({"avx2", Avx2Kernel, __builtin_cpu_supports("avx2") != 0});
    kernels.push_back(
        {"avx512bw", Avx512Kernel,
         __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0});
#endif
    return kernels;
}

StrongFilterKernel ChosenStrongFilterKernel() {
    static const StrongFilterKernel chosen = [] {
        StrongFilterKernel widest = PlainKernel;
        for (const NamedStrongFilterKernel& kernel : StrongFilterKernels()) {
            if (kernel.supported) {
                widest = kernel.run;
            }
        }
        return widest;
    }();
    return chosen;
}

}  // namespace kasseta
