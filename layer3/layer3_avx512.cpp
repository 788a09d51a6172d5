// Layer III back end, eight subbands or lines per instruction: compiled with -mavx512f; the fused
// instructions that come with it stay unused, as contraction is off for the whole library.

#include "kernels/lanes_x86.h"
#include "layer3/hybrid_lanes.h"

namespace mpa {

void alias_butterflies_avx512(double x[576], int boundaries, const double coefficients[16]) {
    alias_butterflies_lanes<f64x8>(x, boundaries, coefficients);
}

void hybrid_bank_avx512(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                        double overlap[18][32], double out[18][32]) {
    hybrid_bank_lanes<f64x8>(X, type_low, type_high, imdct_windows, overlap, out);
}

}  // namespace mpa
