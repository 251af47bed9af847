// Fuzz target: the KZT reader, every program of the file until it fails or ends.
#include <memory>

#include "fuzz_support.h"
#include "tape/kzt_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kasseta;
    const std::string path = fuzz::WriteTemp("in.kzt", data, size);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return 0;
    }
    auto image = std::make_unique<ProgramImage>();
    // A program of a KZT file takes at least one byte, so the loop ends within the input.
    for (std::size_t i = 0; i <= size && ReadKztProgram(*image, file) == LoadStatus::Loaded; ++i) {
    }
    std::fclose(file);
    return 0;
}
