// Fuzz target: the command line. The bytes, split at NUL bytes, are the arguments. The value
// after anything that may be read as -l or -s names a file in the temporary folder, so that the
// parser never reads or writes a file elsewhere.
#include <vector>

#include "app/settings.h"
#include "fuzz_support.h"

namespace {

bool MayBeListFlag(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') {
        return false;
    }
    const char letter = arg[1];
    return letter == 'l' || letter == 'L' || letter == 's' || letter == 'S';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kasseta;
    static const std::string list = [] {
        const char text[] = "# inputs\ngame.cas\nother.wav\n";
        return fuzz::WriteTemp("list.txt", reinterpret_cast<const std::uint8_t*>(text),
                               sizeof text - 1);
    }();
    static const std::string outputs = fuzz::TempDir() + "/outputs.txt";
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 0) {
        args.push_back(current);
    }
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (MayBeListFlag(args[i])) {
            const bool input = args[i][1] == 'l' || args[i][1] == 'L';
            args[i + 1] = input ? list : outputs;
        }
    }
    Console console = fuzz::QuietConsole();
    console.quiet = false;  // the parser's messages are formatted too, into /dev/null
    Settings settings;
    ParseCommandLine(args, settings, console);
    return 0;
}
