// Layer III stereo processing of one granule, between requantisation and reordering: undoes MS and
// intensity stereo on the spectra in arriving order (short bands still window by window).

#include "layer3/stereo.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "layer3/band_tables.h"

namespace mpa {

namespace {

// sqrt(2) as 1.41421356 and a division, not a multiplication by its inverse: output must match to the bit.
constexpr double MS_DIVISOR = 1.41421356;
constexpr double IS_ANGLE_STEP = 0.2617993877991492;  // 3.14159265358979 / 12
constexpr double LSF_BASE[2] = {0.840896415256, 0.707106781188};

constexpr int LONG_TOP = 21;
constexpr int SHORT_TOP = 12;
constexpr int MIXED_LONG_LINES = 36;

struct stereo_lines {
    const double (*in)[576];
    double (*out)[576];
    bool ms;
    double k_left[576];
    double k_right[576];

    void copy_lines(int first, int count) {
        for (int i = first; i < first + count; ++i) {
            out[0][i] = in[0][i];
            out[1][i] = in[1][i];
        }
    }
    void ms_lines(int first, int count) {
        for (int i = first; i < first + count; ++i) {
            out[0][i] = (in[0][i] + in[1][i]) / MS_DIVISOR;
            out[1][i] = (in[0][i] - in[1][i]) / MS_DIVISOR;
        }
    }
    void intensity_lines(int first, int count) {
        for (int i = first; i < first + count; ++i) {
            out[0][i] = in[0][i] * k_left[i];
            out[1][i] = in[0][i] * k_right[i];
        }
    }
    void lower(int first, int count) {
        if (ms)
            ms_lines(first, count);
        else
            copy_lines(first, count);
    }
};

// ID 1: tangent ratios; position 7 is the only illegal one, so the limits are never consulted.
struct tangent_positions {
    const channel_scalefactors& right;

    int32_t long_position(int b) const { return right.l[b]; }
    int32_t short_position(int w, int b) const { return right.s[w][b]; }
    int32_t long_limit(int) const { return 0; }
    int32_t short_limit(int, int) const { return 0; }
    // The top band's position is used without being stored: these scale factors stay read-only.
    void set_long_top(int32_t, int32_t) const {}
    void set_short_top(int, int32_t, int32_t) const {}

    bool factors(int32_t p, int32_t, double& k_left, double& k_right) const {
        if (p == 7) return false;
        const double t = std::tan(p * IS_ANGLE_STEP);
        k_left = t / (t + 1);
        k_right = 1 / (t + 1);
        return true;
    }
};

// ID 0: powers of the base factor; the illegal position of a band is its scalefac_limit entry.
struct power_positions {
    channel_scalefactors& right;
    int32_t* scalefac_limit;
    double f;

    int32_t long_position(int b) const { return right.l[b]; }
    int32_t short_position(int w, int b) const { return right.s[w][b]; }
    int32_t long_limit(int b) const { return scalefac_limit[b]; }
    int32_t short_limit(int w, int b) const { return scalefac_limit[3 * b + w]; }
    void set_long_top(int32_t p, int32_t limit) const {
        right.l[LONG_TOP] = p;
        scalefac_limit[LONG_TOP] = limit;
    }
    void set_short_top(int w, int32_t p, int32_t limit) const {
        right.s[w][SHORT_TOP] = p;
        scalefac_limit[3 * SHORT_TOP + w] = limit;
    }

