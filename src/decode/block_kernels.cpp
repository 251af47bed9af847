// The block kernels of the level control and the decoder. The vector ones compare 8 or 16
// samples at once into bits, draw an envelope line a vector of slots at a time, and divide the
// outputs out in doubles: a sample times 32000 and an envelope are exact as doubles, and so is
// the truncated quotient (see TruncatedQuotient), whose low 16 bits are then taken without
// leaving doubles (q - 65536 * floor(q / 65536) is exact for |q| < 2^53).
#include "decode/block_kernels.h"

#include <algorithm>

#include "core/exact_division.h"
#include "decode/level_control.h"
#include "decode/x86_intrinsics.h"

namespace kasseta {

namespace {

// The bits of samples [from, to) of one word, one sample at a time: the plain kernel, and the
// vector kernels' last few samples.
void PlainLevelBitsOfWord(const std::int32_t* x, std::size_t from, std::size_t to,
                          std::int32_t threshold, const SampleBits& bits) {
    // The word is worked out once, so [from, to) must not cross a multiple of 64. An empty range
    // touches no word at all, which lets the vector kernels call this even when nothing is left
    // over.
    const std::size_t word = from / 64;
    for (std::size_t i = from; i < to; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        const std::int32_t v = x[i];
        // For sample 0 this reads x[-1], so the caller must have a valid sample in front of the
        // block. The signed index makes that step back plain.
        const std::int32_t u = x[static_cast<std::ptrdiff_t>(i) - 1];
        // Equal neighbours set neither the rising nor the falling bit.
        bits.rising[word] |= v > u ? bit : 0;
        bits.falling[word] |= v < u ? bit : 0;
        bits.above[word] |= v > threshold ? bit : 0;
        bits.below[word] |= v < -threshold ? bit : 0;
        // With a threshold of 100, a sample of 99 is quiet, 101 is above and 100 sets none of the
        // three bits.
        bits.quiet[word] |= v > -threshold && v < threshold ? bit : 0;
    }
}

void ClearLevelBits(std::size_t n, const SampleBits& bits) {
    // Rounded up to whole words: 65 samples take two. The plain loops only OR bits in, so the
    // words must start at zero, and the bits past sample n stay zero.
    const std::size_t words = (n + 63) / 64;
    std::fill(bits.rising, bits.rising + words, 0);
    std::fill(bits.falling, bits.falling + words, 0);
    std::fill(bits.above, bits.above + words, 0);
    std::fill(bits.below, bits.below + words, 0);
    std::fill(bits.quiet, bits.quiet + words, 0);
}

void PlainLevelBits(const std::int32_t* x, std::size_t n, std::int32_t threshold,
                    const SampleBits& bits) {
    ClearLevelBits(n, bits);
    // Steps of 64 starting at 0 keep each call within one word, as PlainLevelBitsOfWord requires.
    for (std::size_t from = 0; from < n; from += 64) {
        PlainLevelBitsOfWord(x, from, std::min(n, from + 64), threshold, bits);
    }
}

void PlainSignBitsOfWord(const std::int32_t* x, std::size_t from, std::size_t to,
                         std::uint64_t* positive, std::uint64_t* negative) {
    const std::size_t word = from / 64;
    for (std::size_t i = from; i < to; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        // A sample of 0 sets neither bit.
        positive[word] |= x[i] > 0 ? bit : 0;
        negative[word] |= x[i] < 0 ? bit : 0;
    }
}

void PlainSignBits(const std::int32_t* x, std::size_t n, std::uint64_t* positive,
                   std::uint64_t* negative) {
    const std::size_t words = (n + 63) / 64;
    std::fill(positive, positive + words, 0);
    std::fill(negative, negative + words, 0);
    for (std::size_t from = 0; from < n; from += 64) {
        PlainSignBitsOfWord(x, from, std::min(n, from + 64), positive, negative);
    }
}

// The reference for the vector versions, which must give the same envelope in slots 0 to n - 1.
// Unlike them it touches no slot from n on.
void PlainLine(const std::int32_t* delay, std::int32_t* envelope, const EnvelopeLine& line) {
    for (std::int32_t j = 0; j < line.n; ++j) {
        // The distance from the start is found afresh for each slot, so no rounding error builds
        // up along the line. With wholeStep 2, remainderStep 1 and magic 65536, slot 3 gives 6 + 0
        // and slot 4 gives 8 + 1. The product with magic must stay non-negative in 32 bits: the
        // vector kernels shift it as an unsigned number and would otherwise differ.
        const std::int32_t whole =
            j * line.wholeStep + ((j * line.remainderStep * line.magic) >> 18);
        // The finished distance is negated, not the steps, so a falling line is the exact mirror
        // of a rising one; shifting a negative product would round the other way.
        const std::int32_t e = line.start + (line.falling ? -whole : whole);
        // Negated in 64 bits because the magnitude of -2^31 does not fit in 32.
        const std::int64_t magnitude = delay[j] < 0 ? -std::int64_t{delay[j]} : delay[j];
        // The sample replaces the line only when it is over the threshold and over the line. With
        // a threshold of 50 and the line at 80, a magnitude of 90 gives 90 and 70 gives 80; with
        // the line at 30, a magnitude of 40 still gives 30.
        envelope[j] =
            magnitude > line.threshold && e < magnitude ? static_cast<std::int32_t>(magnitude) : e;
    }
}

void PlainOutputs(const std::int32_t* delay, const std::int32_t* envelope, std::int32_t* output,
                  std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        output[k] = LevelOutput(delay[k], envelope[k]);
    }
}

// The peak so far comes in and can only grow, so a signal can be measured in pieces; the vector
// kernels use this to hand over their last samples.
std::int32_t PlainMagnitudePeak(const std::int32_t* x, std::size_t n, std::int32_t peak) {
    for (std::size_t i = 0; i < n; ++i) {
        peak = std::max(peak, x[i] < 0 ? -x[i] : x[i]);
    }
    return peak;
}

void PlainCrossings(const std::int32_t* before, const std::int32_t* after, std::int32_t* out,
                    std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        // Widened first, since both the product with 100 and the difference can exceed 32 bits.
        // The result is how far, in hundredths of the step, the line from before to after meets
        // zero: 30 and -10 give 3000 / 40 = 75. The two samples must differ, as their difference
        // is the divisor.
        const std::int64_t prev = before[k];
        out[k] = static_cast<std::int32_t>(TruncatedQuotient(prev * 100, prev - after[k]));
    }
}

