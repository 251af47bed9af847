// The options of the command line, one row each: names, value, accepted range, effect, help.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_kind.h"
#include "app/option_uses.h"
#include "app/settings.h"
#include "core/console.h"

namespace kasseta {

// What the options of one command line fill: the settings, and what the parser keeps until
// every argument has been read.
struct CommandLine {
    Settings& settings;
    Console& console;
    // The list files are opened once every value has been checked.
    std::optional<std::string> inputListPath = std::nullopt;
    std::optional<std::string> outputListPath = std::nullopt;
    bool optionsEnded = false;  // "--": every later argument is a file name
    bool done = false;          // -h, --help or --version printed what was asked
};

// One item of a value of numbers: a whole number in [min, max], or one of `letters`.
struct OptionItem {
    long min = 0;
    long max = 0;
    bool hex = false;                 // "0x" hexadecimal is taken too
    const char* letters = nullptr;    // one of these letters, in either case, and no number
    std::span<const long> only = {};  // only these numbers of [min, max]
};

// A word taken as the whole value, in any case, in place of numbers.
struct OptionWord {
    const char* text;
    int value;
};

// An option's value once read and checked against its row.
struct OptionValue {
    std::string text;           // as given
    bool given = false;         // false: a long option stood last
    std::optional<int> word;    // the value was this word of the row
    std::vector<long> numbers;  // the items given, in order; a letter item as its character
};

// The uses of one input of a kind converted to an output of a kind. No output kind (not known
// before the run) counts as every output.
unsigned OptionUsesOf(const FileKind& input, const FileKind* output);

struct OptionRow {
    char letter = '\0';                 // '\0': the option has only its long name
    const char* longName = nullptr;     // without the leading "--"; "" is "--" itself
    const char* valueSyntax = nullptr;  // as the usage text names the value; nullptr: no value
    // A value with neither items nor words is any text. With items it is one number, or as
    // many comma-separated items as there are (empty items skipped, later ones may be left
    // out) when there is more than one.
    std::span<const OptionItem> items = {};
    std::span<const OptionWord> words = {};
    const char* expected = "";  // what the value may be, as the refusal of a wrong one says
    // Stores a checked value. False: the value is refused all the same (an empty --report).
    bool (*apply)(CommandLine&, const OptionValue&) = nullptr;
    const char* help = "";  // the usage lines after the names; the first beside them
    // The uses the option acts on (0: every run), and why a run without any of them leaves
    // it without effect, as its warning says: "it applies only to a ROM cartridge output".
    unsigned uses = 0;
    const char* appliesTo = "";
};

// Every option, in the order of the usage text.
std::span<const OptionRow> Options();

// The option of a letter (in lower case) or of a long name (without "--"); nullptr if none.
const OptionRow* FindOption(char letter);
const OptionRow* FindLongOption(std::string_view name);

// The known long name nearest to `name` (without "--"), at most two edits away; nullptr if
// none is that near.
const OptionRow* NearestLongOption(std::string_view name);

// How the option is written: "-q", "--version", "--", or both forms of -h.
std::vector<std::string> OptionSpellings(const OptionRow& row);

// Reads `text` as the value of `row` into `value`. False when the row does not take it.
bool ReadOptionValue(const OptionRow& row, const std::string& text, OptionValue& value);

// "Warning: -r has no effect here: <appliesTo>." for every option given that acts
// on none of `uses`. The run goes on.
void SayOptionsWithoutEffect(const Settings& settings, unsigned uses, const Console& console);

}  // namespace kasseta
