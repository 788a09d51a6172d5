// Layer III hybrid filter bank: the IMDCTs (36- or 3 x 12-point) its routines (layer3/hybrid_bank.h)
// run per subband, and the block types they take for a granule.
#pragma once

#include <cstdint>

#include "layer3/side_info.h"

namespace mpa {

void imdct_36(const double X[18], double z[36]);
void imdct_12(const double X[6], double y[12]);
// The block types the hybrid bank kernels take for a granule: subbands 0 and 1, and the others.
void hybrid_bank_types(const granule_info& gi, uint32_t& type_low, uint32_t& type_high);

}  // namespace mpa
