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
    int32_t codes[64][12];
    read_codes_l2(w, plan, codes, out);
    // Two samples of one output (slots t and t + 1) per register; where a channel's next output
    // is the next subband, the two outputs' samples of a slot go out in one store.
    struct lanes {
        __m128i mask, half;
        __m128d step, D, C, factor;
        const int32_t* code;
    };
    auto constants = [&](const l2_sample_output& p) {
        const l2_quantizer& q = l2_quantizers.q[p.n];
        return lanes{_mm_set1_epi32(q.mask), _mm_set1_epi32(q.half), _mm_set1_pd(q.step), _mm_set1_pd(p.D),
                     _mm_set1_pd(p.C),       _mm_set1_pd(p.factor[part]), codes[p.read]};
    };
    auto samples = [](const lanes& k, int t) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k.code + t));
        const __m128d v = _mm_mul_pd(_mm_cvtepi32_pd(_mm_sub_epi32(_mm_and_si128(x, k.mask), k.half)), k.step);
        return _mm_mul_pd(_mm_mul_pd(_mm_add_pd(v, k.D), k.C), k.factor);
    };
    const int nch = plan.nch;
    for (int ch = 0; ch < nch; ++ch) {
        const int count = plan.channel_outputs[ch];
        for (int i = 0; i < count;) {
            const l2_sample_output& p = plan.output[plan.by_channel[ch][i]];
            // Channel ch, subband sb of slot t is out[t * nch + ch][sb].
            const int sb = p.offset % 32;
            const lanes a = constants(p);
            if (i + 1 < count && plan.output[plan.by_channel[ch][i + 1]].offset == p.offset + 1) {
                const lanes b = constants(plan.output[plan.by_channel[ch][i + 1]]);
                for (int t = 0; t < 12; t += 2) {
                    const __m128d va = samples(a, t);
                    const __m128d vb = samples(b, t);
                    _mm_storeu_pd(&out[t * nch + ch][sb], _mm_unpacklo_pd(va, vb));
                    _mm_storeu_pd(&out[(t + 1) * nch + ch][sb], _mm_unpackhi_pd(va, vb));
                }
                i += 2;
                continue;
            }
            for (int t = 0; t < 12; t += 2) {
                const __m128d v = samples(a, t);
                _mm_storel_pd(&out[t * nch + ch][sb], v);
                _mm_storeh_pd(&out[(t + 1) * nch + ch][sb], v);
            }
            ++i;
        }
    }
}

}  // namespace mpa
