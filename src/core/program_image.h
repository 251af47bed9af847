// The one loaded program, the result of a loading step, and the 16-byte program header.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace kasseta {

inline constexpr std::size_t kMaxTapeNameLength = 16;

struct ProgramImage {
    std::array<std::uint8_t, 32> name{};  // TVC codes, zero-terminated
    std::array<std::uint8_t, 65536> bytes{};
    std::uint16_t length = 0;
    std::uint16_t loaded = 0;  // bytes stored so far by a loader that works in steps
    bool autostart = false;
    bool crcError = false;
    std::uint8_t fileType = 1;

    std::span<const std::uint8_t> Program() const { return {bytes.data(), length}; }
};

enum class LoadStatus { Pending = 0, Failed = 1, Lost = 2, Loaded = 3 };

// Shared by the CAS file, the tape header block, the KZT container and the serial transfer.
struct TapeProgramHeader {
    static constexpr std::size_t kSize = 16;

    std::uint8_t fileType = 1;
    std::uint16_t length = 0;
    bool autostart = false;

    static TapeProgramHeader From(const ProgramImage& image) {
        return {image.fileType, image.length, image.autostart};
    }
    std::array<std::uint8_t, kSize> Encode() const {
        std::array<std::uint8_t, kSize> out{};
        out[1] = fileType;
        WriteLe16(&out[2], length);
        out[4] = autostart ? 0xFF : 0x00;
        return out;
    }
    // The fields as stored, without the checks of Decode: the tape decoder takes any header
    // whose checksum holds.
    static TapeProgramHeader Read(std::span<const std::uint8_t, kSize> raw) {
        return {raw[1], ReadLe16(&raw[2]), raw[4] != 0};
    }
    // False when byte 0 is not zero or the file type is neither 0 nor 1.
    static bool Decode(std::span<const std::uint8_t, kSize> raw, TapeProgramHeader& out) {
        if (raw[0] != 0x00 || raw[1] > 0x01) {
            return false;
        }
        out = Read(raw);
        return true;
    }
};

}  // namespace kasseta
