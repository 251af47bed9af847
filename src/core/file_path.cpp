// Opening and naming files by their UTF-8 names.
#include "core/file_path.h"

#ifdef _WIN32
#include "core/text.h"
#endif

namespace kasseta {

#ifdef _WIN32
std::wstring WideName(const std::string& path) {
    const std::u16string name = Utf8ToUtf16(path);
    // wchar_t holds 16 bits on Windows, so each UTF-16 unit is copied one for one, surrogates
    // included.
    return std::wstring(name.begin(), name.end());
}
#endif

std::FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
    return _wfopen(WideName(path).c_str(), WideName(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::filesystem::path FilePath(const std::string& path) {
    // The char8_t string makes the path constructor read UTF-8; from plain chars Windows would
    // read the ANSI code page.
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

}  // namespace kasseta
