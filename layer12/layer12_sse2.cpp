// Layers I and II: the samples of a frame formed two slots per instruction (every x86-64 CPU has
// SSE2), from the codes and plans of the fast routines, with their operations in their order.

#include <emmintrin.h>

#include "layer12/sample_forms.h"

namespace mpa {

namespace {

// The twelve samples of one subband from its codes: f = ((code & mask) - half) * step, the
// fraction plus its -1 or 0 exactly, then finish(f) the sample, into out[t * nch + ch][sb].
template <class Finish>
[[gnu::always_inline]] inline void twelve_samples(const int32_t* code, int32_t mask, int32_t half, double step,
                                                  Finish finish, double out[][32], int nch, int ch, int sb) {
    const __m128i m = _mm_set1_epi32(mask);
    const __m128i h = _mm_set1_epi32(half);
    const __m128d s = _mm_set1_pd(step);
    for (int t = 0; t < 12; t += 2) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(code + t));
        const __m128d f = _mm_mul_pd(_mm_cvtepi32_pd(_mm_sub_epi32(_mm_and_si128(x, m), h)), s);
        const __m128d v = finish(f);
        _mm_storel_pd(&out[t * nch + ch][sb], v);
        _mm_storeh_pd(&out[(t + 1) * nch + ch][sb], v);
    }
}

}  // namespace

void read_samples_l1_sse2(input_window& w, const l1_fields& f, const frame_header&, double out[][32]) {
    const l1_sample_plan& plan = f.plan;
    int32_t codes[L1_NO_READ + 1][12];
    read_codes_l1(w, plan, codes, out);
    for (int o = 0; o < plan.outputs; ++o) {
        const l1_sample_output& p = plan.output[o];
        const l1_quantizer& q = l1_quantizers.q[p.allocation];
        const __m128d step = _mm_set1_pd(q.step);
        const __m128d full = _mm_set1_pd(q.full);
        const __m128d den = _mm_set1_pd(q.den);
        const __m128d factor = _mm_set1_pd(p.factor);
        twelve_samples(
            codes[p.read], q.mask, q.half, q.step,
            [&](__m128d x) { return _mm_mul_pd(_mm_div_pd(_mm_mul_pd(_mm_add_pd(x, step), full), den), factor); }, out,
            plan.nch, p.offset / 32, p.offset % 32);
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
