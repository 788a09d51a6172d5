// Polyphase synthesis filter bank: 32 subband samples of one channel become 32 time samples,
// through dct32, the channel's 1024-value ring (mask-indexed) and the window sums.
#pragma once

#include <cstdint>

namespace mpa {

// v_ring: the channel's 1024 doubles; synthesis_offset: the channel's offset (64 at creation).
int32_t synthesize_block(const double input[32], double* v_ring, int32_t& synthesis_offset, double output[32]);

// The new vector of a slot, from its dct32 results X, written into the ring at offset (already
// advanced), then the 32 window sums of the ring.
using vector_window_fn = void (*)(const double X[32], double* v_ring, unsigned offset, double* out);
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
// occur in the filter bank go to _ref.
void vector_windows_sse2(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                         const unsigned offset[2], double* const out[2]);
void vector_windows_avx2(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                         const unsigned offset[2], double* const out[2]);
void vector_windows_avx512(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                           const unsigned offset[2], double* const out[2]);

// The part of synthesize_block after dct32. A channel's slots must come in time order; their
// dct32s may run earlier, several at once.
int32_t synthesize_vector(const double X[32], double* v_ring, int32_t& synthesis_offset, vector_window_fn vector_window,
                          double output[32]);
// vector_windows of n slots from the channels' stored offsets, which it advances.
void synthesize_slots(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                      int32_t synthesis_offset[2], vector_windows_fn vector_windows, double* const out[2]);

}  // namespace mpa
