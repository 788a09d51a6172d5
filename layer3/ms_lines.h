// Layer III MS stereo lines of a granule without intensity stereo: the routine of the handle's
// kernel table that forms them. Includes nothing that could define an inline function: the kernel
// sources built for newer instruction sets include it.
#pragma once

namespace mpa {

// sqrt(2) as 1.41421356 and a division, not a multiplication by its inverse: output must match to the bit.
inline constexpr double MS_DIVISOR = 1.41421356;

// Lines 0..count-1 of left and right as (mid + side) / MS_DIVISOR and (mid - side) / MS_DIVISOR,
// +0 from count on, where count (0..576) is one past the last line that is not +0 in mid or side.
using ms_lines_fn = void (*)(const double* mid, const double* side, double* left, double* right, int count);
// Two lines at a time; the table entry where no SIMD variant is built.
void ms_lines_fast(const double* mid, const double* side, double* left, double* right, int count);

}  // namespace mpa
