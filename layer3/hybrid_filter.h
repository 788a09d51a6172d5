// Layer III hybrid filter bank: IMDCT (36- or 3 x 12-point), windowing by block type and
// overlap-add with the previous granule of the same subband and channel.
#pragma once

#include <cstdint>

#include "layer3/side_info.h"

namespace mpa {

void imdct_36(const double X[18], double z[36]);
void imdct_12(const double X[6], double y[12]);
// The block types the hybrid bank kernels take for a granule: subbands 0 and 1, and the others.
void hybrid_bank_types(const granule_info& gi, uint32_t& type_low, uint32_t& type_high);

}  // namespace mpa
