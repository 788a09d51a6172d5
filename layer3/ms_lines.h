// Layer III MS stereo lines of a granule without intensity stereo, and the stereo stage built on
// a given routine for them. Includes nothing that could define an inline function: the sources
// built for newer instruction sets include it.
#pragma once

namespace mpa {

struct scalefactors;
struct granule_info;
struct frame_header;

// sqrt(2) as 1.41421356 and a division, not a multiplication by its inverse: output must match to the bit.
inline constexpr double MS_DIVISOR = 1.41421356;

// Lines 0..count-1 of left and right as (mid + side) / MS_DIVISOR and (mid - side) / MS_DIVISOR,
// +0 from count on, where count (0..576) is one past the last line that is not +0 in mid or side.
using ms_lines_fn = void (*)(const double* mid, const double* side, double* left, double* right, int count);
// Two lines per division (stereo.cpp); ms_lines_avx2 four (layer3_avx2.cpp).
void ms_lines_fast(const double* mid, const double* side, double* left, double* right, int count);
void ms_lines_avx2(const double* mid, const double* side, double* left, double* right, int count);

// process_stereo_fast with ms_lines for its MS granules (stereo.cpp); process_stereo_avx2 is it
// with ms_lines_avx2.
void process_stereo_with(const double in[2][576], double out[2][576], const scalefactors& sf, const granule_info& gi0,
                         const frame_header& h, ms_lines_fn ms_lines);
void process_stereo_avx2(const double in[2][576], double out[2][576], const scalefactors& sf, const granule_info& gi0,
                         const frame_header& h);

}  // namespace mpa
