// Whether a name is taken, and what a container output does with a file that is there.
#pragma once

#include <cstdint>
#include <string>

namespace kasseta {

// Any directory entry counts, a dangling link or a folder included.
bool PathExists(const std::string& path);

// What a container output (WAV, KZT) does with a file that is already there: the new programs
// follow the old ones (-f, and the unique name of a new file), or replace them (-o).
enum class IfExists : std::uint8_t { Append, Replace };

}  // namespace kasseta
