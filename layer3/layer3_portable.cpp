// Portable Layer III back end variants: the SIMD kernels of layer3/hybrid_lanes.h in the
// compiler's own two-double vectors (kernels/lanes_portable.h), two subbands or lines at a time.

#include "kernels/lanes_portable.h"
#include "layer3/hybrid_lanes.h"

namespace mpa {

void alias_butterflies_portable(double x[576], int boundaries, const double coefficients[16]) {
    alias_butterflies_lanes<f64x2p>(x, boundaries, coefficients);
}

void hybrid_bank_portable(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                          double overlap[18][32], double out[18][32]) {
    hybrid_bank_lanes<f64x2p, true>(X, type_low, type_high, imdct_windows, overlap, out);
}

}  // namespace mpa
