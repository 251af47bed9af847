// The x86 vector intrinsics for the kernels chosen at run time, on x86-64 only, where
// KASSETA_X86_KERNELS is then defined; elsewhere the plain kernels stand alone.
#pragma once

#if defined(__x86_64__)
#define KASSETA_X86_KERNELS 1
// g++ warns about an uninitialised variable inside its own AVX-512 intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
