// Little-endian 16- and 32-bit fields, as every file, block and header of the computer stores them.
#pragma once

#include <cstdint>
#include <vector>

namespace kasseta {

// Joins and splits values byte by byte, low byte first, so neither the host's byte order nor the
// pointer's alignment matters; callers must provide the two or four bytes, as no length is
// checked.
constexpr std::uint16_t ReadLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr std::uint32_t ReadLe32(const std::uint8_t* p) {
    // Widened before the shift, since a 16-bit value is promoted to a signed int, which 0x8000 <<
    // 16 would not fit.
    return ReadLe16(p) | (static_cast<std::uint32_t>(ReadLe16(p + 2)) << 16);
}

constexpr void WriteLe16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr void WriteLe32(std::uint8_t* p, std::uint32_t value) {
    WriteLe16(p, static_cast<std::uint16_t>(value));
    WriteLe16(p + 2, static_cast<std::uint16_t>(value >> 16));
}

inline void AppendLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace kasseta
