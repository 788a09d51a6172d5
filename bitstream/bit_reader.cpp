// Frame bit reader: loads bytes as needed; never reads outside the window buffer, and reads bytes
// from the measured frame's end on as zero.

#include "bitstream/bit_reader.h"

#include <cstring>

namespace mpa {

void reset_bit_reader(input_window& w) {
    w.reader.byte_ptr = w.staged.frame_start;
    w.reader.bit_acc = 0;
    w.reader.bits_avail = 0;
    w.reader.frame_end = WINDOW_BYTES;
}

void bound_bit_reader(input_window& w, uint32_t length) {
    const auto start = static_cast<uint64_t>(w.staged.frame_start - w.staged.buffer);
    const uint64_t end = start + length;
    w.reader.frame_end = static_cast<uint32_t>(end < WINDOW_BYTES ? end : WINDOW_BYTES);
}

uint32_t read_bits_ref(input_window& w, int n) {
    if (n <= 0) return 0;
    const uint8_t* end = w.staged.buffer + w.reader.frame_end;
    while (w.reader.bits_avail < n) {
        // A frame that claims more bits than it holds reads zeros past its end: never the bytes
        // that happen to follow it in the window, which depend on how the input was pushed.
        uint8_t byte = 0;
        if (w.reader.byte_ptr < end) byte = *w.reader.byte_ptr++;
        w.reader.bit_acc = (w.reader.bit_acc << 8) | byte;
        w.reader.bits_avail += 8;
    }
    w.reader.bits_avail -= n;
    return static_cast<uint32_t>(w.reader.bit_acc >> w.reader.bits_avail) & ((uint32_t{1} << n) - 1u);
}

uint32_t read_bits(input_window& w, int n) {
    if (n <= 0) return 0;
    if (w.reader.bits_avail < n) {
        // The bytes this read needs (1 to 4), in one load while four bytes stand before the end.
        const int bytes = (n - w.reader.bits_avail + 7) / 8;
        const uint8_t* end = w.staged.buffer + w.reader.frame_end;
        if (n > 32 || bytes > 4 || end - w.reader.byte_ptr < 4) return read_bits_ref(w, n);
        uint32_t next;
        std::memcpy(&next, w.reader.byte_ptr, sizeof next);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        next = __builtin_bswap32(next);
#endif
        w.reader.bit_acc = (w.reader.bit_acc << (8 * bytes)) | (next >> (32 - 8 * bytes));
        w.reader.byte_ptr += bytes;
        w.reader.bits_avail += 8 * bytes;
    }
    w.reader.bits_avail -= n;
    return static_cast<uint32_t>(w.reader.bit_acc >> w.reader.bits_avail) & ((uint32_t{1} << n) - 1u);
}

bit_cursor open_bit_cursor(const input_window& w) {
    // The reader holds fewer than 8 loaded bits: the low ones of the byte before byte_ptr, or,
    // once it has run past its end, of a zero byte that stands after it. Where both give the
    // same bits, either position reads the same from there on.
    const uint64_t end = w.reader.frame_end;
    auto loaded = static_cast<uint64_t>(w.reader.byte_ptr - w.staged.buffer);
    const auto held = static_cast<uint32_t>(w.reader.bits_avail);
    if (loaded == end && end > 0 && held > 0) {
        const uint64_t mask = (uint64_t{1} << held) - 1u;
        if ((w.reader.bit_acc & mask) != (w.staged.buffer[end - 1] & mask)) ++loaded;
    }
    return {w.staged.buffer, end, 8 * loaded - held, loaded};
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
            w.reader.bit_acc = bit_cursor_tail_word(c.buffer, c.end, need - 8);
        } else {
            const uint64_t fresh = bit_cursor_tail_word(c.buffer, c.end, c.loaded) >> (64 - 8 * k);
            w.reader.bit_acc = (w.reader.bit_acc << (8 * k)) | fresh;
        }
    }
    w.reader.byte_ptr = w.staged.buffer + (need < c.end ? need : c.end);
    w.reader.bits_avail = static_cast<int32_t>(8 * need - c.pos);
}

}  // namespace mpa
