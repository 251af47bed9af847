// The usage text, printed by -h and after a missing file name.
#include "app/usage_text.h"

#include "app/options.h"

namespace kasseta {

namespace {

// Builds the usage text from a fixed head, one line for each row of Options() and a fixed tail,
// and hands out the same string on each call. The option lines follow the option table by
// themselves, while the file kinds and examples in the head and tail are written by hand and have
// to be kept in step with the program.
constexpr const char* kHead =
    "Kasseta converts the program files of the Videoton TV Computer: CAS, WAV, BAS,\n"
    "KZT, BIN, HEX, ROM, the sound card and the serial line.\n"
    "\n"
    " Usage:  Kasseta [options] file1 [file2]\n"
    "         Kasseta [options] file1 file2 ... output\n"
    "\n";

// Starts with a line end, which leaves a blank line after the last option.
constexpr const char* kTail =
    "\n"
    "  - 'file1' and 'file2' can be 'CAS', 'BAS', 'KZT', 'BIN', 'HEX' (Intel),\n"
    "     ROM (Cart), 'WAV' (PCM), 'WAVE:' (wave in/out device),\n"
    "     'COM:' (serial port)\n"
    " If two files are specified then it converts from file1->file2.\n"
    " With more, every file but the last is converted into the last: a folder,\n"
    "  a name pattern (out/*.cas), a WAV or KZT file, 'WAVE:' or 'COM:'.\n"
    " An existing folder as file2 takes what file1 makes without file2.\n"
    " A name pattern such as 'out/*.wav' gives each program a file of that kind,\n"
    "  named after its tape name (or its input file, when it has none).\n"
    " If only one file is specified, operation depends on the specified file type:\n"
    "  CAS: Converts to WAV with the same name\n"
    "  WAV: Converts to one or more CAS files\n"
    "  BAS: Converts to CAS file with the same name\n"
    "  WAVE: Converts signal from WaveIn to one or more CAS files\n"
    "  COM: Converts data from serial (COM) port to CAS file\n"
    "\n"
    " Examples:\n"
    "  Kasseta WAVE:              Converts tape signal coming from the default\n"
    "                             WaveIn device to one or more CAS files\n"
    "  Kasseta WAVE: TEST.CAS     Converts tape signal coming from the default\n"
    "                             WaveIn device to CAS file\n"
    "  Kasseta TEST.CAS WAVE:     Converts TEST.CAS file to tape signal and\n"
    "                             outputs it to the default WaveOut device\n"
    "  Kasseta *.cas wav/         Converts every CAS file to a WAV file in wav/\n"
    "  Kasseta TAPE.WAV 'cas/*.cas'  Saves the programs of TAPE.WAV in cas/\n";

// The help of an option starts in this column, unless its names and value reach it.
constexpr std::size_t kHelpColumn = 15;

std::string MakeUsageText() {
    std::string text = kHead;
    for (const OptionRow& row : Options()) {
        std::string line = "  ";
        const std::vector<std::string> names = OptionSpellings(row);
        for (std::size_t i = 0; i < names.size(); ++i) {
            line += (i > 0 ? ", " : "") + names[i];
        }
        // A null valueSyntax marks an option whose line shows no value.
        if (row.valueSyntax != nullptr) {
            line += std::string(" ") + row.valueSyntax;
        }
        // A line of 6 characters gets 9 blanks, so its help starts after 15. One of 15 or more
        // gets a single blank, which keeps the help apart from the names and the unsigned
        // subtraction from wrapping.
        line += std::string(line.size() < kHelpColumn ? kHelpColumn - line.size() : 1, ' ');
        text += line + row.help + "\n";
    }
    return text + kTail;
}

}  // namespace

// The text is made at the first call, not before main, so it does not depend on the order in which
// other files' static data is set up. The reference stays valid until the program's statics are
// destroyed at exit.
const std::string& UsageText() {
    static const std::string text = MakeUsageText();
    return text;
}

}  // namespace kasseta
