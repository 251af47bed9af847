// Output names that never overwrite: the existence test and game(1).cas numbering.
#pragma once

#include <string>

namespace kasseta {

// Any directory entry counts, a dangling link or a folder included.
bool PathExists(const std::string& path);

// game.cas -> game(1).cas -> game(2).cas ... until the name is free; nothing under -o.
void MakeUniqueName(std::string& path, bool overwrite);

}  // namespace kasseta
