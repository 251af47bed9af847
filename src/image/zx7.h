// The ZX7 compressor: an optimal parse of the input, then the bit stream the cartridge unpacks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/failure.h"

namespace kasseta {

inline constexpr int kZx7MaxOffset = 2176;
inline constexpr int kZx7MaxLength = 65536;

// One per input position: the fewest bits that encode the input up to here, and the last
// element of that encoding (length 0: a literal).
struct Zx7Step {
    std::uint32_t bits = 0;
    std::int32_t offset = 0;
    std::int32_t length = 0;
};

// The cheapest parse of `input` (at least one byte). Ties keep the earlier choice: a literal
// against a match of equal cost, a nearer offset against a farther one, a shorter length
// against a longer one. Fails when memory runs out ("Error: Insufficient memory").
Result<std::vector<Zx7Step>> Zx7Optimize(std::span<const std::uint8_t> input);

// Writes the parse as a ZX7 stream; the steps are consumed (their bits are overwritten).
Result<std::vector<std::uint8_t>> Zx7Compress(std::vector<Zx7Step>& steps,
                                              std::span<const std::uint8_t> input);

// Bits of the Elias gamma code of v >= 1, and of a whole match.
int Zx7GammaBits(int v);
int Zx7MatchBits(int offset, int length);

// Both passes; an empty input gives an empty result.
Result<std::vector<std::uint8_t>> Zx7Pack(std::span<const std::uint8_t> input);

}  // namespace kasseta
