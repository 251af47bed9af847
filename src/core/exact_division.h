// Integer division through doubles, where a 64-bit integer division would cost several times as
// much in a per-sample loop.
#pragma once

#include <cstdint>

namespace kasseta {

// a / b truncated toward zero, exactly as integer division gives it, for b != 0 and |a|, |b|
// below 2^53. Both are exact as doubles, and their quotient is correctly rounded: its error,
// at most |a / b| * 2^-53, stays below 1 / |b|, the least distance from a quotient that is not
// whole to a whole number. So the rounded quotient never reaches another whole number and
// truncates to the same one.
inline std::int64_t TruncatedQuotient(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<double>(a) / static_cast<double>(b));
}

}  // namespace kasseta
