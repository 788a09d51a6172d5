// Portable variants: the SIMD kernels of synthesis/synthesis_lanes.h in the compiler's own
// two-double vectors (kernels/lanes_portable.h), built without any instruction-set flag.

#include "kernels/lanes_portable.h"
#include "synthesis/pcm_samples.h"
#include "synthesis/synthesis_lanes.h"

namespace mpa {
namespace {

struct portable_isa {
    using V = f64x2p;
    using widths = lane_list<f64x2p>;
    static constexpr int window_chains = 8;
    // Six sums, the six windows in use and the loaded halves fill 16 registers.
    static constexpr int window_slots = 6, window_channels = 1;

    // The new vector at v: X[16..31], +0.0, -X[31..17], -X[0..15], stored in the pairs the window
    // sums load again, so that every load takes its value straight from one store.
    static void write_vector(const double* X, double* v) {
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c) V::store(v + 2 * c, V::load(X + 16 + 2 * c));
        V::store(v + 16, V{double_pair{0.0, -X[31]}});
#pragma GCC unroll 16
        for (int c = 1; c < 16; ++c) V::store(v + 16 + 2 * c, -reversed(V::load(X + 31 - 2 * c)));
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c) V::store(v + 48 + 2 * c, -V::load(X + 2 * c));
    }

    // The dct32's last stage straight into the vectors of two blocks, Y[b + i] for block b + i, in
    // pairs: X[4q..4q + 3] goes negated to v[48 + 4q..] and negated and reversed to v[45 - 4q..];
    // X[28 - 4q..31 - 4q] as it is to v[12 - 4q..] and negated and reversed to v[17 + 4q..]. The
    // pairs at 47 and 48 both write -X[0]; v[16] is +0.0. In a row starting on a 64-byte line,
    // four of the 32 pairs (those at 23, 31, 39 and 47) straddle two lines.
    struct vector_put {
        double (*Y)[laid_row];
        [[gnu::always_inline]] void operator()(int b, int q, V* low, V* high) const {
            V::transpose(low);
            V::transpose(low + 2);
            V::transpose(high);
            V::transpose(high + 2);
#pragma GCC unroll 2
            for (int i = 0; i < 2; ++i) {
                double* const v = Y[b + i];
                const V l0 = -low[i], l1 = -low[2 + i];  // -X[4q], -X[4q + 1]; -X[4q + 2], -X[4q + 3]
                V::store(v + 12 - 4 * q, high[i]);
                V::store(v + 14 - 4 * q, high[2 + i]);
                V::store(v + 17 + 4 * q, -reversed(high[2 + i]));
                V::store(v + 19 + 4 * q, -reversed(high[i]));
                V::store(v + 45 - 4 * q, reversed(l1));
                V::store(v + 47 - 4 * q, reversed(l0));
                V::store(v + 48 + 4 * q, l0);
                V::store(v + 50 + 4 * q, l1);
                if (q == 0) v[16] = 0.0;
            }
        }
    };
};

using int32_four = int32_t __attribute__((vector_size(16)));
using uint32_four = uint32_t __attribute__((vector_size(16)));
using int16_eight = int16_t __attribute__((vector_size(16)));

// The bounds pass through the register barrier, as the compiler turns the clamps into single
// minimum and maximum instructions only for values it does not know.
struct pcm_bounds {
    f64x2p top = {double_pair{0x1.fffffffffffffp+14, 0x1.fffffffffffffp+14}};       // below 32768
    f64x2p bottom = {double_pair{-0x1.0001fffffffffp+15, -0x1.0001fffffffffp+15}};  // above -32769
    pcm_bounds() {
        keep_in_order(top);
        keep_in_order(bottom);
    }
};

// Two samples by pcm_sample's rounding, x + 0.5 with v's sign, which is x's (at v = +0 both sums
// truncate to 0; a NaN saturates whatever its sign), clamped to the doubles whose truncation
// pcm_sample takes unsaturated: that leaves those as they are and keeps every conversion
// defined. A clamped value or NaN truncates to 32767 or -32768.
[[gnu::always_inline]] inline double_pair pcm_clamped(const double* p, const pcm_bounds& bounds) {
    const double_pair x = f64x2p::load(p).v * 32768.0;
    const bits_pair sign = {uint64_t{1} << 63, uint64_t{1} << 63};
    const bits_pair half_bits = std::bit_cast<bits_pair>(double_pair{0.5, 0.5});
    const double_pair r = x + std::bit_cast<double_pair>((std::bit_cast<bits_pair>(x) & sign) | half_bits);
    const double_pair below = r < bounds.top.v ? r : bounds.top.v;
    return below > bounds.bottom.v ? below : bounds.bottom.v;
}

