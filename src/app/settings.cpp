// Parsing the command line into the settings, and the two list files.
#include "app/settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "app/file_kind.h"
#include "app/options.h"
#include "core/file_path.h"
#include "core/input_file.h"
#include "core/text.h"
#include "platform/file_system.h"
#include "platform/stop_signals.h"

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

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A line of nothing but blanks names no input; one whose first character other than a space
// is '#' is a comment.
bool NamesAnInput(std::string_view line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first != std::string_view::npos && line[first] != '#' &&
           !std::all_of(line.begin() + static_cast<std::ptrdiff_t>(first), line.end(), IsBlank);
}

// The options of the run, each once: the warnings for those without effect name each once.
void NoteGiven(const OptionRow& row, Settings& settings) {
    std::vector<const OptionRow*>& given = settings.optionsGiven;
    if (std::find(given.begin(), given.end(), &row) == given.end()) {
        given.push_back(&row);
    }
}

// "-a1": the value was written against the letter, where it is ignored, and the next argument
// was taken in its place. Said when what follows the letter is a value the option takes.
void SayStuckValue(const OptionRow& row, const std::string& arg, const std::string& typed,
                   const Console& console) {
    const std::string stuck = arg.substr(1 + typed.size());
    OptionValue value;
    if (stuck.empty() || !ReadOptionValue(row, stuck, value)) {
        return;
    }
    PrintError(console, "Hint: an option's value is the next argument: write -%s %s\n",
               VisibleText(typed).c_str(), VisibleText(stuck).c_str());
}

// Lines between two looks at the stop flag while the names are taken from the text: a few
// milliseconds of work.
constexpr std::size_t kLinesBetweenStopChecks = std::size_t{1} << 16;

// The extension of the files Kasseta reads that a folder holds most of (".cas" when it holds
// none), for a name pattern that shows how its files are converted.
std::string CommonExtensionIn(const std::string& folder) {
    const std::span<const FileKind* const> kinds = FileKinds();
    std::vector<std::size_t> counts(kinds.size());
    std::error_code ec;
    std::size_t seen = 0;
    for (std::filesystem::directory_iterator entry(FilePath(folder), ec), end; !ec && entry != end;
         entry.increment(ec)) {
        if (++seen % kLinesBetweenStopChecks == 0 && StopRequested()) {
            break;
        }
        const std::u8string utf8 = entry->path().filename().u8string();
        const std::string name(utf8.begin(), utf8.end());
        const FileKind& kind = KindOf(name);
        if (kind.extension != nullptr && kind.readable && !IsBinByDefault(name)) {
            ++counts[static_cast<std::size_t>(std::find(kinds.begin(), kinds.end(), &kind) -
                                              kinds.begin())];
        }
    }
    const auto most = std::max_element(counts.begin(), counts.end());
    if (*most == 0) {
        return ".cas";
    }
    return kinds[static_cast<std::size_t>(most - counts.begin())]->extension;
}

