// Layer I: bit allocation, scale factors, and the twelve slots of samples of a frame requantised
// and scaled for the synthesis filter bank.
#pragma once

#include <cstdint>

#include "framing/frame_header.h"
#include "framing/input_window.h"

namespace mpa {

// _ref reads through read_bits_ref, _fast through a bit cursor.
void read_allocation_l1_ref(input_window& w, int32_t allocation[2][32], const frame_header& h);
void read_allocation_l1_fast(input_window& w, int32_t allocation[2][32], const frame_header& h);
void read_scalefactors_l1_ref(input_window& w, const int32_t allocation[2][32], int32_t scalefactor[2][3][32],
                              const frame_header& h);
void read_scalefactors_l1_fast(input_window& w, const int32_t allocation[2][32], int32_t scalefactor[2][3][32],
                               const frame_header& h);
// One slot of sample codes, as the text reads them.
void read_slot_codes_l1(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                        const frame_header& h);
void dequantize_l1_ref(const uint32_t sample_codes[2][3][32], double subband_samples[2][3][32],
                       const int32_t allocation[2][32], const frame_header& h);
void scale_samples_l1(double subband_samples[2][3][32], const int32_t scalefactor[2][3][32], const frame_header& h);

// A frame's sample plan: what the fast sample routines read and how they form each output,
// made once per frame by plan_samples_l1 from the allocation and scale factors.
struct l1_sample_output {
    double factor;  // the scale factor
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

// What the sample stage reads from: the frame's allocation and scale factors and their plan.
struct l1_fields {
    int32_t allocation[2][32] = {};
    int32_t scalefactor[2][3][32] = {};
    l1_sample_plan plan;
};

// The twelve slots of a frame read, dequantised and scaled at once: slot t of channel ch goes to
// out[t * nch + ch]. _ref runs read_slot_codes_l1, dequantize_l1_ref and scale_samples_l1 slot by
// slot from the allocation and scale factors; _fast reads all codes first through a bit cursor,
// then forms each subband's twelve samples from the plan, with the same operations in the same
// order; _sse2 (layer12_sse2.cpp) forms two samples per instruction.
void read_samples_l1_ref(input_window& w, const l1_fields& f, const frame_header& h, double out[][32]);
void read_samples_l1_fast(input_window& w, const l1_fields& f, const frame_header& h, double out[][32]);
void read_samples_l1_sse2(input_window& w, const l1_fields& f, const frame_header& h, double out[][32]);

}  // namespace mpa
