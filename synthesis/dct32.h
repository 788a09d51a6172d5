// Unnormalised 32-point DCT-II of the synthesis matrixing, by the fixed recursion into
// DCT-II/III/IV halves with stored constants.
#pragma once

namespace mpa {

void dct32_ref(const double x[32], double X[32]);

}  // namespace mpa
