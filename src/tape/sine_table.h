// The 256-entry sine table of the tape tones, computed by the compiler.
#pragma once

#include <array>
#include <cstdint>

namespace kasseta {

namespace sine_table_detail {

inline constexpr long double kPi = 3.141592653589793238462643383279502884L;

// A Taylor series is exact enough here: every entry is rounded to an integer, and no entry
// lies near a half.
constexpr long double Sine(long double x) {
    long double term = x;
    long double sum = x;
    for (int k = 1; k < 40; ++k) {
        term *= -x * x / static_cast<long double>((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

constexpr std::array<std::uint8_t, 256> MakeSineTable() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        // The series is taken on [-pi, pi) so that it converges quickly.
        const int centred = i < 128 ? i : i - 256;
        const long double value = 128.0L + 120.0L * Sine(2.0L * kPi * centred / 256.0L);
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value + 0.5L);
    }
    return table;
}

}  // namespace sine_table_detail

// Entry i is 128 + 120 * sin(2 pi i / 256), rounded: 8 to 248 around the rest level 0x80.
inline constexpr std::array<std::uint8_t, 256> SineTable = sine_table_detail::MakeSineTable();

static_assert(SineTable[0] == 128 && SineTable[64] == 248 && SineTable[128] == 128 &&
              SineTable[192] == 8);

}  // namespace kasseta
