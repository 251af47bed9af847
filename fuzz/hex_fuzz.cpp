// Fuzz target: the Intel HEX reader.
#include <memory>

#include "fuzz_support.h"
#include "image/hex_file.h"

// Gives ReadHexFile the input as a file and a new ProgramImage, so no image contents carry over
// between inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kasseta;
    const std::string path = fuzz::WriteTemp("in.hex", data, size);
    auto image = std::make_unique<ProgramImage>();
    ReadHexFile(*image, path);
    return 0;
}
