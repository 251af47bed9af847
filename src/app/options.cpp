// The table of the command line's options and the reading of their values.
#include "app/options.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "app/usage_text.h"
#include "core/sample_rate.h"
#include "core/text.h"
#include "decode/filter.h"
#include "tape/tape_tones.h"

namespace kasseta {

namespace {

// Holds the command line's options as one table and reads, applies and looks up through it. A row
// is found by letter or long name, ReadOptionValue checks the text against the row's words and
// items, and the row's apply function then stores the result in the CommandLine. Apply functions
// rely on that check and index the value without testing it again. The uses bits of the rows are
// later compared with those of the run's input and output, to warn of options that change nothing.
std::vector<std::string> SplitItems(const std::string& value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // The bound includes size() itself, so an empty text or one ending in a comma takes one more
    // turn, finds an empty field and stops.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) {
            comma = value.size();
        }
        // Empty fields are dropped, not kept as blanks: "0,,500" gives the two items "0" and
        // "500", and a text of commas alone gives none.
        if (comma > start) {
            items.push_back(value.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return items;
}

// A whole number and nothing else (blanks around it allowed): decimal, or hexadecimal after
// "0x" where `hex` allows it. Empty when the text is no such number or lies outside [min, max].
std::optional<long> ParseWhole(const std::string& text, long min, long max, bool hex) {
    std::size_t i = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    // Text that is empty or all blanks has no first character, and then `end` is npos too; adding
    // one to it below would wrap round to 0.
    if (i == std::string::npos) {
        return std::nullopt;
    }
    ++end;
    int base = 10;
    // At least one character must follow the prefix, so a bare "0x" stays decimal and fails at the
    // 'x'. With `hex` allowed, "0x19EF" is read as 6639.
    if (hex && end - i > 2 && text[i] == '0' && AsciiLower(text[i + 1]) == 'x') {
        base = 16;
        i += 2;
    }
    long value = 0;
    for (; i < end; ++i) {
        const int digit = base == 16                         ? HexDigitValue(text[i])
                          : text[i] >= '0' && text[i] <= '9' ? text[i] - '0'
                                                             : -1;
        // A sign, a point or a blank between digits is no digit either, so "-1" and "1 2" are
        // refused here.
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * base + digit;
        // Tested after every digit and not once at the end: the value never exceeds max when it is
        // multiplied again, so a long row of digits cannot overflow. With max 65535 the largest
        // intermediate value is 65535 * 16 + 15 = 1048575.
        if (value > max) {
            return std::nullopt;
        }
    }
    if (value < min) {
        return std::nullopt;
    }
    return value;
}

std::optional<long> ReadItem(const OptionItem& item, const std::string& text) {
    if (item.letters != nullptr) {
        // Exactly one character is taken, in either case. The returned number is the code of the
        // letter as typed, so 'n' gives 110 and 'N' gives 78.
        if (text.size() == 1 && std::strchr(item.letters, AsciiLower(text[0])) != nullptr) {
            return text[0];
        }
        return std::nullopt;
    }
    const std::optional<long> n = ParseWhole(text, item.min, item.max, item.hex);
    // The range is checked first and the list of permitted numbers after it: a baud rate of 1000
    // lies between 110 and 115200 but is not in the list, and is refused.
    if (n && !item.only.empty() &&
        std::find(item.only.begin(), item.only.end(), *n) == item.only.end()) {
        return std::nullopt;
    }
    return n;
}

// Item `i` of the value into `field`, when it was given.
template <typename Field>
void Put(const OptionValue& value, std::size_t i, Field& field) {
    // A field beyond the items given keeps what it held, its default or the value of an earlier
    // option. "-p 2" changes the filter and leaves level control and recovery alone.
    if (i < value.numbers.size()) {
        field = static_cast<Field>(value.numbers[i]);
    }
}

// The highest frequency offset that keeps the highest tone below half the sample rate.
constexpr long kMaxFrequencyOffset = (kSampleRate / 2) * 100L / kBitOneHz - 100;
// The option's texts spell the limit out as 755. If the sample rate or the tone changes so that
// the computed limit moves, the build stops here until the texts are changed with it.
static_assert(kMaxFrequencyOffset == 755, "the -g refusal and help name the range");

// The baud rates a serial port is set to.
constexpr std::array<long, 12> kBaudRates{110,  150,  300,   600,   1200,  2400,
                                          4800, 9600, 19200, 38400, 57600, 115200};

// Each array lists an option's items in the order they are typed. Its length is the most a value
// may have, and the numbers passed to Put in the table are positions in it.
constexpr std::array<OptionItem, 1> kBit{{{.min = 0, .max = 1}}};
constexpr std::array<OptionItem, 1> kWord{{{.min = 0, .max = 65535}}};
constexpr std::array<OptionItem, 1> kAddress{{{.min = 0, .max = 65535, .hex = true}}};
constexpr std::array<OptionItem, 1> kLoader{{{.min = 0, .max = 3}}};
constexpr std::array<OptionItem, 1> kJobs{{{.min = 1, .max = 64}}};
constexpr std::array<OptionItem, 3> kPreprocessing{
    {{.min = 0, .max = 3}, {.min = 0, .max = 1}, {.min = 0, .max = 1}}};
constexpr std::array<OptionItem, 3> kGeneration{
    {{.min = 0, .max = kMaxFrequencyOffset}, {.min = 0, .max = 65535}, {.min = 0, .max = 65535}}};
// The bounds of the baud rate are the first and last entries of kBaudRates, so that list must stay
// in ascending order; a rate added out of order could fall outside the range and be refused before
// the list is searched.
constexpr std::array<OptionItem, 6> kSerial{
    {{.min = 1, .max = 255},
     {.min = kBaudRates.front(), .max = kBaudRates.back(), .only = kBaudRates},
     {.min = 5, .max = 8},
     {.letters = "noe"},
     {.letters = "12"},
     {.letters = "nh"}}};

// Words are compared without regard to ASCII case, so one spelling of each is enough. The encoding
// is stored as an int and cast back by the apply function of -b.
constexpr std::array<OptionWord, 9> kEncodings{{{"a", static_cast<int>(BasEncoding::Ansi)},
                                                {"ansi", static_cast<int>(BasEncoding::Ansi)},
                                                {"u", static_cast<int>(BasEncoding::Utf16)},
                                                {"unicode", static_cast<int>(BasEncoding::Utf16)},
                                                {"utf16", static_cast<int>(BasEncoding::Utf16)},
                                                {"utf-16", static_cast<int>(BasEncoding::Utf16)},
                                                {"8", static_cast<int>(BasEncoding::Utf8)},
                                                {"utf8", static_cast<int>(BasEncoding::Utf8)},
                                                {"utf-8", static_cast<int>(BasEncoding::Utf8)}}};
// The 0 is not read: the apply function of -t asks only whether a word matched.
constexpr std::array<OptionWord, 1> kOff{{{"off", 0}}};

// -h and --help: the usage text on standard output, unless -q came first.
bool ShowUsage(CommandLine& line, const OptionValue&) {
    if (!line.console.quiet) {
        WriteConsoleText(line.console.out, UsageText());
    }
    // Set even when -q has suppressed the text, so "-q -h" prints nothing and still counts as
    // done.
    line.done = true;
    return true;
}

// Lookups return the first row that matches, so a letter or long name must occur once. A row
// without items and words takes its text as it stands, and one without uses is never warned about.
// Each row needs a letter or a long name, since the warning takes the first spelling without
// checking that there is one.
constexpr OptionRow kOptions[] = {
    {.letter = 'q',
     .apply =
         [](CommandLine& line, const OptionValue&) {
             line.settings.quiet = true;
             // The console's own flag takes effect at once, for the options behind this one; that
             // is why -h and --version look at it and not at the settings.
             line.console.quiet = true;
             return true;
         },
     .help = "quiet (no messages at all; the exit code tells the result)"},
    {.letter = 'h', .longName = "help", .apply = ShowUsage, .help = "display this help"},
    {.longName = "version",
     .apply =
         [](CommandLine& line, const OptionValue&) {
             if (!line.console.quiet) {
                 WriteConsoleText(line.console.out, kBanner);
             }
             line.done = true;
             return true;
         },
     .help = "display the name and version"},
    {.letter = 'a',
     .valueSyntax = "x",
     .items = kBit,
     .expected = "0 or 1",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             // There is exactly one number here: the row has one item and no words, so
             // ReadOptionValue succeeds only after storing it.
             line.settings.autostartOverride = v.numbers[0] == 1;
             return true;
         },
     .help = "overrides autostart settings\n"
             "     x - autostart type (0 - no autostart, 1 - autostart)",
     .uses = kUseAutostartOutput,
     .appliesTo = "it applies only to outputs that keep the autostart flag (CAS, WAV, KZT, BAS, "
                  "WAVE:, COM:)"},
    {.letter = 'o',
     .apply =
         [](CommandLine& line, const OptionValue&) {
             line.settings.overwrite = true;
             return true;
         },
     .help = "enable overwrite output file"},
    {.letter = 'b',
     .valueSyntax = "x",
     .words = kEncodings,
     .expected = "a, u or 8",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             // The word is set whenever the value was accepted, because a row with words but no
             // items refuses all other text.
             line.settings.basEncoding = static_cast<BasEncoding>(*v.word);
             return true;
         },
     .help = "BAS file character encoding\n"
             "     x - encoding type (a - ANSI, u - UNICODE (UTF-16), 8 - UTF-8)\n"
             "          (default: BAS write=UTF-8, BAS read=autodetect)",
     .uses = kUseBasFile,
     .appliesTo = "it applies only to a BAS input or output"},
    {.letter = 'n',
     .valueSyntax = "filename",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             line.settings.forcedName = v.text;
             // Set whatever the text is, so that an empty name given can be told from no name
             // given.
             line.settings.forceName = true;
             return true;
         },
     .help = "forces tape file name (stored in tape files)",
     .uses = kUseTapeNameOutput,
     .appliesTo = "it applies only to outputs that record a tape name (WAV, KZT, WAVE:)"},
    {.letter = 's',
     .valueSyntax = "filename",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             line.outputListPath = v.text;
             return true;
         },
     .help = "saves list of file name of the created output files"},
    {.letter = 'l',
     .valueSyntax = "filename",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             line.inputListPath = v.text;
             return true;
         },
     .help = "load input file names from a text file instead of using\n"
             "               command line parameter"},
    {.letter = 'p',
     .valueSyntax = "f,l,r",
     .items = kPreprocessing,
     .expected = "f,l,r: filter 0-3, level control 0 or 1, recovery 0 or 1",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             Put(v, 0, line.settings.filterType);
             Put(v, 1, line.settings.levelControl);
             Put(v, 2, line.settings.recovery);
             return true;
         },
     .help = "digital preprocessing parameters (default = 3,1,1)\n"
             "     f - digital filter type (0 - no filter, 1 - fast, 2 - strong,\n"
             "         3 - by input: wavein=fast, wav=strong)\n"
             "     l - digital level control mode (0 - off, 1 - on)\n"
             "     r - recovery: damaged programs decoded again (0 - off, 1 - on)",
     .uses = kUseRecordingInput,
     .appliesTo = "it applies only to a recording input (WAV, WAVE:)"},
    {.letter = 'g',
     .valueSyntax = "f,g,l",
     .items = kGeneration,
     .expected = "f,g,l: frequency offset 0-755 %, gap and leader 0-65535 ms",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             Put(v, 0, line.settings.frequencyOffset);
             Put(v, 1, line.settings.gapMs);
             Put(v, 2, line.settings.leaderMs);
             return true;
         },
     .help = "changes wave generation parameters\n"
             "     f - frequency offset in percentage (0-755)\n"
             "     g - length of the gap in ms between header and data blocks (0-65535)\n"
             "     l - length of the block leading signal in ms (0-65535)\n"
             "         (default = 0,1000,4812; fast=40,200,600)",
     .uses = kUseSignalOutput,
     .appliesTo = "it applies only to a tape signal output (WAV, WAVE:)"},
    {.letter = 'w',
     .valueSyntax = "filename",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             line.settings.preprocessedWav = v.text;
             return true;
         },
     .help = "stores preprocessed wave data into the specified wav file",
     .uses = kUseRecordingInput,
     .appliesTo = "it applies only to a recording input (WAV, WAVE:); the file it names is left "
                  "without samples"},
    {.letter = '1',
     .apply =
         [](CommandLine& line, const OptionValue&) {
             // Both meanings are stored without asking which side of the run is a tape signal. The
             // row's uses carry both bits for the same reason: either side is enough to keep the
             // warning away.
             line.settings.singleBitWav = true;
             line.settings.stopAfterOne = true;
             return true;
         },
     .help = "single bit wave file creation when WAV file output is specified\n"
             "               or stops wave (WAV file or WaveIn) processing after loading one\n"
             "               file successfully when wave input is selected",
     .uses = kUseRecordingInput | kUseSignalOutput,
     .appliesTo = "it applies only to a recording input or a tape signal output (WAV, WAVE:)"},
    {.letter = 'e',
     .apply =
         [](CommandLine& line, const OptionValue&) {
             line.settings.excludeBasic = true;
             return true;
         },
     .help = "exclude BASIC lines (saves only binary data behind the Basic\n"
             "               program storage) when saving to HEX or BIN file",
     .uses = kUseHexOutput | kUseBinOutput,
     .appliesTo = "it applies only to a HEX or BIN output"},
    {.letter = 'm',
     .valueSyntax = "x",
     .items = kAddress,
     .expected = "an address 0-65535, decimal or 0x hexadecimal",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             Put(v, 0, line.settings.lomem);
             return true;
         },
     .help = "sets LOMEM (memory start address of BAS program) value\n"
             "               for HEX file export (0-65535, decimal or 0x hexadecimal,\n"
             "               default 6639)",
     .uses = kUseHexOutput,
     .appliesTo = "it applies only to a HEX output"},
    {.letter = 'u',
     .valueSyntax = "c,b,l,p,s,h",
     .items = kSerial,
     .expected = "c,b,l,p,s,h: port 1-255, baud rate 110-115200, 5-8 data bits, parity n, o or "
                 "e, 1 or 2 stop bits, handshake n or h",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             Put(v, 0, line.settings.comPort);
             Put(v, 1, line.settings.baudRate);
             Put(v, 2, line.settings.dataBits);
             return true;
         },
     .help = "Sets serial port (uart) parameters\n"
             "               when COM: input/output is selected\n"
             "     c - com port (1(default),2,3,..,255)\n"
             "     b - baud rate (110, 150, 300, 600, 1200(default), 2400, 4800, 9600,\n"
             "         19200, 38400, 57600, 115200 baud)\n"
             "     l - length of data units (5,6,7,8(default) bit)\n"
             "     p - parity (n - none (default), o - odd, e - even)\n"
             "     s - stop bit count (1(default) or 2)\n"
             "     h - handshake (n - none(default), h - hardware)\n"
             "         (p, s and h are checked and not used)",
     .uses = kUseSerialLine,
     .appliesTo = "it applies only to the serial line (COM:)"},
    {.letter = 'r',
     .valueSyntax = "n",
     .items = kLoader,
     .expected = "0-3",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             Put(v, 0, line.settings.romLoader);
             return true;
         },
     .help = "CART ROM loader type (n - 0-3)\n"
             "     0 - Uncompressed program loader (default)\n"
             "     1 - Uncompressed program loader with border coloring\n"
             "     2 - ZX7 compressed loader\n"
             "     3 - ZX7 compressed loader with border coloring",
     .uses = kUseRomOutput,
     .appliesTo = "it applies only to a ROM cartridge output"},
    {.letter = 'f',
     .apply =
         [](CommandLine& line, const OptionValue&) {
             line.settings.append = true;
             return true;
         },
     .help = "When output format is a container file (WAV, KZT), append current\n"
             "               content to the existing container",
     .uses = kUseAppendable,
     .appliesTo = "it applies only to a WAV or KZT output and the -w file"},
    {.letter = 't',
     .valueSyntax = "x",
     .items = kWord,
     .words = kOff,
     .expected = "0-65535 or off",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             // Both fields are written anew each time, so the last -t counts alone. "off" leaves
             // no numbers, Put does nothing and the start value stays 0; a number after an earlier
             // "off" turns the checksum on again.
             line.settings.checksumOff = v.word.has_value();
             line.settings.checksumStart = 0;
             Put(v, 0, line.settings.checksumStart);
             return true;
         },
     .help = "Set Tape checksum (muddle) start value\n"
             "     x - checksum start value in decimal number (0-65535, default 0)\n"
             "     off - checksum usage disabled",
     .uses = kUseRecordingInput | kUseSignalOutput,
     .appliesTo = "it applies only to a recording input or a tape signal output (WAV, WAVE:)"},
    {.letter = 'j',
     .longName = "jobs",
     .valueSyntax = "n",
     .items = kJobs,
     .expected = "1-64",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             Put(v, 0, line.settings.jobs);
             return true;
         },
     .help = "converts n inputs at a time (1-64, default: the number of\n"
             "               processors); everything comes out as with -j 1",
     .uses = kUseSeveralRecordings,
     .appliesTo = "it applies only to several recordings"},
    {.longName = "report",
     .valueSyntax = "filename",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             // Without a value an earlier path is kept, and the result is false only while there
             // is no path at all. An empty value that was given replaces the path and so fails
             // too.
             if (v.given) {
                 line.settings.reportPath = v.text;
             }
             return !line.settings.reportPath.empty();
         },
     .help = "writes the tape report of every recording as JSON",
     .uses = kUseRecordingInput,
     .appliesTo = "it applies only to a recording input (WAV, WAVE:); the report it names lists "
                  "none"},
    {.longName = "map",
     .valueSyntax = "filename",
     .apply =
         [](CommandLine& line, const OptionValue& v) {
             // The same rule as for --report: a missing value keeps the path already set, and an
             // empty path gives false.
             if (v.given) {
                 line.settings.mapPath = v.text;
             }
             return !line.settings.mapPath.empty();
         },
     .help = "draws every recording as SVG: its programs, blocks and sectors",
     .uses = kUseRecordingInput,
     .appliesTo = "it applies only to a recording input (WAV, WAVE:); the map it names shows "
                  "none"},
    {.longName = "",
     .apply =
         [](CommandLine& line, const OptionValue&) {
             // The row's long name is empty because the option is "--" with nothing behind it;
             // FindLongOption finds it for an empty name.
             line.optionsEnded = true;
             return true;
         },
     .help = "every later argument is a file name"},
};

