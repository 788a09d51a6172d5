// AVX2 variants: four outputs, blocks or samples per instruction. Compiled with -mavx2 and never
// with FMA: contraction is off for the whole library, and no fused instruction is asked for.

#include "kernels/lanes_x86.h"
#include "synthesis/pcm_lanes_x86.h"
#include "synthesis/pcm_samples.h"
#include "synthesis/synthesis_lanes.h"

namespace mpa {
namespace {

// pcm_sample for four values, as in the SSE2 variant: clamp for the saturated value, NaN to 0.
struct pcm_quad {
    __m128i values;   // four 32-bit results
    __m256i clipped;  // all ones in each 64-bit lane that saturates
};

[[gnu::always_inline]] inline pcm_quad pcm_four(__m256d v) {
    const __m256d x = _mm256_mul_pd(v, _mm256_set1_pd(32768.0));
    const __m256d positive = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ);
    const __m256d up = _mm256_add_pd(x, _mm256_set1_pd(0.5));
    const __m256d down = _mm256_sub_pd(x, _mm256_set1_pd(0.5));
    const __m256d rounded = _mm256_blendv_pd(down, up, positive);
    const __m256d nan = _mm256_cmp_pd(rounded, rounded, _CMP_UNORD_Q);
    const __m256d clipped =
        _mm256_or_pd(nan, _mm256_or_pd(_mm256_cmp_pd(rounded, _mm256_set1_pd(32768.0), _CMP_GE_OQ),
                                       _mm256_cmp_pd(rounded, _mm256_set1_pd(-32769.0), _CMP_LE_OQ)));
    const __m256d clamped = _mm256_max_pd(_mm256_min_pd(rounded, _mm256_set1_pd(32767.0)), _mm256_set1_pd(-32768.0));
    return {_mm256_cvttpd_epi32(_mm256_andnot_pd(nan, clamped)), _mm256_castpd_si256(clipped)};
}

[[gnu::always_inline]] inline __m128i pcm_eight(const double* p, __m256i& count) {
    const pcm_quad lo = pcm_four(_mm256_loadu_pd(p));
    const pcm_quad hi = pcm_four(_mm256_loadu_pd(p + 4));
    count = _mm256_sub_epi64(_mm256_sub_epi64(count, lo.clipped), hi.clipped);
    return _mm_packs_epi32(lo.values, hi.values);
}

// Four and eight samples for pcm_samples_unsaturated: x + 0.5 with v's sign is pcm_sample's
// rounding (at v = +0 both sums truncate to 0); cvttpd truncates, and gives INT32_MIN beyond the
// 32-bit range and for NaN.
[[gnu::always_inline]] inline __m128i pcm_four_unsaturated(__m256d v) {
    const __m256d x = _mm256_mul_pd(v, _mm256_set1_pd(32768.0));
    // -0.5 where v's sign bit is set, as copysign(0.5, v): one instruction instead of two.
    const __m256d half = _mm256_blendv_pd(_mm256_set1_pd(0.5), _mm256_set1_pd(-0.5), v);
    return _mm256_cvttpd_epi32(_mm256_add_pd(x, half));
}

[[gnu::always_inline]] inline __m128i pcm_eight_unsaturated(const double* p) {
    return _mm_packs_epi32(pcm_four_unsaturated(_mm256_loadu_pd(p)), pcm_four_unsaturated(_mm256_loadu_pd(p + 4)));
}

struct avx2_isa {
    using V = f64x4;
    using widths = lane_list<f64x4, f64x2>;
    static constexpr int window_chains = 8;
    // Six sums, the six windows in use and the loaded halves fill the 16 registers.
    static constexpr int window_slots = 6, window_channels = 1;

    // The new vector at v: X[16..31], +0.0, -X[31..17], -X[0..15], stored in the fours the window
    // sums load again, so that every load takes its value straight from one store. X's eight
    // fours are each loaded once, from its 64-byte aligned rows without straddling a line.
    static void write_vector(const double* X, double* v) {
        const __m256d sign = _mm256_set1_pd(-0.0);
        __m256d q[8];
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c) q[c] = _mm256_loadu_pd(X + 4 * c);
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) _mm256_storeu_pd(v + 4 * c, q[4 + c]);
        // X[31], X[30], X[29] into lanes 1-3, negated; lane 0 becomes +0.0 after the negation.
        const __m256d top = _mm256_xor_pd(_mm256_permute4x64_pd(q[7], 0x6C), sign);
        _mm256_storeu_pd(v + 16, _mm256_blend_pd(top, _mm256_setzero_pd(), 0x1));
        // -X[32 - 4c], -X[31 - 4c], -X[30 - 4c], -X[29 - 4c]: the first of four 8 - c, the last
        // three of four 7 - c, reversed.
#pragma GCC unroll 8
        for (int c = 1; c < 8; ++c) {
            const __m256d x = _mm256_blend_pd(q[7 - c], q[8 - c], 0x1);
            _mm256_storeu_pd(v + 16 + 4 * c, _mm256_xor_pd(_mm256_permute4x64_pd(x, 0x6C), sign));
        }
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) _mm256_storeu_pd(v + 48 + 4 * c, _mm256_xor_pd(q[c], sign));
    }
};

uint32_t clip_total(__m256i count) {
    const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(count), _mm256_extracti128_si256(count, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
}

}  // namespace

void vector_windows_avx2(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                         const unsigned offset[2], double* const out[2]) {
    lane_kernels<avx2_isa>::vector_windows(X, x_step, n, nch, ring, offset, out);
}

void dct32_columns_avx2(const double* x, int stride, int n, double (*X)[32]) {
    lane_kernels<avx2_isa>::dct32_columns(x, stride, n, X);
}

void dct32_rows_avx2(const double (*x)[32], int n, double (*X)[32]) { lane_kernels<avx2_isa>::dct32_rows(x, n, X); }

uint32_t pcm_samples_avx2(const double* ch0, const double* ch1, int n, int16_t* dest) {
    // A call that saturates anywhere is converted once more with the clamp and the clip count.
    if (pcm_samples_unsaturated<pcm_eight_unsaturated>(ch0, ch1, n, dest)) return 0;
    return pcm_samples_by_eight<__m256i, pcm_eight, clip_total>(ch0, ch1, n, dest);
}

}  // namespace mpa
