// Parsing the command line into the settings, and the two list files.
#include "app/settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>

#include "app/usage_text.h"
#include "core/file_path.h"
#include "core/input_file.h"
#include "core/sample_rate.h"
#include "core/text.h"
#include "platform/file_system.h"
#include "tape/tape_tones.h"

namespace kasseta {

namespace {

std::vector<std::string> SplitItems(const std::string& value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) {
            comma = value.size();
        }
        if (comma > start) {
            items.push_back(value.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return items;
}

// The option character as typed, which may be a multi-byte UTF-8 character.
std::string TypedCharacter(const std::string& arg) {
    if (arg.size() < 2) {
        return {};
    }
    std::size_t end = 2;
    while (end < arg.size() && IsUtf8Continuation(arg[end])) {
        ++end;
    }
    return arg.substr(1, end - 1);
}

bool NeedsValue(char letter) {
    switch (letter) {
        case 'a':
        case 'b':
        case 'n':
        case 's':
        case 'l':
        case 'p':
        case 'g':
        case 'w':
        case 'm':
        case 'u':
        case 'r':
        case 't':
            return true;
        default:
            return false;
    }
}

bool IsFlagWithoutValue(char letter) {
    switch (letter) {
        case 'q':
        case 'h':
        case 'o':
        case '1':
        case 'e':
        case 'f':
            return true;
        default:
            return false;
    }
}

// A whole number and nothing else (blanks around it allowed): decimal, or hexadecimal after
// "0x" where `hex` allows it. Empty when the text is no such number or lies outside [min, max].
std::optional<long> ParseWhole(const std::string& text, long min, long max, bool hex = false) {
    std::size_t i = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    if (i == std::string::npos) {
        return std::nullopt;
    }
    ++end;
    int base = 10;
    if (hex && end - i > 2 && text[i] == '0' && AsciiLower(text[i + 1]) == 'x') {
        base = 16;
        i += 2;
    }
    long value = 0;
    for (; i < end; ++i) {
        const int digit = base == 16                         ? HexDigitValue(text[i])
                          : text[i] >= '0' && text[i] <= '9' ? text[i] - '0'
                                                             : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > max) {
            return std::nullopt;
        }
    }
    if (value < min) {
        return std::nullopt;
    }
    return value;
}

// The -b value: a (8-bit), u (UTF-16) or 8 (UTF-8), or the name of the encoding.
BasEncoding BasEncodingOf(const std::string& value) {
    struct Name {
        const char* text;
        BasEncoding encoding;
    };
    static constexpr std::array<Name, 8> kNames{{{"a", BasEncoding::Ansi},
                                                 {"ansi", BasEncoding::Ansi},
                                                 {"u", BasEncoding::Utf16},
                                                 {"unicode", BasEncoding::Utf16},
                                                 {"utf16", BasEncoding::Utf16},
                                                 {"utf-16", BasEncoding::Utf16},
                                                 {"8", BasEncoding::Utf8},
                                                 {"utf8", BasEncoding::Utf8}}};
    for (const Name& name : kNames) {
        if (EqualsIgnoringAsciiCase(value, name.text)) {
            return name.encoding;
        }
    }
    return EqualsIgnoringAsciiCase(value, "utf-8") ? BasEncoding::Utf8 : BasEncoding::Default;
}

// The highest frequency offset that keeps the highest tone below half the sample rate.
constexpr long kMaxFrequencyOffset = (kSampleRate / 2) * 100L / kBitOneHz - 100;
static_assert(kMaxFrequencyOffset == 755, "the -g error message names the range");

// The baud rates a serial port is set to.
constexpr std::array<long, 12> kBaudRates{110,  150,  300,   600,   1200,  2400,
                                          4800, 9600, 19200, 38400, 57600, 115200};

// What each option that takes a value accepts, as its error message says it.
const char* Expected(char letter) {
    switch (letter) {
        case 'a':
            return "0 or 1";
        case 'b':
            return "a, u or 8";
        case 'p':
            return "f,l,r: filter 0-3, level control 0 or 1, recovery 0 or 1";
        case 'g':
            return "f,g,l: frequency offset 0-755 %, gap and leader 0-65535 ms";
        case 'm':
            return "an address 0-65535, decimal or 0x hexadecimal";
        case 'u':
            return "c,b,l,p,s,h: port 1-255, baud rate 110-115200, 5-8 data bits, parity n, o or "
                   "e, 1 or 2 stop bits, handshake n or h";
        case 'r':
            return "0-3";
        case 't':
            return "0-65535 or off";
        default:
            return "";
    }
}

// The comma-separated items of a value, each checked by the check of its position; no more
// items than there are checks. Empty items are skipped, so ",,600" is one item.
template <std::size_t N>
bool ReadItems(const std::string& value,
               const std::array<std::function<bool(const std::string&)>, N>& checks) {
    const std::vector<std::string> items = SplitItems(value);
    if (items.empty() || items.size() > N) {
        return false;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!checks[i](items[i])) {
            return false;
        }
    }
    return true;
}

// A numeric item into `field` when it lies in [min, max].
template <typename Field>
std::function<bool(const std::string&)> NumberInto(Field& field, long min, long max) {
    return [&field, min, max](const std::string& item) {
        const std::optional<long> n = ParseWhole(item, min, max);
        if (n) {
            field = static_cast<Field>(*n);
        }
        return n.has_value();
    };
}

std::function<bool(const std::string&)> OneLetterOf(const char* letters) {
    return [letters](const std::string& item) {
        return item.size() == 1 && std::strchr(letters, AsciiLower(item[0])) != nullptr;
    };
}

// -h and --help: the usage text on standard output, unless -q came first.
ParseResult ShowUsage(const Console& console) {
    if (!console.quiet) {
        WriteConsoleText(console.out, kUsageText);
    }
    return ParseResult::Done;
}

// Applies an option that takes a value, the list files excepted. False when the value is not
// one the option accepts; the settings may then hold part of it.
bool ApplyValue(char letter, const std::string& value, Settings& s) {
    switch (letter) {
        case 'a': {
            const std::optional<long> n = ParseWhole(value, 0, 1);
            if (n) {
                s.autostartOverride = *n == 1;
            }
            return n.has_value();
        }
        case 'b':
            s.basEncoding = BasEncodingOf(value);
            return s.basEncoding != BasEncoding::Default;
        case 'n':
            s.forcedName = value;
            s.forceName = true;
            return true;
        case 'p': {
            int filter = static_cast<int>(s.filterType);
            const bool ok =
                ReadItems<3>(value, {NumberInto(filter, 0, 3), NumberInto(s.levelControl, 0, 1),
                                     NumberInto(s.recovery, 0, 1)});
            s.filterType = static_cast<FilterType>(filter);
            return ok;
        }
        case 'g':
            return ReadItems<3>(value,
                                {NumberInto(s.frequencyOffset, 0, kMaxFrequencyOffset),
                                 NumberInto(s.gapMs, 0, 65535), NumberInto(s.leaderMs, 0, 65535)});
        case 'w':
            s.preprocessedWav = value;
            return true;
        case 'm': {
            const std::optional<long> n = ParseWhole(value, 0, 65535, true);
            if (n) {
                s.lomem = static_cast<std::uint16_t>(*n);
            }
            return n.has_value();
        }
        case 'u': {
            auto baud = [&s](const std::string& item) {
                const std::optional<long> n = ParseWhole(item, 1, kBaudRates.back());
                if (!n || std::find(kBaudRates.begin(), kBaudRates.end(), *n) == kBaudRates.end()) {
                    return false;
                }
                s.baudRate = static_cast<int>(*n);
                return true;
            };
            return ReadItems<6>(value,
                                {NumberInto(s.comPort, 1, 255), baud, NumberInto(s.dataBits, 5, 8),
                                 OneLetterOf("noe"), OneLetterOf("12"), OneLetterOf("nh")});
        }
        case 'r': {
            const std::optional<long> n = ParseWhole(value, 0, 3);
            if (n) {
                s.romLoader = static_cast<int>(*n);
            }
            return n.has_value();
        }
        case 't': {
            if (EqualsIgnoringAsciiCase(value, "off")) {
                s.checksumOff = true;
                s.checksumStart = 0;
                return true;
            }
            const std::optional<long> n = ParseWhole(value, 0, 65535);
            if (n) {
                s.checksumOff = false;
                s.checksumStart = static_cast<std::uint16_t>(*n);
            }
            return n.has_value();
        }
        default:
            return false;
    }
}

}  // namespace

