// The x86-64 variants of the synthesis and PCM kernels, one table per instruction set. Their
// sources are compiled for newer instruction sets than the rest of the library, so they include
// nothing that could define an inline function: the linker might otherwise keep their copy for
// every caller.
#pragma once

#include "synthesis/kernel_table.h"

namespace mpa {

extern const dsp_kernels sse2_kernels;
extern const dsp_kernels avx2_kernels;
extern const dsp_kernels avx512_kernels;

// MS stereo four lines per division (kernels_avx2.cpp); the AVX-512 table takes it too.
void ms_lines_avx2(const double* mid, const double* side, double* left, double* right, int count);

}  // namespace mpa
