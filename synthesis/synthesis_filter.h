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

// The same for the slots of both channels at once: channel 1 exactly as if after channel 0. The
// two rings must be distinct.
using vector_window2_fn = void (*)(const double X0[32], const double X1[32], double* ring0, double* ring1,
                                   unsigned offset0, unsigned offset1, double* out0, double* out1);
void vector_window2_ref(const double X0[32], const double X1[32], double* ring0, double* ring1, unsigned offset0,
                        unsigned offset1, double* out0, double* out1);

// The part of synthesize_block after dct32. A channel's slots must come in time order; their
// dct32s may run earlier, several at once.
int32_t synthesize_vector(const double X[32], double* v_ring, int32_t& synthesis_offset,
                          vector_window_fn vector_window, double output[32]);
// synthesize_vector of both channels' slots; synthesis_offset holds both channels' offsets.
int32_t synthesize_vector2(const double X0[32], const double X1[32], double* ring0, double* ring1,
                           int32_t synthesis_offset[2], vector_window2_fn vector_window2, double* out0, double* out1);

}  // namespace mpa
