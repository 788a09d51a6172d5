// What the fast sample routines of Layers I and II share between their scalar form (layer1.cpp,
// layer2.cpp) and their lane forms (layer12_portable.cpp, layer12_avx2.cpp): the quantiser
// constants, and the reading of all codes of a frame ahead of the arithmetic.
#pragma once

#include <cstdint>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "framing/input_window.h"
#include "layer12/layer1.h"
#include "layer12/layer2.h"

namespace mpa {

// The constants of allocation a: 2^-a (exact, as 1.0 / 2^a at run time is), 2^(a+1), 2^(a+1) - 1,
// the a + 1 bits of a code and 2^a.
struct l1_quantizer {
    double step;
    double full;
    double den;
    int32_t mask;
    int32_t half;
};
inline constexpr auto l1_quantizers = [] {
    struct table {
        l1_quantizer q[16];
    } t{};
    for (int a = 0; a < 16; ++a) {
        const uint32_t half = uint32_t{1} << a;
        t.q[a] = {1.0 / static_cast<double>(half), static_cast<double>(half << 1), static_cast<double>(half << 1) - 1.0,
                  static_cast<int32_t>(2 * half - 1u), static_cast<int32_t>(half)};
    }
    return t;
}();

// The constants of codes of n bits: 2^-(n-1) (exact, as 1.0 / 2^(n-1) at run time is), the n
// bits of a code and 2^(n-1).
struct l2_quantizer {
    double step;
    int32_t mask;
    int32_t half;
};
inline constexpr auto l2_quantizers = [] {
    struct table {
        l2_quantizer q[33];
    } t{};
    for (int n = 1; n <= 32; ++n) {
        const uint32_t half = uint32_t{1} << (n - 1);
        t.q[n] = {1.0 / static_cast<double>(half), static_cast<int32_t>(2 * half - 1u), static_cast<int32_t>(half)};
    }
    return t;
}();

// Loads of the eight bytes at a bit position of a frame for the field and code readers: below
// `safe` they all stand before the reader's end, a check of the position instead of the byte.
struct frame_words {
    const uint8_t* buffer;
    uint64_t end;
    uint64_t safe;
};
inline frame_words open_frame_words(const bit_cursor& c) { return {c.buffer, c.end, c.end >= 8 ? 8 * (c.end - 7) : 0}; }
// The 64 bits from pos on, MSB first, zeros from end on (the low pos & 7 bits are zero too).
inline uint64_t frame_word(const frame_words& f, uint64_t pos) {
    uint64_t word;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (pos < f.safe) {
        std::memcpy(&word, f.buffer + (pos >> 3), sizeof word);
        word = __builtin_bswap64(word);
    } else {
        word = bit_cursor_tail_word(f.buffer, f.end, pos >> 3);
    }
#else
    word = bit_cursor_word(f.buffer, f.end, pos >> 3);
#endif
    return word << (pos & 7u);
}

// Reads every code of a Layer I frame into plan.codes.
void read_codes_l1(input_window& w, const l1_sample_plan& plan);
// Reads every code of a Layer II frame into plan.codes with part 0, each triplet in one read; moves
// the reader over the part's codes.
void read_codes_l2(input_window& w, const l2_sample_plan& plan, int part);

}  // namespace mpa
