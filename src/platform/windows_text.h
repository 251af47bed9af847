// The system's own words on Windows (error texts of FormatMessage, waveOut and waveIn) as UTF-8,
// without the full stop and line end they come with.
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"

namespace kasseta {

inline std::string SystemText(const wchar_t* text) {
    std::u16string_view wide(reinterpret_cast<const char16_t*>(text));
    while (!wide.empty() && (wide.back() == u'.' || wide.back() == u' ' || wide.back() == u'\r' ||
                             wide.back() == u'\n')) {
        wide.remove_suffix(1);
    }
    return Utf16ToUtf8(wide);
}

}  // namespace kasseta
