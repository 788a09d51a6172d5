// Polyphase synthesis filter bank: 32 subband samples of one channel become 32 time samples,
// through dct32, the channel's 1024-value ring (mask-indexed) and the window sums.
#pragma once

#include <cstdint>

#include "synthesis/window_sum.h"

namespace mpa {

// v_ring: the channel's 1024 doubles; synthesis_offset: the channel's offset (64 at creation).
int32_t synthesize_block(const double input[32], double* v_ring, int32_t& synthesis_offset, double output[32]);

// The part of synthesize_block after dct32: X holds the slot's dct32 results. A channel's slots
// must come in time order; the dct32s themselves may run earlier, several at once.
int32_t synthesize_vector(const double X[32], double* v_ring, int32_t& synthesis_offset, window_sum_fn window_sum,
                          double output[32]);

}  // namespace mpa
