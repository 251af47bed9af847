// The manual page tells of every option that the usage text names.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "app/usage_text.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

TEST(Manual, NamesEveryOptionOfTheUsageText) {
    const std::string page = ReadText(std::string(KASSETA_SOURCE_DIR) + "/docs/kasseta.1.scd");
    ASSERT_FALSE(page.empty());
    // An option starts a line of the usage text, or follows "; " as --version does.
    const std::regex option(R"((?:^  |; )(--?[a-z0-9]+))", std::regex::multiline);
    const std::string usage = kUsageText;
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.insert((*it)[1]);
    }
    EXPECT_GE(options.size(), 20u);
    for (const std::string& name : options) {
        EXPECT_NE(page.find("*" + name + "*"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace kasseta::test