// The edits (a character put in, taken out or changed) that make `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // One row of the distance table is enough. After i characters of `a`, row[j] is the number of
    // edits that turn them into the first j characters of `b`; before the first, that is j
    // insertions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's entry to the left of j, which the loop overwrites before it is
        // needed. It starts as the old row[0], so it must be saved before that becomes i.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The candidates are taking out a[i - 1], putting in b[j - 1], and going on from the
            // diagonal, which costs 1 only if the characters differ. For "ma" and "map" the row
            // goes from 0 1 2 3 to 1 0 1 2 and then to 2 1 0 1, so the distance is 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

// Joins the two sides of a run into the mask that SayOptionsWithoutEffect compares with each
// option. BAS to HEX gives 16 | 32 = 48; -a has the bit 8, which is not in it, and so draws a
// warning.
unsigned OptionUsesOf(const FileKind& input, const FileKind* output) {
    // An output not known before the run could be any: every use but that of several
    // recordings, which the run counts itself.
    return input.inputUses |
           (output != nullptr ? output->outputUses : ~0U & ~kUseSeveralRecordings);
}

// The span refers to the constant table itself, so it and pointers to its rows stay valid for the
// whole run.
std::span<const OptionRow> Options() {
    return kOptions;
}

const OptionRow* FindOption(char letter) {
    for (const OptionRow& row : kOptions) {
        // Rows known only by a long name have '\0' as their letter; the first test keeps a '\0'
        // passed in from matching one of them. Case counts here.
        if (row.letter != '\0' && row.letter == letter) {
            return &row;
        }
    }
    return nullptr;
}

