// The PCM conversion's inner loop: n synthesised samples of one or two channels to 16-bit.
#pragma once

#include <cstdint>

namespace mpa {

// n samples of each channel, interleaved into dest (ch1 null: mono, one sample per instant);
// returns how many were saturated. n is a multiple of 32.
using pcm_samples_fn = uint32_t (*)(const double* ch0, const double* ch1, int n, int16_t* dest);
uint32_t pcm_samples_ref(const double* ch0, const double* ch1, int n, int16_t* dest);
// _portable: eight samples at a time in the compiler's own vectors (synthesis_portable.cpp).
uint32_t pcm_samples_portable(const double* ch0, const double* ch1, int n, int16_t* dest);
// Two, four or eight samples per instruction (synthesis_<isa>.cpp).
uint32_t pcm_samples_sse2(const double* ch0, const double* ch1, int n, int16_t* dest);
uint32_t pcm_samples_avx2(const double* ch0, const double* ch1, int n, int16_t* dest);
uint32_t pcm_samples_avx512(const double* ch0, const double* ch1, int n, int16_t* dest);

}  // namespace mpa
