// CRC-16 of protected frames: polynomial 0x8005, register preset to 0xFFFF, MSB first, no final xor.
// read_bits_crc feeds each protected field through crc_add_bits as the reader returns it.

#include "bitstream/crc16.h"

#include "bitstream/bit_reader.h"

namespace mpa {

void crc_add_bits(uint32_t value, int n, int32_t& reg) {
    uint32_t r = static_cast<uint32_t>(reg);
    for (int i = n - 1; i >= 0; --i) {
        uint32_t top = (r >> 15) & 1u;
        uint32_t bit = (value >> i) & 1u;
        r <<= 1;
        if (bit != top) r ^= 0x8005u;
    }
    reg = static_cast<int32_t>(r & 0xFFFFu);
}

uint32_t read_bits_crc(input_window& w, int n, int32_t& reg) {
    uint32_t v = read_bits(w, n);
    crc_add_bits(v, n, reg);
    return v;
}

}  // namespace mpa
