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

// The twelve slots of a frame read, dequantised and scaled at once: slot t of channel ch goes to
// out[t * nch + ch]. _ref runs read_samples_l1, dequantize_l1_ref and scale_samples_l1 slot by
// slot; _fast reads through a bit cursor and forms each sample from the same operations in the
// same order, from a plan of the frame made once by plan_samples_l1.
struct l1_sample_output {
    double step;    // 2^-a
    double full;    // 2^(a+1)
    double den;     // 2^(a+1) - 1
    double factor;  // the scale factor
    uint32_t mask;  // the a + 1 bits of a code
    int32_t half;   // 2^a
    int32_t offset;  // ch * 32 + sb
    int32_t list;    // allocation whose list of samples per code serves, -1 for none
};
struct l1_sample_read {
    int32_t bits;   // 0: no read, a zero code
    int32_t first;  // its outputs: output[first] and, for a subband both channels share, the next
    int32_t count;
};
inline constexpr int L1_LIST_BITS = 6;  // codes of at most this many bits may be looked up
struct l1_sample_plan {
    int32_t nch;
    int32_t reads;
    l1_sample_read read[64];
    l1_sample_output output[64];
    double values[L1_LIST_BITS][1 << L1_LIST_BITS];  // list of allocation a at values[a - 1]
};
void plan_samples_l1(const int32_t allocation[2][32], const int32_t scalefactor[2][3][32], const frame_header& h,
                     l1_sample_plan& plan);
void read_frame_l1_ref(input_window& w, const int32_t allocation[2][32], const int32_t scalefactor[2][3][32],
                       const frame_header& h, double out[][32]);
void read_frame_l1_fast(input_window& w, const l1_sample_plan& plan, double out[][32]);

}  // namespace mpa
