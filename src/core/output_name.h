// Output names that never overwrite: the existence test and game(1).cas numbering.
#pragma once

#include <cstdint>
#include <string>

namespace kasseta {

// Any directory entry counts, a dangling link or a folder included.
bool PathExists(const std::string& path);

// What a container output (WAV, KZT) does with a file that is already there: the new programs
// follow the old ones (-f, and the unique name of a new file), or replace them (-o).
enum class IfExists : std::uint8_t { Append, Replace };

// game.cas -> game(1).cas -> game(2).cas ... until the name is free; nothing under -o.
void MakeUniqueName(std::string& path, bool overwrite);

}  // namespace kasseta
