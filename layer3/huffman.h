// Layer III Huffman decoding of one granule and channel: big-values pairs, count1 quadruples,
// then zeros, kept to part2_3_length by rewinding an overrun or skipping stuffing bits.
#pragma once

#include <cstdint>

#include "bitstream/bit_reservoir.h"
#include "framing/frame_header.h"
#include "layer3/side_info.h"

namespace mpa {

struct huffman_table {
    const char* number;  // "0" .. "33"
    int32_t x_size;
    int32_t y_size;
    int32_t linbits;
    const uint8_t (*tree)[2];
    int32_t tree_length;
};

extern const huffman_table huffman_tables[34];

// The same trees as multi-bit lookups, by table number (null for the tables without codes). An
// entry is a leaf (bit 15 clear: the value in bits 0-7, the bits it takes at this level in bits
// 8-11) or a link (bit 15 set: the subtable's width in bits 0-3, its first entry in bits 4-14)
// taken after this level's bits.
struct huffman_lookup {
    const uint16_t* entries;
    int32_t primary_bits;  // width of the top level
};

extern const huffman_lookup huffman_lookups[34];

// Whole symbols with one access, by table number: the next index_bits bits pick an entry with the
// signed values and the bits they take (codeword and sign bits), or SYMBOL_SLOW when the symbol
// does not fit (then huffman_lookups decodes it). Pair entries: x, y as signed bytes in bits 0-7
// and 8-15, the bits taken in bits 16-23. Quadruple entries: v, w, x, y as signed 2-bit fields
// from bit 0 up, the bits taken in bits 8-11; every quadruple fits. The tables with linbits hold
// every codeword that fits, unsigned, with the linbits and signs left to the decoder: |x| and |y|
// in bits 0-3 and 4-7, the codeword's length in bits 8-11, x and y escaped (linbits follow) in
// bits 12 and 13, codeword and sign bits in bits 16-23. max_bits: the most bits one symbol of the
// table can take, linbits included.
inline constexpr uint32_t SYMBOL_SLOW = 0x80000000u;
struct huffman_symbol_lookup {
    const uint32_t* pairs;
    const uint16_t* quads;
    int32_t index_bits;
    int32_t max_bits;
};

extern const huffman_symbol_lookup huffman_symbol_lookups[34];

struct codeword_values {
    int32_t x, y, v, w;
};

// One codeword with its linbits and signs, walking the tree bit by bit: 0 success, 1 the walk
// left the tree, 2 no tree.
int decode_codeword_ref(const huffman_table& t, bit_reservoir& r, codeword_values& out);
// The big values and count1 quadruples of a granule: _ref through decode_codeword_ref, _fast
// through huffman_symbol_lookups (huffman_lookups for the symbols they leave) on a local copy of
// the reservoir's bits. Results, bits consumed and the final reservoir state are the same.
int decode_huffman_ref(int32_t huffman_values[576], const side_info& si, int ch, int gr, uint64_t part2_start,
                       const frame_header& h, bit_reservoir& r);
int decode_huffman_fast(int32_t huffman_values[576], const side_info& si, int ch, int gr, uint64_t part2_start,
                        const frame_header& h, bit_reservoir& r);

}  // namespace mpa
