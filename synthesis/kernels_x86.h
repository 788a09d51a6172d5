// The x86-64 variants of the synthesis and PCM kernels. Their sources are compiled for newer
// instruction sets than the rest of the library, so they include nothing that could define an
// inline function: the linker might otherwise keep their copy for every caller.
#pragma once

#include <cstdint>

#include "layer3/hybrid_bank.h"
#include "synthesis/dct32.h"
#include "synthesis/synthesis_filter.h"
#include "synthesis/window_sum.h"

namespace mpa {

void vector_window_sse2(const double X[32], double* v_ring, unsigned offset, double* out);
void vector_window2_sse2(const double X0[32], const double X1[32], double* ring0, double* ring1, unsigned offset0,
                        unsigned offset1, double* out0, double* out1);
void dct32_columns_sse2(const double* x, int stride, int n, double (*X)[32]);
void dct32_rows_sse2(const double (*x)[32], int n, double (*X)[32]);
uint32_t pcm_samples_sse2(const double* ch0, const double* ch1, int n, int16_t* dest);
void alias_butterflies_sse2(double x[576], int boundaries, const double coefficients[16]);
void hybrid_bank_sse2(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                      double overlap[18][32], double out[18][32]);

void vector_window_avx2(const double X[32], double* v_ring, unsigned offset, double* out);
void vector_window2_avx2(const double X0[32], const double X1[32], double* ring0, double* ring1, unsigned offset0,
                        unsigned offset1, double* out0, double* out1);
void dct32_columns_avx2(const double* x, int stride, int n, double (*X)[32]);
void dct32_rows_avx2(const double (*x)[32], int n, double (*X)[32]);
uint32_t pcm_samples_avx2(const double* ch0, const double* ch1, int n, int16_t* dest);
void alias_butterflies_avx2(double x[576], int boundaries, const double coefficients[16]);
void hybrid_bank_avx2(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                      double overlap[18][32], double out[18][32]);

void vector_window_avx512(const double X[32], double* v_ring, unsigned offset, double* out);
void vector_window2_avx512(const double X0[32], const double X1[32], double* ring0, double* ring1, unsigned offset0,
                        unsigned offset1, double* out0, double* out1);
void dct32_columns_avx512(const double* x, int stride, int n, double (*X)[32]);
void dct32_rows_avx512(const double (*x)[32], int n, double (*X)[32]);
uint32_t pcm_samples_avx512(const double* ch0, const double* ch1, int n, int16_t* dest);
void alias_butterflies_avx512(double x[576], int boundaries, const double coefficients[16]);
void hybrid_bank_avx512(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                        double overlap[18][32], double out[18][32]);

}  // namespace mpa
