// Layer III hybrid filter bank: IMDCT (36- or 3 x 12-point), windowing by block type and
// overlap-add with the previous granule of the same subband and channel.
#pragma once

#include <cstdint>

#include "layer3/side_info.h"

namespace mpa {

void imdct_36(const double X[18], double z[36]);
void imdct_12(const double X[6], double y[12]);
void hybrid_filter(const double X[18], double out[18], int sb, int ch, const granule_info& gi,
                   const double imdct_windows[4][36], double overlap_buffer[2][32][18]);

// The variants behind hybrid_filter: _fast takes the transform of inputs that are all +0 (as most
// high subbands are) from a constant, the +0 and -0 values the transforms yield for them.
void hybrid_filter_ref(const double X[18], double out[18], int sb, int ch, const granule_info& gi,
                       const double imdct_windows[4][36], double overlap_buffer[2][32][18]);
void hybrid_filter_fast(const double X[18], double out[18], int sb, int ch, const granule_info& gi,
                        const double imdct_windows[4][36], double overlap_buffer[2][32][18]);

// The block types the hybrid bank kernels take for a granule: subbands 0 and 1, and the others.
void hybrid_bank_types(const granule_info& gi, uint32_t& type_low, uint32_t& type_high);

}  // namespace mpa