const OptionRow* FindLongOption(std::string_view name) {
    for (const OptionRow& row : kOptions) {
        // Rows without a long name hold a null pointer, which must be ruled out before it is
        // compared with the string view.
        if (row.longName != nullptr && name == row.longName) {
            return &row;
        }
    }
    return nullptr;
}

const OptionRow* NearestLongOption(std::string_view name) {
    constexpr std::size_t kMostEdits = 2;
    const OptionRow* nearest = nullptr;
    // Starting one above the limit lets the strict comparison below do two jobs: names more than 2
    // edits away are never taken, and of equally near names the earlier row wins. "reprt" is one
    // edit from "report"; an empty name is 3 from "map" and gets no suggestion.
    std::size_t fewest = kMostEdits + 1;
    for (const OptionRow& row : kOptions) {
        // "--" itself is no name to suggest.
        if (row.longName == nullptr || row.longName[0] == '\0') {
            continue;
        }
        const std::size_t edits = EditDistance(name, row.longName);
        if (edits < fewest) {
            fewest = edits;
            nearest = &row;
        }
    }
    return nearest;
}

// The letter comes before the long name, and the warning shows the first entry, so --jobs is
// called "-j" there. The row with the empty long name comes out as "--".
std::vector<std::string> OptionSpellings(const OptionRow& row) {
    std::vector<std::string> names;
    if (row.letter != '\0') {
        names.push_back(std::string("-") + row.letter);
    }
    if (row.longName != nullptr) {
        names.push_back(std::string("--") + row.longName);
    }
    return names;
}

