// SSE2 variants (every x86-64 CPU has them): two outputs, blocks or samples per instruction.

#include "kernels/lanes_x86.h"
#include "synthesis/pcm_lanes_x86.h"
#include "synthesis/pcm_samples.h"
#include "synthesis/synthesis_lanes.h"

namespace mpa {
namespace {

// pcm_sample for two values: the rounding, clip and truncation rules evaluated in every lane.
// The clamp gives the saturated value; NaN, which the clamp maps to 32767, becomes 0.
struct pcm_pair {
    __m128i values;   // two 32-bit results in the low half
    __m128i clipped;  // all ones in each 64-bit lane that saturates
};

[[gnu::always_inline]] inline pcm_pair pcm_two(__m128d v) {
    const __m128d x = _mm_mul_pd(v, _mm_set1_pd(32768.0));
    const __m128d positive = _mm_cmpgt_pd(v, _mm_setzero_pd());
    const __m128d up = _mm_add_pd(x, _mm_set1_pd(0.5));
    const __m128d down = _mm_sub_pd(x, _mm_set1_pd(0.5));
    const __m128d rounded = _mm_or_pd(_mm_and_pd(positive, up), _mm_andnot_pd(positive, down));
    const __m128d nan = _mm_cmpunord_pd(rounded, rounded);
    const __m128d clipped = _mm_or_pd(
        nan, _mm_or_pd(_mm_cmpge_pd(rounded, _mm_set1_pd(32768.0)), _mm_cmple_pd(rounded, _mm_set1_pd(-32769.0))));
    const __m128d clamped = _mm_max_pd(_mm_min_pd(rounded, _mm_set1_pd(32767.0)), _mm_set1_pd(-32768.0));
    return {_mm_cvttpd_epi32(_mm_andnot_pd(nan, clamped)), _mm_castpd_si128(clipped)};
}

// Eight samples of one channel as 16-bit values; subtracts each clip (-1) from count.
[[gnu::always_inline]] inline __m128i pcm_eight(const double* p, __m128i& count) {
    pcm_pair r[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        r[i] = pcm_two(_mm_loadu_pd(p + 2 * i));
        count = _mm_sub_epi64(count, r[i].clipped);
    }
    return _mm_packs_epi32(_mm_unpacklo_epi64(r[0].values, r[1].values), _mm_unpacklo_epi64(r[2].values, r[3].values));
}

// Eight samples for pcm_samples_unsaturated: x + 0.5 with v's sign is pcm_sample's rounding (at
// v = +0 both sums truncate to 0); cvttpd truncates, and gives INT32_MIN beyond the 32-bit range
// and for NaN.
[[gnu::always_inline]] inline __m128i pcm_eight_unsaturated(const double* p) {
    __m128i t[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const __m128d v = _mm_loadu_pd(p + 2 * i);
        const __m128d x = _mm_mul_pd(v, _mm_set1_pd(32768.0));
        const __m128d half = _mm_or_pd(_mm_and_pd(v, _mm_set1_pd(-0.0)), _mm_set1_pd(0.5));
        t[i] = _mm_cvttpd_epi32(_mm_add_pd(x, half));
    }
    return _mm_packs_epi32(_mm_unpacklo_epi64(t[0], t[1]), _mm_unpacklo_epi64(t[2], t[3]));
}

struct sse2_isa {
    using V = f64x2;
    using widths = lane_list<f64x2>;
    static constexpr int window_chains = 8;
    // Six sums, the six windows in use and the loaded halves fill the 16 registers.
    static constexpr int window_slots = 6, window_channels = 1;

    // The new vector at v: X[16..31], +0.0, -X[31..17], -X[0..15], stored in the pairs the window
    // sums load again, so that every load takes its value straight from one store.
    static void write_vector(const double* X, double* v) {
        const __m128d sign = _mm_set1_pd(-0.0);
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c) _mm_storeu_pd(v + 2 * c, _mm_loadu_pd(X + 16 + 2 * c));
        _mm_storeu_pd(v + 16, _mm_unpacklo_pd(_mm_setzero_pd(), _mm_xor_pd(_mm_load_sd(X + 31), sign)));
#pragma GCC unroll 16
        for (int c = 1; c < 16; ++c) {
            const __m128d x = _mm_loadu_pd(X + 31 - 2 * c);
            _mm_storeu_pd(v + 16 + 2 * c, _mm_xor_pd(_mm_shuffle_pd(x, x, 1), sign));
        }
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c) _mm_storeu_pd(v + 48 + 2 * c, _mm_xor_pd(_mm_loadu_pd(X + 2 * c), sign));
    }
};

uint32_t clip_total(__m128i count) {
    return static_cast<uint32_t>(_mm_cvtsi128_si64(count) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(count, count)));
}

}  // namespace

void vector_windows_sse2(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                         const unsigned offset[2], double* const out[2]) {
    lane_kernels<sse2_isa>::vector_windows(X, x_step, n, nch, ring, offset, out);
}

void dct32_columns_sse2(const double* x, int stride, int n, double (*X)[32]) {
    lane_kernels<sse2_isa>::dct32_columns(x, stride, n, X);
}

void dct32_rows_sse2(const double (*x)[32], int n, double (*X)[32]) { lane_kernels<sse2_isa>::dct32_rows(x, n, X); }

uint32_t pcm_samples_sse2(const double* ch0, const double* ch1, int n, int16_t* dest) {
    // A call that saturates anywhere is converted once more with the clamp and the clip count.
    if (pcm_samples_unsaturated<pcm_eight_unsaturated>(ch0, ch1, n, dest)) return 0;
    return pcm_samples_by_eight<__m128i, pcm_eight, clip_total>(ch0, ch1, n, dest);
}

}  // namespace mpa