#if KASSETA_X86_KERNELS

// Each vector kernel is the plain loop at its own width. Magnitudes stay in 32-bit lanes: the
// magnitude of -2^31 is 2^31 there, read unsigned where it is compared.

__attribute__((target("avx2"))) std::uint64_t Bits8(__m256i mask) {
    // Takes the top bit of each of the eight lanes, lane 0 lowest. The result is 64 bits wide
    // because callers shift it by up to 56.
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(mask)));
}

__attribute__((target("avx2"))) void Avx2LevelBits(const std::int32_t* x, std::size_t n,
                                                   std::int32_t threshold, const SampleBits& bits) {
    ClearLevelBits(n, bits);
    const __m256i high = _mm256_set1_epi32(threshold);
    const __m256i low = _mm256_set1_epi32(-threshold);
    for (std::size_t from = 0; from < n; from += 64) {
        const std::size_t to = std::min(n, from + 64);
        const std::size_t word = from / 64;
        // The bits of a word are gathered in locals and stored once, after the vector loop.
        std::uint64_t rising = 0;
        std::uint64_t falling = 0;
        std::uint64_t above = 0;
        std::uint64_t below = 0;
        std::uint64_t quiet = 0;
        std::size_t i = from;
        // Only full groups of eight inside the word are loaded, so no sample from `to` on is read
        // here.
        for (; i + 8 <= to; i += 8) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
            // The same eight samples moved back by one, so each lane is compared with its
            // predecessor; the first load of a block reads x[-1].
            const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i - 1));
            const unsigned shift = static_cast<unsigned>(i - from);
            rising |= Bits8(_mm256_cmpgt_epi32(v, u)) << shift;
            falling |= Bits8(_mm256_cmpgt_epi32(u, v)) << shift;
            const __m256i isAbove = _mm256_cmpgt_epi32(v, high);
            // AVX2 compares signed integers for equality and greater-than only, so a less-than is
            // written with its operands swapped.
            const __m256i isBelow = _mm256_cmpgt_epi32(low, v);
            above |= Bits8(isAbove) << shift;
            below |= Bits8(isBelow) << shift;
            // Quiet: strictly inside; the threshold itself is neither quiet nor beyond.
            const __m256i inside =
                _mm256_and_si256(_mm256_cmpgt_epi32(v, low), _mm256_cmpgt_epi32(high, v));
            quiet |= Bits8(inside) << shift;
        }
        // These stores must come before the call below: they overwrite the word, and the plain
        // loop then ORs the remaining samples in. With 70 samples, the second word gets no vector
        // round and all six of its bits come from that call.
        bits.rising[word] = rising;
        bits.falling[word] = falling;
        bits.above[word] = above;
        bits.below[word] = below;
        bits.quiet[word] = quiet;
        PlainLevelBitsOfWord(x, i, to, threshold, bits);
    }
}

