// The loop of pcm_samples written once for the SSE2 and AVX2 variants: eight samples of a channel
// at a time become 16-bit values, and the two channels are interleaved by the 128-bit unpacks.
#pragma once

#include <cstdint>

#include "kernels/lanes_x86.h"

namespace mpa {
namespace {

// Count: the register of clip counts, in 64-bit lanes; eight(p, count): the 16-bit values of
// p[0..7], each saturated value subtracting 1 (all ones) from a lane of count; total(count): the
// sum of its lanes, negated back to the number of saturated samples.
template <class Count, __m128i (*eight)(const double*, Count&), uint32_t (*total)(Count)>
[[gnu::always_inline]] inline uint32_t pcm_samples_by_eight(const double* ch0, const double* ch1, int n,
                                                            int16_t* dest) {
    Count count{};
    auto* out = reinterpret_cast<__m128i*>(dest);
    for (int i = 0; i < n; i += 8) {
        const __m128i a = eight(ch0 + i, count);
        if (ch1 == nullptr) {
            _mm_storeu_si128(out++, a);
            continue;
        }
        const __m128i b = eight(ch1 + i, count);
        _mm_storeu_si128(out++, _mm_unpacklo_epi16(a, b));
        _mm_storeu_si128(out++, _mm_unpackhi_epi16(a, b));
    }
    return total(count);
}

// The common case, where no value of a call saturates, without the clamp and the clip count:
// eight(p) gives the 16-bit values of p[0..7] from the rounding, truncated to 32 bits and packed
// with signed saturation. A sample that pcm_sample saturates packs to 32767 or -32768, and so does
// a NaN or a value beyond 32 bits, which the truncation makes INT32_MIN: whether no sample of the
// call reached either (otherwise it must be converted again, rarely one that reached them by
// rounding alone).
template <__m128i (*eight)(const double*)>
[[gnu::always_inline]] inline bool pcm_samples_unsaturated(const double* ch0, const double* ch1, int n,
                                                           int16_t* dest) {
    __m128i high = _mm_set1_epi16(INT16_MIN);
    __m128i low = _mm_set1_epi16(INT16_MAX);
    auto* out = reinterpret_cast<__m128i*>(dest);
    if (ch1 == nullptr) {
        for (int i = 0; i < n; i += 8) {
            const __m128i a = eight(ch0 + i);
            high = _mm_max_epi16(high, a);
            low = _mm_min_epi16(low, a);
            _mm_storeu_si128(out++, a);
        }
    } else {
        for (int i = 0; i < n; i += 8) {
            const __m128i a = eight(ch0 + i);
            const __m128i b = eight(ch1 + i);
            high = _mm_max_epi16(high, _mm_max_epi16(a, b));
            low = _mm_min_epi16(low, _mm_min_epi16(a, b));
            _mm_storeu_si128(out++, _mm_unpacklo_epi16(a, b));
            _mm_storeu_si128(out++, _mm_unpackhi_epi16(a, b));
        }
    }
    const __m128i edge = _mm_or_si128(_mm_cmpeq_epi16(high, _mm_set1_epi16(INT16_MAX)),
                                      _mm_cmpeq_epi16(low, _mm_set1_epi16(INT16_MIN)));
    return _mm_movemask_epi8(edge) == 0;
}

}  // namespace
}  // namespace mpa
