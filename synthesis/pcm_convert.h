// PCM conversion: synthesis output to interleaved 16-bit samples, x32768, rounding half away from
// zero, saturation with a clip count. Well defined for every double (infinities, NaN, huge values).
#pragma once

#include <cstdint>

#include "framing/frame_header.h"

namespace mpa {

int16_t pcm_sample(double v, uint16_t& clip_count);

// n samples of each channel, interleaved into dest (ch1 null: mono, one sample per instant);
// returns how many were saturated. n is a multiple of 32.
using pcm_samples_fn = uint32_t (*)(const double* ch0, const double* ch1, int n, int16_t* dest);
uint32_t pcm_samples_ref(const double* ch0, const double* ch1, int n, int16_t* dest);

// source: two channels of 576 doubles; writes blocks x 32 x nch samples from dest on. The common
// layout (output channels equal to nch) goes through `samples`; every other through pcm_sample.
int32_t convert_pcm(const double source[2][576], int blocks, const frame_header& h, int16_t* dest,
                    uint64_t& instant_count, uint16_t& clip_count, pcm_samples_fn samples = pcm_samples_ref);

}  // namespace mpa
