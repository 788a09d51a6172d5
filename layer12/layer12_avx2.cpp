// Layers I and II: the samples of a frame formed four lanes per instruction, from the codes and
// plans of the fast routines, with their operations in their order.

#include <immintrin.h>

#include "layer12/sample_forms.h"

namespace mpa {

namespace {

// Every lane of the frame's 12 * parts slots of codes (the plan's), group by group (four lanes)
// with the group's constants held across the slots: x = ((code & mask) - half) * step, the
// fraction plus its -1 or 0 exactly, then finish(x, step), where finish is constants(i)(part) for
// the group's first lane i and the slot's part (of twelve slots). Lane i of slot t is
// out[t * nch + ch][sb], the flat index t * lanes + i.
template <int parts, class Plan, class Constants>
[[gnu::always_inline]] inline void form_lanes(const Plan& plan, double out[][32], Constants constants) {
    const int lanes = 32 * plan.nch;
    double* row = out[0];
    for (int g = 0; g < lanes / 4; ++g) {
        const int i = 4 * g;
        if (!plan.active[g]) {
            for (int t = 0; t < 12 * parts; ++t) _mm256_storeu_pd(row + t * lanes + i, _mm256_setzero_pd());
            continue;
        }
        const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.mask + i));
        const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.half + i));
        const __m256d step = _mm256_load_pd(plan.step + i);
        const auto group = constants(i);
        const int32_t* code = plan.codes[0] + plan.source[g];
        for (int part = 0; part < parts; ++part) {
            const auto finish = group(part);
            const int32_t* const part_code = code + 12 * 64 * part;
            double* const part_row = row + 12 * part * lanes + i;
            // Unrolled: the slots' chains, independent of one another, laid out side by side.
#pragma GCC unroll 12
            for (int t = 0; t < 12; ++t) {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(part_code + 64 * t));
                const __m256d x = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(_mm_and_si128(c, m), h)), step);
                _mm256_storeu_pd(part_row + t * lanes, finish(x, step));
            }
        }
    }
}

}  // namespace

void read_samples_l1_avx2(input_window& w, const l1_fields& f, const frame_header&, double out[][32]) {
    const l1_sample_plan& plan = f.plan;
    read_codes_l1(w, plan);
    form_lanes<1>(plan, out, [&](int i) {
        const __m256d full = _mm256_load_pd(plan.full + i);
        const __m256d den = _mm256_load_pd(plan.den + i);
        const __m256d factor = _mm256_load_pd(plan.factor + i);
        return [=](int) {
            return [=](__m256d x, __m256d step) {
                return _mm256_mul_pd(_mm256_div_pd(_mm256_mul_pd(_mm256_add_pd(x, step), full), den), factor);
            };
        };
    });
}

void read_frame_samples_l2_avx2(input_window& w, const l2_fields& f, const frame_header&, double out[][32]) {
    const l2_sample_plan& plan = f.plan;
    for (int part = 0; part < 3; ++part) read_codes_l2(w, plan, part);
    // Only the scale factor changes from part to part.
    form_lanes<3>(plan, out, [&](int i) {
        const __m256d D = _mm256_load_pd(plan.D + i);
        const __m256d C = _mm256_load_pd(plan.C + i);
        return [=, &plan](int part) {
            const __m256d factor = _mm256_load_pd(plan.factor[part] + i);
            return [=](__m256d x, __m256d) { return _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(x, D), C), factor); };
        };
    });
}

}  // namespace mpa
