// AVX-512 variants: eight outputs, blocks or samples per instruction. Compiled with -mavx512f; the
// fused instructions that come with it stay unused, as contraction is off for the whole library.

#include "kernels/lanes_x86.h"
#include "synthesis/pcm_samples.h"
#include "synthesis/synthesis_lanes.h"

namespace mpa {
namespace {

// pcm_sample for eight values, as in the SSE2 variant: clamp for the saturated value, NaN to 0;
// every saturated lane adds one to count.
[[gnu::always_inline]] inline __m256i pcm_eight(__m512d v, __m512i& count) {
    const __m512d x = _mm512_mul_pd(v, _mm512_set1_pd(32768.0));
    const __mmask8 positive = _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_GT_OQ);
    const __m512d up = _mm512_add_pd(x, _mm512_set1_pd(0.5));
    const __m512d down = _mm512_sub_pd(x, _mm512_set1_pd(0.5));
    const __m512d rounded = _mm512_mask_blend_pd(positive, down, up);
    const __mmask8 nan = _mm512_cmp_pd_mask(rounded, rounded, _CMP_UNORD_Q);
    const __mmask8 clipped =
        static_cast<__mmask8>(nan | _mm512_cmp_pd_mask(rounded, _mm512_set1_pd(32768.0), _CMP_GE_OQ) |
                              _mm512_cmp_pd_mask(rounded, _mm512_set1_pd(-32769.0), _CMP_LE_OQ));
    count = _mm512_mask_add_epi64(count, clipped, count, _mm512_set1_epi64(1));
    const __m512d clamped = _mm512_max_pd(_mm512_min_pd(rounded, _mm512_set1_pd(32767.0)), _mm512_set1_pd(-32768.0));
    return _mm512_cvttpd_epi32(_mm512_mask_mov_pd(clamped, nan, _mm512_setzero_pd()));
}

// Sixteen samples of one channel as 16-bit values, in order.
[[gnu::always_inline]] inline __m256i pcm_sixteen(const double* p, __m512i& count) {
    const __m256i lo = pcm_eight(_mm512_loadu_pd(p), count);
    const __m256i hi = pcm_eight(_mm512_loadu_pd(p + 8), count);
    return _mm512_cvtepi32_epi16(_mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1));
}

__m512d negated(__m512d x) {
    return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(INT64_MIN)));
}

struct avx512_isa {
    using V = f64x8;
    using widths = lane_list<f64x8, f64x4, f64x2>;
    static constexpr int window_chains = 16;
    // Twelve sums of two channels, the six windows and the halves: 20 of the 32 registers.
    static constexpr int window_slots = 6, window_channels = 2;

    // The new vector at v: X[16..31], +0.0, -X[31..17], -X[0..15], stored in the eights the window
    // sums load again, so that every load takes its value straight from one store.
    static void write_vector(const double* X, double* v) {
        const __m512d x0 = _mm512_loadu_pd(X);
        const __m512d x8 = _mm512_loadu_pd(X + 8);
        const __m512d x16 = _mm512_loadu_pd(X + 16);
        const __m512d x24 = _mm512_loadu_pd(X + 24);
        const __m512d n0 = negated(x0), n8 = negated(x8), n16 = negated(x16), n24 = negated(x24);
        // Lane l takes element 8 - l, where 8 is the first element of the second source.
        const __m512i down = _mm512_set_epi64(1, 2, 3, 4, 5, 6, 7, 8);
        _mm512_storeu_pd(v, x16);
        _mm512_storeu_pd(v + 8, x24);
        _mm512_storeu_pd(v + 16, _mm512_maskz_permutexvar_pd(0xFE, down, n24));  // +0.0, -X[31..25]
        _mm512_storeu_pd(v + 24, _mm512_permutex2var_pd(n16, down, n24));        // -X[24..17]
        _mm512_storeu_pd(v + 32, _mm512_permutex2var_pd(n8, down, n16));         // -X[16..9]
        _mm512_storeu_pd(v + 40, _mm512_permutex2var_pd(n0, down, n8));          // -X[8..1]
        _mm512_storeu_pd(v + 48, n0);
        _mm512_storeu_pd(v + 56, n8);
    }

    static uint32_t pcm_samples(const double* ch0, const double* ch1, int n, int16_t* dest) {
        __m512i count = _mm512_setzero_si512();
        auto* out = reinterpret_cast<__m256i*>(dest);
        for (int i = 0; i < n; i += 16) {
            const __m256i a = pcm_sixteen(ch0 + i, count);
            if (ch1 == nullptr) {
                _mm256_storeu_si256(out++, a);
                continue;
            }
            const __m256i b = pcm_sixteen(ch1 + i, count);
            // The unpacks work within 128-bit halves: samples 0-3 and 8-11, then 4-7 and 12-15.
            const __m256i first = _mm256_unpacklo_epi16(a, b);
            const __m256i second = _mm256_unpackhi_epi16(a, b);
            _mm256_storeu_si256(out++, _mm256_permute2x128_si256(first, second, 0x20));
            _mm256_storeu_si256(out++, _mm256_permute2x128_si256(first, second, 0x31));
        }
        return static_cast<uint32_t>(_mm512_reduce_add_epi64(count));
    }
};

}  // namespace

void vector_windows_avx512(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                           const unsigned offset[2], double* const out[2]) {
    lane_kernels<avx512_isa>::vector_windows(X, x_step, n, nch, ring, offset, out);
}

void dct32_columns_avx512(const double* x, int stride, int n, double (*X)[32]) {
    lane_kernels<avx512_isa>::dct32_columns(x, stride, n, X);
}

void dct32_rows_avx512(const double (*x)[32], int n, double (*X)[32]) { lane_kernels<avx512_isa>::dct32_rows(x, n, X); }

uint32_t pcm_samples_avx512(const double* ch0, const double* ch1, int n, int16_t* dest) {
    return avx512_isa::pcm_samples(ch0, ch1, n, dest);
}

}  // namespace mpa
