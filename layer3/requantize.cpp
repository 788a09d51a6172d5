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

// pow(2.0, e * step) by the integer e, each evaluated once: equal arguments give equal results.
// Scale factors are at most 15 and pretab adds at most 3; anything else is evaluated directly.
class scale_gains {
public:
    explicit scale_gains(double step) : step_(step) {}
    double of(int32_t e) {
        if (e < 0 || e >= MEMO) return std::pow(2.0, static_cast<double>(e) * step_);
        const uint32_t bit = uint32_t{1} << e;
        if ((known_ & bit) == 0) {
            value_[e] = std::pow(2.0, static_cast<double>(e) * step_);
            known_ |= bit;
        }
        return value_[e];
    }

private:
    static constexpr int32_t MEMO = 32;
    double step_;
    uint32_t known_ = 0;
    double value_[MEMO];
};

inline void requantize_lines(const int32_t* values, double* out, int first, int stop, double g) {
    for (int k = first; k < stop; ++k) {
        const int32_t v = values[k];
        // Unsigned, so that even the most negative value has a magnitude (and the clamp takes it).
        uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        if (m > MAX_MAGNITUDE) m = MAX_MAGNITUDE;
        const double x = g * power_table[m];
        // Negation flips the sign bit and nothing else; doing it by hand keeps the loop free of
        // a branch on the (unpredictable) sign.
        const uint64_t sign = static_cast<uint64_t>(v < 0) << 63;
        out[k] = std::bit_cast<double>(std::bit_cast<uint64_t>(x) ^ sign);
    }
}

}  // namespace

void requantize_fast(const int32_t huffman_values[576], double out[576], const channel_scalefactors& sf,
                     const granule_info& gi, const frame_header& h) {
    const double granule_gain = std::pow(2.0, (gi.global_gain - 210.0) * 0.25);
    const int32_t fs = h.sampling_frequency >= 0 && h.sampling_frequency < 3 ? h.sampling_frequency : 0;
    const int row = band_row(h.ID == 1 ? 1 : 0, fs);
    const int32_t* L = sfb_long[row];
    const int32_t* S = sfb_short[row];
    const int switch_band = h.ID == 1 ? 8 : 6;
    scale_gains gains((gi.scalefac_scale + 1.0) * -0.5);
    const auto preflag = static_cast<int32_t>(gi.preflag);

    const bool short_granule = gi.window_switching_flag == 1 && gi.block_type == 2;
    const bool mixed = short_granule && gi.mixed_block_flag == 1;

    // Long bands: all of a long granule, the bands below line 36 of a mixed one.
    int k = 0;
    if (!short_granule || mixed) {
        const int long_end = mixed ? L[switch_band] : 576;
        for (int i = 0; k < long_end; ++i) {
            const double g = gains.of(pretab[i] * preflag + sf.l[i]) * granule_gain;
            const int stop = L[i + 1] < long_end ? L[i + 1] : long_end;
            requantize_lines(huffman_values, out, k, stop, g);
            k = stop;
        }
    }
    if (!short_granule) return;

    // Short bands window by window, each W lines, from band 3 (line 36) in a mixed granule.
    double window_gain[3];
    for (int w = 0; w < 3; ++w) window_gain[w] = granule_gain * std::pow(2.0, gi.subblock_gain[w] * -2.0);
    for (int i = mixed ? 3 : 0; i < 13; ++i) {
        const int W = S[i + 1] - S[i];
        const int T = 3 * S[i];
        for (int w = 0; w < 3; ++w) {
            const double g = gains.of(sf.s[w][i]) * window_gain[w];
            requantize_lines(huffman_values, out, T + w * W, T + (w + 1) * W, g);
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
