// What the program knows about each file kind, one record a kind: its name and extension, its
// traits, and how an input of it is read and an output of it written. Each kind's record lives
// in a file of its own (kind_cas.cpp, kind_wav.cpp ...) and the list in file_kinds.cpp names
// them all; nobody else switches on kinds, they ask the record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "audio/sample_source.h"
#include "core/input_file.h"
#include "core/program_image.h"
#include "decode/filter.h"

namespace kasseta {

struct Console;
struct Settings;
struct TokenOrder;
class ContainerOutput;
class ProgramWriters;

// How the programs of an input arrive: one from a file or the serial line, any number from a
// container or a tape signal.
enum class Yield : std::uint8_t { OneProgram, Container, Signal };

// What a reader needs besides its input.
struct ReadContext {
    const Console& console;
    const Settings& settings;
    const TokenOrder& tokenOrder;
};

// The signal a recording is decoded from: the source, the filter that suits it without -p, and
// the path or device the source opens.
struct SignalSource {
    SourceKind kind = SourceKind::None;
    FilterType filter = FilterType::Strong;
    std::string path;
};

struct FileKind {
    const char* name = nullptr;       // upper case, for messages: "CAS"
    const char* extension = nullptr;  // of its files, given to derived names; none for a device
    const char* prefix = nullptr;     // of a device's name, in any case: "wave:"
    // Extensions read as this kind but never written: recordings of other formats.
    std::span<const char* const> alsoRead = {};
    bool fallback = false;  // the kind of a name that no kind's prefix or extension claims

    // A device, not a file: nothing to check, create or name after it.
    bool device = false;
    // The sound card: never used twice at once, nor beside other jobs; a stop is how its
    // recording ends, not a run cut short.
    bool soundCard = false;
    bool programFile = false;         // holds programs as they are, not as a signal or on a line
    bool readable = false;            // taken as an input (a ROM cartridge is written, not read)
    bool readerSaysWhy = false;       // a reader that fails says why; else the input is "not valid"
    bool readTwice = false;           // can be read again, so a worker may decode it ahead
    bool tapeSignal = false;          // as an output it carries the tape signal (-w has no place)
    bool collectsRun = false;         // as an output, one file or device takes every program
    bool takesManyPrograms = false;   // as an output, the last name of many inputs
    Yield yield = Yield::OneProgram;  // how the programs of an input arrive
    // Without an output name an input becomes the kind of this name (none: the output must
    // be named), under the input's own name with that kind's extension when `namedAfterInput`.
    const char* defaultOutput = nullptr;
    bool namedAfterInput = false;
    unsigned inputUses = 0;   // the OptionUse bits of an input of this kind
    unsigned outputUses = 0;  // and of an output

    // Reading, by `yield`. One program: announces the input and reads its program into
    // `image`, saying why it failed.
    LoadStatus (*load)(const std::string& input, const ReadContext& with,
                       ProgramImage& image) = nullptr;
    // A container: announces and opens the input (none when it cannot be opened), which
    // `next` reads to its end: the program after the last one, or a failure, noting in
    // `endedWhole` that the container ended between two records.
    InputFile (*openContainer)(const std::string& input, const Console& console) = nullptr;
    LoadStatus (*next)(std::FILE* file, ProgramImage& image, bool& endedWhole) = nullptr;
    // A recording: announces the input and names the signal to decode.
    SignalSource (*openSignal)(const std::string& input, const Console& console) = nullptr;

    // Writing: the program in hand under `name`, through the run's writers; -n and -a have
    // changed it for the output. True when it was written whole.
    bool (*save)(ProgramImage& image, const std::string& name, ProgramWriters& to) = nullptr;
    // For an output that collects the run: opened once, with the name of the command line.
    bool (*openCollector)(ContainerOutput& containers) = nullptr;
};

// Every kind, in the order the extensions are searched: the one list in file_kinds.cpp.
std::span<const FileKind* const> FileKinds();

// The kind of a name given on the command line: the "wave:" and "com:" prefixes in any case,
// then the extension (an extension only read, such as ".flac", is a WAV file); anything else is
// a BIN file.
const FileKind& KindOf(std::string_view name);

// The kind of the name `name` ("WAV"); nullptr if none.
const FileKind* KindNamed(std::string_view name);

// True for a name whose extension is read as a kind but never written (".flac", a recording).
bool IsRecordingOnly(std::string_view name);

// An output name such as "*.cas" or "out/*.cas": its last component starts with "*", which
// only chooses the kind (and the folder); every program is named after its tape name.
bool IsNamePattern(std::string_view name);

// A name that is a BIN file only because its extension is none that Kasseta knows (or it has
// none): "game.wave", "typo.cass", "game".
bool IsBinByDefault(std::string_view name);

// The sound device a "wave:" name stands for: what follows the prefix, as typed ("hw:1,0");
// empty for the system's default device.
std::string_view SoundDeviceName(std::string_view name);

// A device named behind "WAVE:" or "COM:", quoted after `lead` for a status line: " on
// 'WAVE:hw:1,0'"; empty for the default device, which the line does not name.
std::string DeviceShown(const std::string& name, const char* lead);

}  // namespace kasseta
