// The manual page and the bash completion name the options of the table, and no others.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "app/options.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

std::string SourceFile(const std::string& name) {
    return ReadText(std::string(KASSETA_SOURCE_DIR) + "/" + name);
}

// Every spelling of every option; `withValue` keeps only the options that take a value.
std::set<std::string> TableOptions(bool withValue = false) {
    std::set<std::string> names;
    for (const OptionRow& row : Options()) {
        if (!withValue || row.valueSyntax != nullptr) {
            for (const std::string& name : OptionSpellings(row)) {
                names.insert(name);
            }
        }
    }
    return names;
}

// The lines between `first` and the next line that starts with `last`.
std::string Between(const std::string& text, const std::string& first, const std::string& last) {
    const std::size_t start = text.find(first);
    if (start == std::string::npos) {
        return {};
    }
    std::string marker = "\n";
    marker += last;
    const std::size_t end = text.find(marker, start + first.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::set<std::string> Matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        found.insert((*it)[1].str());
    }
    return found;
}

TEST(Manual, OptionsAreThoseOfTheTable) {
    EXPECT_GE(TableOptions().size(), 22u);
    // An option's entry starts a line of OPTIONS: "*-h*, *--help*", "*-p* _f_,_l_,_r_".
    const std::string options = Between(SourceFile("docs/kasseta.1.scd"), "# OPTIONS", "# ");
    ASSERT_FALSE(options.empty());
    std::string heads;
    std::size_t start = 0;
    for (std::size_t end = options.find('\n'); end != std::string::npos;
         start = end + 1, end = options.find('\n', start)) {
        if (options.compare(start, 2, "*-") == 0) {
            heads += options.substr(start, end - start) + "\n";
        }
    }
    EXPECT_EQ(Matches(heads, std::regex(R"(\*(-[-a-zA-Z0-9]*)\*)")), TableOptions());
}

TEST(Completion, OptionsAreThoseOfTheTable) {
    const std::string script = SourceFile("completions/kasseta.bash");
    ASSERT_FALSE(script.empty());
    // The words offered for a word that starts with "-".
    const std::string offered = Between(script, "if [[ $cur == -* ]]", "        return");
    const std::string lead = "compgen -W \"";
    const std::size_t open = offered.find(lead);
    ASSERT_NE(open, std::string::npos);
    const std::size_t first = open + lead.size();
    std::string words = " ";  // each option follows a blank
    words += offered.substr(first, offered.find('"', first) - first);
    EXPECT_EQ(Matches(words, std::regex(R"(\s(-[-a-zA-Z0-9]*))")), TableOptions());
    // The options whose value is completed (or deliberately not) are the options that take one.
    const std::string values = Between(script, "case $prev in", "    esac");
    EXPECT_EQ(Matches(values, std::regex(R"((?:\n\s+|\| )(-[-a-zA-Z0-9]+))")), TableOptions(true));
}

}  // namespace
}  // namespace kasseta::test