__attribute__((target("avx2"))) void Avx2SignBits(const std::int32_t* x, std::size_t n,
                                                  std::uint64_t* positive,
                                                  std::uint64_t* negative) {
    const __m256i zero = _mm256_setzero_si256();
    for (std::size_t from = 0; from < n; from += 64) {
        const std::size_t to = std::min(n, from + 64);
        std::uint64_t pos = 0;
        std::uint64_t neg = 0;
        std::size_t i = from;
        // Here too the vector rounds stop at the last full eight, and the stores after them
        // precede the plain loop that adds the rest.
        for (; i + 8 <= to; i += 8) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
            const unsigned shift = static_cast<unsigned>(i - from);
            pos |= Bits8(_mm256_cmpgt_epi32(v, zero)) << shift;
            neg |= Bits8(_mm256_cmpgt_epi32(zero, v)) << shift;
        }
        positive[from / 64] = pos;
        negative[from / 64] = neg;
        PlainSignBitsOfWord(x, i, to, positive, negative);
    }
}

// Works in full vectors only: with n = 10 it reads and writes 16 slots. Both arrays must therefore
// reach to the next multiple of 8, and envelope slots from n up to there are overwritten with
// values that mean nothing.
__attribute__((target("avx2"))) void Avx2Line(const std::int32_t* delay, std::int32_t* envelope,
                                              const EnvelopeLine& line) {
    // All ones or all zeros, for a negation without a branch: (whole ^ -1) - (-1) is -whole, so 9
    // becomes -10 and then -9, while a sign of 0 leaves the value as it is.
    const __m256i sign = _mm256_set1_epi32(line.falling ? -1 : 0);
    const __m256i start = _mm256_set1_epi32(line.start);
    const __m256i wholeStep = _mm256_set1_epi32(line.wholeStep);
    const __m256i remainderStep = _mm256_set1_epi32(line.remainderStep);
    const __m256i magic = _mm256_set1_epi32(line.magic);
    // Flipping the top bit turns the signed comparison of AVX2 into an unsigned one: 0 becomes the
    // smallest signed number, and 2^31 becomes 0, above all flipped values of smaller magnitudes.
    const __m256i flip = _mm256_set1_epi32(static_cast<std::int32_t>(0x80000000U));
    const __m256i threshold = _mm256_xor_si256(_mm256_set1_epi32(line.threshold), flip);
    const __m256i zero = _mm256_setzero_si256();
    __m256i j = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (std::int32_t k = 0; k < line.n; k += 8) {
        const __m256i remainder =
            _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_mullo_epi32(j, remainderStep), magic), 18);
        const __m256i whole = _mm256_add_epi32(_mm256_mullo_epi32(j, wholeStep), remainder);
        const __m256i e =
            _mm256_add_epi32(start, _mm256_sub_epi32(_mm256_xor_si256(whole, sign), sign));
        const __m256i magnitude =
            _mm256_abs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(delay + k)));
        const __m256i flipped = _mm256_xor_si256(magnitude, flip);
        // A line value below zero would look huge when read unsigned, so it is tested by its sign
        // first; any magnitude over the threshold beats it.
        const __m256i loud = _mm256_and_si256(
            _mm256_cmpgt_epi32(flipped, threshold),
            _mm256_or_si256(_mm256_cmpgt_epi32(zero, e),
                            _mm256_cmpgt_epi32(flipped, _mm256_xor_si256(e, flip))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(envelope + k),
                            _mm256_blendv_epi8(e, magnitude, loud));
        // Each lane carries its own slot number, so all eight move on by eight.
        j = _mm256_add_epi32(j, _mm256_set1_epi32(8));
    }
}

