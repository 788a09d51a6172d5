// Polyphase synthesis filter bank: the dct32 results of a slot's 32 subband samples (synthesis/
// dct32.h) become 32 time samples through the channel's 1024-value ring (mask-indexed) and the
// window sums.
#pragma once

#include <cstdint>

#include "synthesis/dct32.h"

namespace mpa {

// The new vector of a slot, from its dct32 results X, written into the ring at offset (already
// advanced), then the 32 window sums of the ring.
void vector_window_ref(const double X[32], double* v_ring, unsigned offset, double* out);

// The new vectors and window sums of n consecutive slots of nch (1 or 2) channels. Slot i of
// channel c: dct32 results X[c] + x_step * i, its ring ring[c] at (offset[c] - 64 i) mod 1024,
// where offset[c] is the first slot's (already advanced) offset, and output out[c] + 32 i. The
// rings must be distinct.
using vector_windows_fn = void (*)(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                                   const unsigned offset[2], double* const out[2]);
void vector_windows_ref(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                        const unsigned offset[2], double* const out[2]);
// Several slots and outputs per instruction (synthesis_<isa>.cpp); the ring offsets that never
// occur in the filter bank go to _ref. _portable: the same kernels in the compiler's own vectors.
void vector_windows_portable(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                             const unsigned offset[2], double* const out[2]);
void vector_windows_sse2(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                         const unsigned offset[2], double* const out[2]);
void vector_windows_avx2(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                         const unsigned offset[2], double* const out[2]);
void vector_windows_avx512(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                           const unsigned offset[2], double* const out[2]);

// The dct32s and vector_windows of n slots of nch channels whose subband samples are rows of x:
// slot i of channel c is row c * channel_rows + i * row_step, and the n * nch rows (at most
// row_synthesis_rows) are all the rows of x there are. _portable writes the dct32 results
// straight in the layout of the ring's vectors; the other variants run their two kernels.
inline constexpr int row_synthesis_rows = 36;  // a Layer III granule of two channels
using row_synthesis_fn = void (*)(const double (*x)[32], int channel_rows, int row_step, int n, int nch,
                                  double* const ring[2], const unsigned offset[2], double* const out[2]);
void row_synthesis_ref(const double (*x)[32], int channel_rows, int row_step, int n, int nch, double* const ring[2],
                       const unsigned offset[2], double* const out[2]);
void row_synthesis_portable(const double (*x)[32], int channel_rows, int row_step, int n, int nch,
                            double* const ring[2], const unsigned offset[2], double* const out[2]);

// row_synthesis from a variant's dct32_rows and vector_windows.
template <dct32_rows_fn dct32_rows, vector_windows_fn vector_windows>
void row_synthesis_of(const double (*x)[32], int channel_rows, int row_step, int n, int nch, double* const ring[2],
                      const unsigned offset[2], double* const out[2]) {
    alignas(64) double X[row_synthesis_rows][32];
    dct32_rows(x, n * nch, X);
    const double* const first[2] = {X[0], X[nch == 2 ? channel_rows : 0]};
    vector_windows(first, 32 * row_step, n, nch, ring, offset, out);
}

// vector_windows of n slots from the channels' stored offsets (64 at creation), which it advances.
// A channel's slots must come in time order; their dct32s may run earlier, several at once.
void synthesize_slots(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                      int32_t synthesis_offset[2], vector_windows_fn vector_windows, double* const out[2]);
// The same through row_synthesis, from the rows of subband samples.
void synthesize_rows(const double (*x)[32], int channel_rows, int row_step, int n, int nch, double* const ring[2],
                     int32_t synthesis_offset[2], row_synthesis_fn row_synthesis, double* const out[2]);

}  // namespace mpa
