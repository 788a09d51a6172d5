// Layer II: allocation through the working copy of the chosen table, scfsi and scale factors,
// and the samples of a frame a part (twelve slots) at a time, with grouped 3-, 5- and 9-step codes.
#pragma once

#include <cstdint>

#include "framing/frame_header.h"
#include "framing/input_window.h"

namespace mpa {

// _ref reads through read_bits_ref, _fast through a bit cursor.
void read_allocation_l2_ref(input_window& w, int32_t allocation[2][32], const frame_header& h);
void read_allocation_l2_fast(input_window& w, int32_t allocation[2][32], const frame_header& h);
void read_scalefactors_l2_ref(input_window& w, int32_t scfsi[2][32], const int32_t allocation[2][32],
                              int32_t scalefactor[2][3][32], const frame_header& h);
void read_scalefactors_l2_fast(input_window& w, int32_t scfsi[2][32], const int32_t allocation[2][32],
                               int32_t scalefactor[2][3][32], const frame_header& h);
// One granule (three slots) of sample codes, as the text reads them.
void read_granule_codes_l2(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                           const frame_header& h);
void dequantize_l2_ref(const uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                       double subband_samples[2][3][32], const frame_header& h);
void scale_samples_l2(double subband_samples[2][3][32], const int32_t scalefactor[2][3][32], const frame_header& h,
                      int part);

// A frame's sample plan: what the fast sample routines read and how they form each output,
// made once per frame by plan_samples_l2 from the allocation and scale factors.
struct l2_sample_output {
    double D;
    double C;
    double factor[3];  // the scale factor of each part
    int32_t n;         // bits of a code: the smallest n >= 1 with 2^n >= steps
    int32_t offset;    // ch * 32 + sb
    int32_t read;      // the read its codes come from
};
struct l2_sample_read {
    int32_t kind;   // one of the L2_READ_ codes in layer2.cpp
    int32_t bits;   // of the codeword or of each code
    int32_t steps;  // of a grouped codeword; for L2_READ_GROUPED where its split codes start
};
struct l2_sample_plan {
    int32_t nch;
    int32_t reads;
    int32_t outputs;
    l2_sample_read read[64];  // in bitstream order
    l2_sample_output output[64];
};
void plan_samples_l2(const int32_t allocation[2][32], const int32_t scalefactor[2][3][32], const frame_header& h,
                     l2_sample_plan& plan);
// What the sample stage reads from: the frame's allocation, scfsi and scale factors and their plan.
struct l2_fields {
    int32_t allocation[2][32] = {};
    int32_t scfsi[2][32] = {};
    int32_t scalefactor[2][3][32] = {};
    l2_sample_plan plan;
};

// One part of a frame (four granules, twelve slots) read, dequantised and scaled at once: slot t
// of channel ch goes to out[t * nch + ch]. _ref runs read_granule_codes_l2, dequantize_l2_ref and
// scale_samples_l2 granule by granule from the allocation and scale factors; _fast reads all codes
// of the part first through a bit cursor, each triplet in one read, then forms each subband's
// twelve samples from the plan, with the same operations in the same order; _sse2
// (layer12_sse2.cpp) forms two samples per instruction.
void read_samples_l2_ref(input_window& w, const l2_fields& f, const frame_header& h, int part, double out[][32]);
void read_samples_l2_fast(input_window& w, const l2_fields& f, const frame_header& h, int part, double out[][32]);
void read_samples_l2_sse2(input_window& w, const l2_fields& f, const frame_header& h, int part, double out[][32]);

}  // namespace mpa
