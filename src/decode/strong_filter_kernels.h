// The strong filter's inner loop over a block of samples, once in plain C++ and once for each
// family of vector instructions, the widest the processor has chosen when first asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kasseta {

// Computes out[i] for i in [0, n): the sum of kStrongFilterTaps[j] * x[i - j] over j in [0, 64),
// divided by 2^18 and truncated toward zero, where x[k] = high[k] * 256 + low[k] (high in
// -128..127, low in 0..255). The 63 samples before the first are read at high[-63..-1] and
// low[-63..-1]. Every kernel gives the same numbers.
using StrongFilterKernel = void (*)(const std::int16_t* high, const std::int16_t* low,
                                    std::int32_t* out, std::size_t n);

struct NamedStrongFilterKernel {
    const char* name;  // "plain", "sse2", "avx2", "avx512bw"
    StrongFilterKernel run;
    bool supported;  // the processor has the instructions it needs
};

// The kernel in plain C++, for a single sample, where no vector width pays.
void PlainKernel(const std::int16_t* high, const std::int16_t* low, std::int32_t* out,
                 std::size_t n);

// Every kernel built into this program, the plain one first, then by width.
std::vector<NamedStrongFilterKernel> StrongFilterKernels();

// The widest supported kernel.
StrongFilterKernel ChosenStrongFilterKernel();

}  // namespace kasseta
