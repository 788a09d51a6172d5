// The window sums and the dct32 of several blocks written once for any SIMD lane type
// (kernels/lanes_x86.h); each synthesis_<isa>.cpp instantiates them with its own registers. A
// lane type V provides:
//   V::lanes, V::zero() (+0.0 everywhere), V::load(p) (unaligned), V::store(p, v),
//   V::transpose(r): swaps lane i of r[k] with lane k of r[i], for i, k < lanes,
// and the operators of synthesis/dct32_steps.h. Every lane sees the reference's operations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "synthesis/dct32.h"
#include "synthesis/dct32_steps.h"
#include "synthesis/synthesis_filter.h"
#include "synthesis/window_sum.h"

namespace mpa {
namespace {

// An array bound from a count the templates carry as int.
template <int n>
inline constexpr std::size_t array_bound = static_cast<std::size_t>(n);

// The offsets the filter bank produces; the vectors there never wrap, other ones take the
// reference's masked path.
inline bool ring_offset(unsigned offset) { return offset % 64 == 0 && offset <= 960; }

// An empty statement the value must pass through in a register, in program order with the
// others: GCC would otherwise run the sums one after another, and a single chain of 16 dependent
// additions leaves the adders idle. The register class is the target's (none where it has no
// vector registers for doubles).
template <class V>
[[gnu::always_inline]] inline void keep_in_order(V& x) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("" : "+v"(x.v));
#elif defined(__aarch64__)
    __asm__ volatile("" : "+w"(x.v));
#else
    (void)x;
#endif
}

// For each output j of each slot and channel, sum = sum + D[j + 32m] * v[...] for m = 0..15 from
// +0.0, as window_sum_ref does; `accumulators` registers per slot and channel hold consecutive
// outputs, and all of them share each load of D. base[c] is channel c's offset in the first slot
// (a multiple of 64, so that every run of outputs is one contiguous load); the second slot, 64
// values lower, reads its newest half-vector from fresh[c], as its ring place still holds a
// vector the first slot reads last. out[c] + 32 s takes slot s.
template <class V, int accumulators, int channels, int slots>
[[gnu::always_inline]] inline void window_sum_lanes(double* const ring[], const unsigned base[],
                                                    const double* const fresh[], double* const out[]) {
    static_assert(slots == 1 || slots == 2);
    constexpr int run = V::lanes * accumulators;
    static_assert(32 % run == 0);
    for (int j0 = 0; j0 < 32; j0 += run) {
        V sum[array_bound<slots>][array_bound<channels>][array_bound<accumulators>];
#pragma GCC unroll 2
        for (int s = 0; s < slots; ++s)
#pragma GCC unroll 2
            for (int c = 0; c < channels; ++c)
#pragma GCC unroll 8
                for (V& x : sum[s][c]) x = V::zero();
#pragma GCC unroll 16
        for (unsigned m = 0; m < 16; ++m) {
            const double* d = synthesis_window + 32 * m + j0;
            const double* v[array_bound<slots>][array_bound<channels>];
#pragma GCC unroll 2
            for (int c = 0; c < channels; ++c) {
                // The base is a multiple of 64: the half of a vector never wraps.
                v[0][c] = ring[c] + ((base[c] + 64 * m) & 1023u) + 32 * (m % 2) + j0;
                // Vector m - 1 of the first slot is vector m of the second, the other half of it.
                if constexpr (slots == 2)
                    v[1][c] = m == 0 ? fresh[c] + j0 : ring[c] + ((base[c] + 64 * (m - 1)) & 1023u) + 32 * (m % 2) + j0;
            }
#pragma GCC unroll 8
            for (int a = 0; a < accumulators; ++a) {
                V window = V::load(d + V::lanes * a);
                if constexpr (channels * slots > 1) keep_in_order(window);  // one load for all sums
#pragma GCC unroll 2
                for (int s = 0; s < slots; ++s)
#pragma GCC unroll 2
                    for (int c = 0; c < channels; ++c) {
                        sum[s][c][a] = sum[s][c][a] + window * V::load(v[s][c] + V::lanes * a);
                        keep_in_order(sum[s][c][a]);
                    }
            }
        }
#pragma GCC unroll 2
        for (int s = 0; s < slots; ++s)
#pragma GCC unroll 2
            for (int c = 0; c < channels; ++c)
#pragma GCC unroll 8
                for (int a = 0; a < accumulators; ++a) V::store(out[c] + 32 * s + j0 + V::lanes * a, sum[s][c][a]);
    }
}

// f(std::integral_constant<int, i>) for i = first .. last - 1, each call with its own constant.
template <int first, int last, class F>
[[gnu::always_inline]] inline void unrolled(F&& f) {
    if constexpr (first < last) {
        f(std::integral_constant<int, first>{});
        unrolled<first + 1, last>(f);
    }
}

// Whether any of `slots` skewed slots reads half `parity` of vector k (see below).
constexpr bool skew_uses_half(int slots, int k, int parity) {
    for (int s = 0; s < slots; ++s)
        if (k + s >= 0 && k + s <= 15 && (k + s + 2) % 2 == parity) return true;
    return false;
}

// The window sums of `slots` consecutive slots at once, one register of outputs per slot and
// channel. Slot s reads at m the vector m - s of the first slot (slot s's vector 0 is the first
// slot's vector -s), the half m % 2 of it: the sums walk the vectors k = 1 - slots .. 15 of the
// first slot, and each loaded half goes to every second slot, slot s at m = k + s. The windows
// D[32 m ..] of the m in use stay in registers, one new load per k. vectors[c][k + slots - 1]
// is channel c's vector k; out[c] + 32 s takes slot s. Every sum still runs m = 0..15 from +0.0.
template <class V, int slots, int channels>
[[gnu::always_inline]] inline void window_sum_skewed(double* const (*vectors)[array_bound<15 + slots>],
                                                     double* const out[]) {
    constexpr int last = slots - 1;
#pragma GCC unroll 1
    for (int j = 0; j < 32; j += V::lanes) {
        V sum[array_bound<channels>][array_bound<slots>];
        V window[array_bound<slots>];  // D[32 m + j ..] at window[m % slots]
        unrolled<0, channels>([&](auto c) __attribute__((always_inline)) {
            unrolled<0, slots>([&](auto s) __attribute__((always_inline)) { sum[c][s] = V::zero(); });
        });
        unrolled<-last, 16>([&](auto kc) __attribute__((always_inline)) {
            constexpr int k = kc;
            if constexpr (k + last <= 15) {
                window[(k + last) % slots] = V::load(synthesis_window + 32 * (k + last) + j);
                keep_in_order(window[(k + last) % slots]);
            }
            unrolled<0, channels>([&](auto c) __attribute__((always_inline)) {
                const double* v = vectors[c][k + last] + j;
                V half[2];
                unrolled<0, 2>([&](auto parity) __attribute__((always_inline)) {
                    if constexpr (skew_uses_half(slots, k, parity)) {
                        half[parity] = V::load(v + 32 * parity);
                        keep_in_order(half[parity]);
                    }
                });
                unrolled<0, slots>([&](auto s) __attribute__((always_inline)) {
                    constexpr int m = k + s;
                    if constexpr (m >= 0 && m <= 15) {
                        sum[c][s] = sum[c][s] + window[m % slots] * half[m % 2];
                        keep_in_order(sum[c][s]);
                    }
                });
            });
        });
        unrolled<0, channels>([&](auto c) __attribute__((always_inline)) {
            unrolled<0, slots>([&](auto s) __attribute__((always_inline)) {
                V::store(out[c] + 32 * s + j, sum[c][s]);  // slot s, outputs j..
            });
        });
        // These outputs were the last to read the old vectors 16 - s here: the new vector of slot
        // s, kept aside as vector -s until now, takes its place in the ring.
        unrolled<0, channels>([&](auto c) __attribute__((always_inline)) {
            unrolled<1, slots>([&](auto s) __attribute__((always_inline)) {
                unrolled<0, 2>([&](auto h) __attribute__((always_inline)) {
                    V::store(vectors[c][last + 16 - s] + j + 32 * h, V::load(vectors[c][last - s] + j + 32 * h));
                });
            });
        });
    }
}

// How many of the slots first .. last - 1 read half `parity` of vector k (see below).
constexpr int half_readers(int first, int last, int k, int parity) {
    int n = 0;
    for (int s = first; s < last; ++s)
        if (k + s >= 0 && k + s <= 15 && (k + s + 2) % 2 == parity) ++n;
    return n;
}

// window_sum_skewed of one channel, with the runs of outputs overlapped: the sums of the first
// slots of a run start while the last slots of the run before still finish, so that all `slots`
// chains of additions stay busy instead of one to slots - 1 of them at each end of a run. Step k
// of run j reads vector k (k = -last .. 15); the steps k = 11 .. 15 of run j go with the steps
// k = -5 .. -1 of run j + lanes for six slots. Same sums, same order, same loads and moves.
template <class V, int slots>
[[gnu::always_inline]] inline void window_sum_pipelined(double* const* vectors, double* const out) {
    constexpr int last = slots - 1;
    constexpr int L = V::lanes;
    static_assert(slots == 6, "the runs overlap by five steps");
    V sum[array_bound<slots>];
    V window[array_bound<slots>];    // this run's D[32 m + j ..] at window[m % slots]
    V previous[array_bound<slots>];  // the run before's, the same way
    // Step k of the run at j for slots first .. end - 1, windows w: each slot s reads vector k at
    // m = k + s. A half that one slot alone reads is read straight into its product.
    auto step = [&](auto kc, int j, V* w, auto first, auto end) __attribute__((always_inline)) {
        constexpr int k = kc;
        if constexpr (k + last <= 15 && end == slots) {
            w[(k + last) % slots] = V::load(synthesis_window + 32 * (k + last) + j);
            keep_in_order(w[(k + last) % slots]);
        }
        const double* v = vectors[k + last] + j;
        V half[2];
        unrolled<0, 2>([&](auto parity) __attribute__((always_inline)) {
            if constexpr (half_readers(first, end, k, parity) > 0) {
                half[parity] = V::load(v + 32 * parity);
                if constexpr (half_readers(first, end, k, parity) > 1) keep_in_order(half[parity]);
            }
        });
        unrolled<first, end>([&](auto sc) __attribute__((always_inline)) {
            constexpr int s = sc;
            constexpr int m = k + s;
            if constexpr (m >= 0 && m <= 15) {
                if constexpr (m == 0)
                    sum[s] = V::zero() + w[m % slots] * half[m % 2];
                else
                    sum[s] = sum[s] + w[m % slots] * half[m % 2];
                keep_in_order(sum[s]);
                if constexpr (m == 15) V::store(out + 32 * s + j, sum[s]);  // slot s, outputs j..
            }
        });
        // The last read of vector k in this run: the new vector of slot 16 - k, kept aside as
        // vector k - 16 until now, takes its place in the ring.
        if constexpr (k >= 11 && first == 0) {
            unrolled<0, 2>([&](auto h) __attribute__((always_inline)) {
                V::store(vectors[k + last] + j + 32 * h, V::load(vectors[k - 16 + last] + j + 32 * h));
            });
        }
    };
    using zero_c = std::integral_constant<int, 0>;
    using all_c = std::integral_constant<int, slots>;
    // The first run's opening steps alone.
    unrolled<-last, 0>([&](auto kc) __attribute__((always_inline)) {
        step(kc, 0, window, std::integral_constant<int, -kc>{}, all_c{});
    });
    unrolled<0, 11>([&](auto kc) __attribute__((always_inline)) { step(kc, 0, window, zero_c{}, all_c{}); });
#pragma GCC unroll 1
    for (int j = L; j < 32; j += L) {
        unrolled<0, slots>([&](auto m) __attribute__((always_inline)) { previous[m] = window[m]; });
        // The closing steps of the run before, each with an opening step of this one.
        unrolled<11, 16>([&](auto kc) __attribute__((always_inline)) {
            constexpr int k = kc;
            step(kc, j - L, previous, zero_c{}, std::integral_constant<int, 16 - k>{});
            step(std::integral_constant<int, k - 16>{}, j, window, std::integral_constant<int, 16 - k>{}, all_c{});
        });
        unrolled<0, 11>([&](auto kc) __attribute__((always_inline)) { step(kc, j, window, zero_c{}, all_c{}); });
    }
    // The last run's closing steps alone.
    unrolled<11, 16>([&](auto kc) __attribute__((always_inline)) {
        step(kc, 32 - L, window, zero_c{}, std::integral_constant<int, 16 - kc>{});
    });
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

// The end of one stage of dct32_quads: what a stage leaves in memory comes back from there, so
// that the compiler holds one stage's values in the registers, not all stages' at once.
[[gnu::always_inline]] inline void dct32_stage_end(const void* p) { __asm__ volatile("" : : "r"(p) : "memory"); }

// dct32_lanes for `groups` (at most dct32_max_groups<V>) groups of V::lanes blocks (two or four),
// in stages that fit sixteen registers. Each stage runs over all groups before the next one, so
// that the processor overlaps one group's chains of additions with the next group's while the
// code stays that of one group. fetch(g, a, r) gives inputs 4a..4a+3 of group g, whose results go
// to X[L g..L g + L - 1] (L lanes). Each value comes from the operations of dct32_steps in their order:
//   s[k] = x[k] + x[31 - k], d[k] = x[k] - x[31 - k]: s2[j] = s[j] + s[15 - j], d2[j] = s[j] - s[15 - j];
//   outputs 4j are dct2<8>(s2), outputs 4j + 2 dct4<8>(d2);
//   outputs 2m + 1 are Y = dct4<16>(d): u[0] = d[0], u[k] = d[k - 1] + d[k], E = dct3<8> of the
//   even u, O = dct4<8> of the odd u, Y[m] = (E[m] + O[m]) g16[m], Y[15 - m] = (E[m] - O[m]) g16[15 - m].
template <class V>
constexpr bool dct32_staged = V::lanes == 2 || V::lanes == 4;
template <class V>
inline constexpr int dct32_max_groups =
    dct32_staged<V> ? 24 / V::lanes : 1;  // 24 blocks: a Layer I or II batch of two channels

// Group g starts at block L g, except the last, which starts at block last_start: at the end of
// n blocks that L does not divide it starts at n - L and overlaps the one before (computing a few
// blocks again, to the same bits), so that the tail runs in the same staged pass.
// put(b, q, low, high) takes outputs 4q..4q + 3 (low) and 28 - 4q..31 - 4q (high) of blocks b..,
// one output per register and one block per lane (rows_of_results writes them as rows).
template <class V, class Fetch, class Put>
[[gnu::always_inline]] inline void dct32_quads(Fetch fetch, int groups, int last_start, Put put) {
    static_assert(dct32_staged<V>);
    using namespace dct32_steps;
    constexpr int L = V::lanes;
    // Per group: u at 0, d2 at 16, dct2<8>(s2) at 24, dct4<8>(d2) at 32, O at 40. Every value
    // a stage leaves is stored once: the stores, one per cycle, bound the whole.
    constexpr int U = 0, D2 = 16, EE = 24, EO = 32, O = 40;
    alignas(64) double stage[array_bound<dct32_max_groups<V>>][48][array_bound<L>];
    alignas(64) double s2_stage[array_bound<dct32_max_groups<V>>][8][array_bound<L>];
#pragma GCC unroll 1
    for (int g = 0; g < groups; ++g) {
        // The fours of s starting at 4a and 4(3 - a) meet in s2 and d2. The fours of d come in
        // the order 0, 3, 1, 2; u[4f] takes the last d of the four before, kept from there.
        V d3, d7, d12;
#pragma GCC unroll 2
        for (int a = 0; a < 2; ++a) {
            V s[2][4];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const int f = h == 0 ? a : 3 - a;
                V lo[4];
                V hi[4];
                fetch(g, f, lo);
                fetch(g, 7 - f, hi);
                V d[4];
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i) {
                    s[h][i] = lo[i] + hi[3 - i];
                    d[i] = lo[i] - hi[3 - i];
                }
                if (f == 0)
                    V::store(stage[g][U], d[0]);
                else if (f == 1)
                    V::store(stage[g][U + 4], d3 + d[0]);
                else if (f == 2)
                    V::store(stage[g][U + 8], d7 + d[0]);
#pragma GCC unroll 3
                for (int i = 1; i < 4; ++i) V::store(stage[g][U + 4 * f + i], d[i - 1] + d[i]);
                if (f == 0) d3 = d[3];
                if (f == 1) d7 = d[3];
                if (f == 3) d12 = d[0];
                if (f == 2) V::store(stage[g][U + 12], d[3] + d12);
            }
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                V::store(s2_stage[g][4 * a + i], s[0][i] + s[1][3 - i]);
                V::store(stage[g][D2 + 4 * a + i], s[0][i] - s[1][3 - i]);
            }
        }
    }
    // The longest chain first: O, from the odd u.
