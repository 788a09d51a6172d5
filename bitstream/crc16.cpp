// CRC-16 of protected frames: polynomial 0x8005, register preset to 0xFFFF, MSB first, no final xor.
// The register covers the header's last 16 bits, then the layer's protected fields in bitstream order.

#include "bitstream/crc16.h"

#include "bitstream/bit_reader.h"

namespace mpa {

void crc_add_bits_ref(uint32_t value, int n, int32_t& reg) {
    // Unsigned so that bits shifted past bit 15 (and past bit 31 over a long run) are harmless.
    auto r = static_cast<uint32_t>(reg);
    for (int i = n - 1; i >= 0; --i) {
        uint32_t top = (r >> 15) & 1u;
        uint32_t bit = (value >> i) & 1u;
        r <<= 1;
        if (bit != top) r ^= 0x8005u;
    }
    reg = static_cast<int32_t>(r & 0xFFFFu);
}

namespace {

// Entry f: the register 0 after the k-bit data f (f < 2^k, any k <= 8), i.e. f * x^16 mod the
// polynomial, which is the same for every k.
struct crc_table {
    uint16_t v[256];
};

constexpr crc_table make_crc_table() {
    crc_table t{};
    for (uint32_t f = 0; f < 256; ++f) {
        uint32_t r = f << 8;
        for (int i = 0; i < 8; ++i) r = (r & 0x8000u) != 0 ? (r << 1) ^ 0x8005u : r << 1;
        t.v[f] = static_cast<uint16_t>(r & 0xFFFFu);
    }
    return t;
}

constexpr crc_table CRC_TABLE = make_crc_table();

}  // namespace

void crc_add_bits(uint32_t value, int n, int32_t& reg) {
    auto r = static_cast<uint32_t>(reg) & 0xFFFFu;
    // Up to eight bits per step: the register's top k bits with the next k data bits pick what
    // the step adds to the shifted register.
    for (int i = n; i > 0;) {
        const int k = i < 8 ? i : 8;
        i -= k;
        const uint32_t mask = (1u << k) - 1u;
        const uint32_t f = ((r >> (16 - k)) ^ (value >> i)) & mask;
        r = ((r << k) & 0xFFFFu) ^ CRC_TABLE.v[f];
    }
    reg = static_cast<int32_t>(r);
}

namespace {

// The protected fields of each layer in bitstream order, written once for both twins: add(v, n)
// takes the low n bits of v.
template <class Add>
void header_fields(const frame_header& h, Add add) {
    add(static_cast<uint32_t>(h.bitrate_index), 4);
    add(static_cast<uint32_t>(h.sampling_frequency), 2);
    add(static_cast<uint32_t>(h.padding_bit), 1);
    add(static_cast<uint32_t>(h.private_bit), 1);
    add(static_cast<uint32_t>(h.mode), 2);
    add(static_cast<uint32_t>(h.mode_extension), 2);
    add(static_cast<uint32_t>(h.copyright), 1);
    add(static_cast<uint32_t>(h.original), 1);
    add(static_cast<uint32_t>(h.emphasis), 2);
}

template <class Add>
void layer1_fields(const frame_header& h, const int32_t allocation[2][32], Add add) {
    header_fields(h, add);
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < h.jsbound) {
            for (int ch = 0; ch < h.nch; ++ch) add(static_cast<uint32_t>(allocation[ch][sb]), 4);
        } else {
            add(static_cast<uint32_t>(allocation[0][sb]), 4);
        }
    }
}

template <class Add>
void layer2_fields(const frame_header& h, const int32_t allocation[2][32], const int32_t scfsi[2][32], Add add) {
    const alloc_table& table = *h.alloc;
    header_fields(h, add);
    for (int sb = 0; sb < h.sblimit; ++sb) {
        int nbal = table[sb][0].bits;
        if (sb < h.jsbound) {
            for (int ch = 0; ch < h.nch; ++ch) add(static_cast<uint32_t>(allocation[ch][sb]), nbal);
        } else {
            add(static_cast<uint32_t>(allocation[0][sb]), nbal);
        }
    }
    for (int sb = 0; sb < h.sblimit; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            if (allocation[ch][sb] != 0) add(static_cast<uint32_t>(scfsi[ch][sb]), 2);
        }
    }
}

// Fields gathered into words of 32 bits before they meet the register, which after a run of
// bits does not depend on how the run was cut: a quarter of the steps of field by field.
class crc_words {
public:
    explicit crc_words(int32_t& reg) : reg_(reg) {}
    void add(uint32_t v, int n) {  // 0 <= n <= 28
        acc_ = (acc_ << n) | (v & ((1u << n) - 1u));
        held_ += n;
        if (held_ >= 32) {
            held_ -= 32;
            crc_add_bits(static_cast<uint32_t>(acc_ >> held_), 32, reg_);
        }
    }
    void finish() {
        if (held_ > 0) crc_add_bits(static_cast<uint32_t>(acc_) & ((1u << held_) - 1u), held_, reg_);
        held_ = 0;
    }

private:
    int32_t& reg_;
    uint64_t acc_ = 0;  // the last held_ bits are the ones not yet added
    int held_ = 0;
};

}  // namespace

