// The window sums and the dct32 of several blocks written once for any SIMD lane type; each x86
// kernel source instantiates them with its own registers. A lane type V provides:
//   V::lanes, V::zero() (+0.0 everywhere), V::load(p) (unaligned), V::store(p, v),
//   V::transpose(r): swaps lane i of r[k] with lane k of r[i], for i, k < lanes,
// and the operators of synthesis/dct32_steps.h. Every lane sees the reference's operations.
#pragma once

#include "synthesis/dct32_steps.h"
#include "synthesis/window_sum.h"

namespace mpa {
namespace {

// The offsets the filter bank produces; the vectors there never wrap, other ones take the
// reference's masked path.
inline bool ring_offset(unsigned offset) { return offset % 64 == 0 && offset <= 960; }

// An empty statement the value must pass through in a register, in program order with the
// others: GCC would otherwise run the sums one after another, and a single chain of 16 dependent
// additions leaves the adders idle.
template <class V>
[[gnu::always_inline]] inline void keep_in_order(V& x) {
    __asm__ volatile("" : "+v"(x.v));
}

// For each output j of each channel c, sum = sum + D[j + 32m] * v[...] for m = 0..15 from +0.0,
// as window_sum_ref does; `accumulators` registers per channel hold consecutive outputs, and the
// channels share each load of D. An offset that is a multiple of 32 keeps every run of outputs
// inside the ring, so that it is one contiguous load.
template <class V, int accumulators, int channels>
[[gnu::always_inline]] inline void window_sum_lanes(const double* const ring[channels], const unsigned base[channels],
                                                    double* const out[channels]) {
    constexpr int run = V::lanes * accumulators;
    static_assert(32 % run == 0);
    for (int j0 = 0; j0 < 32; j0 += run) {
        V sum[channels][accumulators];
#pragma GCC unroll 2
        for (int c = 0; c < channels; ++c)
#pragma GCC unroll 8
            for (V& s : sum[c]) s = V::zero();
#pragma GCC unroll 16
        for (unsigned m = 0; m < 16; ++m) {
            const double* d = synthesis_window + 32 * m + j0;
            const double* v[channels];
#pragma GCC unroll 2
            for (int c = 0; c < channels; ++c) v[c] = ring[c] + ((base[c] + 64 * m + 32 * (m % 2)) & 1023u) + j0;
#pragma GCC unroll 8
            for (int a = 0; a < accumulators; ++a) {
                V window = V::load(d + V::lanes * a);
                if constexpr (channels > 1) keep_in_order(window);  // one load for all channels
#pragma GCC unroll 2
                for (int c = 0; c < channels; ++c) {
                    sum[c][a] = sum[c][a] + window * V::load(v[c] + V::lanes * a);
                    keep_in_order(sum[c][a]);
                }
            }
        }
#pragma GCC unroll 2
        for (int c = 0; c < channels; ++c)
#pragma GCC unroll 8
            for (int a = 0; a < accumulators; ++a) V::store(out[c] + j0 + V::lanes * a, sum[c][a]);
    }
}

// dct32 of V::lanes blocks, one per lane; the results of block i go to X[i].
template <class V>
[[gnu::always_inline]] inline void dct32_lanes(const V* in, double (*X)[32]) {
    V out[32];
    dct32_steps::dct2<32>(in, out);
#pragma GCC unroll 8
    for (int m = 0; m < 32; m += V::lanes) {
        V::transpose(out + m);
#pragma GCC unroll 8
        for (int i = 0; i < V::lanes; ++i) V::store(&X[i][m], out[m + i]);
    }
}

// Blocks as columns: lane i of input k is x[k * stride + i].
template <class V>
[[gnu::flatten]] void dct32_column_lanes(const double* x, int stride, double (*X)[32]) {
    V in[32];
#pragma GCC unroll 32
    for (int k = 0; k < 32; ++k) in[k] = V::load(x + k * stride);
    dct32_lanes(in, X);
}

// Blocks as rows: lane i of input k is x[i][k].
template <class V>
[[gnu::flatten]] void dct32_row_lanes(const double (*x)[32], double (*X)[32]) {
    V in[32];
#pragma GCC unroll 8
    for (int k = 0; k < 32; k += V::lanes) {
#pragma GCC unroll 8
        for (int i = 0; i < V::lanes; ++i) in[k + i] = V::load(&x[i][k]);
        V::transpose(in + k);
    }
    dct32_lanes(in, X);
}

}  // namespace
}  // namespace mpa
