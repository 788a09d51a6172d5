// Layer III requantisation: |v|^(4/3) from power_table times the granule and scale factor gains.
#pragma once

#include <cstdint>

#include "framing/frame_header.h"
#include "layer3/scalefactors.h"
#include "layer3/side_info.h"

namespace mpa {

extern const double power_table[8208];  // n^(4/3) rounded to six decimals
// The same for n = -255..255 at index n + 255, negative for n < 0 (-0 nowhere: entry 255 is +0).
inline constexpr int32_t SIGNED_POWER_SPAN = 255;
extern const double signed_power_table[2 * SIGNED_POWER_SPAN + 1];

// _ref evaluates the gains with pow for every line, _fast once
// per band and window, from tables of the exact pow results for the bitstream's ranges (pow for
// anything else), and writes the zeros above the last nonzero value without a table lookup.
void requantize_ref(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                    const granule_info& gi, const frame_header& h);
void requantize_fast(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                     const granule_info& gi, const frame_header& h);

// requantize_fast four lines at a time (layer3_avx2.cpp), with the same bits for every input.
void requantize_avx2(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                     const granule_info& gi, const frame_header& h);

}  // namespace mpa
