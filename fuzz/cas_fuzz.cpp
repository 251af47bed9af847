// Fuzz target: the CAS reader.
#include <memory>

#include "fuzz_support.h"
#include "image/cas_file.h"

// ReadCasFile takes a path, so the input becomes a temporary file first; a refused file ends the
// run normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kasseta;
    const std::string path = fuzz::WriteTemp("in.cas", data, size);
    auto image = std::make_unique<ProgramImage>();
    ReadCasFile(*image, path);
    return 0;
}
