// Layer III back end, two subbands or lines per instruction (every x86-64 CPU has SSE2).

#include "kernels/lanes_x86.h"
#include "layer3/hybrid_lanes.h"

namespace mpa {

void alias_butterflies_sse2(double x[576], int boundaries, const double coefficients[16]) {
    alias_butterflies_lanes<f64x2>(x, boundaries, coefficients);
}

void hybrid_bank_sse2(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                      double overlap[18][32], double out[18][32]) {
    hybrid_bank_lanes<f64x2>(X, type_low, type_high, imdct_windows, overlap, out);
}

}  // namespace mpa
