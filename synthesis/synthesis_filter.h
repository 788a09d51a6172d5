// Polyphase synthesis filter bank: 32 subband samples of one channel become 32 time samples,
// through dct32, the channel's 1024-value ring (mask-indexed) and the window sums.
#pragma once

#include <cstdint>

namespace mpa {

// v_ring: the channel's 1024 doubles; synthesis_offset: the channel's offset (64 at creation).
int32_t synthesize_block(const double input[32], double* v_ring, int32_t& synthesis_offset, double output[32]);

}  // namespace mpa
