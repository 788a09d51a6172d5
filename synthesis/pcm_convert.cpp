// PCM conversion: synthesis output to interleaved 16-bit samples, x32768, rounding half away from
// zero, saturation with a clip count. The double-to-integer step is decided in double precision
// so that huge values, infinities and NaN have a defined result instead of an undefined cast.

#include "synthesis/pcm_convert.h"

#include <cmath>

namespace mpa {
namespace {

constexpr int MAX_BLOCKS = 18;  // a Layer III granule; the source holds no more per channel

int16_t clip(int16_t value, uint16_t& clip_count) {
    clip_count = static_cast<uint16_t>(clip_count + 1);
    return value;
}

}  // namespace

int16_t pcm_sample(double v, uint16_t& clip_count) {
    const double x = v * 32768.0;
    const double rounded = v > 0 ? x + 0.5 : x - 0.5;
    if (std::isnan(rounded)) return clip(0, clip_count);
    // Truncation toward zero exceeds 32767 exactly when the double reaches 32768, and falls below
    // -32768 exactly when it reaches -32769; in between the cast to 64 bits is exact and defined.
    if (rounded >= 32768.0) return clip(32767, clip_count);
    if (rounded <= -32769.0) return clip(-32768, clip_count);
    return static_cast<int16_t>(static_cast<int64_t>(rounded));
}

uint32_t pcm_samples_ref(const double* ch0, const double* ch1, int n, int16_t* dest) {
    uint16_t clips = 0;  // at most 2 x 576 per call: no wrap
    for (int i = 0; i < n; ++i) {
        *dest++ = pcm_sample(ch0[i], clips);
        if (ch1 != nullptr) *dest++ = pcm_sample(ch1[i], clips);
    }
    return clips;
}

int32_t convert_pcm(const double source[2][576], int blocks, const frame_header& h, int16_t* dest,
                    uint64_t& instant_count, uint16_t& clip_count, pcm_samples_fn samples) {
    const int32_t nch = h.nch;
    const int32_t out_channels = h.output_channels;
    // Outside these the channel loop would read past the source, the repetition would never end
    // (nch 0) or would write more than a frame's buffer holds; the frame is refused instead.
    if (nch < 1 || nch > 2 || blocks < 0 || blocks > MAX_BLOCKS || out_channels > 2) return -1;

    if (out_channels == nch) {
        // Each sample written once: the loop below, without its repetition.
        const uint32_t clipped = samples(source[0], nch == 2 ? source[1] : nullptr, 32 * blocks, dest);
        clip_count = static_cast<uint16_t>(clip_count + clipped);
        instant_count += 32u * static_cast<uint64_t>(blocks);
        return 0;
    }

    int16_t* out = dest;
    for (int b = 0; b < blocks; ++b) {
        for (int k = 0; k < 32; ++k) {
            ++instant_count;
            for (int ch = 0; ch < nch; ++ch) {
                const double v = source[ch][32 * b + k];
                if (out_channels <= 0) continue;
                int16_t written = 0;
                do {
                    *out++ = pcm_sample(v, clip_count);
                    written = static_cast<int16_t>(written + nch);
                } while (written < out_channels);
            }
        }
    }
    return 0;
}

}  // namespace mpa
