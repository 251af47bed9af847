// The settings of a run with their defaults, the -l and -s lists, and the parser that fills
// them from the command line; the options themselves, one row each, are in options.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "basic/bas_writer.h"
#include "core/console.h"
#include "decode/filter.h"
#include "platform/output_file.h"
#include "tape/tape_tones.h"

namespace kasseta {

// The inputs of a run: the names of the -l file, one a line, or those of the command line.
// They are kept in one buffer, each ended by a NUL (which no file name holds), so that a list
// of millions of names costs little more than its text.
class InputList {
public:
    void Add(std::string_view name);
    // The next name of the list into `name`; false at its end.
    bool Next(std::string& name) { return NameAt(next_, name); }
    // The name at `at` (0 for the first) into `name`, and `at` moved on to the next one;
    // false at the end. For a pass over the whole list beside the run's own.
    bool NameAt(std::size_t& at, std::string& name) const;
    // The names of the whole list, and those that Next has not given yet.
    std::size_t Size() const { return NamesFrom(0); }
    std::size_t Remaining() const { return NamesFrom(next_); }
    std::string path;  // of the list file itself; empty for the inputs of the command line

private:
    friend Done ReadInputList(const std::string& path, InputList& list);
    std::size_t NamesFrom(std::size_t at) const;

    std::string names_;
    std::size_t next_ = 0;
};

// Reads a list file: UTF-16LE or UTF-8 by byte-order mark; without one, UTF-16LE when the
// file holds NUL bytes, otherwise UTF-8. A line whose first character other than a space is
// '#' is a comment; lines of nothing but blanks (spaces and tabs) are skipped; every other
// line, less its line end (LF or CR LF), is a name as it stands. Fails, saying why, when the
// file cannot be read, is larger than kMaxInputListSize, or Ctrl-C or SIGTERM stops the
// reading (EINTR).
constexpr std::size_t kMaxInputListSize = std::size_t{64} << 20;  // about a million names
Done ReadInputList(const std::string& path, InputList& list);

// The -s file: UTF-8 without a byte-order mark, one name a line, LF line ends.
class OutputList {
public:
    // New: refused when the name is taken; Replace: the old list stays until Close.
    Done Create(const std::string& path, Creation how);
    void Add(const std::string& name);
    Done Close() { return file_.Close(); }
    // The list is not written; an older one stays as it was.
    void Discard() { file_.Discard(); }
    const OutputFile& File() const { return file_; }

private:
    OutputFile file_;
};

struct OptionRow;

struct Settings {
    bool quiet = false;
    bool overwrite = false;
    bool append = false;
    std::optional<bool> autostartOverride;  // unset: each program keeps its own
    BasEncoding basEncoding = BasEncoding::Default;
    std::string forcedName;
    bool forceName = false;
    std::unique_ptr<OutputList> outputList;
    std::unique_ptr<InputList> inputList;
    FilterType filterType = FilterType::ByInputKind;  // the driver resolves it by the input kind
    std::uint8_t levelControl = 1;
    std::uint8_t recovery = 1;  // 0: a damaged program is not decoded again (-p's third item)
    std::uint16_t frequencyOffset = 0;
    std::uint16_t gapMs = kDefaultGapMs;
    std::uint16_t leaderMs = kDefaultLeaderMs;
    std::string preprocessedWav;
    bool singleBitWav = false;
    bool stopAfterOne = false;
    bool excludeBasic = false;
    std::uint16_t lomem = 6639;
    int comPort = 1;
    int baudRate = 1200;
    int dataBits = 8;
    int romLoader = 0;
    bool checksumOff = false;
    std::uint16_t checksumStart = 0;
    std::string reportPath;  // --report: the tape report as JSON
    std::string mapPath;     // --map: the tape map as SVG
    unsigned jobs = 0;       // -j: inputs converted at a time; 0: one a processor
    std::string inputName;
    std::string outputName;
    // The options given, each once, in the order they first came.
    std::vector<const OptionRow*> optionsGiven;
};

// The refusal of a file named by an option that exists already: "Error: The <what> exists
// already: <path>. -o replaces it.\n".
std::string ExistingFileRefusal(const char* what, const std::string& path);

// Run: the settings are complete. Done: -h, --help or --version printed what was asked; the run
// ends with exit code 0. Failed: the run ends with exit code 1; the message has been printed.
enum class ParseResult : std::uint8_t { Run, Done, Failed };

// -h, --help or --version comes before anything that ends the parsing: the run prints only
// that text, without the banner.
bool AsksOnlyForText(std::span<const std::string> args);

// Reads the arguments after the program name into the settings. Every option value is checked
// before the list files of -l and -s are opened. -q also silences the console.
ParseResult ParseCommandLine(std::span<const std::string> args, Settings& settings,
                             Console& console);

}  // namespace kasseta
