// The x86-64 variants of the synthesis and PCM kernels. Their sources are compiled for newer
// instruction sets than the rest of the library, so they include nothing that could define an
// inline function: the linker might otherwise keep their copy for every caller.
#pragma once

#include <cstdint>

#include "synthesis/dct32.h"
#include "synthesis/window_sum.h"

namespace mpa {

void window_sum_sse2(const double* v_ring, int offset, double* out);
void dct32_columns_sse2(const double* x, int stride, int n, double (*X)[32]);
uint32_t pcm_samples_sse2(const double* ch0, const double* ch1, int n, int16_t* dest);

void window_sum_avx2(const double* v_ring, int offset, double* out);
void dct32_columns_avx2(const double* x, int stride, int n, double (*X)[32]);
uint32_t pcm_samples_avx2(const double* ch0, const double* ch1, int n, int16_t* dest);

void window_sum_avx512(const double* v_ring, int offset, double* out);
void dct32_columns_avx512(const double* x, int stride, int n, double (*X)[32]);
uint32_t pcm_samples_avx512(const double* ch0, const double* ch1, int n, int16_t* dest);

}  // namespace mpa
