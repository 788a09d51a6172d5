// Frame bit reader: loads bytes as needed; bytes from the reader's end on (the frame's end once
// the frame has been measured) read as zero.

#include "bitstream/bit_reader.h"

#include <cstring>

namespace mpa {

void reset_bit_reader(input_window& w) {
    w.byte_ptr = w.frame_start;
    w.bit_acc = 0;
    w.bits_avail = 0;
    w.frame_end = WINDOW_BYTES;
}

void bound_bit_reader(input_window& w, uint32_t length) {
    const auto start = static_cast<uint64_t>(w.frame_start - w.buffer);
    const uint64_t end = start + length;
    w.frame_end = static_cast<uint32_t>(end < WINDOW_BYTES ? end : WINDOW_BYTES);
}

uint32_t read_bits_ref(input_window& w, int n) {
    if (n <= 0) return 0;
    const uint8_t* end = w.buffer + w.frame_end;
    while (w.bits_avail < n) {
        // A frame that claims more bits than it holds reads zeros past its end: never the bytes
        // that happen to follow it in the window, which depend on how the input was pushed.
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
        const uint8_t* end = w.buffer + w.frame_end;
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

bit_cursor open_bit_cursor(const input_window& w) {
    // The reader holds fewer than 8 loaded bits: the low ones of the byte before byte_ptr, or,
    // once it has run past its end, of a zero byte that stands after it. Where both give the
    // same bits, either position reads the same from there on.
    const uint64_t end = w.frame_end;
    auto loaded = static_cast<uint64_t>(w.byte_ptr - w.buffer);
    const auto held = static_cast<uint32_t>(w.bits_avail);
    if (loaded == end && end > 0 && held > 0) {
        const uint64_t mask = (uint64_t{1} << held) - 1u;
        if ((w.bit_acc & mask) != (w.buffer[end - 1] & mask)) ++loaded;
    }
    return {w.buffer, end, 8 * loaded - held, loaded};
}

uint64_t bit_cursor_tail_word(const uint8_t* buffer, uint64_t end, uint64_t byte) {
    if (byte >= end) return 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (byte + 8 <= WINDOW_BYTES) {
        // One load, with the bytes from end on masked off (end - byte of them are kept).
        uint64_t word;
        std::memcpy(&word, buffer + byte, sizeof word);
        word = __builtin_bswap64(word);
        if (byte + 8 > end) word &= ~uint64_t{0} << (8 * (byte + 8 - end));
        return word;
    }
#endif
    uint64_t word = 0;
    for (uint64_t i = byte; i < byte + 8; ++i) word = (word << 8) | (i < end ? buffer[i] : 0u);
    return word;
}

void close_bit_cursor(input_window& w, const bit_cursor& c) {
    const uint64_t need = (c.pos + 7) / 8;  // bytes the same reads would have loaded in all
    if (need > c.loaded) {
        const uint64_t k = need - c.loaded;
        if (k >= 8) {
            w.bit_acc = bit_cursor_tail_word(c.buffer, c.end, need - 8);
        } else {
            const uint64_t fresh = bit_cursor_tail_word(c.buffer, c.end, c.loaded) >> (64 - 8 * k);
            w.bit_acc = (w.bit_acc << (8 * k)) | fresh;
        }
    }
    w.byte_ptr = w.buffer + (need < c.end ? need : c.end);
    w.bits_avail = static_cast<int32_t>(8 * need - c.pos);
}

uint32_t read_bits(input_window& w, int n) {
#if MPA_FAST_KERNELS
    return read_bits_fast(w, n);
#else
    return read_bits_ref(w, n);
#endif
}

}  // namespace mpa