#pragma GCC unroll 1
    for (int g = 0; g < groups; ++g) {
        V u[8];
        V out[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) u[j] = V::load(stage[g][U + 2 * j + 1]);
        dct4<8>(u, out);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) V::store(stage[g][O + j], out[j]);
    }
#pragma GCC unroll 1
    for (int g = 0; g < groups; ++g) {
        V in[8];
        V out[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) in[j] = V::load(s2_stage[g][j]);
        dct2<8>(in, out);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) V::store(stage[g][EE + j], out[j]);
    }
    dct32_stage_end(stage);
#pragma GCC unroll 1
    for (int g = 0; g < groups; ++g) {
        V in[8];
        V out[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) in[j] = V::load(stage[g][D2 + j]);
        dct4<8>(in, out);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) V::store(stage[g][EO + j], out[j]);
    }
    dct32_stage_end(stage);
    // E = dct3<8> of the even u stays in registers for the outputs. Outputs 4q..4q + 3 are
    // EE[q], Y[2q], EO[q], Y[2q + 1]; outputs 28 - 4q..31 - 4q are EE[7 - q], Y[14 - 2q],
    // EO[7 - q], Y[15 - 2q]: m = 2q and 2q + 1 give both fours.
#pragma GCC unroll 1
    for (int g = 0; g < groups; ++g) {
        const double(*const t)[array_bound<L>] = stage[g];
        const int b = g + 1 == groups ? last_start : L * g;
        V u[8];
        V e[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) u[j] = V::load(t[U + 2 * j]);
        dct3<8>(u, e);
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            V y[4];  // Y[2q], Y[2q + 1], Y[14 - 2q], Y[15 - 2q]
#pragma GCC unroll 2
            for (int i = 0; i < 2; ++i) {
                const int m = 2 * q + i;
                const V om = V::load(t[O + m]);
                y[i] = (e[m] + om) * G16[m];
                y[3 - i] = (e[m] - om) * G16[15 - m];
            }
            V low[4] = {V::load(t[EE + q]), y[0], V::load(t[EO + q]), y[1]};
            V high[4] = {V::load(t[EE + 7 - q]), y[2], V::load(t[EO + 7 - q]), y[3]};
            put(b, q, low, high);
        }
    }
}

