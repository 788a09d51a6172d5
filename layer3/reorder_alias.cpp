// Layer III reordering of short-window bands (window-major to frequency-major, so the hybrid
// filter bank finds the three windows of one frequency side by side) and alias reduction.

#include "layer3/reorder_alias.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "layer3/band_tables.h"
#include "layer3/hybrid_bank.h"

namespace mpa {

void reorder_spectrum_ref(const double in[576], double out[576], const granule_info& gi, const frame_header& h) {
    for (int i = 0; i < 576; ++i) out[i] = 0.0;
    if (gi.window_switching_flag == 0 || gi.block_type != 2) {
        for (int i = 0; i < 576; ++i) out[i] = in[i];
        return;
    }

    const int32_t* s = sfb_short[band_row(h.ID, h.sampling_frequency)];
    int first_band = 0;
    if (gi.mixed_block_flag != 0) {
        // Subbands 0 and 1 are long-window lines; the short bands resume at s[3] = 12 (line 36).
        for (int i = 0; i < 36; ++i) out[i] = in[i];
        first_band = 3;
    }
    // Band 12 carries no scale factor but still holds lines up to 575, so all 13 bands move.
    for (int b = first_band; b < 13; ++b) {
        const int32_t base = 3 * s[b];
        const int32_t w = s[b + 1] - s[b];
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t j = 0; j < w; ++j) out[base + 3 * j + k] = in[base + k * w + j];
    }
}

void reorder_spectrum_fast(const double in[576], double out[576], const granule_info& gi, const frame_header& h) {
    if (gi.window_switching_flag == 0 || gi.block_type != 2) {
        std::memcpy(out, in, 576 * sizeof(double));
        return;
    }
    // The bands cover lines 0..575 (3 * s[13] = 576), so no line needs clearing first.
    const int32_t* s = sfb_short[band_row(h.ID, h.sampling_frequency)];
    int first_band = 0;
    if (gi.mixed_block_flag != 0) {
        std::memcpy(out, in, 36 * sizeof(double));
        first_band = 3;
    }
    for (int b = first_band; b < 13; ++b) {
        const int32_t base = 3 * s[b];
        const int32_t w = s[b + 1] - s[b];
        for (int32_t j = 0; j < w; ++j) {
            out[base + 3 * j] = in[base + j];
            out[base + 3 * j + 1] = in[base + w + j];
            out[base + 3 * j + 2] = in[base + 2 * w + j];
        }
    }
}

namespace {

// With both lines +0, bu * cs - bd * ca and bd * cs + bu * ca are +0 when cs is finite and not
// negative and ca is finite: the butterfly then changes nothing.
bool zero_butterflies_stay_zero(const double alias_coefficients[16]) {
    for (int i = 0; i < 8; ++i) {
        const double ca = alias_coefficients[i];
        const double cs = alias_coefficients[8 + i];
        if (!std::isfinite(ca) || !std::isfinite(cs) || std::signbit(cs)) return false;
    }
    return true;
}

}  // namespace

int alias_boundaries(const granule_info& gi) {
    // A mixed granule's long part (subbands 0 and 1) shares one boundary, and it is treated:
    // leaving it out costs a conformance stream most of its accuracy.
    if (gi.window_switching_flag != 0 && gi.block_type == 2) return gi.mixed_block_flag != 0 ? 1 : 0;
    return 31;
}

void alias_butterflies_ref(double x[576], int boundaries, const double coefficients[16]) {
    // Each line takes part in one butterfly at most, so both of its lines are read before either
    // is written.
    const double* ca = coefficients;
    const double* cs = coefficients + 8;
    for (int sb = 0; sb < boundaries; ++sb) {
        for (int i = 0; i < 8; ++i) {
            const int up = 18 * sb + 17 - i;
            const int down = 18 * (sb + 1) + i;
            const double bu = x[up];
            const double bd = x[down];
            x[up] = bu * cs[i] - bd * ca[i];
            x[down] = bd * cs[i] + bu * ca[i];
        }
    }
}

void alias_butterflies_fast(double x[576], int boundaries, const double coefficients[16]) {
    if (boundaries > 0 && zero_butterflies_stay_zero(coefficients)) {
        // Boundary sb reaches down to line 18 sb + 10; above the last line that is not +0
        // (compared by bits, so -0 counts) nothing changes. Eight lines at a time first.
        int last = 575;
        while (last >= 7) {
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits |= std::bit_cast<uint64_t>(x[last - i]);
            if (bits != 0) break;
            last -= 8;
        }
        while (last >= 0 && std::bit_cast<uint64_t>(x[last]) == 0) --last;
        const int needed = last >= 10 ? (last - 10) / 18 + 1 : 0;
        if (needed < boundaries) boundaries = needed;
    }
    alias_butterflies_ref(x, boundaries, coefficients);
}

}  // namespace mpa