    bool factors(int32_t p, int32_t limit, double& k_left, double& k_right) const {
        if (p == limit) return false;
        // 64-bit halves keep p + 1 from overflowing whatever the record holds.
        const int64_t q = p;
        if (q == 0) {
            k_left = 1;
            k_right = 1;
        } else if (q % 2 != 0) {
            k_left = std::pow(f, static_cast<double>((q + 1) / 2));
            k_right = 1;
        } else {
            k_left = 1;
            k_right = std::pow(f, static_cast<double>(q / 2));
        }
        return true;
    }
};

// One band of the intensity region: factors for its lines when its position is legal, else lower
// processing. One evaluation of the factors per band.
template <class Positions>
void intensity_band(stereo_lines& s, const Positions& pos, int first, int count, int32_t p, int32_t limit) {
    double k_left = 0;
    double k_right = 0;
    if (!pos.factors(p, limit, k_left, k_right)) {
        s.lower(first, count);
        return;
    }
    for (int i = first; i < first + count; ++i) {
        s.k_left[i] = k_left;
        s.k_right[i] = k_right;
    }
    s.intensity_lines(first, count);
}

// Long bands start..21 as the intensity region (start <= 22).
template <class Positions>
void long_region(stereo_lines& s, const Positions& pos, const int32_t* sfb, int start) {
    for (int b = start; b < LONG_TOP; ++b)
        intensity_band(s, pos, sfb[b], sfb[b + 1] - sfb[b], pos.long_position(b), pos.long_limit(b));
    if (start > LONG_TOP) return;
    int32_t p = 0;
    int32_t limit = 1;
    if (start < LONG_TOP) {
        p = pos.long_position(LONG_TOP - 1);
        limit = pos.long_limit(LONG_TOP - 1);
    }
    pos.set_long_top(p, limit);
    intensity_band(s, pos, sfb[LONG_TOP], sfb[LONG_TOP + 1] - sfb[LONG_TOP], p, limit);
}

inline int short_first_line(const int32_t* sfb, int w, int b) { return 3 * sfb[b] + w * (sfb[b + 1] - sfb[b]); }

// Short bands lowest..start-1 of window w get lower processing, start..12 form the intensity region.
template <class Positions>
void short_window(stereo_lines& s, const Positions& pos, const int32_t* sfb, int w, int lowest, int start) {
    for (int b = lowest; b < start; ++b) s.lower(short_first_line(sfb, w, b), sfb[b + 1] - sfb[b]);
    for (int b = start; b < SHORT_TOP; ++b)
        intensity_band(s, pos, short_first_line(sfb, w, b), sfb[b + 1] - sfb[b], pos.short_position(w, b),
                       pos.short_limit(w, b));
    if (start > SHORT_TOP) return;
    int32_t p = 0;
    int32_t limit = 1;
    if (start < SHORT_TOP) {
        p = pos.short_position(w, SHORT_TOP - 1);
        limit = pos.short_limit(w, SHORT_TOP - 1);
    }
    pos.set_short_top(w, p, limit);
    intensity_band(s, pos, short_first_line(sfb, w, SHORT_TOP), sfb[SHORT_TOP + 1] - sfb[SHORT_TOP], p, limit);
}

// The band above the highest band of window w with a nonzero right-channel line, scanning down to
// band lowest; lowest itself when there is none.
int short_start(const double* right, const int32_t* sfb, int w, int lowest) {
    for (int b = SHORT_TOP; b >= lowest; --b) {
        const int first = short_first_line(sfb, w, b);
        for (int i = first + (sfb[b + 1] - sfb[b]) - 1; i >= first; --i)
            if (right[i] != 0.0) return b + 1;
    }
    return lowest;
}

// The last line where either channel is not +0 (by bits), -1 for none.
int last_nonzero_line(const double in[2][576]) {
    int n = 576;
    while (n >= 4) {
        uint64_t any = 0;
        for (int j = 1; j <= 4; ++j)
            any |= std::bit_cast<uint64_t>(in[0][n - j]) | std::bit_cast<uint64_t>(in[1][n - j]);
        if (any != 0) break;
        n -= 4;
    }
    while (n > 0 && (std::bit_cast<uint64_t>(in[0][n - 1]) | std::bit_cast<uint64_t>(in[1][n - 1])) == 0) --n;
    return n - 1;
}

// Two lines at once (each lane the same operation as one line alone).
using line_pair = double __attribute__((vector_size(16)));

// MS lines 0..count-1 and +0 above, for the granules without intensity stereo. The lines go in
// pairs: a line above count is +0 in both channels and gives +0 either way.
void ms_granule(const double* mid, const double* side, double* left, double* right, int count) {
    const line_pair d = {MS_DIVISOR, MS_DIVISOR};
    const int paired = (count + 1) & ~1;
    for (int i = 0; i < paired; i += 2) {
        line_pair m;
        line_pair s;
        std::memcpy(&m, mid + i, sizeof m);
        std::memcpy(&s, side + i, sizeof s);
        const line_pair l = (m + s) / d;
        const line_pair r = (m - s) / d;
        std::memcpy(left + i, &l, sizeof l);
        std::memcpy(right + i, &r, sizeof r);
    }
    for (int i = paired; i < 576; ++i) {
        left[i] = 0.0;
        right[i] = 0.0;
    }
}

// FAST writes the MS lines above the last nonzero line of a granule without intensity stereo as
// +0 directly: (+0 + +0) / d and (+0 - +0) / d are +0.
template <bool FAST, class Positions>
void process(const double in[2][576], double out[2][576], const Positions& pos, const granule_info& gi0,
             const frame_header& h) {
    if constexpr (FAST) {
        if (h.nch != 2 || h.mode != 1 || (h.mode_extension & 1) == 0) {
            if (h.nch == 2 && h.mode == 1 && (h.mode_extension & 2) != 0) {
                ms_granule(in[0], in[1], out[0], out[1], last_nonzero_line(in) + 1);
            } else {
                // A copy of both channels, or of the one with +0 for the other.
                std::memcpy(out[0], in[0], sizeof out[0]);
                if (h.nch == 2) {
                    std::memcpy(out[1], in[1], sizeof out[1]);
                } else {
                    for (int i = 0; i < 576; ++i) out[1][i] = 0.0;
                }
            }
            return;
        }
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 576; ++i) out[ch][i] = 0.0;

    if (h.nch != 2) {
        for (int i = 0; i < 576; ++i) out[0][i] = in[0][i];
        return;
    }

    const bool intensity = h.mode == 1 && (h.mode_extension & 1) != 0;
    stereo_lines s;
    s.in = in;
    s.out = out;
    s.ms = h.mode == 1 && (h.mode_extension & 2) != 0;
    if (!intensity) {
        s.lower(0, 576);
        return;
    }

    const int row = band_row(h.ID, h.sampling_frequency);
    const int32_t* sfb_l = sfb_long[row];
    const int32_t* sfb_s = sfb_short[row];

    int last = -1;  // last nonzero right-channel line, -1 for none
    for (int i = 575; i >= 0; --i) {
        if (in[1][i] != 0.0) {
            last = i;
            break;
        }
    }
    int long_start = 0;
    if (last >= 0) {
        long_start = 1;
        while (sfb_l[long_start] <= last) ++long_start;  // sfb_l[22] = 576 ends the walk
    }

    const bool long_blocks = gi0.window_switching_flag == 0 || gi0.block_type != 2;
    if (long_blocks) {
        s.lower(0, sfb_l[long_start]);
        long_region(s, pos, sfb_l, long_start);
        return;
    }

    if (gi0.mixed_block_flag == 0) {
        for (int w = 0; w < 3; ++w) short_window(s, pos, sfb_s, w, 0, short_start(in[1], sfb_s, w, 0));
        return;
    }

    // Mixed: the long part is lines 0..35, long bands 0..7 for ID 1 and 0..5 for ID 0.
    if (last >= MIXED_LONG_LINES) {
        s.lower(0, MIXED_LONG_LINES);
        for (int w = 0; w < 3; ++w) short_window(s, pos, sfb_s, w, 3, short_start(in[1], sfb_s, w, 3));
        return;
    }
    const int long_end = h.ID == 1 ? 8 : 6;
    s.lower(0, sfb_l[long_start]);
    for (int b = long_start; b < long_end; ++b)
        intensity_band(s, pos, sfb_l[b], sfb_l[b + 1] - sfb_l[b], pos.long_position(b), pos.long_limit(b));
    for (int w = 0; w < 3; ++w) short_window(s, pos, sfb_s, w, 3, 3);
}

}  // namespace

void process_stereo_ref(const double in[2][576], double out[2][576], const scalefactors& sf, const granule_info& gi0,
                        const frame_header& h) {
    process<false>(in, out, tangent_positions{sf.ch[1]}, gi0, h);
}

void process_lsf_stereo_ref(const double in[2][576], double out[2][576], scalefactors& sf, const granule_info& gi0,
                            const granule_info& gi1, const frame_header& h, int32_t scalefac_limit[45]) {
    const double f = LSF_BASE[gi1.scalefac_compress & 1];
    process<false>(in, out, power_positions{sf.ch[1], scalefac_limit, f}, gi0, h);
}

void process_stereo_fast(const double in[2][576], double out[2][576], const scalefactors& sf, const granule_info& gi0,
                         const frame_header& h) {
    process<true>(in, out, tangent_positions{sf.ch[1]}, gi0, h);
}

void process_lsf_stereo_fast(const double in[2][576], double out[2][576], scalefactors& sf, const granule_info& gi0,
                             const granule_info& gi1, const frame_header& h, int32_t scalefac_limit[45]) {
    const double f = LSF_BASE[gi1.scalefac_compress & 1];
    process<true>(in, out, power_positions{sf.ch[1], scalefac_limit, f}, gi0, h);
}

}  // namespace mpa
