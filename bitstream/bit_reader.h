// Frame bit reader: MSB-first reads from the frame at the window front. Bytes past the frame's
// last byte read as zero, whatever the window holds there, so a frame that claims more bits than
// it has decodes the same however the host cut its pushes.
#pragma once

#include <cstdint>
#include <cstring>

#include "framing/input_window.h"

namespace mpa {

// Reader at the first bit of the frame start; reads are bounded only by the buffer's end.
void reset_bit_reader(input_window& w);
// Bytes from frame start + length on (and past the buffer's end) read as zero from now on.
void bound_bit_reader(input_window& w, uint32_t length);
uint32_t read_bits(input_window& w, int n);  // 0 <= n <= 31
inline uint32_t read_bit(input_window& w) { return read_bits(w, 1); }

// The variants behind read_bits: _ref loads byte by byte, _fast the bytes a read needs at once.
// Both load only what the read needs, so values and reader state are the same.
uint32_t read_bits_ref(input_window& w, int n);
uint32_t read_bits_fast(input_window& w, int n);

// A bit position in the window for the sample loops of Layers I and II: each read loads the
// eight bytes at the position at once. Bytes from the reader's end on read as zero, as they do
// for read_bits. close_bit_cursor leaves the reader as the same reads through read_bits_ref would.
struct bit_cursor {
    const uint8_t* buffer;
    uint64_t end;     // the reader's frame_end: bytes from here on read as zero
    uint64_t pos;     // bits from the buffer's first byte; may run past end
    uint64_t loaded;  // bytes the reader had loaded at the opening, counted as pos counts
};
bit_cursor open_bit_cursor(const input_window& w);
void close_bit_cursor(input_window& w, const bit_cursor& c);
// The eight bytes at byte, zeros from end on (end <= WINDOW_BYTES).
uint64_t bit_cursor_tail_word(const uint8_t* buffer, uint64_t end, uint64_t byte);

inline uint64_t bit_cursor_word(const uint8_t* buffer, uint64_t end, uint64_t byte) {
    if (byte + 8 > end) return bit_cursor_tail_word(buffer, end, byte);
    uint64_t word;
    std::memcpy(&word, buffer + byte, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#elif !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    word = bit_cursor_tail_word(buffer, end, byte);
#endif
    return word;
}

// The next n bits, 1 <= n <= 57, MSB first.
inline uint64_t read_cursor(bit_cursor& c, int n) {
    const uint64_t word = bit_cursor_word(c.buffer, c.end, c.pos >> 3) << (c.pos & 7u);
    c.pos += static_cast<uint64_t>(n);
    return word >> (64 - n);
}

// The same for 0 <= n <= 57: a read of no bits is 0.
inline uint64_t read_cursor_bits(bit_cursor& c, int n) { return n > 0 ? read_cursor(c, n) : 0; }

}  // namespace mpa
