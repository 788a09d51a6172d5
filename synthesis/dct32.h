// Unnormalised 32-point DCT-II of the synthesis matrixing, by the fixed recursion into
// DCT-II/III/IV halves with stored constants.
#pragma once

namespace mpa {

void dct32_ref(const double x[32], double X[32]);

// dct32 of n independent blocks held as columns: input k of block b is x[k * stride + b], its
// results go to X[b]. Time slots of a Layer III granule come this way straight from the hybrid
// filter bank; fast variants run several columns in the lanes of one register.
using dct32_columns_fn = void (*)(const double* x, int stride, int n, double (*X)[32]);
void dct32_columns_ref(const double* x, int stride, int n, double (*X)[32]);

// The same for n blocks held as rows, x[b] giving block b (Layer I and II slots).
using dct32_rows_fn = void (*)(const double (*x)[32], int n, double (*X)[32]);
void dct32_rows_ref(const double (*x)[32], int n, double (*X)[32]);

// One block per lane, as many blocks as the widest registers hold at once (synthesis_<isa>.cpp;
// _portable: two, in the compiler's own vectors).
void dct32_columns_portable(const double* x, int stride, int n, double (*X)[32]);
void dct32_rows_portable(const double (*x)[32], int n, double (*X)[32]);
void dct32_columns_sse2(const double* x, int stride, int n, double (*X)[32]);
void dct32_columns_avx2(const double* x, int stride, int n, double (*X)[32]);
void dct32_columns_avx512(const double* x, int stride, int n, double (*X)[32]);
void dct32_rows_sse2(const double (*x)[32], int n, double (*X)[32]);
void dct32_rows_avx2(const double (*x)[32], int n, double (*X)[32]);
void dct32_rows_avx512(const double (*x)[32], int n, double (*X)[32]);

}  // namespace mpa
