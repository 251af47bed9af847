// Parsing the command line into the settings, and the two list files.
#include "app/settings.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/usage_text.h"
#include "core/text.h"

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

// The -b value: only its first letter counts (a 8-bit, u Unicode, that is UTF-16, 8 UTF-8),
// so "UTF8" reads as Unicode. Default when the letter names no encoding.
BasEncoding BasEncodingFromLetter(char letter) {
    switch (letter) {
        case 'a':
            return BasEncoding::Ansi;
        case 'u':
            return BasEncoding::Utf16;
        case '8':
            return BasEncoding::Utf8;
        default:
            return BasEncoding::Default;
    }
}

// Applies an option that takes a value. False when the value is invalid.
bool ApplyValue(char letter, const std::string& value, Settings& s) {
    const std::vector<std::string> items = SplitItems(value);
    auto item = [&items](std::size_t i, auto& field) {
        if (i < items.size()) {
            field = static_cast<std::remove_reference_t<decltype(field)>>(ParseNumber(items[i]));
        }
    };
    switch (letter) {
        case 'a':
            s.autostartOverride = value.empty() || value[0] != '0';
            return true;
        case 'b': {
            const char c = value.empty() ? '\0' : AsciiLower(value[0]);
            s.basEncoding = BasEncodingFromLetter(c);
            return s.basEncoding != BasEncoding::Default;
        }
        case 'n':
            s.forcedName = value;
            s.forceName = true;
            return true;
        case 's': {
            auto list = std::make_unique<OutputList>();
            if (!list->Create(value)) {
                return false;
            }
            s.outputList = std::move(list);
            return true;
        }
        case 'l': {
            auto list = std::make_unique<InputList>();
            if (!ReadInputList(value, *list)) {
                return false;
            }
            s.inputList = std::move(list);
            return true;
        }
        case 'p':
            item(0, s.filterType);
            item(1, s.levelControl);
            item(2, s.recovery);
            return true;
        case 'g':
            item(0, s.frequencyOffset);
            item(1, s.gapMs);
            item(2, s.leaderMs);
            return true;
        case 'w':
            s.preprocessedWav = value;
            return true;
        case 'm':
            s.lomem = static_cast<std::uint16_t>(ParseNumber(value));
            return true;
        case 'u':
            item(0, s.comPort);
            item(1, s.baudRate);
            item(2, s.dataBits);
            return true;
        case 'r':
            s.romLoader = static_cast<int>(ParseNumber(value));
            return s.romLoader < 4;
        case 't':
            s.checksumOff = EqualsIgnoringAsciiCase(value, "off");
            s.checksumStart = s.checksumOff ? 0 : static_cast<std::uint16_t>(ParseNumber(value));
            return true;
        default:
            return false;
    }
}

}  // namespace

long ParseNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value < 100000000000L) {  // large enough for every field, and no overflow
            value = value * 10 + (text[i] - '0');
        }
    }
    return negative ? -value : value;
}

bool ReadInputList(const std::string& path, InputList& list) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return false;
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

bool OutputList::Create(const std::string& path) {
    if (!file_.Create(path)) {
        return false;
    }
    file_.Write(std::string_view("\xFF\xFE", 2));
    return true;
}

void OutputList::Add(const std::string& name) {
    std::string bytes;
    AppendUtf16Le(bytes, Utf8ToUtf16(name));
    AppendUtf16Le(bytes, u"\r\n");
    file_.Write(bytes);
}

bool ParseCommandLine(std::span<const std::string> args, Settings& settings, Console& console) {
    int fileNames = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || arg[0] != '-') {
            if (fileNames == 0) {
                settings.inputName = arg;
            } else if (fileNames == 1) {
                settings.outputName = arg;
            } else {
                PrintError(console, "Error: Too many file name specified: %s.\n", arg.c_str());
                return false;
            }
            ++fileNames;
            continue;
        }
        if (arg == "--report" || arg.starts_with("--report=")) {
            if (arg.size() > 9) {
                settings.reportPath = arg.substr(9);
            } else if (i + 1 < args.size()) {
                settings.reportPath = args[++i];
            }
            if (settings.reportPath.empty()) {
                PrintError(console, "Error: Invalid flag: %s\n", arg.c_str());
                return false;
            }
            continue;
        }
        const char letter = arg.size() > 1 ? AsciiLower(arg[1]) : '\0';
        const std::string typed = TypedCharacter(arg);
        if (letter < '1' || letter > 'w' || (!NeedsValue(letter) && !IsFlagWithoutValue(letter))) {
            PrintError(console, "Error: Unknown flag: -%s\n", typed.c_str());
            return false;
        }
        switch (letter) {
            case 'q':
                settings.quiet = true;
                console.quiet = true;
                continue;
            case 'h':
                if (!settings.quiet) {
                    std::fputs(kUsageText, console.err);
                    std::fflush(console.err);
                }
                return false;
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
        if (i + 1 >= args.size() || !ApplyValue(letter, args[i + 1], settings)) {
            PrintError(console, "Error: Invalid flag: -%s\n", typed.c_str());
            return false;
        }
        ++i;
    }
    return true;
}

}  // namespace kasseta
