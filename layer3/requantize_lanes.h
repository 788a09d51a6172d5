// The band and window walk of the fast requantisation, for the scalar routine and the SIMD
// variants alike: gains from compile-time tables once per band and window, the lines of each
// through the LINES routine given (lines first..stop-1, those from nonzero on known to be 0,
// nonzero being one past the last nonzero value of the granule).
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "layer3/band_tables.h"
#include "layer3/requantize.h"

namespace mpa {
// Internal linkage, as for every header the sources of newer instruction sets include: a copy
// compiled for AVX2 must never be the one the linker keeps for the scalar routine.
namespace {
namespace requantize_detail {

inline constexpr int32_t pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// Huffman decoding yields at most 8206; anything larger is clamped to the table's last entry so
// that no input can index outside it.
inline constexpr int64_t MAX_MAGNITUDE = 8207;

// base * 2^k, exactly: every value here stays far from the subnormal range.
constexpr double scaled(double base, int k) {
    for (; k > 0; --k) base *= 2.0;
    for (; k < 0; ++k) base *= 0.5;
    return base;
}

// Rounded 2^(j/4), j = 0..3. A power of two times a power of 2^(1/4) rounds as its mantissa part
// does, so these give every gain below exactly; tests check them against pow on the machine.
inline constexpr double QUARTER_POWERS[4] = {1.0, 0x1.306fe0a31b715p+0, 0x1.6a09e667f3bcdp+0, 0x1.ae89f995ad3adp+0};

struct gain_tables {
    double granule[256];  // pow(2.0, (global_gain - 210.0) * 0.25)
    double scale[2][32];  // pow(2.0, e * step): step -0.5 (scalefac_scale 0) and -1 (scalefac_scale 1)
    double subblock[8];   // pow(2.0, subblock_gain * -2.0)
};

constexpr gain_tables make_gain_tables() {
    gain_tables t{};
    for (int g = 0; g < 256; ++g) {
        const int q = g - 210;
        const int k = q >= 0 ? q / 4 : -((-q + 3) / 4);  // floor(q / 4)
        t.granule[g] = scaled(QUARTER_POWERS[q - 4 * k], k);
    }
    for (int e = 0; e < 32; ++e) {
        const int k = -((e + 1) / 2);  // floor(-e / 2)
        t.scale[0][e] = scaled(QUARTER_POWERS[2 * (-e - 2 * k)], k);
        t.scale[1][e] = scaled(1.0, -e);
    }
    for (int b = 0; b < 8; ++b) t.subblock[b] = scaled(1.0, -2 * b);
    return t;
}

inline constexpr gain_tables GAINS = make_gain_tables();

// The gains of one granule; arguments beyond the tables (never from a bitstream) go to pow.
struct granule_gains {
    const double* scale;  // GAINS.scale row of the step, null for another step
    double step;

