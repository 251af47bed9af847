// ROM cartridge images: one of four Z80 loaders, the program length, the program (plain or ZX7).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/program_image.h"

namespace kasseta {

// The loader image for option -r 0 to 3; empty for any other value.
std::span<const std::uint8_t> CartridgeLoader(int loader);

// Loaders 2 and 3 unpack a ZX7 stream, which needs at least one program byte.
bool IsCompressingLoader(int loader);

// A cartridge occupies one 16 KB slot of the memory map, 0xC000 to 0xFFFF.
inline constexpr std::size_t kCartridgeSlotBytes = 16384;

// The whole cartridge image; empty when the loader is unknown or the program is empty. It may be
// larger than the slot: the caller says so.
std::vector<std::uint8_t> BuildRomCartridge(const ProgramImage& image, int loader);

// A cartridge that fits its slot, or why the program can't go on one.
struct RomCartridge {
    enum class Refusal : std::uint8_t { None, UnknownLoader, EmptyProgram, LargerThanSlot };
    Refusal refusal = Refusal::None;
    std::vector<std::uint8_t> bytes;  // the image, larger than the slot for LargerThanSlot
    // For LargerThanSlot with a loader that does not compress: the size loader 2 would give.
    std::size_t compressedSize = 0;
};
RomCartridge MakeRomCartridge(const ProgramImage& image, int loader);

// False, with no file created, when the loader is unknown, the program is empty or the image
// does not fit the slot; false when the file cannot be created or was not written completely.
bool WriteRomCartridge(const ProgramImage& image, const std::string& path, int loader);

}  // namespace kasseta
