// Layer I: bit allocation, scale factors and one slot of samples at a time, requantised and scaled.
#pragma once

#include <cstdint>

#include "framing/frame_header.h"
#include "framing/input_window.h"

namespace mpa {

void read_allocation_l1(input_window& w, int32_t allocation[2][32], const frame_header& h);
void read_scalefactors_l1(input_window& w, const int32_t allocation[2][32], int32_t scalefactor[2][3][32],
                          const frame_header& h);
void read_samples_l1(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                     const frame_header& h);
void dequantize_l1(const uint32_t sample_codes[2][3][32], double subband_samples[2][3][32],
                   const int32_t allocation[2][32], const frame_header& h);
// The variants behind dequantize_l1: _fast forms each subband's powers of two once; every
// sample keeps the sum, the multiplication and the division of _ref.
void dequantize_l1_ref(const uint32_t sample_codes[2][3][32], double subband_samples[2][3][32],
                       const int32_t allocation[2][32], const frame_header& h);
void dequantize_l1_fast(const uint32_t sample_codes[2][3][32], double subband_samples[2][3][32],
                        const int32_t allocation[2][32], const frame_header& h);
void scale_samples_l1(double subband_samples[2][3][32], const int32_t scalefactor[2][3][32],
                      const frame_header& h);

}  // namespace mpa
