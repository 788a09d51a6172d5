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

struct codeword_values {
    int32_t x, y, v, w;
};

// status: 0 success, 1 the walk left the tree, 2 no tree.
int decode_codeword(const huffman_table& t, bit_reservoir& r, codeword_values& out);
int decode_huffman(int32_t huffman_values[576], const side_info& si, int ch, int gr, uint64_t part2_start,
                   const frame_header& h, bit_reservoir& r);

}  // namespace mpa
