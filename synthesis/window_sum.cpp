// Windowing and 16-term sums of the synthesis filter: vector m contributes its first half when m
// is even and its second half when m is odd, read from the ring with a mask instead of shifting.

#include "synthesis/window_sum.h"

namespace mpa {

void window_sum_ref(const double* v_ring, int offset, double* out) {
    const unsigned base = static_cast<unsigned>(offset);
    for (unsigned j = 0; j < 32; ++j) {
        double sum = 0.0;  // starting from +0.0 matters for the sign of an all-zero sum
        for (unsigned m = 0; m < 16; ++m) {
            const unsigned index = (base + j + 64 * m + 32 * (m % 2)) & 1023u;
            sum = sum + synthesis_window[j + 32 * m] * v_ring[index];
        }
        out[j] = sum;
    }
}

}  // namespace mpa
