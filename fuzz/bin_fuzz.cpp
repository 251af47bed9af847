// Fuzz target: the BIN reader.
#include <memory>

#include "fuzz_support.h"
#include "image/bin_file.h"

// Passes the raw input to ReadBinFile through a temporary file; the result is ignored, as
// rejection is acceptable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kasseta;
    const std::string path = fuzz::WriteTemp("in.bin", data, size);
    auto image = std::make_unique<ProgramImage>();
    ReadBinFile(*image, path);
    return 0;
}
