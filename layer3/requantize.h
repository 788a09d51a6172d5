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

}  // namespace mpa
