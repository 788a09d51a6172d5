// Layer III hybrid filter bank: per subband one 36-point or three 12-point IMDCTs, the block
// type's window, and overlap-add with the tail the same subband and channel left last granule.

#include "layer3/hybrid_filter.h"

#include <bit>
#include <cstdint>

#include "layer3/hybrid_bank.h"
#include "layer3/imdct_steps.h"

namespace mpa {

void imdct_36(const double X[18], double z[36]) { imdct_steps::imdct36(X, z); }

void imdct_12(const double X[6], double y[12]) { imdct_steps::imdct12(X, y); }

namespace {

// The block type whose window subband sb takes.
uint32_t subband_block_type(const granule_info& gi, int sb) {
    uint32_t t = gi.window_switching_flag != 0 ? gi.block_type : 0;
    if (gi.window_switching_flag != 0 && gi.mixed_block_flag != 0 && sb < 2) t = 0;
    return t & 3u;  // a 2-bit field; the mask keeps even a corrupt record inside the window table
}

// The three windowed short transforms of a subband, staggered by 6 into the 36 values of a block.
inline void stagger_short(const double y[3][12], double z[36]) {
    for (int i = 0; i < 6; ++i) {
        z[i] = 0.0;
        z[6 + i] = y[0][i];
        z[12 + i] = y[0][6 + i] + y[1][i];
        z[18 + i] = y[1][6 + i] + y[2][i];
        z[24 + i] = y[2][6 + i];
        z[30 + i] = 0.0;
    }
}

// The first half of z plus the tail of the last granule, which the second half replaces.
inline void overlap_add(const double z[36], double out[18], double overlap[18]) {
    for (int i = 0; i < 18; ++i) {
        out[i] = z[i] + overlap[i];
        overlap[i] = z[18 + i];
    }
}

// One subband with window t (0..3) and its tail of the last granule, overlap.
void subband_ref(const double X[18], double out[18], uint32_t t, const double imdct_windows[4][36],
                 double overlap[18]) {
    double z[36];
    if (t != 2) {
        imdct_36(X, z);
        for (int i = 0; i < 36; ++i) z[i] = z[i] * imdct_windows[t][i];
    } else {
        double y[3][12];
        for (int w = 0; w < 3; ++w) {
            const double in[6] = {X[w], X[3 + w], X[6 + w], X[9 + w], X[12 + w], X[15 + w]};
            imdct_12(in, y[w]);
            for (int i = 0; i < 12; ++i) y[w][i] = y[w][i] * imdct_windows[2][i];
        }
        stagger_short(y, z);
    }
    overlap_add(z, out, overlap);
}

// The transforms of inputs that are all +0: every sum and product of +0 with the positive
// constants is +0, and the unfolding negates Y into -0 (z[9..35] and y[3..11]).
constexpr double zero_imdct_36[36] = {
    0.0,  0.0,  0.0,  0.0,  0.0,  0.0,  0.0,  0.0,  0.0,   // z[0..8]
    -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0,  // z[9..17]
    -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0,  // z[18..26]
    -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0,  // z[27..35]
};
constexpr double zero_imdct_12[12] = {0.0, 0.0, 0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0};

// True when every value is +0 (by bits: -0 is not).
inline bool all_positive_zero(const double* x, int n, int stride) {
    uint64_t bits = 0;
    for (int i = 0; i < n; ++i) bits |= std::bit_cast<uint64_t>(x[i * stride]);
    return bits == 0;
}

void subband_fast(const double X[18], double out[18], uint32_t t, const double imdct_windows[4][36],
                  double overlap[18]) {
    double z[36];
    if (t != 2) {
        const double* transform = zero_imdct_36;
        if (!all_positive_zero(X, 18, 1)) {
            imdct_36(X, z);
            transform = z;
        }
        for (int i = 0; i < 36; ++i) z[i] = transform[i] * imdct_windows[t][i];
    } else {
        double y[3][12];
        for (int w = 0; w < 3; ++w) {
            const double* transform = zero_imdct_12;
            if (!all_positive_zero(X + w, 6, 3)) {
                const double in[6] = {X[w], X[3 + w], X[6 + w], X[9 + w], X[12 + w], X[15 + w]};
                imdct_12(in, y[w]);
                transform = y[w];
            }
            for (int i = 0; i < 12; ++i) y[w][i] = transform[i] * imdct_windows[2][i];
        }
        stagger_short(y, z);
    }
    overlap_add(z, out, overlap);
}

// Subbands first..end-1 of a granule, as hybrid_bank_ref lays them out.
template <bool FAST>
void bank_subbands(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                   double overlap[18][32], double out[18][32], int first, int end) {
    for (int sb = first; sb < end; ++sb) {
        const uint32_t t = (sb < 2 ? type_low : type_high) & 3u;
        double tail[18];
        for (int i = 0; i < 18; ++i) tail[i] = overlap[i][sb];
        double y[18];
        if constexpr (FAST)
            subband_fast(X + 18 * sb, y, t, imdct_windows, tail);
        else
            subband_ref(X + 18 * sb, y, t, imdct_windows, tail);
        for (int i = 0; i < 18; ++i) {
            overlap[i][sb] = tail[i];
            out[i][sb] = sb % 2 != 0 && i % 2 != 0 ? -y[i] : y[i];
        }
    }
}

}  // namespace

void hybrid_bank_ref(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                     double overlap[18][32], double out[18][32]) {
    bank_subbands<false>(X, type_low, type_high, imdct_windows, overlap, out, 0, 32);
}

void hybrid_bank_range(const double X[576], uint32_t type_low, uint32_t type_high, const double imdct_windows[4][36],
                       double overlap[18][32], double out[18][32], int first, int end) {
    bank_subbands<true>(X, type_low, type_high, imdct_windows, overlap, out, first, end);
}

void hybrid_bank_types(const granule_info& gi, uint32_t& type_low, uint32_t& type_high) {
    type_low = subband_block_type(gi, 0);
    type_high = subband_block_type(gi, 2);
}

}  // namespace mpa
