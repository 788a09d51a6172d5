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

// The register walks written once for both steps: crc_add is crc_add_bits_ref or crc_add_bits.
template <void (*crc_add)(uint32_t, int, int32_t&)>
void crc_start_with(const frame_header& h, int32_t& reg) {
    reg = 0xFFFF;
    crc_add(static_cast<uint32_t>(h.bitrate_index), 4, reg);
    crc_add(static_cast<uint32_t>(h.sampling_frequency), 2, reg);
    crc_add(static_cast<uint32_t>(h.padding_bit), 1, reg);
    crc_add(static_cast<uint32_t>(h.private_bit), 1, reg);
    crc_add(static_cast<uint32_t>(h.mode), 2, reg);
    crc_add(static_cast<uint32_t>(h.mode_extension), 2, reg);
    crc_add(static_cast<uint32_t>(h.copyright), 1, reg);
    crc_add(static_cast<uint32_t>(h.original), 1, reg);
    crc_add(static_cast<uint32_t>(h.emphasis), 2, reg);
}

template <void (*crc_add)(uint32_t, int, int32_t&)>
void crc_layer1_with(const frame_header& h, const int32_t allocation[2][32], int32_t& reg) {
    crc_start_with<crc_add>(h, reg);
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < h.jsbound) {
            for (int ch = 0; ch < h.nch; ++ch) crc_add(static_cast<uint32_t>(allocation[ch][sb]), 4, reg);
        } else {
            crc_add(static_cast<uint32_t>(allocation[0][sb]), 4, reg);
        }
    }
}

template <void (*crc_add)(uint32_t, int, int32_t&)>
void crc_layer2_with(const frame_header& h, const int32_t allocation[2][32], const int32_t scfsi[2][32], int32_t& reg) {
    const alloc_table& table = *h.alloc;
    crc_start_with<crc_add>(h, reg);
    for (int sb = 0; sb < h.sblimit; ++sb) {
        int nbal = table[sb][0].bits;
        if (sb < h.jsbound) {
            for (int ch = 0; ch < h.nch; ++ch) crc_add(static_cast<uint32_t>(allocation[ch][sb]), nbal, reg);
        } else {
            crc_add(static_cast<uint32_t>(allocation[0][sb]), nbal, reg);
        }
    }
    for (int sb = 0; sb < h.sblimit; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            if (allocation[ch][sb] != 0) crc_add(static_cast<uint32_t>(scfsi[ch][sb]), 2, reg);
        }
    }
}

}  // namespace

void crc_start_ref(const frame_header& h, int32_t& reg) { crc_start_with<crc_add_bits_ref>(h, reg); }
void crc_start(const frame_header& h, int32_t& reg) { crc_start_with<crc_add_bits>(h, reg); }

void crc_layer1_ref(const frame_header& h, const int32_t allocation[2][32], int32_t& reg) {
    crc_layer1_with<crc_add_bits_ref>(h, allocation, reg);
}

void crc_layer1_fast(const frame_header& h, const int32_t allocation[2][32], int32_t& reg) {
    crc_layer1_with<crc_add_bits>(h, allocation, reg);
}

void crc_layer2_ref(const frame_header& h, const int32_t allocation[2][32], const int32_t scfsi[2][32], int32_t& reg) {
    crc_layer2_with<crc_add_bits_ref>(h, allocation, scfsi, reg);
}

void crc_layer2_fast(const frame_header& h, const int32_t allocation[2][32], const int32_t scfsi[2][32], int32_t& reg) {
    crc_layer2_with<crc_add_bits>(h, allocation, scfsi, reg);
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