bool ReadInputList(const std::string& path, InputList& list, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    };
    const WriterWait wait(path);
    if (wait.Stopped()) {
        return fail(std::strerror(EINTR));
    }
    errno = 0;
    const InputFile in = OpenInputFile(path);
    if (!in) {
        return fail(std::strerror(errno));
    }
    // Read in pieces: a device or a pipe may never end.
    std::string raw;
    std::string chunk(1 << 16, '\0');
    while (true) {
        errno = 0;
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
        if (std::ferror(in.get()) != 0) {
            return fail(std::strerror(errno != 0 ? errno : EIO));
        }
        if (raw.size() + got > kMaxInputListSize) {
            return fail("larger than 64 MB");
        }
        raw.append(chunk.data(), got);
        if (got < chunk.size()) {
            break;
        }
    }
    std::string text;
    const bool utf16Mark = raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE';
    const bool utf8Mark = raw.rfind("\xEF\xBB\xBF", 0) == 0;
    if (utf16Mark || (!utf8Mark && raw.find('\0') != std::string::npos)) {
        text = Utf16ToUtf8(ReadUtf16Le(std::string_view(raw).substr(utf16Mark ? 2 : 0)));
    } else {
        text = raw.substr(utf8Mark ? 3 : 0);
    }
    list.lines.clear();
    list.next = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start && text[end - 1] == '\r' && next != end) {
            --end;
        }
        list.lines.push_back(text.substr(start, end - start));
        start = next;
    }
    return true;
}

namespace {

bool IsCommentLine(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first != std::string::npos && line[first] == '#';
}

}  // namespace

