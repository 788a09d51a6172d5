// Layer III stereo processing of one granule: MS and intensity stereo (tangent ratios for ID 1,
// powers of the intensity base for ID 0), otherwise a copy.
#pragma once

#include <cstdint>

#include "framing/frame_header.h"
#include "layer3/scalefactors.h"
#include "layer3/side_info.h"

namespace mpa {

void process_stereo(const double in[2][576], double out[2][576], const scalefactors& sf, const granule_info& gi0,
                    const frame_header& h);
void process_lsf_stereo(const double in[2][576], double out[2][576], scalefactors& sf, const granule_info& gi0,
                        const granule_info& gi1, const frame_header& h, int32_t scalefac_limit[45]);

// The variants behind the two above: _fast skips the MS lines that are +0 in both channels.
void process_stereo_ref(const double in[2][576], double out[2][576], const scalefactors& sf, const granule_info& gi0,
                        const frame_header& h);
void process_stereo_fast(const double in[2][576], double out[2][576], const scalefactors& sf, const granule_info& gi0,
                         const frame_header& h);
void process_lsf_stereo_ref(const double in[2][576], double out[2][576], scalefactors& sf, const granule_info& gi0,
                            const granule_info& gi1, const frame_header& h, int32_t scalefac_limit[45]);
void process_lsf_stereo_fast(const double in[2][576], double out[2][576], scalefactors& sf, const granule_info& gi0,
                             const granule_info& gi1, const frame_header& h, int32_t scalefac_limit[45]);

}  // namespace mpa
