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
// made once per frame by plan_samples_l2 from the allocation and scale factors. A lane is one
// subband of one channel, ch * 32 + sb, as the rows of a slot lie in the output; a lane nothing
// is allocated to has mask, half and C zero, so that it forms +0.0 from any code.
// The caller gives the plan its codes before planning.
struct l2_sample_read {
    uint8_t form;     // how its triplets are read and formed: one of the forms by class in layer2.cpp
    uint8_t lane[2];  // where its codes go: a second lane where channel 1 cannot take channel 0's codes
    int32_t offset;   // of its first bit from the start of the granule
};
struct l2_sample_plan {
    int32_t nch;
    int32_t reads;
    int32_t granule_bits;     // the bits of a granule's codes
    l2_sample_read read[64];  // in bitstream order
    // Lane constants: the n bits of a code (n the smallest n >= 1 with 2^n >= steps), 2^(n-1),
    // 2^-(n-1), the class constants D and C, and the scale factor of each part.
    alignas(32) int32_t mask[64];
    alignas(32) int32_t half[64];
    alignas(32) double step[64];
    alignas(32) double D[64];
    alignas(32) double C[64];
    alignas(32) double factor[3][64];
    int32_t source[16];  // where the codes of each group of four lanes are read from
    bool active[16];     // whether anything is allocated to a group
    // The codes of the frame, slot by slot (36 rows of 64 lanes, part p from row 12 * p):
    // scratch of the sample routines, never cleared. Lanes no read writes hold whatever they
    // held, which their zero mask takes away; the scratch starts out as any defined values (the
    // handle's, zeroed).
    int32_t (*codes)[64];
};
void plan_samples_l2(const int32_t allocation[2][32], const int32_t scalefactor[2][3][32], const frame_header& h,
                     l2_sample_plan& plan);
// What the sample stage reads from: the frame's allocation, scfsi and scale factors and their plan.
// The field readers write the allocation and the scale factors of every subband of the frame's
// channels, and nothing looks at the other channel's; only the scfsi of subbands with nothing
// allocated, which keep what they held, start cleared.
struct l2_fields {
    int32_t allocation[2][32];
    int32_t scfsi[2][32] = {};
    int32_t scalefactor[2][3][32];
    l2_sample_plan plan;
};

// One part of a frame (four granules, twelve slots) read, dequantised and scaled at once: slot t
// of channel ch goes to out[t * nch + ch]. _ref runs read_granule_codes_l2, dequantize_l2_ref and
// scale_samples_l2 granule by granule from the allocation and scale factors.
void read_samples_l2_ref(input_window& w, const l2_fields& f, const frame_header& h, int part, double out[][32]);
// All three parts of a frame at once: part p from out[12 * nch * p] on, as three calls of the part
// routine in order would leave them. _ref makes those three calls. _portable
// (layer12_portable.cpp, also the SSE2 variant's) and _avx2 (layer12_avx2.cpp) read the frame's
// codes through a bit cursor, each triplet in one read, then form all 36 slots of a group of
// lanes in one pass from the plan, its constants loaded once, two or four lanes per instruction,
// with the same operations in the same order.
void read_frame_samples_l2_ref(input_window& w, const l2_fields& f, const frame_header& h, double out[][32]);
void read_frame_samples_l2_portable(input_window& w, const l2_fields& f, const frame_header& h, double out[][32]);
void read_frame_samples_l2_avx2(input_window& w, const l2_fields& f, const frame_header& h, double out[][32]);

}  // namespace mpa
