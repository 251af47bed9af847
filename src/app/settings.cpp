// Parsing the command line into the settings, and the two list files.
#include "app/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/options.h"
#include "core/file_path.h"
#include "core/input_file.h"
#include "core/text.h"
#include "platform/file_system.h"

namespace kasseta {

namespace {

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

}  // namespace

Done ReadInputList(const std::string& path, InputList& list) {
    const auto fail = [](int error) { return Failure{std::strerror(error), error}; };
    const WriterWait wait(path);
    if (wait.Stopped()) {
        return fail(EINTR);
    }
    Result<InputFile> opened = InputFileOpen(path);
    if (!opened) {
        return fail(opened.Fault().error);
    }
    const InputFile in = std::move(*opened);
    // Read in pieces: a device or a pipe may never end.
    std::string raw;
    std::string chunk(1 << 16, '\0');
    while (true) {
        // A read that fails sets errno.
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
        if (std::ferror(in.get()) != 0) {
            return fail(errno != 0 ? errno : EIO);
        }
        if (raw.size() + got > kMaxInputListSize) {
            return Failure{"larger than 64 MB"};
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
    return {};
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
        if (!comments || !IsCommentLine(line)) {
            name = line;
            return true;
        }
    }
    return false;
}

std::vector<std::string> InputList::Names() const {
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        if (!comments || !IsCommentLine(line)) {
            names.push_back(line);
        }
    }
    return names;
}

Done OutputList::Create(const std::string& path, Creation how) {
    return file_.Create(path, how);
}

void OutputList::Add(const std::string& name) {
    file_.Write(VisibleText(name) + "\n");
}

std::string ExistingFileRefusal(const char* what, const std::string& path) {
    return std::string("Error: The ") + what + " exists already: " + path + ". -o replaces it.\n";
}

bool AsksOnlyForText(std::span<const std::string> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg.empty() || arg[0] != '-') {
            continue;
        }
        const bool isLong = arg.starts_with("--");
        const std::size_t equals = arg.find('=');
        const OptionRow* row = isLong ? FindLongOption(arg.substr(2, equals - 2))
                                      : FindOption(arg.size() > 1 ? AsciiLower(arg[1]) : '\0');
        if (row == nullptr || (isLong && row->longName != nullptr && row->longName[0] == '\0')) {
            return false;  // an unknown option or "--": the parser never reaches a later one
        }
        const std::string_view longName = row->longName != nullptr ? row->longName : "";
        if (row->letter == 'h' || longName == "help" || longName == "version") {
            return true;
        }
        if (row->valueSyntax != nullptr && (!isLong || equals == std::string_view::npos)) {
            ++i;
        }
    }
    return false;
}

ParseResult ParseCommandLine(std::span<const std::string> args, Settings& settings,
                             Console& console) {
    std::vector<std::string> names;
    CommandLine line{.settings = settings, .console = console};
    OptionValue value;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (line.optionsEnded || arg.empty() || arg[0] != '-') {
            names.push_back(arg);
            continue;
        }
        if (arg.starts_with("--")) {
            // "--name", or "--name=value" where the option takes a value; an empty value
            // after "=" is taken from the next argument.
            const std::size_t equals = arg.find('=');
            const OptionRow* row = FindLongOption(std::string_view(arg).substr(2, equals - 2));
            if (row == nullptr || (equals != std::string::npos && row->valueSyntax == nullptr)) {
                PrintError(console, "Error: Unknown flag: %s\n", VisibleText(arg).c_str());
                return ParseResult::Failed;
            }
            value = {};
            if (row->valueSyntax != nullptr) {
                if (equals != std::string::npos && equals + 1 < arg.size()) {
                    value.text = arg.substr(equals + 1);
                    value.given = true;
                } else if (i + 1 < args.size()) {
                    value.text = args[++i];
                    value.given = true;
                }
                if (!ReadOptionValue(*row, value.text, value)) {
                    if (value.given) {
                        PrintError(console, "Error: Invalid value for --%s: %s (expected %s).\n",
                                   row->longName, VisibleText(value.text).c_str(), row->expected);
                    } else {
                        PrintError(console, "Error: Invalid flag: %s\n", VisibleText(arg).c_str());
                    }
                    return ParseResult::Failed;
                }
            }
            if (!row->apply(line, value)) {
                PrintError(console, "Error: Invalid flag: %s\n", VisibleText(arg).c_str());
                return ParseResult::Failed;
            }
            if (line.done) {
                return ParseResult::Done;
            }
            continue;
        }
        // A short option is its letter in either case; the rest of the argument is ignored.
        const char letter = arg.size() > 1 ? AsciiLower(arg[1]) : '\0';
        const std::string typed = TypedCharacter(arg);
        const OptionRow* row = letter == '\0' ? nullptr : FindOption(letter);
        if (row == nullptr) {
            PrintError(console, "Error: Unknown flag: -%s\n", VisibleText(typed).c_str());
            return ParseResult::Failed;
        }
        value = {};
        if (row->valueSyntax != nullptr) {
            if (i + 1 >= args.size()) {
                PrintError(console, "Error: Invalid flag: -%s\n", VisibleText(typed).c_str());
                return ParseResult::Failed;
            }
            value.given = true;
            if (!ReadOptionValue(*row, args[++i], value) || !row->apply(line, value)) {
                PrintError(console, "Error: Invalid value for -%s: %s (expected %s).\n",
                           VisibleText(typed).c_str(), VisibleText(args[i]).c_str(), row->expected);
                return ParseResult::Failed;
            }
        } else {
            row->apply(line, value);
        }
        if (line.done) {
            return ParseResult::Done;
        }
    }
    // One name is the input (or, with -l, the output); two are the input and the output; with
    // more, the last is the output of all the others.
    if (line.inputListPath && names.size() > 1) {
        PrintError(console, "Error: Too many file name specified: %s.\n",
                   VisibleText(names[1]).c_str());
        return ParseResult::Failed;
    }
    if (names.size() > 2) {
        auto list = std::make_unique<InputList>();
        list->lines.assign(names.begin(), names.end() - 1);
        list->comments = false;
        settings.inputList = std::move(list);
        settings.inputName = names.back();
    } else {
        settings.inputName = names.empty() ? std::string() : names[0];
        settings.outputName = names.size() > 1 ? names[1] : std::string();
    }
    const std::optional<std::string>& inputListPath = line.inputListPath;
    const std::optional<std::string>& outputListPath = line.outputListPath;
    if (inputListPath) {
        auto list = std::make_unique<InputList>();
        if (const Done read = ReadInputList(*inputListPath, *list); !read) {
            PrintError(console, "Error: Invalid flag: -l\n");
            PrintError(console, "Error: The list file can't be read: %s (%s).\n",
                       VisibleText(*inputListPath).c_str(), read.Fault().what.c_str());
            return ParseResult::Failed;
        }
        list->path = *inputListPath;
        settings.inputList = std::move(list);
    }
    if (outputListPath) {
        auto list = std::make_unique<OutputList>();
        const Done created =
            list->Create(*outputListPath, settings.overwrite ? Creation::Replace : Creation::New);
        if (!created) {
            const int error = created.Fault().error;
            std::error_code ec;
            // A folder of that name is "taken", though it is no list.
            const bool folder = std::filesystem::is_directory(FilePath(*outputListPath), ec);
            const int reason = folder && error == EEXIST ? FolderAsFileError() : error;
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
