// Layer III requantisation: each line's |v|^(4/3) times the granule gain and its band's scale
// factor gain, evaluated per line with pow in the fixed operation order (output is bit-exact),
// and the scalar fast routine on the band walk of requantize_lanes.h.

#include "layer3/requantize.h"

#include <bit>
#include <cmath>

#include "layer3/band_tables.h"
#include "layer3/requantize_lanes.h"

namespace mpa {

using requantize_detail::MAX_MAGNITUDE;
using requantize_detail::pretab;

// Walks the 576 lines in order, carrying the current band i, its end B and, for short blocks, the
// window width W and band start T. These change only when k reaches B, while the gain is
// recomputed for every line.
void requantize_ref(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                    const granule_info& gi, const frame_header& h) {
    // The double constant makes the subtraction signed, so gains below 210 don't wrap: 210 gives
    // 1, 206 gives 0.5.
    const double granule_gain = std::pow(2.0, (gi.global_gain - 210.0) * 0.25);
    // The sync never passes sampling_frequency 3; keep the row in range regardless.
    const int32_t fs = h.sampling_frequency >= 0 && h.sampling_frequency < 3 ? h.sampling_frequency : 0;
    const int row = band_row(h.ID == 1 ? 1 : 0, fs);
    const int32_t* L = sfb_long[row];
    const int32_t* S = sfb_short[row];
    const int switch_band = h.ID == 1 ? 8 : 6;
    const double step = (gi.scalefac_scale + 1.0) * -0.5;
    const int32_t preflag = static_cast<int32_t>(gi.preflag);

    const bool short_granule = gi.window_switching_flag == 1 && gi.block_type == 2;
    const bool mixed = short_granule && gi.mixed_block_flag == 1;
    const bool pure_short = short_granule && !mixed;

    int i = 0;
    int B = 0;
    int W = 0;
    int T = 0;
    bool long_line = !pure_short;
    if (pure_short) {
        B = 3 * S[1];
        W = S[1];
    } else {
        B = L[1];
    }

    for (int k = 0; k < 576; ++k) {
        if (k == B) {
            bool short_step = pure_short;
            if (!short_granule) {
                ++i;
                B = L[i + 1];
            } else if (mixed) {
                // A mixed granule changes from long to short bands here: i restarts at 3 because
                // short band 3 begins at the same line, 36, where the long bands stop.
                if (k == L[switch_band]) {
                    i = 3;
                    B = 3 * S[4];
                    W = S[4] - S[3];
                    T = 3 * S[3];
                    long_line = false;
                } else if (k < L[switch_band]) {
                    ++i;
                    B = L[i + 1];
                } else {
                    short_step = true;
                }
            }
            if (short_step) {
                ++i;
                B = 3 * S[i + 1];
                W = S[i + 1] - S[i];
                T = 3 * S[i];
            }
        }

        double g;
        if (long_line) {
            // With preflag 1, band 17 and a stored factor of 2, e is 3 + 2 = 5; at step -0.5 that
            // scales by 2^-2.5.
            const int32_t e = pretab[i] * preflag + sf.l[i];
            g = std::pow(2.0, static_cast<double>(e) * step) * granule_gain;
        } else {
            const int w = (k - T) / W;
            g = std::pow(2.0, sf.s[w][i] * step) * (granule_gain * std::pow(2.0, gi.subblock_gain[w] * -2.0));
        }

        // Widened to 64 bits so that negating the most negative int32_t can't overflow before the
        // clamp.
        const int64_t v = huffman_values[k];
        int64_t m = v < 0 ? -v : v;
        if (m > MAX_MAGNITUDE) m = MAX_MAGNITUDE;
        const double x = g * power_table[m];
        out[k] = v < 0 ? -x : x;
    }
}

void requantize_fast(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                     const granule_info& gi, const frame_header& h) {
    // The bound from nonzero_end lets the walk stop looking up powers early; all 576 outputs are
    // still written.
    requantize_detail::requantize_bands<requantize_detail::scalar_lines>(
        huffman_values, out, sf, gi, h, requantize_detail::nonzero_end(huffman_values));
}

}  // namespace mpa
