// Layer III reordering of short-window bands and the alias-reduction butterflies of long blocks.
#pragma once

#include "framing/frame_header.h"
#include "layer3/side_info.h"

namespace mpa {

void reorder_spectrum(const double in[576], double out[576], const granule_info& gi, const frame_header& h);
void reduce_aliasing(const double in[576], double out[576], const granule_info& gi,
                     const double alias_coefficients[16]);

}  // namespace mpa