// Four outputs: the sample times 32000 over the envelope (0 over 1 where it is 0), truncated,
// in its low 16 bits.
__attribute__((target("avx2"))) __m128i Avx2FourOutputs(__m128i delay, __m128i envelope) {
    const __m256d d = _mm256_cvtepi32_pd(delay);
    const __m256d e = _mm256_cvtepi32_pd(envelope);
    // Lanes with an envelope of 0 are computed as 0 / 1 and come out as 0; dividing by the
    // envelope itself would give an infinity or a NaN there.
    const __m256d muted = _mm256_cmp_pd(e, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const __m256d numerator = _mm256_andnot_pd(muted, _mm256_mul_pd(d, _mm256_set1_pd(32000.0)));
    const __m256d denominator = _mm256_blendv_pd(e, _mm256_set1_pd(1.0), muted);
    // The rounding mode is given explicitly, so the quotient is cut towards zero whatever mode the
    // thread has set.
    const __m256d q = _mm256_round_pd(_mm256_div_pd(numerator, denominator),
                                      _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // The scaling by a power of two is exact, and the floor keeps the remainder non-negative for
    // negative quotients as well: -70000 gives -2 wraps, and -70000 + 131072 leaves 61072.
    const __m256d wraps = _mm256_floor_pd(_mm256_mul_pd(q, _mm256_set1_pd(1.0 / 65536)));
    const __m256d low = _mm256_sub_pd(q, _mm256_mul_pd(wraps, _mm256_set1_pd(65536.0)));
    // The reduction has to come before this conversion, because the full quotient can lie far
    // outside 32 bits, where the instruction returns one fixed value instead of the low bits.
    const __m128i bits = _mm256_cvttpd_epi32(low);  // 0..65535
    // Shifting up and arithmetically down again extends the sign of the 16-bit value: 61072
    // becomes -4464, the low 16 bits of -70000 read as signed.
    return _mm_srai_epi32(_mm_slli_epi32(bits, 16), 16);
}

__attribute__((target("avx2"))) void Avx2Outputs(const std::int32_t* delay,
                                                 const std::int32_t* envelope, std::int32_t* output,
                                                 std::size_t n) {
    std::size_t k = 0;
    // Eight slots per round in two halves, since a 256-bit vector holds only four doubles.
    for (; k + 8 <= n; k += 8) {
        const __m128i* d = reinterpret_cast<const __m128i*>(delay + k);
        const __m128i* e = reinterpret_cast<const __m128i*>(envelope + k);
        __m128i* o = reinterpret_cast<__m128i*>(output + k);
        _mm_storeu_si128(o, Avx2FourOutputs(_mm_loadu_si128(d), _mm_loadu_si128(e)));
        _mm_storeu_si128(o + 1, Avx2FourOutputs(_mm_loadu_si128(d + 1), _mm_loadu_si128(e + 1)));
    }
    // The last zero to seven slots go through the scalar rule, so nothing is read or written past
    // n.
    PlainOutputs(delay + k, envelope + k, output + k, n - k);
}

__attribute__((target("avx2"))) std::int32_t Avx2MagnitudePeak(const std::int32_t* x, std::size_t n,
                                                               std::int32_t peak) {
    // Each lane starts from the peak handed in, so the result cannot fall below it.
    __m256i most = _mm256_set1_epi32(peak);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        most = _mm256_max_epi32(most, _mm256_abs_epi32(v));
    }
    // The eight lanes are folded to one: the upper four onto the lower four, then the upper pair
    // onto the lower pair, then neighbour onto neighbour. Lane 0 then holds the largest of them
    // all.
    __m128i half = _mm_max_epi32(_mm256_castsi256_si128(most), _mm256_extracti128_si256(most, 1));
    half = _mm_max_epi32(half, _mm_shuffle_epi32(half, 0x4E));
    half = _mm_max_epi32(half, _mm_shuffle_epi32(half, 0xB1));
    return PlainMagnitudePeak(x + i, n - i, _mm_cvtsi128_si32(half));
}

__attribute__((target("avx2"))) void Avx2Crossings(const std::int32_t* before,
                                                   const std::int32_t* after, std::int32_t* out,
                                                   std::size_t n) {
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d b =
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(before + k)));
        const __m256d a =
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(after + k)));
        // Both exact: |before * 100| < 2^39, |before - after| < 2^32.
        const __m256d q =
            _mm256_div_pd(_mm256_mul_pd(b, _mm256_set1_pd(100.0)), _mm256_sub_pd(b, a));
        // The conversion cuts towards zero, as the plain kernel does. For samples on opposite
        // sides of zero the quotient lies within 0..100 and, unless it is whole, at least 2^-32
        // from a whole number, much more than a double's rounding error there, so it is not
        // rounded across one.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_cvttpd_epi32(q));
    }
    PlainCrossings(before + k, after + k, out + k, n - k);
}

