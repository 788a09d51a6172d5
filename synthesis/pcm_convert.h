// PCM conversion: synthesis output to interleaved 16-bit samples, x32768, rounding half away from
// zero, saturation with a clip count. Well defined for every double (infinities, NaN, huge values).
#pragma once

#include <cstdint>

#include "framing/frame_header.h"
#include "synthesis/pcm_samples.h"

namespace mpa {

int16_t pcm_sample(double v, uint16_t& clip_count);

// source: two channels of 576 doubles; writes blocks x 32 x nch samples from dest on. The common
// layout (output channels equal to nch) goes through `samples`; every other through pcm_sample.
int32_t convert_pcm(const double source[2][576], int blocks, const frame_header& h, int16_t* dest,
                    uint64_t& instant_count, uint16_t& clip_count, pcm_samples_fn samples = pcm_samples_ref);

}  // namespace mpa
