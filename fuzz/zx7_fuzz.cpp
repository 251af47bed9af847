// Fuzz target: the ZX7 compressor; a decompressor written from the format restores the input.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image/zx7.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "ZX7: %s\n", what);
    std::abort();
}

// First byte plain; then flag 0: a literal byte; flag 1: a gamma-coded length - 1, then the
// offset - 1 as one byte (bit 7 set: its low 7 bits and four more bits from the bit stream,
// plus 128); a gamma code of sixteen zeros ends the stream.
Bytes Unpack(const Bytes& packed) {
    Bytes out;
    std::size_t pos = 0;
    int mask = 0;
    std::uint8_t flags = 0;
    auto byte = [&]() -> std::uint8_t {
        if (pos >= packed.size()) {
            Fail("the stream ends early");
        }
        return packed[pos++];
    };
    auto bit = [&]() -> int {
        if (mask == 0) {
            flags = byte();
            mask = 128;
        }
        const int value = (flags & mask) != 0 ? 1 : 0;
        mask >>= 1;
        return value;
    };
    out.push_back(byte());
    for (;;) {
        if (bit() == 0) {
            out.push_back(byte());
            continue;
        }
        int zeros = 0;
        while (bit() == 0) {
            ++zeros;
            if (zeros > 16) {
                Fail("gamma code too long");
            }
        }
        if (zeros == 16) {
            break;
        }
        long length = 1;
        for (int i = 0; i < zeros; ++i) {
            length = length << 1 | bit();
        }
        length += 1;
        long offset = byte();
        if ((offset & 128) != 0) {
            offset &= 127;
            for (int i = 0; i < 4; ++i) {
                offset |= static_cast<long>(bit()) << (10 - i);
            }
            offset += 128;
        }
        offset += 1;
        if (offset > static_cast<long>(out.size())) {
            Fail("offset before the start");
        }
        for (long i = 0; i < length; ++i) {
            out.push_back(out[out.size() - static_cast<std::size_t>(offset)]);
        }
    }
    if (pos != packed.size()) {
        Fail("bytes after the end marker");
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 65536) {
        return 0;
    }
    const Bytes input(data, data + size);
    const auto packed = kasseta::Zx7Pack(input);
    if (!packed) {
        return 0;  // out of memory: a failure the app reports, not a wrong packing
    }
    if (Unpack(*packed) != input) {
        Fail("unpacked bytes differ from the input");
    }
    return 0;
}