bool ReadOptionValue(const OptionRow& row, const std::string& text, OptionValue& value) {
    value.text = text;
    // The same value may have served another option before, so its word and numbers are cleared;
    // otherwise Put could pick up numbers left over.
    value.word.reset();
    value.numbers.clear();
    // Words are tried before numbers, which is how "off" gets through for -t although its item
    // takes only a number.
    for (const OptionWord& word : row.words) {
        if (EqualsIgnoringAsciiCase(text, word.text)) {
            value.word = word.value;
            return true;
        }
    }
    if (row.items.empty()) {
        // Reached when no word matched and no items exist: a row that has words refuses the text,
        // while one with neither, such as a file name, accepts anything.
        return row.words.empty();
    }
    // A row with a single item gets the text uncut, so "2,3" for -j reaches ParseWhole whole and
    // is refused at the comma.
    const std::vector<std::string> items =
        row.items.size() > 1 ? SplitItems(text) : std::vector<std::string>{text};
    // Fewer items than the row has are accepted and fill the leading ones; more than it has, or
    // none at all, are refused.
    if (items.empty() || items.size() > row.items.size()) {
        return false;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::optional<long> n = ReadItem(row.items[i], items[i]);
        if (!n) {
            // Numbers read before the bad item stay in the value, so it may be applied only after
            // a result of true.
            return false;
        }
        value.numbers.push_back(*n);
    }
    return true;
}

void SayOptionsWithoutEffect(const Settings& settings, unsigned uses, const Console& console) {
    for (const OptionRow* row : settings.optionsGiven) {
        // One shared bit is enough to count as an effect: -1 has the bits 1 and 2, so it passes
        // with a recording input or a tape signal output. Options without uses, such as -q and -o,
        // are skipped.
        if (row->uses != 0 && (row->uses & uses) == 0) {
            PrintError(console, "Warning: %s has no effect here: %s.\n",
                       OptionSpellings(*row).front().c_str(), row->appliesTo);
        }
    }
}

}  // namespace kasseta
