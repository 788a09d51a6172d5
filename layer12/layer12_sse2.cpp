// Layers I and II: the samples of a frame formed two lanes per instruction (every x86-64 CPU has
// SSE2), from the codes and plans of the fast routines, with their operations in their order.

#include <emmintrin.h>

#include "layer12/sample_forms.h"

namespace mpa {

void read_samples_l1_sse2(input_window& w, const l1_fields& f, const frame_header&, double out[][32]) {
    const l1_sample_plan& plan = f.plan;
    const int lanes = 32 * plan.nch;
    read_codes_l1(w, plan);
    // Lane i of slot t is out[t * nch + ch][sb], the flat index t * lanes + i.
    double* row = out[0];
    for (int t = 0; t < 12; ++t, row += lanes) {
        for (int g = 0; g < lanes / 4; ++g) {
            const int i = 4 * g;
            if (!plan.active[g]) {
                _mm_storeu_pd(row + i, _mm_setzero_pd());
                _mm_storeu_pd(row + i + 2, _mm_setzero_pd());
                continue;
            }
            const int32_t* code = plan.codes[t] + plan.source[g];
            for (int k = 0; k < 4; k += 2) {
                const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(code + k));
                const __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plan.mask + i + k));
                const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plan.half + i + k));
                const __m128d step = _mm_load_pd(plan.step + i + k);
                const __m128d x = _mm_mul_pd(_mm_cvtepi32_pd(_mm_sub_epi32(_mm_and_si128(c, m), h)), step);
                const __m128d v =
                    _mm_div_pd(_mm_mul_pd(_mm_add_pd(x, step), _mm_load_pd(plan.full + i + k)), _mm_load_pd(plan.den + i + k));
                _mm_storeu_pd(row + i + k, _mm_mul_pd(v, _mm_load_pd(plan.factor + i + k)));
            }
        }
    }
}

void read_samples_l2_sse2(input_window& w, const l2_fields& f, const frame_header&, int part, double out[][32]) {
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
                _mm_storeu_pd(row + i, _mm_setzero_pd());
                _mm_storeu_pd(row + i + 2, _mm_setzero_pd());
                continue;
            }
            const int32_t* code = plan.codes[t] + plan.source[g];
            for (int k = 0; k < 4; k += 2) {
                const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(code + k));
                const __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plan.mask + i + k));
                const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plan.half + i + k));
                const __m128d x =
                    _mm_mul_pd(_mm_cvtepi32_pd(_mm_sub_epi32(_mm_and_si128(c, m), h)), _mm_load_pd(plan.step + i + k));
                const __m128d v = _mm_mul_pd(_mm_add_pd(x, _mm_load_pd(plan.D + i + k)), _mm_load_pd(plan.C + i + k));
                _mm_storeu_pd(row + i + k, _mm_mul_pd(v, _mm_load_pd(factor + i + k)));
            }
        }
    }
}

}  // namespace mpa