// Four samples as 32-bit values.
[[gnu::always_inline]] inline int32_four pcm_four(const double* p, const pcm_bounds& bounds) {
    using double_four = double __attribute__((vector_size(32)));
    const double_four all = __builtin_shufflevector(pcm_clamped(p, bounds), pcm_clamped(p + 2, bounds), 0, 1, 2, 3);
    return __builtin_convertvector(all, int32_four);
}

// The extremes of eight 16-bit values, kept in hi and lo.
[[gnu::always_inline]] inline void track(int16_eight x, int16_eight& hi, int16_eight& lo) {
    hi = x > hi ? x : hi;
    lo = x < lo ? x : lo;
}

// Eight samples of one channel as 16-bit values.
[[gnu::always_inline]] inline int16_eight pcm_eight(const double* p, const pcm_bounds& bounds) {
    using int32_eight = int32_t __attribute__((vector_size(32)));
    const int32_eight all = __builtin_shufflevector(pcm_four(p, bounds), pcm_four(p + 4, bounds), 0, 1, 2, 3, 4, 5, 6, 7);
    return __builtin_convertvector(all, int16_eight);
}

// Four samples of each channel as eight interleaved 16-bit values: each 32-bit lane takes the
// left value's low half below the right one's, which is the order of the samples in memory on a
// little-endian target and the other on a big-endian one.
[[gnu::always_inline]] inline int16_eight pcm_interleaved(const double* left, const double* right,
                                                          const pcm_bounds& bounds) {
    const uint32_four l = std::bit_cast<uint32_four>(pcm_four(left, bounds));
    const uint32_four r = std::bit_cast<uint32_four>(pcm_four(right, bounds));
    if constexpr (std::endian::native == std::endian::little)
        return std::bit_cast<int16_eight>((r << 16) | (l & 0xFFFFu));
    else
        return std::bit_cast<int16_eight>((l << 16) | (r & 0xFFFFu));
}

}  // namespace

void vector_windows_portable(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                             const unsigned offset[2], double* const out[2]) {
    lane_kernels<portable_isa>::vector_windows(X, x_step, n, nch, ring, offset, out);
}

void row_synthesis_portable(const double (*x)[32], int channel_rows, int row_step, int n, int nch,
                            double* const ring[2], const unsigned offset[2], double* const out[2]) {
    lane_kernels<portable_isa>::row_synthesis(x, channel_rows, row_step, n, nch, ring, offset, out);
}

void dct32_columns_portable(const double* x, int stride, int n, double (*X)[32]) {
    lane_kernels<portable_isa>::dct32_columns(x, stride, n, X);
}

void dct32_rows_portable(const double (*x)[32], int n, double (*X)[32]) {
    lane_kernels<portable_isa>::dct32_rows(x, n, X);
}

uint32_t pcm_samples_portable(const double* ch0, const double* ch1, int n, int16_t* dest) {
    // Only a call where some value saturates, or is NaN, reaches 32767 or -32768 after the clamp;
    // such a call (and the rare one that reaches them by rounding alone) is converted again by the
    // reference, with the clip count. The common case needs neither the count nor a branch.
    const pcm_bounds bounds;
    int16_eight hi = {}, lo = {};
    if (ch1 == nullptr) {
        for (int i = 0; i < n; i += 8) {
            const int16_eight a = pcm_eight(ch0 + i, bounds);
            track(a, hi, lo);
            std::memcpy(dest + i, &a, sizeof a);
        }
    } else {
        for (int i = 0; i < n; i += 4) {
            const int16_eight a = pcm_interleaved(ch0 + i, ch1 + i, bounds);
            track(a, hi, lo);
            std::memcpy(dest + 2 * i, &a, sizeof a);
        }
    }
    bool edge = false;
    for (int k = 0; k < 8; ++k) edge |= (hi[k] == INT16_MAX) | (lo[k] == INT16_MIN);
    return edge ? pcm_samples_ref(ch0, ch1, n, dest) : 0;
}

}  // namespace mpa