bool InputList::Next(std::string& name) {
    while (next < lines.size()) {
        const std::string& line = lines[next++];
        if (!IsCommentLine(line)) {
            name = line;
            return true;
        }
    }
    return false;
}

std::vector<std::string> InputList::Names() const {
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        if (!IsCommentLine(line)) {
            names.push_back(line);
        }
    }
    return names;
}

bool OutputList::Create(const std::string& path, Creation how) {
    return file_.Create(path, how);
}

void OutputList::Add(const std::string& name) {
    file_.Write(VisibleText(name) + "\n");
}

std::string ExistingFileRefusal(const char* what, const std::string& path) {
    return std::string("Error: The ") + what + " exists already: " + path + ". -o replaces it.\n";
}

ParseResult ParseCommandLine(std::span<const std::string> args, Settings& settings,
                             Console& console) {
    int fileNames = 0;
    bool optionsEnded = false;
    // The list files are opened once every value has been checked, so that a wrong value
    // leaves no file touched.
    std::optional<std::string> inputListPath;
    std::optional<std::string> outputListPath;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            if (fileNames == 0) {
                settings.inputName = arg;
            } else if (fileNames == 1) {
                settings.outputName = arg;
            } else {
                PrintError(console, "Error: Too many file name specified: %s.\n",
                           VisibleText(arg).c_str());
                return ParseResult::Failed;
            }
            ++fileNames;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help") {
            return ShowUsage(console);
        }
        if (arg == "--version") {
            if (!console.quiet) {
                WriteConsoleText(console.out, kBanner);
            }
            return ParseResult::Done;
        }
        if (arg == "--report" || arg.starts_with("--report=")) {
            if (arg.size() > 9) {
                settings.reportPath = arg.substr(9);
            } else if (i + 1 < args.size()) {
                settings.reportPath = args[++i];
            }
            if (settings.reportPath.empty()) {
                PrintError(console, "Error: Invalid flag: %s\n", VisibleText(arg).c_str());
                return ParseResult::Failed;
            }
            continue;
        }
        if (arg.starts_with("--")) {
            PrintError(console, "Error: Unknown flag: %s\n", VisibleText(arg).c_str());
            return ParseResult::Failed;
        }
        const char letter = arg.size() > 1 ? AsciiLower(arg[1]) : '\0';
        const std::string typed = TypedCharacter(arg);
        if (letter < '1' || letter > 'w' || (!NeedsValue(letter) && !IsFlagWithoutValue(letter))) {
            PrintError(console, "Error: Unknown flag: -%s\n", VisibleText(typed).c_str());
            return ParseResult::Failed;
        }
        switch (letter) {
            case 'q':
                settings.quiet = true;
                console.quiet = true;
                continue;
            case 'h':
                return ShowUsage(console);
            case 'o':
                settings.overwrite = true;
                continue;
            case '1':
                settings.singleBitWav = true;
                settings.stopAfterOne = true;
                continue;
            case 'e':
                settings.excludeBasic = true;
                continue;
            case 'f':
                settings.append = true;
                continue;
            default:
                break;
        }
        if (i + 1 >= args.size()) {
            PrintError(console, "Error: Invalid flag: -%s\n", VisibleText(typed).c_str());
            return ParseResult::Failed;
        }
        const std::string& value = args[++i];
        if (letter == 'l' || letter == 's') {
            (letter == 'l' ? inputListPath : outputListPath) = value;
        } else if (!ApplyValue(letter, value, settings)) {
            PrintError(console, "Error: Invalid value for -%s: %s (expected %s).\n",
                       VisibleText(typed).c_str(), VisibleText(value).c_str(), Expected(letter));
            return ParseResult::Failed;
        }
    }
    if (inputListPath) {
        auto list = std::make_unique<InputList>();
        std::string why;
        if (!ReadInputList(*inputListPath, *list, &why)) {
            PrintError(console, "Error: Invalid flag: -l\n");
            PrintError(console, "Error: The list file can't be read: %s (%s).\n",
                       VisibleText(*inputListPath).c_str(), why.c_str());
            return ParseResult::Failed;
        }
        list->path = *inputListPath;
        settings.inputList = std::move(list);
    }
    if (outputListPath) {
        auto list = std::make_unique<OutputList>();
        errno = 0;
        if (!list->Create(*outputListPath,
                          settings.overwrite ? Creation::Replace : Creation::New)) {
            std::error_code ec;
            const bool folder = std::filesystem::is_directory(FilePath(*outputListPath), ec);
            const int reason = folder ? EISDIR : errno;
            PrintError(console, "Error: Invalid flag: -s\n");
            if (reason == EEXIST) {
                PrintError(console, "%s",
                           ExistingFileRefusal("list of output files", VisibleText(*outputListPath))
                               .c_str());
            } else {
                PrintError(console, "Error: The list of output files can't be created: %s (%s).\n",
                           VisibleText(*outputListPath).c_str(), std::strerror(reason));
            }
            return ParseResult::Failed;
        }
        settings.outputList = std::move(list);
    }
    return ParseResult::Run;
}

}  // namespace kasseta
