// Frame bit reader: MSB-first reads from the frame at the window front. Reads never leave the
// window buffer: bytes past its end read as zero.
#pragma once

#include <cstdint>
#include <cstring>

#include "framing/input_window.h"

namespace mpa {

void reset_bit_reader(input_window& w);
// The reader of every stage: the bytes a read needs in one load. read_bits_ref, the reference
// twin the _ref stages read through, loads byte by byte; both load only what the read needs,
// so values and reader state are the same.
uint32_t read_bits(input_window& w, int n);  // 0 <= n <= 31
uint32_t read_bits_ref(input_window& w, int n);
inline uint32_t read_bit(input_window& w) { return read_bits(w, 1); }

// A bit position in the window for the sample loops of Layers I and II: each read loads the
// eight bytes at the position at once. Bytes past the buffer's end read as zero, as they do for
// read_bits. close_bit_cursor leaves the reader as the same reads through read_bits_ref would.
struct bit_cursor {
    const uint8_t* buffer;
    uint64_t pos;     // bits from the buffer's first byte; may run past its end
    uint64_t loaded;  // bytes the reader had loaded at the opening, counted as pos counts
};
bit_cursor open_bit_cursor(const input_window& w);
void close_bit_cursor(input_window& w, const bit_cursor& c);
uint64_t bit_cursor_tail_word(const uint8_t* buffer, uint64_t byte);  // the eight bytes at byte, zeros past the end

inline uint64_t bit_cursor_word(const uint8_t* buffer, uint64_t byte) {
    if (byte + 8 > WINDOW_BYTES) return bit_cursor_tail_word(buffer, byte);
    uint64_t word;
    std::memcpy(&word, buffer + byte, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#elif !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    word = bit_cursor_tail_word(buffer, byte);
#endif
    return word;
}

// The next n bits, 1 <= n <= 57, MSB first.
inline uint64_t read_cursor(bit_cursor& c, int n) {
    const uint64_t word = bit_cursor_word(c.buffer, c.pos >> 3) << (c.pos & 7u);
    c.pos += static_cast<uint64_t>(n);
    return word >> (64 - n);
}

// The same for 0 <= n <= 57: a read of no bits is 0.
inline uint64_t read_cursor_bits(bit_cursor& c, int n) { return n > 0 ? read_cursor(c, n) : 0; }

}  // namespace mpa
