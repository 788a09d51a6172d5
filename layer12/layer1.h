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
// made once per frame by plan_samples_l1 from the allocation and scale factors. A lane is one
// subband of one channel, ch * 32 + sb, as the rows of a slot lie in the output; a lane nothing
// is allocated to has mask, half and full zero, so that it forms +0.0 from any code.
// The caller gives the plan its codes before planning.
struct l1_sample_plan {
    int32_t nch;
    int32_t reads;
    int32_t slot_bits;  // the bits of a slot's codes
    // Each read in bitstream order: its bits, its offset from the slot's start and its lane (and
    // a second lane where channel 1 cannot take channel 0's codes, else the first again).
    int32_t bits[64];
    int32_t offset[64];
    int32_t lane[64][2];
    // Lane constants of allocation a: the a + 1 bits of a code, 2^a, 2^-a, 2^(a+1), 2^(a+1) - 1
    // and the scale factor.
    alignas(32) int32_t mask[64];
    alignas(32) int32_t half[64];
    alignas(32) double step[64];
    alignas(32) double full[64];
    alignas(32) double den[64];
    alignas(32) double factor[64];
    int32_t source[16];  // where the codes of each group of four lanes are read from
    bool active[16];     // whether anything is allocated to a group
    // The codes of the frame, slot by slot (12 rows of 64 lanes): scratch of the
    // sample routines, never cleared. Lanes no read writes hold whatever they held, which their
    // zero mask takes away; the scratch starts out as any defined values (the handle's, zeroed).
    int32_t (*codes)[64];
};
void plan_samples_l1(const int32_t allocation[2][32], const int32_t scalefactor[2][3][32], const frame_header& h,
                     l1_sample_plan& plan);

// What the sample stage reads from: the frame's allocation and scale factors and their plan.
// Nothing is cleared: the field readers write the allocation and the first part's scale factors
// of every subband of the frame's channels, and nothing looks at the rest.
struct l1_fields {
    int32_t allocation[2][32];
    int32_t scalefactor[2][3][32];
    l1_sample_plan plan;
};

// The twelve slots of a frame read, dequantised and scaled at once: slot t of channel ch goes to
// out[t * nch + ch]. _ref runs read_slot_codes_l1, dequantize_l1_ref and scale_samples_l1 slot by
// slot from the allocation and scale factors. _portable (layer12_portable.cpp, also the SSE2
// variant's) and _avx2 (layer12_avx2.cpp) read all codes first through a bit cursor, then form
// every lane of each slot from the plan, two or four lanes per instruction, with the same
// operations in the same order.
void read_samples_l1_ref(input_window& w, const l1_fields& f, const frame_header& h, double out[][32]);
void read_samples_l1_portable(input_window& w, const l1_fields& f, const frame_header& h, double out[][32]);
void read_samples_l1_avx2(input_window& w, const l1_fields& f, const frame_header& h, double out[][32]);

}  // namespace mpa