// The attribute enables the instructions for single functions, so the rest of the program needs no
// AVX-512. It names the foundation set only, and AllBlockKernels tests for just that; an
// instruction from another extension would need both places changed.
#define KASSETA_AVX512 __attribute__((target("avx512f")))

KASSETA_AVX512 void Avx512LevelBits(const std::int32_t* x, std::size_t n, std::int32_t threshold,
                                    const SampleBits& bits) {
    ClearLevelBits(n, bits);
    const __m512i high = _mm512_set1_epi32(threshold);
    const __m512i low = _mm512_set1_epi32(-threshold);
    for (std::size_t from = 0; from < n; from += 64) {
        const std::size_t to = std::min(n, from + 64);
        const std::size_t word = from / 64;
        std::uint64_t rising = 0;
        std::uint64_t falling = 0;
        std::uint64_t above = 0;
        std::uint64_t below = 0;
        std::uint64_t quiet = 0;
        std::size_t i = from;
        // Sixteen samples a round, so a full word takes four.
        for (; i + 16 <= to; i += 16) {
            const __m512i v = _mm512_loadu_si512(x + i);
            const __m512i u = _mm512_loadu_si512(x + i - 1);
            const unsigned shift = static_cast<unsigned>(i - from);
            // The comparison yields a 16-bit mask directly, with no sign bits to collect. It is
            // widened before the shift, which goes up to 48 and would push the bits out of a
            // narrower type.
            rising |= std::uint64_t{_mm512_cmpgt_epi32_mask(v, u)} << shift;
            falling |= std::uint64_t{_mm512_cmplt_epi32_mask(v, u)} << shift;
            above |= std::uint64_t{_mm512_cmpgt_epi32_mask(v, high)} << shift;
            below |= std::uint64_t{_mm512_cmplt_epi32_mask(v, low)} << shift;
            const __mmask16 inside =
                _mm512_cmpgt_epi32_mask(v, low) & _mm512_cmplt_epi32_mask(v, high);
            quiet |= std::uint64_t{inside} << shift;
        }
        // As in the AVX2 kernel, the word is stored first and the plain loop then ORs in up to 15
        // remaining samples.
        bits.rising[word] = rising;
        bits.falling[word] = falling;
        bits.above[word] = above;
        bits.below[word] = below;
        bits.quiet[word] = quiet;
        PlainLevelBitsOfWord(x, i, to, threshold, bits);
    }
}

KASSETA_AVX512 void Avx512SignBits(const std::int32_t* x, std::size_t n, std::uint64_t* positive,
                                   std::uint64_t* negative) {
    const __m512i zero = _mm512_setzero_si512();
    for (std::size_t from = 0; from < n; from += 64) {
        const std::size_t to = std::min(n, from + 64);
        std::uint64_t pos = 0;
        std::uint64_t neg = 0;
        std::size_t i = from;
        for (; i + 16 <= to; i += 16) {
            const __m512i v = _mm512_loadu_si512(x + i);
            const unsigned shift = static_cast<unsigned>(i - from);
            pos |= std::uint64_t{_mm512_cmpgt_epi32_mask(v, zero)} << shift;
            neg |= std::uint64_t{_mm512_cmplt_epi32_mask(v, zero)} << shift;
        }
        // Stored before the plain loop adds the samples left over, or their bits would be lost.
        positive[from / 64] = pos;
        negative[from / 64] = neg;
        PlainSignBitsOfWord(x, i, to, positive, negative);
    }
}