// A folder as the only name is no input: it is refused, with the way to convert its files.
bool RefuseFolderAsInput(const std::string& name, const Console& console) {
    std::error_code ec;
    if (name.empty() || !std::filesystem::is_directory(FilePath(name), ec)) {
        return false;
    }
    const std::string folder =
        name.back() == '/' || name.back() == '\\' ? VisibleText(name) : VisibleText(name) + '/';
    PrintError(console, "Error: %s: %s.\n", VisibleText(name).c_str(),
               std::strerror(FolderAsFileError()));
    PrintError(console,
               "Hint: %s is a folder: to convert the files in it, name them, e.g. kasseta "
               "%s*%s out/\n",
               folder.c_str(), folder.c_str(), CommonExtensionIn(name).c_str());
    return true;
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
    // Read in pieces: a device or a pipe may never end. A file gets its room at once, so that
    // its text is held only once while it grows.
    std::string raw;
    if (IsRegularFile(path)) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(FilePath(path), ec);
        raw.reserve(
            ec ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(size, kMaxInputListSize)));
    }
    std::string chunk(std::size_t{1} << 16, '\0');
    while (true) {
        if (StopRequested()) {
            return fail(EINTR);
        }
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
    const bool utf16Mark = raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE';
    const bool utf8Mark = raw.rfind("\xEF\xBB\xBF", 0) == 0;
    std::size_t start = 0;
    if (utf16Mark || (!utf8Mark && raw.find('\0') != std::string::npos)) {
        raw = Utf16ToUtf8(ReadUtf16Le(std::string_view(raw).substr(utf16Mark ? 2 : 0)));
    } else if (utf8Mark) {
        start = 3;
    }
    // The names take the place of the text they stand in, each ended by a NUL: no longer
    // than its line with the line's end.
    std::size_t kept = 0;
    const std::size_t size = raw.size();
    for (std::size_t lines = 1; start < size; ++lines) {
        if (lines % kLinesBetweenStopChecks == 0 && StopRequested()) {
            return fail(EINTR);
        }
        std::size_t end = raw.find('\n', start);
        const std::size_t next = end == std::string::npos ? size : end + 1;
        if (end == std::string::npos) {
            end = size;
        }
        if (end > start && raw[end - 1] == '\r' && next != end) {
            --end;
        }
        // The system sees a name only up to a NUL (a UTF-16 list may hold one): so does the
        // list, which ends its names with NULs.
        end = std::min(end, raw.find('\0', start));
        if (NamesAnInput(std::string_view(raw).substr(start, end - start))) {
            std::copy(raw.begin() + static_cast<std::ptrdiff_t>(start),
                      raw.begin() + static_cast<std::ptrdiff_t>(end),
                      raw.begin() + static_cast<std::ptrdiff_t>(kept));
            kept += end - start;
            if (kept < size) {
                raw[kept] = '\0';
            } else {
                raw.push_back('\0');  // the last line, without a line end
            }
            ++kept;
        }
        start = next;
    }
    raw.resize(kept);
    raw.shrink_to_fit();
    list = InputList();
    list.names_ = std::move(raw);
    return {};
}

void InputList::Add(std::string_view name) {
    names_.append(name);
    names_.push_back('\0');
}

bool InputList::NameAt(std::size_t& at, std::string& name) const {
    if (at >= names_.size()) {
        return false;
    }
    const std::size_t end = names_.find('\0', at);
    name.assign(names_, at, end - at);
    at = end + 1;
    return true;
}

// Every name ends with a NUL.
std::size_t InputList::NamesFrom(std::size_t at) const {
    return at >= names_.size()
               ? 0
               : static_cast<std::size_t>(std::count(
                     names_.begin() + static_cast<std::ptrdiff_t>(at), names_.end(), '\0'));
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

namespace {

// The -l file read into the settings; false, saying why, when it can't be.
bool OpenInputList(const std::string& path, Settings& settings, const Console& console) {
    auto list = std::make_unique<InputList>();
    if (const Done read = ReadInputList(path, *list); !read) {
        // Ctrl-C or SIGTERM while the list was read: the value was no fault.
        if (read.Fault().error != EINTR) {
            PrintError(console, "Error: Invalid flag: -l\n");
        }
        PrintError(console, "Error: The list file can't be read: %s (%s).\n",
                   VisibleText(path).c_str(), read.Fault().what.c_str());
        return false;
    }
    list->path = path;
    settings.inputList = std::move(list);
    return true;
}

// The -s file created (replaced under -o) for the settings; false, saying why, when it can't be.
bool CreateOutputList(const std::string& path, Settings& settings, const Console& console) {
    auto list = std::make_unique<OutputList>();
    const Done created = list->Create(path, settings.overwrite ? Creation::Replace : Creation::New);
    if (created) {
        settings.outputList = std::move(list);
        return true;
    }
    const int error = created.Fault().error;
    std::error_code ec;
    // A folder of that name is "taken", though it is no list.
    const bool folder = std::filesystem::is_directory(FilePath(path), ec);
    const int reason = folder && error == EEXIST ? FolderAsFileError() : error;
    // Ctrl-C or SIGTERM while a FIFO waited for its reader: the value was no fault.
    if (reason != EINTR) {
        PrintError(console, "Error: Invalid flag: -s\n");
    }
    if (reason == EEXIST) {
        PrintError(console, "%s",
                   ExistingFileRefusal("list of output files", VisibleText(path)).c_str());
    } else {
        PrintError(console, "Error: The list of output files can't be created: %s (%s).\n",
                   VisibleText(path).c_str(), std::strerror(reason));
    }
    return false;
}

// How the reading of one option ended: the parser goes on, or ends the run here.
enum class OptionRead : std::uint8_t { Next, Done, Failed };

// "--name", or "--name=value" where the option takes a value; an empty value after "=" is
// taken from the next argument, and `i` moves past it.
OptionRead ReadLongOption(std::span<const std::string> args, std::size_t& i, CommandLine& line) {
    const std::string& arg = args[i];
    const Console& console = line.console;
    const std::size_t equals = arg.find('=');
    const OptionRow* row = FindLongOption(std::string_view(arg).substr(2, equals - 2));
    if (row == nullptr || (equals != std::string::npos && row->valueSyntax == nullptr)) {
        PrintError(console, "Error: Unknown flag: %s\n", VisibleText(arg).c_str());
        const OptionRow* nearest =
            row == nullptr ? NearestLongOption(std::string_view(arg).substr(2, equals - 2))
                           : nullptr;
        if (nearest != nullptr) {
            PrintError(console, "Hint: did you mean --%s?\n", nearest->longName);
        }
        return OptionRead::Failed;
    }
    OptionValue value;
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
            return OptionRead::Failed;
        }
    }
    if (!row->apply(line, value)) {
        PrintError(console, "Error: Invalid flag: %s\n", VisibleText(arg).c_str());
        return OptionRead::Failed;
    }
    NoteGiven(*row, line.settings);
    return line.done ? OptionRead::Done : OptionRead::Next;
}

