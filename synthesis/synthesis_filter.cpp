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

void row_synthesis_ref(const double (*x)[32], int channel_rows, int row_step, int n, int nch, double* const ring[2],
                       const unsigned offset[2], double* const out[2]) {
    row_synthesis_of<dct32_rows_ref, vector_windows_ref>(x, channel_rows, row_step, n, nch, ring, offset, out);
}

namespace {

// The first slot's offsets (already advanced) for n slots, and the stored offsets after them.
// Unsigned arithmetic: the mask keeps any stored offset in the ring without overflow.
void advance_offsets(int n, int nch, int32_t synthesis_offset[2], unsigned offset[2]) {
    for (int c = 0; c < nch; ++c) {
        offset[c] = (static_cast<unsigned>(synthesis_offset[c]) - 64u) & 1023u;
        synthesis_offset[c] = static_cast<int32_t>((offset[c] - 64u * static_cast<unsigned>(n - 1)) & 1023u);
    }
}

}  // namespace

void synthesize_slots(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                      int32_t synthesis_offset[2], vector_windows_fn vector_windows, double* const out[2]) {
    unsigned offset[2] = {0, 0};
    advance_offsets(n, nch, synthesis_offset, offset);
    vector_windows(X, x_step, n, nch, ring, offset, out);
}

void synthesize_rows(const double (*x)[32], int channel_rows, int row_step, int n, int nch, double* const ring[2],
                     int32_t synthesis_offset[2], row_synthesis_fn row_synthesis, double* const out[2]) {
    unsigned offset[2] = {0, 0};
    advance_offsets(n, nch, synthesis_offset, offset);
    row_synthesis(x, channel_rows, row_step, n, nch, ring, offset, out);
}

}  // namespace mpa