// The put of dct32_quads that writes block b + i's results to X[b + i].
template <class V>
struct rows_of_results {
    double (*X)[32];
    [[gnu::always_inline]] void operator()(int b, int q, V* low, V* high) const {
        constexpr int L = V::lanes;
        double(*const Xg)[32] = X + b;
#pragma GCC unroll 2
        for (int c = 0; c < 4; c += L) {
            V::transpose(low + c);
            V::transpose(high + c);
#pragma GCC unroll 4
            for (int i = 0; i < L; ++i) {
                V::store(&Xg[i][4 * q + c], low[c + i]);
                V::store(&Xg[i][28 - 4 * q + c], high[c + i]);
            }
        }
    }
};

// Blocks as columns: lane i of input k is x[k * stride + i]. (The staged form gains nothing here:
// without the transposes, the compiler's own schedule is as fast.)
template <class V>
[[gnu::flatten]] void dct32_column_lanes(const double* x, int stride, double (*X)[32]) {
    V in[32];
#pragma GCC unroll 32
    for (int k = 0; k < 32; ++k) in[k] = V::load(x + k * stride);
    dct32_lanes(in, X);
}

// GCC schedules the staged dct32 before register allocation, watching the register pressure:
// on x86 it otherwise keeps the source order, which leaves the adders waiting on each stage's
// chains (SSE2 and portable rows 5% faster). Contraction stays off, as for the whole library.
#if defined(__GNUC__) && !defined(__clang__)
#define DCT32_SCHEDULED __attribute__((optimize("schedule-insns", "sched-pressure")))
#else
#define DCT32_SCHEDULED
#endif

