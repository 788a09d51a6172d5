// Layers I and II: the samples of a frame formed four lanes per instruction, from the codes and
// plans of the fast routines, with their operations in their order.

#include <immintrin.h>

#include "layer12/sample_forms.h"

namespace mpa {

void read_samples_l1_avx2(input_window& w, const l1_fields& f, const frame_header&, double out[][32]) {
    const l1_sample_plan& plan = f.plan;
    const int lanes = 32 * plan.nch;
    read_codes_l1(w, plan);
    // Lane i of slot t is out[t * nch + ch][sb], the flat index t * lanes + i.
    double* row = out[0];
    for (int t = 0; t < 12; ++t, row += lanes) {
        for (int g = 0; g < lanes / 4; ++g) {
            const int i = 4 * g;
            if (!plan.active[g]) {
                _mm256_storeu_pd(row + i, _mm256_setzero_pd());
                continue;
            }
            const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.codes[t] + plan.source[g]));
            const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.mask + i));
            const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.half + i));
            const __m256d step = _mm256_load_pd(plan.step + i);
            const __m256d x = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(_mm_and_si128(c, m), h)), step);
            const __m256d v = _mm256_div_pd(_mm256_mul_pd(_mm256_add_pd(x, step), _mm256_load_pd(plan.full + i)),
                                            _mm256_load_pd(plan.den + i));
            _mm256_storeu_pd(row + i, _mm256_mul_pd(v, _mm256_load_pd(plan.factor + i)));
        }
    }
}

void read_samples_l2_avx2(input_window& w, const l2_fields& f, const frame_header&, int part, double out[][32]) {
    const l2_sample_plan& plan = f.plan;
    const int lanes = 32 * plan.nch;
    read_codes_l2(w, plan);
    // Lane i of slot t is out[t * nch + ch][sb], the flat index t * lanes + i.
    double* row = out[0];
    const double* factor = plan.factor[part];
    for (int t = 0; t < 12; ++t, row += lanes) {
        for (int g = 0; g < lanes / 4; ++g) {
            const int i = 4 * g;
            if (!plan.active[g]) {
                _mm256_storeu_pd(row + i, _mm256_setzero_pd());
                continue;
            }
            const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.codes[t] + plan.source[g]));
            const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.mask + i));
            const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.half + i));
            const __m256d x =
                _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(_mm_and_si128(c, m), h)), _mm256_load_pd(plan.step + i));
            const __m256d v = _mm256_mul_pd(_mm256_add_pd(x, _mm256_load_pd(plan.D + i)), _mm256_load_pd(plan.C + i));
            _mm256_storeu_pd(row + i, _mm256_mul_pd(v, _mm256_load_pd(factor + i)));
        }
    }
}

}  // namespace mpa
