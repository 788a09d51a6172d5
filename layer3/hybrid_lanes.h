// The Layer III back end kernels written once for any SIMD lane type (kernels/lanes_x86.h);
// each layer3_<isa>.cpp instantiates them with its own registers. Lane i of a register holds
// subband sb0 + i, and every lane performs the operations of hybrid_bank_ref and
// alias_butterflies_ref in their order. Besides the operators of layer3/imdct_steps.h a lane type
// provides V::lanes, zero, load, store, transpose (see synthesis/synthesis_lanes.h), V | V and V ^ V
// on the bits, all_bits_zero(V) and reversed(V) (lane order turned round).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "layer3/hybrid_bank.h"
#include "layer3/imdct_steps.h"

namespace mpa {
namespace {

// An array bound from a count the templates carry as int.
template <int n>
inline constexpr std::size_t array_bound = static_cast<std::size_t>(n);

// x[k], lane i = rows[18 i + k] for k = 0..17: square blocks of V::lanes columns transposed, the
// last one ending at column 17 (it may repeat columns of the one before). True when every line
// is +0 (by bits: -0 is not).
template <class V>
[[gnu::always_inline]] inline bool load_subbands(const double* rows, V x[18]) {
    constexpr int L = V::lanes;
    V bits = V::zero();
#pragma GCC unroll 9
    for (int k0 = 0; k0 < 18; k0 += L) {
        const int start = k0 + L <= 18 ? k0 : 18 - L;
        V b[array_bound<L>];
#pragma GCC unroll 8
        for (int i = 0; i < L; ++i) {
            b[i] = V::load(rows + 18 * i + start);
            bits = bits | b[i];
        }
        V::transpose(b);
#pragma GCC unroll 8
        for (int j = k0 - start; j < L; ++j) x[start + j] = b[j];
    }
    return all_bits_zero(bits);
}

#if defined(__AVX2__)
// The same for four subbands, two lines at a time: lines k, k + 1 of subbands 0 and 2 in one
// register and of 1 and 3 in another (a 128-bit load each, into either half), which one unpack
// each way turns into x[k] and x[k + 1]. Half the shuffles of square transposes, and none of
// their lane crossings.
[[gnu::always_inline]] inline bool load_subbands(const double* rows, f64x4 x[18]) {
    __m256d bits = _mm256_setzero_pd();
#pragma GCC unroll 9
    for (int k = 0; k < 18; k += 2) {
        const __m256d even = _mm256_blend_pd(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(rows + k)),
                                             _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(rows + 36 + k)), 12);
        const __m256d odd = _mm256_blend_pd(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(rows + 18 + k)),
                                            _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(rows + 54 + k)), 12);
        x[k].v = _mm256_unpacklo_pd(even, odd);
        x[k + 1].v = _mm256_unpackhi_pd(even, odd);
        bits = _mm256_or_pd(bits, _mm256_or_pd(even, odd));
    }
    const __m256i b = _mm256_castpd_si256(bits);
    return _mm256_testz_si256(b, b) != 0;
}
#endif

// True when every lane of every value is +0 (by bits: -0 is not).
template <class V, std::size_t N>
[[gnu::always_inline]] inline bool all_positive_zero(const V (&x)[N]) {
    V bits = x[0];
#pragma GCC unroll 18
    for (std::size_t i = 1; i < N; ++i) bits = bits | x[i];
    return all_bits_zero(bits);
}

// -0 in the odd lanes: the odd subbands' odd slots change sign.
alignas(64) inline constexpr double odd_lanes[8] = {0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0};

// A long block's windowing and overlap-add straight from its DCT-IV Y, without the 36 unfolded
// values: rows 8 - k and 9 + k take Y[17 - k] (z[8 - k] = Y[17 - k], z[9 + k] = -Y[17 - k]) and
// their new tails Y[k] (z[26 - k] = z[27 + k] = -Y[k]), each value through the very operations
// of the unfolded form.
template <class V>
[[gnu::always_inline]] inline void long_block_rows(int k, V low, V high, const double w[36], double* overlap,
                                                   double* out) {
    const V flip = V::load(odd_lanes);
    const int a = 8 - k;
    const int b = 9 + k;
    const V tail = -low;
    const V sum_a = high * w[a] + V::load(overlap + 32 * a);
    const V sum_b = (-high) * w[b] + V::load(overlap + 32 * b);
    V::store(out + 32 * a, a % 2 != 0 ? sum_a ^ flip : sum_a);
    V::store(out + 32 * b, b % 2 != 0 ? sum_b ^ flip : sum_b);
    V::store(overlap + 32 * a, tail * w[18 + a]);
    V::store(overlap + 32 * b, tail * w[18 + b]);
}

// One past the last of the 576 lines that is not +0 (by bits: -0 is not), 0 for none; 16 lines
// per test down to the last 16 that hold one.
template <class V>
[[gnu::always_inline]] inline int nonzero_top(const double X[576]) {
    constexpr int L = V::lanes;
    int n = 576;
    while (n >= 16) {
        V bits = V::load(X + n - L);
#pragma GCC unroll 8
        for (int j = 2; j <= 16 / L; ++j) bits = bits | V::load(X + n - j * L);
        if (!all_bits_zero(bits)) break;
        n -= 16;
    }
    while (n > 0 && std::bit_cast<uint64_t>(X[n - 1]) == 0) --n;
    return n;
}