// Blocks as rows: lane i of input k is x[i][k]; `groups` groups of V::lanes rows, the last one
// starting at row last_start (see dct32_quads), the results through put.
template <class V, class Put>
[[gnu::flatten]] DCT32_SCHEDULED void dct32_row_quads(const double (*x)[32], int groups, int last_start, Put put) {
    constexpr int L = V::lanes;
    dct32_quads<V>(
        [&](int g, int a, V* r) __attribute__((always_inline)) {
            const double(*const xg)[32] = x + (g + 1 == groups ? last_start : L * g);
#pragma GCC unroll 2
            for (int c = 0; c < 4; c += L) {
#pragma GCC unroll 4
                for (int i = 0; i < L; ++i) r[c + i] = V::load(&xg[i][4 * a + c]);
                V::transpose(r + c);
            }
        },
        groups, last_start, put);
}

template <class V>
[[gnu::flatten]] DCT32_SCHEDULED void dct32_row_lanes(const double (*x)[32], int groups, int last_start,
                                                      double (*X)[32]) {
    if constexpr (dct32_staged<V>) {
        dct32_row_quads<V>(x, groups, last_start, rows_of_results<V>{X});
    } else {
        // One group (dct32_max_groups is 1): it starts at last_start.
        V in[32];
#pragma GCC unroll 8
        for (int k = 0; k < 32; k += V::lanes) {
#pragma GCC unroll 8
            for (int i = 0; i < V::lanes; ++i) in[k + i] = V::load(&x[last_start + i][k]);
            V::transpose(in + k);
        }
        dct32_lanes(in, X + last_start);
    }
}

