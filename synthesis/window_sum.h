// Windowing and 16-term sums of the synthesis filter: 32 samples from the 1024-value ring.
#pragma once

namespace mpa {

extern const double synthesis_window[512];  // D[0..511] of ISO/IEC 11172-3 Table 3-B.3, as printed

void window_sum_ref(const double* v_ring, int offset, double* out);  // m = 0..15 in order

}  // namespace mpa
