// The computer's 8-bit character codes of tape names and their mapping to UTF-16.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/program_image.h"

namespace kasseta {

struct LetterPair {
    char16_t unicode;
    std::uint8_t tvc;
};

// The 18 accented Hungarian letters, in ascending order of their Unicode value.
inline constexpr std::array<LetterPair, 18> HungarianLetterPairs{{
    {u'\u00C1', 0x80},
    {u'\u00C9', 0x81},
    {u'\u00CD', 0x82},
    {u'\u00D3', 0x83},
    {u'\u00D6', 0x84},
    {u'\u00DA', 0x86},
    {u'\u00DC', 0x87},
    {u'\u00E1', 0x90},
    {u'\u00E9', 0x91},
    {u'\u00ED', 0x92},
    {u'\u00F3', 0x93},
    {u'\u00F6', 0x94},
    {u'\u00FA', 0x96},
    {u'\u00FC', 0x97},
    {u'\u0150', 0x85},
    {u'\u0151', 0x95},
    {u'\u0170', 0x88},
    {u'\u0171', 0x98},
}};

// One TVC code for one UTF-16 unit; 0x00 for a character at or above U+00C1 that is not one
// of the 18 letters.
std::uint8_t UnicodeToTvcCode(char16_t c);

// Writes `name` of the image: one code per unit, then a zero byte. Callers cut the text to
// at most 16 units first.
void UnicodeToTvc(ProgramImage& image, std::u16string_view name);

char16_t TvcToUnicode(std::uint8_t code);

// The tape name of the image as text: its codes up to the terminator, each by TvcToUnicode.
std::u16string TapeNameUnicode(const ProgramImage& image);

}  // namespace kasseta
