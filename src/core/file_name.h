// File names made from tape names: characters no file system takes, device names, extensions;
// and the numbered names an output gets when its own is taken.
#pragma once

#include <string>
#include <string_view>

namespace kasseta {

// The file name of a program written one file a program, from its tape name (the machine's
// codes already mapped to UTF-16 by TvcToUnicode). `extension` is that of the output kind, such
// as ".cas", or null for a kind without one.
//
// - Control characters (U+0000..U+001F, U+007F, U+0080..U+009F), the characters <>:"/\|?* and
//   unpaired surrogates are left out; so are leading full stops (no hidden files, no "." or
//   "..") and trailing full stops and blanks (which Windows drops, so two names would meet).
// - A name that ends in the extension, in any case, keeps it ("GAME.CAS"); any other name gets
//   the extension behind it ("game.wav" -> "game.wav.cas").
// - A name whose part before the first full stop is a Windows device name (CON, PRN, AUX,
//   NUL, COM1..COM9, LPT1..LPT9, also with the digits ¹²³, CONIN$, CONOUT$; any case, blanks
//   behind it ignored as Windows ignores them) gets an underscore behind that part: "CON" ->
//   "CON_.cas", "lpt1.x" -> "lpt1_.x.cas".
// - After a checksum error "!" goes before the extension: "GAME!.cas", "GAME!.CAS".
// - Nothing usable left: "tvcdefault".
std::string FileNameOfTapeName(std::u16string_view tapeName, const char* extension, bool crcError);

// True when `name`, up to its first full stop and without the blanks before it, is a name
// Windows takes for a device whatever the folder.
bool IsWindowsDeviceName(std::string_view name);

// The `number`th other name of `path`: "game(1).cas" for "game.cas", "dir/game(2)" for
// "dir/game"; `path` itself for 0. The number goes before the last full stop of the last
// component. When that component would be longer than `nameLimit` bytes, its stem is cut, on a
// character's boundary, so that number and extension stay and the name fits; a name that can't
// fit so is returned whole, for the system to refuse.
std::string NumberedName(std::string_view path, unsigned number, std::size_t nameLimit);

// The characters a file name made from a tape name never holds.
constexpr bool IsControlCharacter(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}
inline constexpr std::string_view kCharactersNotInFileNames = "<>:\"/\\|?*";

}  // namespace kasseta
