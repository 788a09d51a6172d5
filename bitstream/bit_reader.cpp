// Frame bit reader: loads bytes as needed; never reads outside the window buffer.

#include "bitstream/bit_reader.h"

#include <cstring>

namespace mpa {

void reset_bit_reader(input_window& w) {
    w.byte_ptr = w.frame_start;
    w.bit_acc = 0;
    w.bits_avail = 0;
}

uint32_t read_bits_ref(input_window& w, int n) {
    if (n <= 0) return 0;
    const uint8_t* end = w.buffer + WINDOW_BYTES;
    while (w.bits_avail < n) {
        // A frame that claims more bits than the window holds reads zeros past the buffer's end.
        uint8_t byte = 0;
        if (w.byte_ptr < end) byte = *w.byte_ptr++;
        w.bit_acc = (w.bit_acc << 8) | byte;
        w.bits_avail += 8;
    }
    w.bits_avail -= n;
    return static_cast<uint32_t>(w.bit_acc >> w.bits_avail) & ((uint32_t{1} << n) - 1u);
}

uint32_t read_bits_fast(input_window& w, int n) {
    if (n <= 0) return 0;
    if (w.bits_avail < n) {
        // The bytes this read needs (1 to 4), in one load while four bytes stand before the end.
        const int bytes = (n - w.bits_avail + 7) / 8;
        const uint8_t* end = w.buffer + WINDOW_BYTES;
        if (n > 32 || bytes > 4 || end - w.byte_ptr < 4) return read_bits_ref(w, n);
        uint32_t next;
        std::memcpy(&next, w.byte_ptr, sizeof next);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        next = __builtin_bswap32(next);
#endif
        w.bit_acc = (w.bit_acc << (8 * bytes)) | (next >> (32 - 8 * bytes));
        w.byte_ptr += bytes;
        w.bits_avail += 8 * bytes;
    }
    w.bits_avail -= n;
    return static_cast<uint32_t>(w.bit_acc >> w.bits_avail) & ((uint32_t{1} << n) - 1u);
}

uint32_t read_bits(input_window& w, int n) {
#if MPA_FAST_KERNELS
    return read_bits_fast(w, n);
#else
    return read_bits_ref(w, n);
#endif
}

}  // namespace mpa
