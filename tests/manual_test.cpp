// The manual page and the bash completion name the options of the table, and no others.
#include <gtest/gtest.h>

#include <cctype>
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

bool IsOptionCharacter(char c) {
    return c == '-' || std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// The option words ("-x", "--long", "--") of `text` that start where `startsHere` holds (it is
// asked at the position of the word's first "-"), at least `shortest` characters long and, when
// `closing` is set, followed by it. (Scanned by hand: g++ 12 warns inside std::regex under the
// sanitizers.)
template <typename StartsHere>
std::set<std::string> OptionWords(const std::string& text, StartsHere startsHere,
                                  std::size_t shortest = 1, char closing = 0) {
    std::set<std::string> found;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '-' || !startsHere(i)) {
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && IsOptionCharacter(text[end])) {
            ++end;
        }
        if (end - i >= shortest && (closing == 0 || (end < text.size() && text[end] == closing))) {
            found.insert(text.substr(i, end - i));
        }
    }
    return found;
}

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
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
    // "*-x*": a star on both sides.
    const auto afterStar = [&heads](std::size_t i) { return heads[i - 1] == '*'; };
    EXPECT_EQ(OptionWords(heads, afterStar, 1, '*'), TableOptions());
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
    const auto afterBlank = [&words](std::size_t i) { return IsBlank(words[i - 1]); };
    EXPECT_EQ(OptionWords(words, afterBlank), TableOptions());
    // The options whose value is completed (or deliberately not) are the options that take one.
    const std::string values = Between(script, "case $prev in", "    esac");
    // A case label: at the start of an indented line, or behind "| ".
    const auto startsLabel = [&values](std::size_t i) {
        if (i >= 2 && values[i - 1] == ' ' && values[i - 2] == '|') {
            return true;
        }
        for (std::size_t k = i, blanks = 0; k > 0 && IsBlank(values[k - 1]); --k, ++blanks) {
            if (values[k - 1] == '\n' && blanks >= 1) {
                return true;
            }
        }
        return false;
    };
    EXPECT_EQ(OptionWords(values, startsLabel, 2), TableOptions(true));
}

}  // namespace
}  // namespace kasseta::test
