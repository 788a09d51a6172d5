// The lane type of the portable kernels (<folder>_portable.cpp): two doubles in a vector of the
// compiler's own, which becomes one SIMD register where the target has 128-bit doubles (SSE2 on
// x86-64, NEON on AArch64) and a pair of scalars elsewhere, with no intrinsic and no
// instruction-set flag. Each operator is one IEEE operation per lane, never a fused one
// (contraction is off for the whole library). Internal linkage, as in kernels/lanes_x86.h.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace mpa {
namespace {

using double_pair = double __attribute__((vector_size(16)));
using bits_pair = uint64_t __attribute__((vector_size(16)));

struct f64x2p {
    static constexpr int lanes = 2;
    double_pair v;
    static f64x2p zero() { return {double_pair{0.0, 0.0}}; }
    static f64x2p load(const double* p) {
        f64x2p r;
        std::memcpy(&r.v, p, sizeof r.v);
        return r;
    }
    static void store(double* p, f64x2p a) { std::memcpy(p, &a.v, sizeof a.v); }
    static void transpose(f64x2p* r) {
        const double_pair a = r[0].v;
        r[0].v = __builtin_shufflevector(a, r[1].v, 0, 2);
        r[1].v = __builtin_shufflevector(a, r[1].v, 1, 3);
    }
};
inline f64x2p operator+(f64x2p a, f64x2p b) { return {a.v + b.v}; }
inline f64x2p operator-(f64x2p a, f64x2p b) { return {a.v - b.v}; }
inline f64x2p operator*(f64x2p a, f64x2p b) { return {a.v * b.v}; }
inline f64x2p operator*(f64x2p a, double c) { return {a.v * c}; }
inline f64x2p operator*(double c, f64x2p a) { return {c * a.v}; }
inline f64x2p operator-(f64x2p a) { return {-a.v}; }
inline f64x2p operator|(f64x2p a, f64x2p b) {
    return {std::bit_cast<double_pair>(std::bit_cast<bits_pair>(a.v) | std::bit_cast<bits_pair>(b.v))};
}
inline f64x2p operator^(f64x2p a, f64x2p b) {
    return {std::bit_cast<double_pair>(std::bit_cast<bits_pair>(a.v) ^ std::bit_cast<bits_pair>(b.v))};
}
inline bool all_bits_zero(f64x2p a) {
    const bits_pair x = std::bit_cast<bits_pair>(a.v);
    return (x[0] | x[1]) == 0;
}
inline f64x2p reversed(f64x2p a) { return {__builtin_shufflevector(a.v, a.v, 1, 0)}; }

}  // namespace
}  // namespace mpa