// Full vectors of 16 here, so n = 20 reads and writes 32 slots: both arrays must reach to the next
// multiple of 16, which is more room than the AVX2 version needs.
KASSETA_AVX512 void Avx512Line(const std::int32_t* delay, std::int32_t* envelope,
                               const EnvelopeLine& line) {
    const __m512i sign = _mm512_set1_epi32(line.falling ? -1 : 0);
    const __m512i start = _mm512_set1_epi32(line.start);
    const __m512i wholeStep = _mm512_set1_epi32(line.wholeStep);
    const __m512i remainderStep = _mm512_set1_epi32(line.remainderStep);
    const __m512i magic = _mm512_set1_epi32(line.magic);
    const __m512i threshold = _mm512_set1_epi32(line.threshold);
    const __m512i zero = _mm512_setzero_si512();
    __m512i j = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (std::int32_t k = 0; k < line.n; k += 16) {
        const __m512i remainder =
            _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_mullo_epi32(j, remainderStep), magic), 18);
        const __m512i whole = _mm512_add_epi32(_mm512_mullo_epi32(j, wholeStep), remainder);
        const __m512i e =
            _mm512_add_epi32(start, _mm512_sub_epi32(_mm512_xor_si512(whole, sign), sign));
        const __m512i magnitude = _mm512_abs_epi32(_mm512_loadu_si512(delay + k));
        // AVX-512 has unsigned comparisons, so no top bit is flipped. The line value is still
        // signed and needs its own test for being below zero.
        const __mmask16 loud =
            _mm512_cmpgt_epu32_mask(magnitude, threshold) &
            (_mm512_cmplt_epi32_mask(e, zero) | _mm512_cmplt_epu32_mask(e, magnitude));
        _mm512_storeu_si512(envelope + k, _mm512_mask_blend_epi32(loud, e, magnitude));
        j = _mm512_add_epi32(j, _mm512_set1_epi32(16));
    }
}

// The steps of Avx2FourOutputs on eight lanes. Both must give the same bits as the scalar rule, so
// a change to one belongs in all three.
KASSETA_AVX512 __m256i Avx512EightOutputs(__m256i delay, __m256i envelope) {
    const __m512d d = _mm512_cvtepi32_pd(delay);
    const __m512d e = _mm512_cvtepi32_pd(envelope);
    const __mmask8 muted = _mm512_cmp_pd_mask(e, _mm512_setzero_pd(), _CMP_EQ_OQ);
    // The zeroing mask leaves 0 as the numerator where the envelope is 0; with the 1 put in below,
    // those lanes divide to 0.
    const __m512d numerator =
        _mm512_maskz_mul_pd(static_cast<__mmask8>(~muted), d, _mm512_set1_pd(32000.0));
    const __m512d denominator = _mm512_mask_blend_pd(muted, e, _mm512_set1_pd(1.0));
    const __m512d q = _mm512_roundscale_pd(_mm512_div_pd(numerator, denominator),
                                           _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // With no scale bits set, roundscale rounds to whole numbers; towards minus infinity it is the
    // floor.
    const __m512d wraps = _mm512_roundscale_pd(_mm512_mul_pd(q, _mm512_set1_pd(1.0 / 65536)),
                                               _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512d low = _mm512_sub_pd(q, _mm512_mul_pd(wraps, _mm512_set1_pd(65536.0)));
    const __m256i bits = _mm512_cvttpd_epi32(low);  // 0..65535
    return _mm256_srai_epi32(_mm256_slli_epi32(bits, 16), 16);
}

KASSETA_AVX512 void Avx512Outputs(const std::int32_t* delay, const std::int32_t* envelope,
                                  std::int32_t* output, std::size_t n) {
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i* d = reinterpret_cast<const __m256i*>(delay + k);
        const __m256i* e = reinterpret_cast<const __m256i*>(envelope + k);
        __m256i* o = reinterpret_cast<__m256i*>(output + k);
        _mm256_storeu_si256(o, Avx512EightOutputs(_mm256_loadu_si256(d), _mm256_loadu_si256(e)));
        _mm256_storeu_si256(
            o + 1, Avx512EightOutputs(_mm256_loadu_si256(d + 1), _mm256_loadu_si256(e + 1)));
    }
    // One half-width round shortens the rest: 30 slots are done as 16, then 8, and the plain
    // kernel does the last 6.
    if (k + 8 <= n) {
        const __m256i* d = reinterpret_cast<const __m256i*>(delay + k);
        const __m256i* e = reinterpret_cast<const __m256i*>(envelope + k);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + k),
                            Avx512EightOutputs(_mm256_loadu_si256(d), _mm256_loadu_si256(e)));
        k += 8;
    }
    PlainOutputs(delay + k, envelope + k, output + k, n - k);
}

