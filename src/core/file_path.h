// File names are UTF-8 text throughout the program; these hand them to the system, which on
// Windows takes UTF-16, so that names outside the ANSI code page (Hungarian ones) work.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace kasseta {

// std::fopen for a UTF-8 name.
std::FILE* OpenFile(const std::string& path, const char* mode);

// The name as a std::filesystem path, read as UTF-8 everywhere.
std::filesystem::path FilePath(const std::string& path);

#ifdef _WIN32
// The name as the system's wide (UTF-16) functions take it.
std::wstring WideName(const std::string& path);
#endif

}  // namespace kasseta
