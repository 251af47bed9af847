// Tape-name characters: UTF-16 to TVC codes and back.
#include "core/tvc_codes.h"

#include <algorithm>

namespace kasseta {

namespace {

constexpr std::array<char16_t, 128> BuildTvcTable() {
    std::array<char16_t, 128> table{};
    // Each code first stands for the code point of the same value, so codes without a Hungarian
    // letter still map to something: 0x89 gives U+0089, while 0x85 is replaced below by U+0150.
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<char16_t>(0x80 + i);
    }
    for (const auto& pair : HungarianLetterPairs) {
        table[pair.tvc - 0x80] = pair.unicode;
    }
    return table;
}

constexpr std::array<char16_t, 128> kTvcToUnicodeTable = BuildTvcTable();

}  // namespace

std::uint8_t UnicodeToTvcCode(char16_t c) {
    // U+00C1 is the lowest letter of the table, so smaller units need no search and keep their
    // value.
    if (c < 0x00C1) {
        return static_cast<std::uint8_t>(c & 0xFF);
    }
    int low = 0;
    int high = static_cast<int>(HungarianLetterPairs.size()) - 1;
    // The binary search relies on the ascending Unicode order of HungarianLetterPairs; a pair out
    // of order might not be found.
    while (low <= high) {
        const int middle = (low + high) / 2;
        if (HungarianLetterPairs[middle].unicode < c) {
            low = middle + 1;
        } else if (HungarianLetterPairs[middle].unicode > c) {
            high = middle - 1;
        } else {
            return HungarianLetterPairs[middle].tvc;
        }
    }
    return 0x00;
}

void UnicodeToTvc(ProgramImage& image, std::u16string_view name) {
    // The field holds 16 codes and the terminator whatever a caller passes.
    const std::size_t count = std::min(name.size(), image.name.size() - 1);
    for (std::size_t i = 0; i < count; ++i) {
        image.name[i] = UnicodeToTvcCode(name[i]);
    }
    // Codes of a longer earlier name may remain behind this zero; TapeNameUnicode stops at it and
    // does not read them.
    image.name[count] = 0;
}

char16_t TvcToUnicode(std::uint8_t code) {
    return code < 0x80 ? static_cast<char16_t>(code) : kTvcToUnicodeTable[code - 0x80];
}

std::u16string TapeNameUnicode(const ProgramImage& image) {
    std::u16string name;
    // The size check ends the name when all 32 bytes are in use without a zero.
    for (std::size_t i = 0; i < image.name.size() && image.name[i] != 0; ++i) {
        name += TvcToUnicode(image.name[i]);
    }
    return name;
}

}  // namespace kasseta
