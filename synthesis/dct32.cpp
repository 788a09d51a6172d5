// Unnormalised 32-point DCT-II of the synthesis matrixing, split recursively into DCT-II, DCT-III
// and DCT-IV halves (synthesis/dct32_steps.h, shared with the fast variants).

#include "synthesis/dct32.h"

#include "synthesis/dct32_steps.h"

namespace mpa {

void dct32_ref(const double x[32], double X[32]) { dct32_steps::dct2<32>(x, X); }

void dct32_columns_ref(const double* x, int stride, int n, double (*X)[32]) {
    for (int b = 0; b < n; ++b) {
        double column[32];
        for (int k = 0; k < 32; ++k) column[k] = x[k * stride + b];
        dct32_ref(column, X[b]);
    }
}

void dct32_rows_ref(const double (*x)[32], int n, double (*X)[32]) {
    for (int b = 0; b < n; ++b) dct32_ref(x[b], X[b]);
}

}  // namespace mpa