void crc_start_ref(const frame_header& h, int32_t& reg) {
    reg = 0xFFFF;
    header_fields(h, [&](uint32_t v, int n) { crc_add_bits_ref(v, n, reg); });
}

void crc_start(const frame_header& h, int32_t& reg) {
    reg = 0xFFFF;
    crc_words words(reg);
    header_fields(h, [&](uint32_t v, int n) { words.add(v, n); });
    words.finish();
}

void crc_layer1_ref(const input_window&, const frame_header& h, const int32_t allocation[2][32], int32_t& reg) {
    reg = 0xFFFF;
    layer1_fields(h, allocation, [&](uint32_t v, int n) { crc_add_bits_ref(v, n, reg); });
}

void crc_layer2_ref(const input_window&, const frame_header& h, const int32_t allocation[2][32],
                    const int32_t scfsi[2][32], int32_t& reg) {
    reg = 0xFFFF;
    layer2_fields(h, allocation, scfsi, [&](uint32_t v, int n) { crc_add_bits_ref(v, n, reg); });
}

namespace {

// Slicing by four: entry b of table k is b * x^(8k + 16) mod the polynomial (table 0 is
// CRC_TABLE), so that 32 data bits meet the register in one step of four lookups.
struct crc_slices {
    uint16_t v[4][256];
};

constexpr crc_slices make_crc_slices() {
    crc_slices t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = CRC_TABLE.v[b];
        t.v[0][b] = static_cast<uint16_t>(r);
        for (int k = 1; k < 4; ++k) {
            for (int i = 0; i < 8; ++i) r = (r & 0x8000u) != 0 ? ((r << 1) ^ 0x8005u) & 0xFFFFu : (r << 1) & 0xFFFFu;
            t.v[k][b] = static_cast<uint16_t>(r);
        }
    }
    return t;
}

constexpr crc_slices CRC_SLICES = make_crc_slices();

}  // namespace

void crc_add_buffer_bits(const uint8_t* buffer, uint64_t end, uint64_t pos, uint64_t n, int32_t& reg) {
    auto r = static_cast<uint32_t>(reg) & 0xFFFFu;
    for (; n >= 32; n -= 32, pos += 32) {
        const auto v = static_cast<uint32_t>((bit_cursor_word(buffer, end, pos >> 3) << (pos & 7u)) >> 32);
        // (r * x^16 + v) * x^16 mod the polynomial, byte by byte of the 32-bit sum.
        const uint32_t x = (r << 16) ^ v;
        r = static_cast<uint32_t>(CRC_SLICES.v[3][x >> 24] ^ CRC_SLICES.v[2][(x >> 16) & 255u] ^
                                  CRC_SLICES.v[1][(x >> 8) & 255u] ^ CRC_SLICES.v[0][x & 255u]);
    }
    reg = static_cast<int32_t>(r);
    if (n > 0) {
        const uint64_t v = (bit_cursor_word(buffer, end, pos >> 3) << (pos & 7u)) >> (64 - n);
        crc_add_bits(static_cast<uint32_t>(v), static_cast<int>(n), reg);
    }
}

namespace {

// The n bits of the frame at w's front from its bit 48 on, added to the register.
void crc_add_frame_fields(const input_window& w, uint64_t n, int32_t& reg) {
    const uint8_t* const buffer = w.staged.buffer;
    crc_add_buffer_bits(buffer, w.reader.frame_end, 8 * static_cast<uint64_t>(w.staged.frame_start - buffer) + 48, n,
                        reg);
}

}  // namespace

void crc_layer1_fast(const input_window& w, const frame_header& h, const int32_t[2][32], int32_t& reg) {
    crc_start(h, reg);
    // Four bits per channel below jsbound, four for both channels above.
    const int jsbound = h.jsbound < 32 ? h.jsbound : 32;
    crc_add_frame_fields(w, static_cast<uint64_t>(4 * (jsbound * h.nch + 32 - jsbound)), reg);
}

void crc_layer2_fast(const input_window& w, const frame_header& h, const int32_t allocation[2][32],
                     const int32_t[2][32], int32_t& reg) {
    crc_start(h, reg);
    // The allocation fields as the table gives their widths, then two scfsi bits for each
    // subband and channel with an allocation.
    const alloc_table& table = *h.alloc;
    const int sblimit = h.sblimit < 32 ? h.sblimit : 32;
    uint64_t n = 0;
    for (int sb = 0; sb < sblimit; ++sb) {
        const auto nbal = static_cast<uint64_t>(table[sb][0].bits);
        n += sb < h.jsbound ? static_cast<uint64_t>(h.nch) * nbal : nbal;
        for (int ch = 0; ch < h.nch; ++ch) n += allocation[ch][sb] != 0 ? 2 : 0;
    }
    crc_add_frame_fields(w, n, reg);
}

uint32_t read_bits_crc_ref(input_window& w, int n, int32_t& reg) {
    uint32_t value = read_bits_ref(w, n);
    crc_add_bits_ref(value, n, reg);
    return value;
}

uint32_t read_bits_crc(input_window& w, int n, int32_t& reg) {
    uint32_t value = n == 1 ? read_bit(w) : read_bits(w, n);
    crc_add_bits(value, n, reg);
    return value;
}

}  // namespace mpa
