// Polyphase synthesis filter bank after the dct32s that stand in for the 64 matrixing sums: each
// slot's results are spread with signs over its new vector in the ring, and the window sums
// produce the 32 time samples.

#include "synthesis/synthesis_filter.h"

#include "synthesis/window_sum.h"

namespace mpa {

void vector_window_ref(const double X[32], double* v_ring, unsigned offset, double* out) {
    // The offset is a multiple of 64, so the vector never wraps; the mask only guards the ring.
    double* v = v_ring;
    for (unsigned i = 0; i < 16; ++i) v[(offset + i) & 1023u] = X[16 + i];
    v[(offset + 16) & 1023u] = 0.0;
    for (unsigned i = 17; i < 49; ++i) v[(offset + i) & 1023u] = -X[48 - i];
    for (unsigned i = 49; i < 64; ++i) v[(offset + i) & 1023u] = -X[i - 48];

    window_sum_ref(v_ring, static_cast<int>(offset), out);
}

void vector_windows_ref(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                        const unsigned offset[2], double* const out[2]) {
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < nch; ++c)
            vector_window_ref(X[c] + x_step * i, ring[c], (offset[c] - 64u * static_cast<unsigned>(i)) & 1023u,
                              out[c] + 32 * i);
}

namespace {

// The window sums of one slot whose vectors start at a multiple of 64: each half vector is one
// run of the ring. Eight outputs at a time, each summed m = 0..15 from +0.0 as window_sum_ref
// does: eight independent chains of additions instead of one.
void window_sums_fast(const double* ring, unsigned base, double* out) {
    for (int j0 = 0; j0 < 32; j0 += 8) {
        double sum[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 16
        for (unsigned m = 0; m < 16; ++m) {
            const double* d = synthesis_window + 32 * m + j0;
            const double* v = ring + ((base + 64 * m) & 1023u) + 32 * (m % 2) + j0;
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) sum[k] = sum[k] + d[k] * v[k];
        }
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) out[j0 + k] = sum[k];
    }
}

}  // namespace

void vector_windows_fast(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                         const unsigned offset[2], double* const out[2]) {
    // Offsets the filter bank never produces take the reference's masked path.
    for (int c = 0; c < nch; ++c)
        if (offset[c] % 64 != 0 || offset[c] > 960) return vector_windows_ref(X, x_step, n, nch, ring, offset, out);
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < nch; ++c) {
            // A multiple of 64 below 1024: the vector never wraps.
            const unsigned base = (offset[c] - 64u * static_cast<unsigned>(i)) & 1023u;
            const double* x = X[c] + x_step * i;
            double* v = ring[c] + base;
            for (int k = 0; k < 16; ++k) v[k] = x[16 + k];
            v[16] = 0.0;
            for (int k = 17; k < 49; ++k) v[k] = -x[48 - k];
            for (int k = 49; k < 64; ++k) v[k] = -x[k - 48];
            window_sums_fast(ring[c], base, out[c] + 32 * i);
        }
    }
}

void synthesize_slots(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                      int32_t synthesis_offset[2], vector_windows_fn vector_windows, double* const out[2]) {
    // Unsigned arithmetic: the mask keeps any stored offset in the ring without overflow.
    unsigned offset[2] = {0, 0};
    for (int c = 0; c < nch; ++c) {
        offset[c] = (static_cast<unsigned>(synthesis_offset[c]) - 64u) & 1023u;
        synthesis_offset[c] = static_cast<int32_t>((offset[c] - 64u * static_cast<unsigned>(n - 1)) & 1023u);
    }
    vector_windows(X, x_step, n, nch, ring, offset, out);
}

}  // namespace mpa