KASSETA_AVX512 std::int32_t Avx512MagnitudePeak(const std::int32_t* x, std::size_t n,
                                                std::int32_t peak) {
    __m512i most = _mm512_set1_epi32(peak);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        most = _mm512_max_epi32(most, _mm512_abs_epi32(_mm512_loadu_si512(x + i)));
    }
    // The largest lane becomes the starting peak for the samples that do not fill a vector.
    return PlainMagnitudePeak(x + i, n - i, _mm512_reduce_max_epi32(most));
}

KASSETA_AVX512 void Avx512Crossings(const std::int32_t* before, const std::int32_t* after,
                                    std::int32_t* out, std::size_t n) {
    std::size_t k = 0;
    // Eight at a time, as many as there are doubles in a 512-bit vector; the plain kernel takes up
    // to seven pairs after them.
    for (; k + 8 <= n; k += 8) {
        const __m512d b =
            _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(before + k)));
        const __m512d a =
            _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(after + k)));
        const __m512d q =
            _mm512_div_pd(_mm512_mul_pd(b, _mm512_set1_pd(100.0)), _mm512_sub_pd(b, a));
        // Eight doubles become eight 32-bit integers, cut towards zero, so the store is only half
        // a vector wide.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm512_cvttpd_epi32(q));
    }
    PlainCrossings(before + k, after + k, out + k, n - k);
}

#endif  // KASSETA_X86_KERNELS

}  // namespace

// The sets go from narrow to wide, and ChosenBlockKernels depends on that order. A set the
// processor cannot run is listed all the same, with its last field false, so whoever walks the
// list must check that field before calling a kernel; the processor would stop on an unknown
// instruction.
std::vector<BlockKernels> AllBlockKernels() {
    std::vector<BlockKernels> kernels{{"plain", PlainLevelBits, PlainSignBits, PlainLine,
                                       PlainOutputs, PlainMagnitudePeak, PlainCrossings, true}};
#if KASSETA_X86_KERNELS
    // Needed before the support tests in case this runs very early, ahead of the start-up code
    // that otherwise fills in the processor's features.
    __builtin_cpu_init();
    kernels.push_back({"avx2", Avx2LevelBits, Avx2SignBits, Avx2Line, Avx2Outputs,
                       Avx2MagnitudePeak, Avx2Crossings, __builtin_cpu_supports("avx2") != 0});
    kernels.push_back({"avx512", Avx512LevelBits, Avx512SignBits, Avx512Line, Avx512Outputs,
                       Avx512MagnitudePeak, Avx512Crossings,
                       __builtin_cpu_supports("avx512f") != 0});
#endif
    return kernels;
}

const BlockKernels& ChosenBlockKernels() {
    // Chosen on the first call and kept until the program ends, so the reference stays valid; the
    // language makes this first call safe between threads.
    static const BlockKernels chosen = [] {
        const std::vector<BlockKernels> kernels = AllBlockKernels();
        // The plain set comes first and is always supported, so there is a result on any
        // processor. It is copied because the list is gone when the lambda returns.
        BlockKernels widest = kernels.front();
        for (const BlockKernels& set : kernels) {
            // A later supported set replaces an earlier one: with both vector sets supported
            // avx512 is chosen, with AVX2 alone avx2.
            if (set.supported) {
                widest = set;
            }
        }
        return widest;
    }();
    return chosen;
}

}  // namespace kasseta
