// Layers I and II: the samples of a frame formed two lanes per instruction (every x86-64 CPU has
// SSE2), from the codes and plans of the fast routines, with their operations in their order.

#include <emmintrin.h>

#include "layer12/sample_forms.h"

namespace mpa {

namespace {

// Every lane of the twelve slots of a plan's codes, two lanes at a time with their constants
// held across the slots: x = ((code & mask) - half) * step, the fraction plus its -1 or 0
// exactly, then finish(x) from the pair's constants(i), i its first lane. Lane i of slot t is
// out[t * nch + ch][sb], the flat index t * lanes + i.
template <class Plan, class Constants>
[[gnu::always_inline]] inline void form_lanes(const Plan& plan, double out[][32], Constants constants) {
    const int lanes = 32 * plan.nch;
    double* row = out[0];
    for (int i = 0; i < lanes; i += 2) {
        if (!plan.active[i / 4]) {
            for (int t = 0; t < 12; ++t) _mm_storeu_pd(row + t * lanes + i, _mm_setzero_pd());
            continue;
        }
        const __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plan.mask + i));
        const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plan.half + i));
        const __m128d step = _mm_load_pd(plan.step + i);
        const auto finish = constants(i);
        const int32_t* code = plan.codes[0] + plan.source[i / 4] + i % 4;
        for (int t = 0; t < 12; ++t) {
            const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(code + 64 * t));
            const __m128d x = _mm_mul_pd(_mm_cvtepi32_pd(_mm_sub_epi32(_mm_and_si128(c, m), h)), step);
            _mm_storeu_pd(row + t * lanes + i, finish(x, step));
        }
    }
}

}  // namespace

void read_samples_l1_sse2(input_window& w, const l1_fields& f, const frame_header&, double out[][32]) {
    const l1_sample_plan& plan = f.plan;
    read_codes_l1(w, plan);
    form_lanes(plan, out, [&](int i) {
        const __m128d full = _mm_load_pd(plan.full + i);
        const __m128d den = _mm_load_pd(plan.den + i);
        const __m128d factor = _mm_load_pd(plan.factor + i);
        return [=](__m128d x, __m128d step) {
            return _mm_mul_pd(_mm_div_pd(_mm_mul_pd(_mm_add_pd(x, step), full), den), factor);
        };
    });
}

void read_samples_l2_sse2(input_window& w, const l2_fields& f, const frame_header&, int part, double out[][32]) {
    const l2_sample_plan& plan = f.plan;
    read_codes_l2(w, plan);
    form_lanes(plan, out, [&](int i) {
        const __m128d D = _mm_load_pd(plan.D + i);
        const __m128d C = _mm_load_pd(plan.C + i);
        const __m128d factor = _mm_load_pd(plan.factor[part] + i);
        return [=](__m128d x, __m128d) { return _mm_mul_pd(_mm_mul_pd(_mm_add_pd(x, D), C), factor); };
    });
}

}  // namespace mpa
