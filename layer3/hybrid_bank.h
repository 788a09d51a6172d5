// The Layer III back end of one granule and channel: alias reduction in place, and the hybrid
// filter bank of all 32 subbands in the layout the dct32s read. Includes nothing that could define
// an inline function, so that the sources built for newer instruction sets can include it.
#pragma once

#include <cstdint>

namespace mpa {

// The butterflies of the first `boundaries` (0..31) subband boundaries, in place:
// for i = 0..7, lines up = 18 sb + 17 - i and down = 18 (sb + 1) + i become
// up * cs[i] - down * ca[i] and down * cs[i] + up * ca[i] (coefficients: ca[0..7], then cs[0..7]).
void alias_butterflies_ref(double x[576], int boundaries, const double coefficients[16]);
// _fast leaves out the boundaries above the last line that is not +0, where the butterflies would
// turn +0 into +0. The SIMD variants (layer3_<isa>.cpp) treat every boundary asked for: that costs
// less than the search.
void alias_butterflies_fast(double x[576], int boundaries, const double coefficients[16]);
// _portable: the SIMD variants' kernel in the compiler's own vectors (layer3_portable.cpp), which
// is also the SSE2 variant's.
void alias_butterflies_portable(double x[576], int boundaries, const double coefficients[16]);
void alias_butterflies_avx2(double x[576], int boundaries, const double coefficients[16]);
void alias_butterflies_avx512(double x[576], int boundaries, const double coefficients[16]);

// The hybrid filter of every subband of X (18 lines each) with the window of block type type_low
// (subbands 0 and 1) or type_high (2..31), both 0..3, and the channel's overlap ([i][sb]: line
// i of subband sb's tail), which takes the new tails. Output out[t][sb] is time slot t of subband
// sb, with the odd slots of the odd subbands negated (frequency inversion): the rows are the
// dct32 inputs of the 18 slots.
void hybrid_bank_ref(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                     double overlap[18][32], double out[18][32]);
// The SIMD variants (layer3_<isa>.cpp) transform a group of subbands per instruction.
void hybrid_bank_portable(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                          double overlap[18][32], double out[18][32]);
void hybrid_bank_avx2(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                      double overlap[18][32], double out[18][32]);
void hybrid_bank_avx512(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                        double overlap[18][32], double out[18][32]);
// hybrid_bank_ref for subbands first..end-1 only, with the transform of subbands that are all +0
// taken from a constant: the SIMD variants' groups of subbands with two block types.
void hybrid_bank_range(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                       double overlap[18][32], double out[18][32], int first, int end);

}  // namespace mpa
