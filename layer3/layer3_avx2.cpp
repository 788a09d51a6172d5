// Layer III back end, four lines or subbands per instruction: compiled with -mavx2 and never
// with FMA. In requantisation each line is the gain times its table value with the line's sign
// put on by hand, which is what the scalar routine gives for every gain, NaN included; fours of
// small values take the signed table instead, as the scalar routine does.

#include "kernels/lanes_x86.h"
#include "layer3/hybrid_lanes.h"
#include "layer3/ms_lines.h"
#include "layer3/requantize_lanes.h"

namespace mpa {
namespace {

// Lines first..stop-1 in fours; a four that runs past stop writes lines of the next band with
// this band's gain, which the next band's call (the bands come in line order) writes again.
// A four of values that all lie in the signed table, for a gain that is not a NaN, is g times its
// signed table entries (g * -t is -(g * t) for any g but a NaN); any other four is the gain times
// its table values with the line's sign put on by hand.
[[gnu::always_inline]] inline void avx2_lines(const int32_t* values, double* out, int first, int stop, int nonzero,
                                              double g) {
    const int lit = stop < nonzero ? stop : nonzero;
    int k = first;
    const __m256d gain = _mm256_set1_pd(g);
    const __m128i most = _mm_set1_epi32(static_cast<int32_t>(requantize_detail::MAX_MAGNITUDE));
    const __m256i sign_bit = _mm256_set1_epi64x(static_cast<int64_t>(uint64_t{1} << 63));
    // Magnitudes (as unsigned) with a bit in here lie beyond the signed table.
    const __m128i beyond = _mm_set1_epi32(~static_cast<int32_t>(SIGNED_POWER_SPAN));
    static_assert((SIGNED_POWER_SPAN & (SIGNED_POWER_SPAN + 1)) == 0, "the table spans 2^n - 1 each way");
    // A NaN gain takes the general lines throughout: all-ones makes every four fail the test.
    const __m128i small_test = g == g ? beyond : _mm_set1_epi32(-1);
    const double* centre = signed_power_table + SIGNED_POWER_SPAN;
    // Lines from lit on that a four takes are +0 (or of the next band): g * +0, as written below.
    const int fours_end = lit + 3 < 576 ? lit + 3 : 576;
    for (; k + 4 <= fours_end; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k));
        // |v| as unsigned, so the most negative value clamps as well.
        const __m128i magnitude = _mm_abs_epi32(v);
        if (_mm_testz_si128(magnitude, small_test)) {
            const int32_t* w = values + k;
            const __m128d lo = _mm_loadh_pd(_mm_load_sd(centre + w[0]), centre + w[1]);
            const __m128d hi = _mm_loadh_pd(_mm_load_sd(centre + w[2]), centre + w[3]);
            _mm256_storeu_pd(out + k, _mm256_mul_pd(gain, _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1)));
        } else {
            alignas(16) uint32_t at[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_min_epu32(magnitude, most));
            const __m128d lo = _mm_loadh_pd(_mm_load_sd(power_table + at[0]), power_table + at[1]);
            const __m128d hi = _mm_loadh_pd(_mm_load_sd(power_table + at[2]), power_table + at[3]);
            const __m256d x = _mm256_mul_pd(gain, _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1));
            const __m256i sign = _mm256_and_si256(_mm256_cvtepi32_epi64(v), sign_bit);
            _mm256_storeu_pd(out + k, _mm256_xor_pd(x, _mm256_castsi256_pd(sign)));
        }
    }
    for (; k < lit; ++k) out[k] = requantize_detail::requantize_line(values[k], g);
    const double zero = g * power_table[0];
    const __m256d zeros = _mm256_set1_pd(zero);
    for (; k + 4 <= stop; k += 4) _mm256_storeu_pd(out + k, zeros);
    for (; k < stop; ++k) out[k] = zero;
}

// One past the last nonzero value: 32 values per test down to the last 32 that hold one.
int scan_values(const int32_t values[576]) {
    int n = 576;
    while (n >= 32) {
        const auto* p = reinterpret_cast<const __m256i*>(values + n - 32);
        const __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1)),
                                          _mm256_or_si256(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3)));
        if (!_mm256_testz_si256(v, v)) break;
        n -= 32;
    }
    while (n >= 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + n - 8));
        if (!_mm256_testz_si256(v, v)) break;
        n -= 8;
    }
    while (n > 0 && values[n - 1] == 0) --n;
    return n;
}

}  // namespace

void requantize_avx2(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                     const granule_info& gi, const frame_header& h) {
    requantize_detail::requantize_bands<avx2_lines>(huffman_values, out, sf, gi, h, scan_values(huffman_values));
}

void alias_butterflies_avx2(double x[576], int boundaries, const double coefficients[16]) {
    alias_butterflies_lanes<f64x4>(x, boundaries, coefficients);
}

void hybrid_bank_avx2(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                      double overlap[18][32], double out[18][32]) {
    hybrid_bank_lanes<f64x4>(X, type_low, type_high, imdct_windows, overlap, out);
}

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

// Four MS lines per division: twice the divisions per cycle of two-line ones.
void process_stereo_avx2(const double in[2][576], double out[2][576], const scalefactors& sf, const granule_info& gi0,
                         const frame_header& h) {
    process_stereo_with(in, out, sf, gi0, h, ms_lines_avx2);
}

}  // namespace mpa
