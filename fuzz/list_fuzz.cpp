// Fuzz target: the reader of -l list files.
#include "app/settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = kasseta::fuzz::WriteTemp("in.lst", data, size);
    kasseta::InputList list;
    kasseta::ReadInputList(path, list);
    // Every name is a line that names an input: never empty, nor only blanks.
    std::string name;
    while (list.Next(name)) {
        if (name.find_first_not_of(" \t") == std::string::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
