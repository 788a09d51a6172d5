// AVX2 variants: four outputs, blocks or samples per instruction. Compiled with -mavx2 and never
// with FMA: contraction is off for the whole library, and no fused instruction is asked for.

#include "synthesis/kernel_lanes.h"
#include "synthesis/kernels_x86.h"
#include "synthesis/lanes_x86.h"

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
    const __m256d clamped =
        _mm256_max_pd(_mm256_min_pd(rounded, _mm256_set1_pd(32767.0)), _mm256_set1_pd(-32768.0));
    return {_mm256_cvttpd_epi32(_mm256_andnot_pd(nan, clamped)), _mm256_castpd_si256(clipped)};
}

[[gnu::always_inline]] inline __m128i pcm_eight(const double* p, __m256i& count) {
    const pcm_quad lo = pcm_four(_mm256_loadu_pd(p));
    const pcm_quad hi = pcm_four(_mm256_loadu_pd(p + 4));
    count = _mm256_sub_epi64(_mm256_sub_epi64(count, lo.clipped), hi.clipped);
    return _mm_packs_epi32(lo.values, hi.values);
}

// The common case, where no value of a call saturates: x + 0.5 with v's sign is the rounding of
// pcm_sample (at v = +0 both sums truncate to 0), cvttpd truncates, and out of the 32-bit range or
// for NaN it gives INT32_MIN. `range` collects t + 32768 of every result t by OR: its high half
// stays clear exactly when every t lies in [-32768, 32767], where the 16-bit packing is exact.
[[gnu::always_inline]] inline __m128i pcm_four_unsaturated(__m256d v, __m128i& range) {
    const __m256d x = _mm256_mul_pd(v, _mm256_set1_pd(32768.0));
    const __m256d half = _mm256_or_pd(_mm256_and_pd(v, _mm256_set1_pd(-0.0)), _mm256_set1_pd(0.5));
    const __m128i t = _mm256_cvttpd_epi32(_mm256_add_pd(x, half));
    range = _mm_or_si128(range, _mm_add_epi32(t, _mm_set1_epi32(32768)));
    return t;
}

[[gnu::always_inline]] inline __m128i pcm_eight_unsaturated(const double* p, __m128i& range) {
    const __m128i lo = pcm_four_unsaturated(_mm256_loadu_pd(p), range);
    const __m128i hi = pcm_four_unsaturated(_mm256_loadu_pd(p + 4), range);
    return _mm_packs_epi32(lo, hi);
}

struct avx2_isa {
    using V = f64x4;
    using widths = lane_list<f64x4, f64x2>;
    static constexpr int window_chains = 8;
    // Six sums, the six windows in use and the loaded halves fill the 16 registers.
    static constexpr int window_slots = 6, window_channels = 1;
    // Layer III requantisation, four lines at a time.
    static constexpr requantize_fn requantize = requantize_avx2;
    static constexpr ms_lines_fn ms_lines = ms_lines_avx2;

    // The new vector at v: X[16..31], +0.0, -X[31..17], -X[0..15], stored in the fours the window
    // sums load again, so that every load takes its value straight from one store.
    static void write_vector(const double* X, double* v) {
        const __m256d sign = _mm256_set1_pd(-0.0);
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) _mm256_storeu_pd(v + 4 * c, _mm256_loadu_pd(X + 16 + 4 * c));
        // X[31], X[30], X[29] into lanes 1-3, negated; lane 0 becomes +0.0 after the negation.
        const __m256d top = _mm256_xor_pd(_mm256_permute4x64_pd(_mm256_loadu_pd(X + 28), 0x6C), sign);
        _mm256_storeu_pd(v + 16, _mm256_blend_pd(top, _mm256_setzero_pd(), 0x1));
#pragma GCC unroll 8
        for (int c = 1; c < 8; ++c) {
            const __m256d x = _mm256_loadu_pd(X + 29 - 4 * c);
            _mm256_storeu_pd(v + 16 + 4 * c, _mm256_xor_pd(_mm256_permute4x64_pd(x, 0x1B), sign));
        }
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) _mm256_storeu_pd(v + 48 + 4 * c, _mm256_xor_pd(_mm256_loadu_pd(X + 4 * c), sign));
    }

    // A call whose values all stay in range is converted by the cheaper unsaturated path; one that
    // saturates anywhere is converted once more with the clamp and the exact clip count.
    static uint32_t pcm_samples(const double* ch0, const double* ch1, int n, int16_t* dest) {
        __m128i range = _mm_setzero_si128();
        auto* out = reinterpret_cast<__m128i*>(dest);
        if (ch1 == nullptr) {
            for (int i = 0; i < n; i += 8) _mm_storeu_si128(out++, pcm_eight_unsaturated(ch0 + i, range));
        } else {
            for (int i = 0; i < n; i += 8) {
                const __m128i a = pcm_eight_unsaturated(ch0 + i, range);
                const __m128i b = pcm_eight_unsaturated(ch1 + i, range);
                _mm_storeu_si128(out++, _mm_unpacklo_epi16(a, b));
                _mm_storeu_si128(out++, _mm_unpackhi_epi16(a, b));
            }
        }
        if (_mm_testz_si128(range, _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u))) != 0) return 0;
        return pcm_samples_saturating(ch0, ch1, n, dest);
    }

    static uint32_t pcm_samples_saturating(const double* ch0, const double* ch1, int n, int16_t* dest) {
        __m256i count = _mm256_setzero_si256();
        auto* out = reinterpret_cast<__m128i*>(dest);
        for (int i = 0; i < n; i += 8) {
            const __m128i a = pcm_eight(ch0 + i, count);
            if (ch1 == nullptr) {
                _mm_storeu_si128(out++, a);
                continue;
            }
            const __m128i b = pcm_eight(ch1 + i, count);
            _mm_storeu_si128(out++, _mm_unpacklo_epi16(a, b));
            _mm_storeu_si128(out++, _mm_unpackhi_epi16(a, b));
        }
        const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(count), _mm256_extracti128_si256(count, 1));
        return static_cast<uint32_t>(_mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
    }
};

}  // namespace

void ms_lines_avx2(const double* mid, const double* side, double* left, double* right, int count) {
    const __m256d d = _mm256_set1_pd(MS_DIVISOR);
    // The lines from count on are +0 in both channels and give +0: fours may run past count.
    const int lines = (count + 3) & ~3;
    int i = 0;
    for (; i < lines; i += 4) {
        const __m256d m = _mm256_loadu_pd(mid + i);
        const __m256d s = _mm256_loadu_pd(side + i);
        _mm256_storeu_pd(left + i, _mm256_div_pd(_mm256_add_pd(m, s), d));
        _mm256_storeu_pd(right + i, _mm256_div_pd(_mm256_sub_pd(m, s), d));
    }
    for (; i < 576; i += 4) {
        _mm256_storeu_pd(left + i, _mm256_setzero_pd());
        _mm256_storeu_pd(right + i, _mm256_setzero_pd());
    }
}

const dsp_kernels avx2_kernels = lane_kernel_table<avx2_isa>;

}  // namespace mpa
