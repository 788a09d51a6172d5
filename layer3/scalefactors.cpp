// Layer III scale factors of one granule and channel, read from the reservoir ahead of its
// Huffman data: scfsi reuse for ID 1, partitions and scalefac_limit for ID 0.

#include "layer3/scalefactors.h"

#include <cmath>

#include "layer3/band_tables.h"

namespace mpa {

namespace {

constexpr int32_t slen_table[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};

constexpr int32_t scfsi_band_table[5] = {0, 6, 11, 16, 21};

// The fields of one granule and channel, MSB first from the reservoir's cursor: bytes are taken
// from the ring into a word as the fields need them, and finish() moves the cursor past every
// field read, as reading them one at a time would.
class field_reader {
public:
    explicit field_reader(bit_reservoir& r) : r_(r), next_(r.byte_index + 1), count_(r.bits_left) {
        const uint32_t unread = count_ > 0 ? r.ring[slot(r.byte_index)] & ((1u << count_) - 1u) : 0u;
        word_ = count_ > 0 ? static_cast<uint64_t>(unread) << (64 - count_) : 0;
    }
    // A field of slen bits, slen at most 56.
    int32_t read(int32_t slen) {
        if (slen <= 0) return 0;
        if (count_ < slen) {
            // As many whole bytes as the word holds: the next refill is some fields away.
            do {
                word_ |= static_cast<uint64_t>(r_.ring[slot(next_++)]) << (56 - count_);
                count_ += 8;
            } while (count_ <= 56);
        }
        const auto v = static_cast<int32_t>(word_ >> (64 - slen));
        word_ <<= slen;
        count_ -= slen;
        read_bits_ += static_cast<uint64_t>(slen);
        return v;
    }
    void finish() { reservoir_skip_bits(r_, read_bits_); }

private:
    static uint32_t slot(int64_t byte_index) { return static_cast<uint32_t>(byte_index & (RESERVOIR_BYTES - 1)); }
    bit_reservoir& r_;
    int64_t next_;
    int32_t count_;  // bits in word_, from its top
    uint64_t word_ = 0;
    uint64_t read_bits_ = 0;
};

// A field of slen bits: through the reservoir's reference reader for the _ref twins, the block
// reader for the _fast ones.
template <bool FAST>
inline int32_t read_field(bit_reservoir& r, field_reader& f, int32_t slen) {
    if constexpr (FAST) return f.read(slen);
    return static_cast<int32_t>(reservoir_read_bits_ref(r, slen));
}

inline bool is_short(const granule_info& g) { return g.window_switching_flag == 1 && g.block_type == 2; }

template <bool FAST>
void read_scalefactor_fields(scalefactors& sf, const side_info& si, int gr, int ch, bit_reservoir& r, field_reader& f) {
    const channel_side_info& c = si.ch[ch];
    const granule_info& g = c.gr[gr];
    channel_scalefactors& out = sf.ch[ch];
    const int32_t slen1 = slen_table[0][g.scalefac_compress & 15u];
    const int32_t slen2 = slen_table[1][g.scalefac_compress & 15u];

    if (!is_short(g)) {
        for (int i = 0; i < 4; ++i) {
            // Granule 0 always reads; its scfsi flags only speak about granule 1.
            if (gr != 0 && c.scfsi[i] != 0) continue;
            const int32_t slen = i < 2 ? slen1 : slen2;
            for (int b = scfsi_band_table[i]; b < scfsi_band_table[i + 1]; ++b) out.l[b] = read_field<FAST>(r, f, slen);
        }
        out.l[21] = 0;
        out.l[22] = 0;
        return;
    }

    int first_short = 0;
    if (g.mixed_block_flag == 1) {
        for (int b = 0; b < 8; ++b) out.l[b] = read_field<FAST>(r, f, slen1);
        first_short = 3;
    }
    for (int b = first_short; b < 12; ++b) {
        const int32_t slen = b < 6 ? slen1 : slen2;
        for (int w = 0; w < 3; ++w) out.s[w][b] = read_field<FAST>(r, f, slen);
    }
    for (int w = 0; w < 3; ++w) out.s[w][12] = 0;
}

// FAST takes each partition's limit 2^slen - 1 once instead of once per scale factor, from a table
// for the lengths the codings give (0..5): pow(2, n) is exact for such n, so the same value.
template <bool FAST>
void read_lsf_scalefactor_fields(scalefactors& sf, side_info& si, int gr, int ch, const frame_header& h,
                                 int32_t scalefac_limit[45], int32_t lsf_scalefac_values[45], bit_reservoir& r,
                                 field_reader& f) {
    granule_info& g = si.ch[ch].gr[gr];
    channel_scalefactors& out = sf.ch[ch];
    const uint32_t s = g.scalefac_compress & 511u;

    int k = 0;
    if (is_short(g)) k = g.mixed_block_flag == 1 ? 2 : 1;

    int32_t slen[4] = {0, 0, 0, 0};
    int row = 0;
    if ((h.mode_extension & 1) != 0 && ch == 1) {
        // The lowest bit of scalefac_compress belongs to the intensity stereo stage.
        const uint32_t t = s / 2;
        if (t < 180) {
            slen[0] = static_cast<int32_t>(t / 36);
            slen[1] = static_cast<int32_t>((t % 36) / 6);
            slen[2] = static_cast<int32_t>((t % 36) % 6);
            row = 3;
            g.preflag = 0;
        } else if (t < 244) {
            const uint32_t u = t - 180;
            slen[0] = static_cast<int32_t>((u % 64) / 16);
            slen[1] = static_cast<int32_t>((u % 16) / 4);
            slen[2] = static_cast<int32_t>(u % 4);
            row = 4;
            g.preflag = 0;
        } else if (t < 255) {
            const uint32_t u = t - 244;
            slen[0] = static_cast<int32_t>(u / 3);
            slen[1] = static_cast<int32_t>(u % 3);
            row = 5;
            g.preflag = 0;
        } else {
            // t = 255 has no coding of its own: read nothing, so every position has limit 0
            // (illegal for intensity stereo), and leave preflag as it was.
            row = 0;
        }
    } else if (s < 400) {
        slen[0] = static_cast<int32_t>((s / 16) / 5);
        slen[1] = static_cast<int32_t>((s / 16) % 5);
        slen[2] = static_cast<int32_t>((s % 16) / 4);
        slen[3] = static_cast<int32_t>(s % 4);
        row = 0;
        g.preflag = 0;
    } else if (s < 500) {
        const uint32_t u = s - 400;
        slen[0] = static_cast<int32_t>((u / 4) / 5);
        slen[1] = static_cast<int32_t>((u / 4) % 5);
        slen[2] = static_cast<int32_t>(u % 4);
        row = 1;
        g.preflag = 0;
    } else {
        const uint32_t u = s - 500;
        slen[0] = static_cast<int32_t>(u / 3);
        slen[1] = static_cast<int32_t>(u % 3);
        row = 2;
        g.preflag = 1;
    }

    for (int j = 0; j < 45; ++j) {
        lsf_scalefac_values[j] = 0;
        scalefac_limit[j] = 0;
    }
    int j = 0;
    for (int p = 0; p < 4; ++p) {
        const int32_t n = nr_of_sfb_table[row][k][p];
        if constexpr (FAST) {
            if (slen[p] > 0 && n > 0) {
                constexpr int32_t limits[6] = {0, 1, 3, 7, 15, 31};
                const int32_t limit =
                    slen[p] < 6 ? limits[slen[p]] : static_cast<int32_t>(std::pow(2.0, slen[p])) - 1;
                for (int e = 0; e < n; ++e, ++j) {
                    lsf_scalefac_values[j] = read_field<FAST>(r, f, slen[p]);
                    scalefac_limit[j] = limit;
                }
            } else if (n > 0) {
                j += n;
            }
            continue;
        }
        for (int e = 0; e < n; ++e, ++j) {
            if (slen[p] > 0) {
                lsf_scalefac_values[j] = read_field<FAST>(r, f, slen[p]);
                scalefac_limit[j] = static_cast<int32_t>(std::pow(2.0, slen[p])) - 1;
            }
        }
    }

    if (k == 0) {
        for (int b = 0; b < 21; ++b) out.l[b] = lsf_scalefac_values[b];
        out.l[21] = 0;
        out.l[22] = 0;
    } else if (k == 2) {
        for (int b = 0; b < 6; ++b) out.l[b] = lsf_scalefac_values[b];
        for (int b = 3; b < 12; ++b) {
            for (int w = 0; w < 3; ++w) out.s[w][b] = lsf_scalefac_values[6 + 3 * (b - 3) + w];
        }
        for (int w = 0; w < 3; ++w) out.s[w][12] = 0;
        // Top down, so every limit moves before it is overwritten; the short limits then stand at
        // 3 * band + window as in a pure short granule, and 6..8 keep short band 3's.
        for (int e = 32; e >= 6; --e) scalefac_limit[e + 3] = scalefac_limit[e];
    } else {
        for (int b = 0; b < 12; ++b) {
            for (int w = 0; w < 3; ++w) out.s[w][b] = lsf_scalefac_values[3 * b + w];
        }
        for (int w = 0; w < 3; ++w) out.s[w][12] = 0;
    }
}

template <bool FAST>
void read_scalefactors_with(scalefactors& sf, const side_info& si, int gr, int ch, bit_reservoir& r) {
    field_reader f(r);
    read_scalefactor_fields<FAST>(sf, si, gr, ch, r, f);
    if constexpr (FAST) f.finish();
}

template <bool FAST>
void read_lsf_scalefactors_with(scalefactors& sf, side_info& si, int gr, int ch, const frame_header& h,
                                int32_t scalefac_limit[45], int32_t lsf_scalefac_values[45], bit_reservoir& r) {
    field_reader f(r);
    read_lsf_scalefactor_fields<FAST>(sf, si, gr, ch, h, scalefac_limit, lsf_scalefac_values, r, f);
    if constexpr (FAST) f.finish();
}

}  // namespace

void read_scalefactors_ref(scalefactors& sf, const side_info& si, int gr, int ch, bit_reservoir& r) {
    read_scalefactors_with<false>(sf, si, gr, ch, r);
}

void read_scalefactors_fast(scalefactors& sf, const side_info& si, int gr, int ch, bit_reservoir& r) {
    read_scalefactors_with<true>(sf, si, gr, ch, r);
}

void read_lsf_scalefactors_ref(scalefactors& sf, side_info& si, int gr, int ch, const frame_header& h,
                               int32_t scalefac_limit[45], int32_t lsf_scalefac_values[45], bit_reservoir& r) {
    read_lsf_scalefactors_with<false>(sf, si, gr, ch, h, scalefac_limit, lsf_scalefac_values, r);
}

void read_lsf_scalefactors_fast(scalefactors& sf, side_info& si, int gr, int ch, const frame_header& h,
                                int32_t scalefac_limit[45], int32_t lsf_scalefac_values[45], bit_reservoir& r) {
    read_lsf_scalefactors_with<true>(sf, si, gr, ch, h, scalefac_limit, lsf_scalefac_values, r);
}

}  // namespace mpa
