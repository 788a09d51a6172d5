// Layer III reordering of short-window bands and the alias-reduction butterflies of long blocks.
#pragma once

#include "framing/frame_header.h"
#include "layer3/side_info.h"

namespace mpa {

void reorder_spectrum(const double in[576], double out[576], const granule_info& gi, const frame_header& h);
void reduce_aliasing(const double in[576], double out[576], const granule_info& gi,
                     const double alias_coefficients[16]);

// The variants behind the two above. reorder_spectrum_fast writes every line once instead of
// clearing first; reduce_aliasing_fast leaves out the butterflies above the last line that is not
// +0, which would turn +0 into +0. Every output has the bits of _ref.
void reorder_spectrum_ref(const double in[576], double out[576], const granule_info& gi, const frame_header& h);
void reorder_spectrum_fast(const double in[576], double out[576], const granule_info& gi, const frame_header& h);
void reduce_aliasing_ref(const double in[576], double out[576], const granule_info& gi,
                         const double alias_coefficients[16]);
void reduce_aliasing_fast(const double in[576], double out[576], const granule_info& gi,
                          const double alias_coefficients[16]);

// How many subband boundaries the alias butterflies (alias_butterflies_fn) treat in a granule.
int alias_boundaries(const granule_info& gi);

}  // namespace mpa