    explicit granule_gains(const granule_info& gi)
        : scale(gi.scalefac_scale <= 1 ? GAINS.scale[gi.scalefac_scale] : nullptr),
          step((gi.scalefac_scale + 1.0) * -0.5) {}
    double of(int32_t e) const {
        if (scale != nullptr && e >= 0 && e < 32) return scale[e];
        return std::pow(2.0, static_cast<double>(e) * step);
    }
    static double granule(const granule_info& gi) {
        return gi.global_gain < 256 ? GAINS.granule[gi.global_gain] : std::pow(2.0, (gi.global_gain - 210.0) * 0.25);
    }
    static double subblock(uint32_t gain) { return gain < 8 ? GAINS.subblock[gain] : std::pow(2.0, gain * -2.0); }
};

inline double requantize_line(int32_t v, double g) {
    // Unsigned, so that even the most negative value has a magnitude (and the clamp takes it).
    uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    if (m > MAX_MAGNITUDE) m = MAX_MAGNITUDE;
    const double x = g * power_table[m];
    // Negation flips the sign bit and nothing else; doing it by hand keeps the loop free of a
    // branch on the (unpredictable) sign.
    const uint64_t sign = static_cast<uint64_t>(v < 0) << 63;
    return std::bit_cast<double>(std::bit_cast<uint64_t>(x) ^ sign);
}

// One past the last nonzero value.
inline int nonzero_end(const int32_t values[576]) {
    int n = 576;
    while (n >= 8) {
        int32_t any = 0;
        for (int j = 1; j <= 8; ++j) any |= values[n - j];
        if (any != 0) break;
        n -= 8;
    }
    while (n > 0 && values[n - 1] == 0) --n;
    return n;
}

// True when all four values from p lie in the signed table: one test of four in the compiler's
// own vectors of int32.
inline bool four_in_signed_table(const int32_t* p) {
    using quad = int32_t __attribute__((vector_size(16)));
    quad v;
    std::memcpy(&v, p, sizeof v);
    const quad outside = (v > SIGNED_POWER_SPAN) | (v < -SIGNED_POWER_SPAN);
    uint64_t halves[2];
    std::memcpy(halves, &outside, sizeof halves);
    return (halves[0] | halves[1]) == 0;
}

// Lines first..stop-1, of which those from nonzero on are known to be 0 (and give g * +0).
// A four that runs past stop writes lines of the next band with this band's gain, which the next
// band's call (the bands come in line order) writes again.
inline void scalar_lines(const int32_t* values, double* out, int first, int stop, int nonzero, double g) {
    const int lit = stop < nonzero ? stop : nonzero;
    int k = first;
    if (g == g) {
        // g * -t is -(g * t) for any g but a NaN: the signed table spares the sign handling.
        // Four lines at a time after one range test of the four: two lines of the table per pair
        // of the compiler's vectors, one multiplication and one store each. Lines from lit on
        // that a four takes are 0 (or of the next band): g * +0, as written below.
        using pair = double __attribute__((vector_size(16)));
        const double* centre = signed_power_table + SIGNED_POWER_SPAN;
        const int fours_end = lit + 3 < 576 ? lit + 3 : 576;
        while (k < lit) {
            if (k + 4 <= fours_end && four_in_signed_table(values + k)) {
                const pair x0 = g * pair{centre[values[k]], centre[values[k + 1]]};
                const pair x1 = g * pair{centre[values[k + 2]], centre[values[k + 3]]};
                std::memcpy(out + k, &x0, sizeof x0);
                std::memcpy(out + k + 2, &x1, sizeof x1);
                k += 4;
                continue;
            }
            // A four with a value beyond the table, or the last lines: one by one.
            const int end = k + 4 <= lit ? k + 4 : lit;
            for (; k < end; ++k) {
                const int32_t v = values[k];
                const uint32_t at = static_cast<uint32_t>(v) + SIGNED_POWER_SPAN;
                out[k] = at <= 2 * SIGNED_POWER_SPAN ? g * signed_power_table[at] : requantize_line(v, g);
            }
        }
    } else {
        for (; k < lit; ++k) out[k] = requantize_line(values[k], g);
    }
    const double zero = g * power_table[0];
    for (; k < stop; ++k) out[k] = zero;
}

// n lines of +0.
inline void clear_lines(double* out, int n) { std::memset(out, 0, sizeof(double) * static_cast<std::size_t>(n)); }

template <void (*LINES)(const int32_t*, double*, int, int, int, double)>
void requantize_bands(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                      const granule_info& gi, const frame_header& h, int nonzero) {
    const double granule_gain = granule_gains::granule(gi);
    const int32_t fs = h.sampling_frequency >= 0 && h.sampling_frequency < 3 ? h.sampling_frequency : 0;
    const int row = band_row(h.ID == 1 ? 1 : 0, fs);
    const int32_t* L = sfb_long[row];
    const int32_t* S = sfb_short[row];
    const int switch_band = h.ID == 1 ? 8 : 6;
    const granule_gains gains(gi);
    const auto preflag = static_cast<int32_t>(gi.preflag);

    const bool short_granule = gi.window_switching_flag == 1 && gi.block_type == 2;
    const bool mixed = short_granule && gi.mixed_block_flag == 1;

    // Long bands: all of a long granule, the bands below line 36 of a mixed one.
    int k = 0;
    if (!short_granule || mixed) {
        const int long_end = mixed ? L[switch_band] : 576;
        // Every band's gain first, side by side, rather than one at a time ahead of its lines.
        const int long_bands = mixed ? switch_band : 22;
        double band_gain[22];
        for (int b = 0; b < long_bands; ++b) band_gain[b] = gains.of(pretab[b] * preflag + sf.l[b]) * granule_gain;
        for (int i = 0; k < long_end; ++i) {
            const auto long_gain = [&](int b) { return band_gain[b]; };
            if (k >= nonzero && !short_granule) {
                // Every line from here on is 0 and gives its band's g * +0: +0 throughout for
                // the gains a bitstream gives, written at once.
                uint64_t bits = 0;
                for (int b = i; b < 22; ++b) bits |= std::bit_cast<uint64_t>(long_gain(b) * power_table[0]);
                if (bits == 0) {
                    clear_lines(out + k, 576 - k);
                    return;
                }
            }
            const double g = long_gain(i);
            const int stop = L[i + 1] < long_end ? L[i + 1] : long_end;
            LINES(huffman_values, out, k, stop, nonzero, g);
            k = stop;
        }
    }
    if (!short_granule) return;

    // Short bands window by window, each W lines, from band 3 (line 36) in a mixed granule.
    double window_gain[3];
    for (int w = 0; w < 3; ++w) window_gain[w] = granule_gain * granule_gains::subblock(gi.subblock_gain[w]);
    for (int i = mixed ? 3 : 0; i < 13; ++i) {
        const int W = S[i + 1] - S[i];
        const int T = 3 * S[i];
        if (T >= nonzero) {
            // As for the long bands: +0 from here on when every band and window gives it.
            uint64_t bits = 0;
            for (int b = i; b < 13; ++b)
                for (int w = 0; w < 3; ++w)
                    bits |= std::bit_cast<uint64_t>(gains.of(sf.s[w][b]) * window_gain[w] * power_table[0]);
            if (bits == 0) {
                clear_lines(out + T, 576 - T);
                return;
            }
        }
        for (int w = 0; w < 3; ++w) {
            const double g = gains.of(sf.s[w][i]) * window_gain[w];
            LINES(huffman_values, out, T + w * W, T + (w + 1) * W, nonzero, g);
        }
    }
}

}  // namespace requantize_detail
}  // namespace
}  // namespace mpa
