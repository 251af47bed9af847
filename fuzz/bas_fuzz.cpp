// Fuzz target: the BAS reader in each encoding (the first byte picks it), then the program it
// read listed by the BAS writer and read again: the round trip must give the same program bytes.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "basic/bas_reader.h"
#include "basic/bas_writer.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kasseta;
    if (size < 1) {
        return 0;
    }
    static const TokenOrder order = BuildTokenOrder();
    const auto encoding = static_cast<BasEncoding>(data[0] & 3);
    const std::string path = fuzz::WriteTemp("in.bas", data + 1, size - 1);
    auto image = std::make_unique<ProgramImage>();
    if (!ReadBasFile(*image, path, encoding, order)) {
        return 0;
    }
    const std::string listing = ListBasProgram(*image, encoding);
    const std::string again = fuzz::WriteTemp(
        "again.bas", reinterpret_cast<const std::uint8_t*>(listing.data()), listing.size());
    auto back = std::make_unique<ProgramImage>();
    if (!ReadBasFile(*back, again, encoding, order)) {
        std::fprintf(stderr, "the listing of a program read from BAS cannot be read again\n");
        std::abort();
    }
    const auto first = image->Program();
    const auto second = back->Program();
    if (!std::equal(first.begin(), first.end(), second.begin(), second.end())) {
        std::fprintf(stderr, "BAS round trip changed the program: %zu bytes, then %zu\n",
                     first.size(), second.size());
        std::abort();
    }
    return 0;
}
