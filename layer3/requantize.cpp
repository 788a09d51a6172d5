// Layer III requantisation: each line's |v|^(4/3) times the granule gain and its band's scale
// factor gain, evaluated per line with pow in the fixed operation order (output is bit-exact).

#include "layer3/requantize.h"

#include <bit>
#include <cmath>

#include "layer3/band_tables.h"

namespace mpa {

namespace {

constexpr int32_t pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// Huffman decoding yields at most 8206; anything larger is clamped to the table's last entry so
// that no input can index outside it.
constexpr int64_t MAX_MAGNITUDE = 8207;

}  // namespace

void requantize_ref(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                    const granule_info& gi, const frame_header& h) {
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
            const int32_t e = pretab[i] * preflag + sf.l[i];
            g = std::pow(2.0, static_cast<double>(e) * step) * granule_gain;
        } else {
            const int w = (k - T) / W;
            g = std::pow(2.0, sf.s[w][i] * step) * (granule_gain * std::pow(2.0, gi.subblock_gain[w] * -2.0));
        }

        const int64_t v = huffman_values[k];
        int64_t m = v < 0 ? -v : v;
        if (m > MAX_MAGNITUDE) m = MAX_MAGNITUDE;
        const double x = g * power_table[m];
        out[k] = v < 0 ? -x : x;
    }
}

namespace {

// base * 2^k, exactly: every value here stays far from the subnormal range.
constexpr double scaled(double base, int k) {
    for (; k > 0; --k) base *= 2.0;
    for (; k < 0; ++k) base *= 0.5;
    return base;
}

// Rounded 2^(j/4), j = 0..3. A power of two times a power of 2^(1/4) rounds as its mantissa part
// does, so these give every gain below exactly; tests check them against pow on the machine.
constexpr double QUARTER_POWERS[4] = {1.0, 0x1.306fe0a31b715p+0, 0x1.6a09e667f3bcdp+0, 0x1.ae89f995ad3adp+0};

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

constexpr gain_tables GAINS = make_gain_tables();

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
    static double subblock(uint32_t gain) {
        return gain < 8 ? GAINS.subblock[gain] : std::pow(2.0, gain * -2.0);
    }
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

// Lines first..stop-1, of which those from nonzero on are known to be 0 (and give g * +0).
inline void requantize_lines(const int32_t* values, double* out, int first, int stop, int nonzero, double g) {
    const int lit = stop < nonzero ? stop : nonzero;
    int k = first;
    if (g == g) {
        // g * -t is -(g * t) for any g but a NaN: the signed table spares the sign handling.
        for (; k < lit; ++k) {
            const int32_t v = values[k];
            const uint32_t at = static_cast<uint32_t>(v) + SIGNED_POWER_SPAN;
            out[k] = at <= 2 * SIGNED_POWER_SPAN ? g * signed_power_table[at] : requantize_line(v, g);
        }
    } else {
        for (; k < lit; ++k) out[k] = requantize_line(values[k], g);
    }
    const double zero = g * power_table[0];
    for (; k < stop; ++k) out[k] = zero;
}

// One past the last nonzero value.
int nonzero_end(const int32_t values[576]) {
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

}  // namespace

void requantize_fast(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                     const granule_info& gi, const frame_header& h) {
    const double granule_gain = granule_gains::granule(gi);
    const int32_t fs = h.sampling_frequency >= 0 && h.sampling_frequency < 3 ? h.sampling_frequency : 0;
    const int row = band_row(h.ID == 1 ? 1 : 0, fs);
    const int32_t* L = sfb_long[row];
    const int32_t* S = sfb_short[row];
    const int switch_band = h.ID == 1 ? 8 : 6;
    const granule_gains gains(gi);
    const auto preflag = static_cast<int32_t>(gi.preflag);
    const int nonzero = nonzero_end(huffman_values);

    const bool short_granule = gi.window_switching_flag == 1 && gi.block_type == 2;
    const bool mixed = short_granule && gi.mixed_block_flag == 1;

    // Long bands: all of a long granule, the bands below line 36 of a mixed one.
    int k = 0;
    if (!short_granule || mixed) {
        const int long_end = mixed ? L[switch_band] : 576;
        for (int i = 0; k < long_end; ++i) {
            const double g = gains.of(pretab[i] * preflag + sf.l[i]) * granule_gain;
            const int stop = L[i + 1] < long_end ? L[i + 1] : long_end;
            requantize_lines(huffman_values, out, k, stop, nonzero, g);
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
        for (int w = 0; w < 3; ++w) {
            const double g = gains.of(sf.s[w][i]) * window_gain[w];
            requantize_lines(huffman_values, out, T + w * W, T + (w + 1) * W, nonzero, g);
        }
    }
}

void requantize(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                const granule_info& gi, const frame_header& h) {
#if MPA_FAST_KERNELS
    requantize_fast(huffman_values, out, sf, gi, h);
#else
    requantize_ref(huffman_values, out, sf, gi, h);
#endif
}

}  // namespace mpa
