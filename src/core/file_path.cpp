// Opening and naming files by their UTF-8 names.
#include "core/file_path.h"

#ifdef _WIN32
#include "core/text.h"
#endif

namespace kasseta {

std::FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
    const std::u16string name = Utf8ToUtf16(path);
    std::wstring wideMode;
    for (const char* c = mode; *c != '\0'; ++c) {
        wideMode += static_cast<wchar_t>(*c);
    }
    return _wfopen(reinterpret_cast<const wchar_t*>(name.c_str()), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::filesystem::path FilePath(const std::string& path) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

}  // namespace kasseta
