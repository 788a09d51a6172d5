// Layer II: allocation through the working copy of the chosen table, scfsi and scale factors,
// and one granule (three slots) of samples at a time with grouped 3-, 5- and 9-step codes.
#pragma once

#include <cstdint>

#include "framing/frame_header.h"
#include "framing/input_window.h"

namespace mpa {

void read_allocation_l2(input_window& w, int32_t allocation[2][32], const frame_header& h);
void read_scalefactors_l2(input_window& w, int32_t scfsi[2][32], const int32_t allocation[2][32],
                          int32_t scalefactor[2][3][32], const frame_header& h);
void read_samples_l2(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                     const frame_header& h);
void dequantize_l2(const uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                   double subband_samples[2][3][32], const frame_header& h);
// The variants behind read_samples_l2 and dequantize_l2. _fast reads a triplet of codes in one
// read where they fit and splits grouped codewords by constant step counts; it dequantises with
// each subband's constants formed once and the operation order of _ref for every sample.
void read_samples_l2_ref(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                         const frame_header& h);
void read_samples_l2_fast(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                          const frame_header& h);
void dequantize_l2_ref(const uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                       double subband_samples[2][3][32], const frame_header& h);
void dequantize_l2_fast(const uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                        double subband_samples[2][3][32], const frame_header& h);
void scale_samples_l2(double subband_samples[2][3][32], const int32_t scalefactor[2][3][32],
                      const frame_header& h, int part);

}  // namespace mpa