// V::lanes subbands from sb0 (a multiple of V::lanes) with block type t: the scalar routine's
// steps, where a transform of inputs that are all +0 in every lane is the constant it yields
// (+0 in Y, so +0 in z[0..8] and y[0..2], -0 after), as in the scalar fast routine. X is the
// group's first line, overlap and out point at column sb0 of their rows. With SCAN, silent
// tells whether every line of the group is +0 (a group whose lines are all +0 may still take
// the transform, which yields the same bits); without it, the lines loaded tell.
template <class V, bool SCAN>
[[gnu::always_inline]] inline void hybrid_group(const double* X, uint32_t t, bool silent,
                                                const double imdct_windows[4][36], double* overlap, double* out) {
    V x[18];
    if constexpr (SCAN) {
        if (!silent) load_subbands(X, x);
    } else {
        silent = load_subbands(X, x);
    }
    if (t != 2) {
        const double* w = imdct_windows[t];
        if (silent) {
#pragma GCC unroll 9
            for (int k = 0; k < 9; ++k) long_block_rows(k, V::zero(), V::zero(), w, overlap, out);
        } else {
            imdct_steps::dct4_18_each(x, [&](int k, V low, V high) { long_block_rows(k, low, high, w, overlap, out); });
        }
        return;
    }
    V z[36];
    V y[3][12];
    if (silent) {
#pragma GCC unroll 3
        for (int w = 0; w < 3; ++w)
#pragma GCC unroll 12
            for (int i = 0; i < 12; ++i) y[w][i] = i < 3 ? V::zero() : -V::zero();
    } else {
#pragma GCC unroll 3
        for (int w = 0; w < 3; ++w) {
            const V in[6] = {x[w], x[3 + w], x[6 + w], x[9 + w], x[12 + w], x[15 + w]};
            if (all_positive_zero(in)) {
#pragma GCC unroll 12
                for (int i = 0; i < 12; ++i) y[w][i] = i < 3 ? V::zero() : -V::zero();
            } else {
                imdct_steps::imdct12(in, y[w]);
            }
        }
    }
#pragma GCC unroll 3
    for (int w = 0; w < 3; ++w)
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i) y[w][i] = y[w][i] * imdct_windows[2][i];
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        z[i] = V::zero();
        z[6 + i] = y[0][i];
        z[12 + i] = y[0][6 + i] + y[1][i];
        z[18 + i] = y[1][6 + i] + y[2][i];
        z[24 + i] = y[2][6 + i];
        z[30 + i] = V::zero();
    }

    const V flip = V::load(odd_lanes);
#pragma GCC unroll 18
    for (int i = 0; i < 18; ++i) {
        const V sum = z[i] + V::load(overlap + 32 * i);
        V::store(out + 32 * i, i % 2 != 0 ? sum ^ flip : sum);
        V::store(overlap + 32 * i, z[18 + i]);
    }
}

// SCAN: the groups above the last line that is not +0 are known silent from one scan of the
// granule, instead of a test of each group's lines after loading them, which keeps all of them
// live at once (the portable lanes have too few registers for that).
template <class V, bool SCAN = false>
[[gnu::flatten]] void hybrid_bank_lanes(const double X[576], uint32_t type_low, uint32_t type_high,
                                        const double imdct_windows[4][36], double overlap[18][32], double out[18][32]) {
    constexpr int L = V::lanes;
    type_low &= 3u;
    type_high &= 3u;
    const int top = SCAN ? nonzero_top<V>(X) : 0;
    for (int sb0 = 0; sb0 < 32; sb0 += L) {
        const uint32_t t = sb0 < 2 ? type_low : type_high;
        if (sb0 < 2 && sb0 + L > 2 && type_low != type_high) {
            // A mixed granule's first group holds both kinds of block.
            hybrid_bank_range(X, type_low, type_high, imdct_windows, overlap, out, sb0, sb0 + L);
            continue;
        }
        hybrid_group<V, SCAN>(X + 18 * sb0, t, 18 * sb0 >= top, imdct_windows, &overlap[0][sb0], &out[0][sb0]);
    }
}

// alias_butterflies_ref, V::lanes values of i at a time: the up lines run downwards in memory.
template <class V>
[[gnu::flatten]] void alias_butterflies_lanes(double x[576], int boundaries, const double coefficients[16]) {
    constexpr int L = V::lanes;
    V ca[array_bound<8 / L>];
    V cs[array_bound<8 / L>];
#pragma GCC unroll 4
    for (int j = 0; j < 8 / L; ++j) {
        ca[j] = V::load(coefficients + L * j);
        cs[j] = V::load(coefficients + 8 + L * j);
    }
    for (int sb = 0; sb < boundaries; ++sb) {
        double* line = x + 18 * sb;
#pragma GCC unroll 4
        for (int j = 0; j < 8 / L; ++j) {
            // i = L j .. L j + L - 1: up lines 17 - i, down lines 18 + i.
            const V bu = reversed(V::load(line + 18 - L * (j + 1)));
            const V bd = V::load(line + 18 + L * j);
            const V up = bu * cs[j] - bd * ca[j];
            const V down = bd * cs[j] + bu * ca[j];
            V::store(line + 18 - L * (j + 1), reversed(up));
            V::store(line + 18 + L * j, down);
        }
    }
}

}  // namespace
}  // namespace mpa
