// Layer III reordering of short-window bands, and how many subband boundaries the alias-reduction
// butterflies (layer3/hybrid_bank.h) treat in a granule.
#pragma once

#include "framing/frame_header.h"
#include "layer3/side_info.h"

namespace mpa {

// reorder_spectrum_fast writes every line once instead of clearing first; every output has the
// bits of _ref.
void reorder_spectrum_ref(const double in[576], double out[576], const granule_info& gi, const frame_header& h);
void reorder_spectrum_fast(const double in[576], double out[576], const granule_info& gi, const frame_header& h);

int alias_boundaries(const granule_info& gi);

}  // namespace mpa