// The lane types of a source, widest first.
template <class... Lanes>
struct lane_list {};

// n >= V::lanes blocks in runs of at most dct32_max_groups groups, as even as possible:
// run(b, groups, last) for the run from block b, whose last group starts at block b + last.
template <class V, class Run>
[[gnu::always_inline]] inline void dct32_runs(int n, Run run) {
    constexpr int L = V::lanes;
    constexpr int limit = dct32_max_groups<V>;
    const int total = (n + L - 1) / L;
    const int runs = (total + limit - 1) / limit;
    for (int r = 0, g = 0; r < runs; ++r) {
        const int groups = (total - g) / (runs - r);
        const int b = L * g;
        run(b, groups, std::min(L * (groups - 1), n - b - L));
        g += groups;
    }
}

// dct32 of n blocks in registers of V while n is at least V::lanes: a last partial group starts
// early and computes a few blocks of the group before once more, to the same bits. Fewer blocks
// go to the narrower types, one block to the reference. X must not overlap x.
template <class V, class... Narrower>
void dct32_rows_widths(const double (*x)[32], int n, double (*X)[32]) {
    constexpr int L = V::lanes;
    if (n < L) {
        if constexpr (sizeof...(Narrower) > 0)
            dct32_rows_widths<Narrower...>(x, n, X);
        else
            dct32_rows_ref(x, n, X);
        return;
    }
    dct32_runs<V>(n, [&](int b, int groups, int last) { dct32_row_lanes<V>(x + b, groups, last, X + b); });
}

