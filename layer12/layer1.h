// Layer I: bit allocation, scale factors and one slot of samples at a time, requantised and scaled.
#pragma once

#include <cstdint>

#include "framing/frame_header.h"
#include "framing/input_window.h"

namespace mpa {

void read_allocation_l1(input_window& w, int32_t allocation[2][32], const frame_header& h);
void read_scalefactors_l1(input_window& w, const int32_t allocation[2][32], int32_t scalefactor[2][3][32],
                          const frame_header& h);
// The variants behind them: _ref reads through read_bits_ref, _fast through a bit cursor.
void read_allocation_l1_ref(input_window& w, int32_t allocation[2][32], const frame_header& h);
void read_allocation_l1_fast(input_window& w, int32_t allocation[2][32], const frame_header& h);
void read_scalefactors_l1_ref(input_window& w, const int32_t allocation[2][32], int32_t scalefactor[2][3][32],
                              const frame_header& h);
void read_scalefactors_l1_fast(input_window& w, const int32_t allocation[2][32], int32_t scalefactor[2][3][32],
                               const frame_header& h);
void read_samples_l1(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                     const frame_header& h);
void dequantize_l1_ref(const uint32_t sample_codes[2][3][32], double subband_samples[2][3][32],
                       const int32_t allocation[2][32], const frame_header& h);
void scale_samples_l1(double subband_samples[2][3][32], const int32_t scalefactor[2][3][32],
                      const frame_header& h);

// The twelve slots of a frame read, dequantised and scaled at once: slot t of channel ch goes to
// out[t * nch + ch]. _ref runs read_samples_l1, dequantize_l1_ref and scale_samples_l1 slot by
// slot; _fast reads all codes first through a bit cursor, then forms each subband's twelve
// samples, two at a time, from the same operations in the same order, from a plan of the frame
// made once by plan_samples_l1.
struct l1_sample_output {
    double factor;      // the scale factor
    int32_t allocation;
    int32_t offset;  // ch * 32 + sb
    int32_t read;    // the read its codes come from, L1_NO_READ for zero codes
};
inline constexpr int32_t L1_NO_READ = 64;
struct l1_sample_plan {
    int32_t nch;
    int32_t reads;
    int32_t outputs;
    int32_t bits[64];  // of each read in bitstream order
    l1_sample_output output[64];
};
void plan_samples_l1(const int32_t allocation[2][32], const int32_t scalefactor[2][3][32], const frame_header& h,
                     l1_sample_plan& plan);
void read_frame_l1_ref(input_window& w, const int32_t allocation[2][32], const int32_t scalefactor[2][3][32],
                       const frame_header& h, double out[][32]);
void read_frame_l1_fast(input_window& w, const l1_sample_plan& plan, double out[][32]);

}  // namespace mpa
