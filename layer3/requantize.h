// Layer III requantisation: |v|^(4/3) from power_table times the granule and scale factor gains.
#pragma once

#include <cstdint>

#include "framing/frame_header.h"
#include "layer3/scalefactors.h"
#include "layer3/side_info.h"

namespace mpa {

extern const double power_table[8208];  // n^(4/3) rounded to six decimals

void requantize(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                const granule_info& gi, const frame_header& h);

// The variants behind requantize: _ref evaluates the gains with pow for every line, _fast once
// per band and window from the same pow arguments in the same order, so every line is the same.
void requantize_ref(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                    const granule_info& gi, const frame_header& h);
void requantize_fast(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                     const granule_info& gi, const frame_header& h);

}  // namespace mpa