template <class V, class... Narrower>
void dct32_columns_widths(const double* x, int stride, int n, double (*X)[32]) {
    constexpr int L = V::lanes;
    if (n < L) {
        if constexpr (sizeof...(Narrower) > 0)
            dct32_columns_widths<Narrower...>(x, stride, n, X);
        else
            dct32_columns_ref(x, stride, n, X);
        return;
    }
    for (int b = 0; b + L <= n; b += L) dct32_column_lanes<V>(x + b, stride, X + b);
    if (n % L != 0) dct32_column_lanes<V>(x + n - L, stride, X + n - L);
}

// Where the window sums take the new vectors from. The dct32 results of slot i of channel c at
// X[c] + x_step i, spread over a vector by Isa::write_vector:
template <class Isa>
struct vectors_from_results {
    static constexpr bool laid = false;
    const double* const* X;
    int x_step;
    void put(int c, int i, double* v) const { Isa::write_vector(X[c] + x_step * i, v); }
    double* at(int, int) const { return nullptr; }
};

// The row length of laid vectors: 64 values and padding.
inline constexpr int laid_row = 72;

// Vectors already laid out, 64 values each: slot i of channel c at Y[c] + y_step i, read where
// they are or copied.
template <class V>
struct laid_vectors {
    static constexpr bool laid = true;
    double* const* Y;
    int y_step;
    double* at(int c, int i) const { return Y[c] + y_step * i; }
    void put(int c, int i, double* v) const {
        const double* y = at(c, i);
#pragma GCC unroll 16
        for (int k = 0; k < 64; k += V::lanes) V::store(v + k, V::load(y + k));
    }
};

