// The manual page tells of every option that the usage text names.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "app/usage_text.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

TEST(Manual, NamesEveryOptionOfTheUsageText) {
    const std::string page = ReadText(std::string(KASSETA_SOURCE_DIR) + "/docs/kasseta.1.scd");
    ASSERT_FALSE(page.empty());
    // An option starts a line of the usage text ("  -q ..."), or follows "; " as --version does.
    std::set<std::string> options;
    const std::string usage = UsageText();
    for (const std::string_view lead : {"\n  -", "; -"}) {
        for (std::size_t at = usage.find(lead); at != std::string::npos;
             at = usage.find(lead, at + 1)) {
            const std::size_t start = at + lead.size() - 1;
            const std::size_t end =
                usage.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", start);
            const std::string name = usage.substr(start, end - start);
            if (name != "-") {  // "  - 'file1' and ..." is no option
                options.insert(name);
            }
        }
    }
    EXPECT_GE(options.size(), 20u);
    for (const std::string& name : options) {
        EXPECT_NE(page.find("*" + name + "*"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace kasseta::test
