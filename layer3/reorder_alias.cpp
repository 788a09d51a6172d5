// Layer III reordering of short-window bands (window-major to frequency-major, so the hybrid
// filter bank finds the three windows of one frequency side by side) and alias reduction.

#include "layer3/reorder_alias.h"

#include "layer3/band_tables.h"

namespace mpa {

void reorder_spectrum(const double in[576], double out[576], const granule_info& gi, const frame_header& h)
{
    for (int i = 0; i < 576; ++i)
        out[i] = 0.0;
    if (gi.window_switching_flag == 0 || gi.block_type != 2) {
        for (int i = 0; i < 576; ++i)
            out[i] = in[i];
        return;
    }

    const int32_t* s = sfb_short[band_row(h.ID, h.sampling_frequency)];
    int first_band = 0;
    if (gi.mixed_block_flag != 0) {
        // Subbands 0 and 1 are long-window lines; the short bands resume at s[3] = 12 (line 36).
        for (int i = 0; i < 36; ++i)
            out[i] = in[i];
        first_band = 3;
    }
    // Band 12 carries no scale factor but still holds lines up to 575, so all 13 bands move.
    for (int b = first_band; b < 13; ++b) {
        const int32_t base = 3 * s[b];
        const int32_t w = s[b + 1] - s[b];
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t j = 0; j < w; ++j)
                out[base + 3 * j + k] = in[base + k * w + j];
    }
}

void reduce_aliasing(const double in[576], double out[576], const granule_info& gi,
                     const double alias_coefficients[16])
{
    for (int i = 0; i < 576; ++i)
        out[i] = in[i];

    int boundaries = 31;
    if (gi.window_switching_flag != 0 && gi.block_type == 2) {
        // A mixed granule's long part (subbands 0 and 1) shares one boundary, and it is treated:
        // leaving it out costs a conformance stream most of its accuracy.
        boundaries = gi.mixed_block_flag != 0 ? 1 : 0;
    }

    const double* ca = alias_coefficients;
    const double* cs = alias_coefficients + 8;
    for (int sb = 0; sb < boundaries; ++sb) {
        for (int i = 0; i < 8; ++i) {
            const int up = 18 * sb + 17 - i;
            const int down = 18 * (sb + 1) + i;
            const double bu = in[up];
            const double bd = in[down];
            out[up] = bu * cs[i] - bd * ca[i];
            out[down] = bd * cs[i] + bu * ca[i];
        }
    }
}

}  // namespace mpa