// The kernels of one instruction set. Isa provides:
//   Isa::V, the widest lane type, and Isa::widths, a lane_list of V and the narrower types;
//   Isa::window_chains, the registers of window sums held at once by the pairs and single slots;
//   Isa::window_slots and Isa::window_channels, the slots and channels of the skewed window sums;
//   Isa::write_vector(X, v), the new vector of a slot at v.
template <class Isa>
struct lane_kernels {
    using V = typename Isa::V;

    // Slots Isa::window_slots at a time: the new vector of each but the first goes to a side
    // buffer, as its place in the ring holds a vector the earlier slots still read; the window
    // sums move it to the ring run by run. Isa::window_channels channels share each load of D.
    template <int channels, class Source>
    static int window_groups(const Source& src, int n, double* const ring[], const unsigned offset[],
                             double* const out[]) {
        constexpr int S = Isa::window_slots;
        constexpr int together = std::min(Isa::window_channels, channels);
        alignas(64) double fresh[array_bound<channels>][array_bound<S - 1>][64];
        int i = 0;
        for (; i + S <= n; i += S) {
            unsigned base[array_bound<channels>];
            double* vectors[array_bound<channels>][array_bound<15 + S>];
            for (int c = 0; c < channels; ++c) {
                base[c] = (offset[c] - 64u * static_cast<unsigned>(i)) & 1023u;
                src.put(c, i, ring[c] + base[c]);
                for (int s = 1; s < S; ++s) {
                    if constexpr (Source::laid) {
                        vectors[c][S - 1 - s] = src.at(c, i + s);
                    } else {
                        src.put(c, i + s, fresh[c][s - 1]);
                        vectors[c][S - 1 - s] = fresh[c][s - 1];
                    }
                }
                for (unsigned k = 0; k < 16; ++k) vectors[c][S - 1 + k] = ring[c] + ((base[c] + 64 * k) & 1023u);
            }
            for (int c = 0; c < channels; c += together) {
                double* const o[2] = {out[c] + 32 * i, out[c + together - 1] + 32 * i};
                // AVX-512 keeps the skewed sums for one channel too: they could not be timed here.
                if constexpr (together == 1 && S == 6 && V::lanes <= 4)
                    window_sum_pipelined<V, S>(vectors[c], o[0]);
                else
                    window_sum_skewed<V, S, together>(vectors + c, o);
            }
        }
        return i;
    }

