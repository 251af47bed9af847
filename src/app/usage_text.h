// The fixed texts of the command line: usage text and banner.
#pragma once

namespace kasseta {

extern const char* const kUsageText;
inline constexpr const char* kBanner = "Kasseta v0.7\n";

}  // namespace kasseta
