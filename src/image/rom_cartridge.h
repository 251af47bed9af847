// ROM cartridge images: one of four Z80 loaders, the program length, the program (plain or ZX7).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/program_image.h"

namespace kasseta {

// The loader image for option -r 0 to 3; empty for any other value.
std::span<const std::uint8_t> CartridgeLoader(int loader);

// Loaders 2 and 3 unpack a ZX7 stream, which needs at least one program byte.
bool IsCompressingLoader(int loader);

// A cartridge occupies one 16 KB slot of the memory map, 0xC000 to 0xFFFF.
inline constexpr std::size_t kCartridgeSlotBytes = 16384;

// The whole cartridge image; empty when the loader is unknown or the program is empty. It may be
// larger than the slot: the caller says so. Fails only when memory runs out.
Result<std::vector<std::uint8_t>> BuildRomCartridge(const ProgramImage& image, int loader);

// A cartridge that fits its slot, or the failure that says why the program can't go on one
// (an unknown loader, an empty program, an image larger than the slot, with the size that
// loader 2 would give when that fits).
Result<std::vector<std::uint8_t>> MakeRomCartridge(const ProgramImage& image, int loader);

// Fails, with no file created, when the cartridge can't be made (see MakeRomCartridge); fails
// with the system's error when the file cannot be created or was not written completely.
Done WriteRomCartridge(const ProgramImage& image, const std::string& path, int loader);

}  // namespace kasseta