    // Slots two at a time: the second one's new vector goes to the ring after the sums, when the
    // first no longer reads the vector it replaces.
    template <int channels, class Source>
    static void windows(const Source& src, int n, double* const ring[], const unsigned offset[], double* const out[]) {
        constexpr int widest = 32 / V::lanes;
        constexpr int pair_accumulators = std::min(Isa::window_chains / (2 * channels), widest);
        constexpr int single_accumulators = std::min(Isa::window_chains / channels, widest);
        alignas(64) double fresh[array_bound<channels>][64];
        const double* const fresh_ptr[2] = {fresh[0], fresh[channels - 1]};
        int i = window_groups<channels>(src, n, ring, offset, out);
        // Pairs share the loads of D, but have fewer outputs per register run; runs of fewer than
        // eight outputs cost more in addressing than they save.
        constexpr bool pairs = V::lanes * pair_accumulators >= 8;
        for (; pairs && i + 2 <= n; i += 2) {
            unsigned base[array_bound<channels>];
            for (int c = 0; c < channels; ++c) {
                base[c] = (offset[c] - 64u * static_cast<unsigned>(i)) & 1023u;
                src.put(c, i, ring[c] + base[c]);
                src.put(c, i + 1, fresh[c]);
            }
            double* const o[2] = {out[0] + 32 * i, out[channels - 1] + 32 * i};
            window_sum_lanes<V, pair_accumulators, channels, 2>(ring, base, fresh_ptr, o);
            for (int c = 0; c < channels; ++c) src.put(c, i + 1, ring[c] + ((base[c] - 64u) & 1023u));
        }
        for (; i < n; ++i) {
            unsigned base[array_bound<channels>];
            for (int c = 0; c < channels; ++c) {
                base[c] = (offset[c] - 64u * static_cast<unsigned>(i)) & 1023u;
                src.put(c, i, ring[c] + base[c]);
            }
            double* const o[2] = {out[0] + 32 * i, out[channels - 1] + 32 * i};
            window_sum_lanes<V, single_accumulators, channels, 1>(ring, base, fresh_ptr, o);
        }
    }

    static void vector_windows(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                               const unsigned offset[2], double* const out[2]) {
        for (int c = 0; c < nch; ++c)
            if (!ring_offset(offset[c])) return vector_windows_ref(X, x_step, n, nch, ring, offset, out);
        const vectors_from_results<Isa> src{X, x_step};
        if (nch == 2)
            windows<2>(src, n, ring, offset, out);
        else
            windows<1>(src, n, ring, offset, out);
    }

    // row_synthesis with the dct32 results written by Isa::vector_put, the put of dct32_quads
    // that lays out the blocks' new vectors (Y + b + i for block b + i), and the window sums
    // reading them from there.
    static void row_synthesis(const double (*x)[32], int channel_rows, int row_step, int n, int nch,
                              double* const ring[2], const unsigned offset[2], double* const out[2]) {
        for (int c = 0; c < nch; ++c)
            if (!ring_offset(offset[c])) return row_synthesis_ref(x, channel_rows, row_step, n, nch, ring, offset, out);
        // Rows of 72: the vectors' 64 values stay on whole lines, while the vectors' addresses
        // differ from the ring's in the low bits (measured ~0.7% faster than rows of 64).
        alignas(64) double Y[row_synthesis_rows][laid_row];
        const int rows = n * nch;
        if (rows >= V::lanes) {
            dct32_runs<V>(rows, [&](int b, int groups, int last) {
                dct32_row_quads<V>(x + b, groups, last, typename Isa::vector_put{Y + b});
            });
        } else {
            alignas(64) double X[array_bound<V::lanes>][32];
            dct32_rows(x, rows, X);
            for (int r = 0; r < rows; ++r) Isa::write_vector(X[r], Y[r]);
        }
        double* const first[2] = {Y[0], Y[nch == 2 ? channel_rows : 0]};
        const laid_vectors<V> src{first, laid_row * row_step};
        if (nch == 2)
            windows<2>(src, n, ring, offset, out);
        else
            windows<1>(src, n, ring, offset, out);
    }

    template <class... Lanes>
    static void columns(lane_list<Lanes...>, const double* x, int stride, int n, double (*X)[32]) {
        dct32_columns_widths<Lanes...>(x, stride, n, X);
    }
    static void dct32_columns(const double* x, int stride, int n, double (*X)[32]) {
        columns(typename Isa::widths{}, x, stride, n, X);
    }

    template <class... Lanes>
    static void rows(lane_list<Lanes...>, const double (*x)[32], int n, double (*X)[32]) {
        dct32_rows_widths<Lanes...>(x, n, X);
    }
    static void dct32_rows(const double (*x)[32], int n, double (*X)[32]) { rows(typename Isa::widths{}, x, n, X); }
};

}  // namespace
}  // namespace mpa
