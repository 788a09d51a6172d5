// Frame bit reader: loads bytes one at a time as needed; never reads outside the window buffer.

#include "bitstream/bit_reader.h"

namespace mpa {

void reset_bit_reader(input_window& w) {
    w.byte_ptr = w.frame_start;
    w.bit_acc = 0;
    w.bits_avail = 0;
}

uint32_t read_bits(input_window& w, int n) {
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

}  // namespace mpa
