// The fixed texts of the command line: usage text and banner.
#pragma once

#include <string>

namespace kasseta {

// The usage text, printed by -h and after a missing file name; its options come from the
// table of options.
const std::string& UsageText();
inline constexpr const char* kBanner = "Kasseta v0.7\n";

}  // namespace kasseta