// A short option is its letter in either case; the rest of the argument is ignored. Its value
// is the next argument, and `i` moves past it.
OptionRead ReadShortOption(std::span<const std::string> args, std::size_t& i, CommandLine& line) {
    const std::string& arg = args[i];
    const Console& console = line.console;
    const char letter = arg.size() > 1 ? AsciiLower(arg[1]) : '\0';
    const std::string typed = TypedCharacter(arg);
    const OptionRow* row = letter == '\0' ? nullptr : FindOption(letter);
    if (row == nullptr) {
        PrintError(console, "Error: Unknown flag: -%s\n", VisibleText(typed).c_str());
        return OptionRead::Failed;
    }
    OptionValue value;
    if (row->valueSyntax != nullptr) {
        if (i + 1 >= args.size()) {
            PrintError(console, "Error: Invalid flag: -%s\n", VisibleText(typed).c_str());
            SayStuckValue(*row, arg, typed, console);
            return OptionRead::Failed;
        }
        value.given = true;
        if (!ReadOptionValue(*row, args[++i], value) || !row->apply(line, value)) {
            PrintError(console, "Error: Invalid value for -%s: %s (expected %s).\n",
                       VisibleText(typed).c_str(), VisibleText(args[i]).c_str(), row->expected);
            SayStuckValue(*row, arg, typed, console);
            return OptionRead::Failed;
        }
    } else {
        row->apply(line, value);
    }
    NoteGiven(*row, line.settings);
    return line.done ? OptionRead::Done : OptionRead::Next;
}

// One name is the input (or, with -l, the output); two are the input and the output; with
// more, the last is the output of all the others. Then the list files are opened.
bool TakeNames(const std::vector<std::string>& names, const CommandLine& line) {
    Settings& settings = line.settings;
    const Console& console = line.console;
    if (line.inputListPath && names.size() > 1) {
        PrintError(console, "Error: Too many file name specified: %s.\n",
                   VisibleText(names[1]).c_str());
        return false;
    }
    if (!line.inputListPath && names.size() == 1 && RefuseFolderAsInput(names[0], console)) {
        return false;
    }
    if (names.size() > 2) {
        auto list = std::make_unique<InputList>();
        for (auto name = names.begin(); name + 1 != names.end(); ++name) {
            list->Add(*name);
        }
        settings.inputList = std::move(list);
        settings.inputName = names.back();
    } else {
        settings.inputName = names.empty() ? std::string() : names[0];
        settings.outputName = names.size() > 1 ? names[1] : std::string();
    }
    return (!line.inputListPath || OpenInputList(*line.inputListPath, settings, console)) &&
           (!line.outputListPath || CreateOutputList(*line.outputListPath, settings, console));
}

}  // namespace

ParseResult ParseCommandLine(std::span<const std::string> args, Settings& settings,
                             Console& console) {
    std::vector<std::string> names;
    CommandLine line{.settings = settings, .console = console};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (line.optionsEnded || arg.empty() || arg[0] != '-') {
            names.push_back(arg);
            continue;
        }
        switch (arg.starts_with("--") ? ReadLongOption(args, i, line)
                                      : ReadShortOption(args, i, line)) {
            case OptionRead::Next:
                break;
            case OptionRead::Done:
                return ParseResult::Done;
            case OptionRead::Failed:
                return ParseResult::Failed;
        }
    }
    return TakeNames(names, line) ? ParseResult::Run : ParseResult::Failed;
}

}  // namespace kasseta
