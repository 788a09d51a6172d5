// Layer III Huffman decoding of one granule and channel: big-values pairs, count1 quadruples,
// then zeros, kept to part2_3_length by rewinding an overrun or skipping stuffing bits.
#pragma once

#include <cstdint>
#include <cstring>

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

// Whole symbols with one access, by table number: the next index_bits bits pick an entry with the
// signed values and the bits they take (codeword and sign bits). The bits taken sit lowest. Pair
// entries: the bits taken in bits 0-5, x and y as signed bytes in bits 8-15 and 16-23. Quadruple
// entries: the quadruple and, where its bits fit in the index too, the one after it: the bits of
// both (or of the first alone) in bits 0-5, the first's bits in bits 6-9, the rows (v + 1) +
// 3 (w + 1) + 9 (x + 1) + 27 (y + 1) of the first and second in bits 10-16 and 17-23, bit 24 set
// where the second is there; every quadruple fits, and both tables take 10 bits of index.
// The tables with linbits hold every codeword that fits, unsigned, with the linbits and signs
// left to the decoder: every bit the pair takes (codeword, linbits and signs) in bits 0-5, the
// codeword's length in bits 6-9, 63 less the bits after it in bits 10-15, those of them that
// belong to y in bits 16-19, |x| and |y| in bits 20-23 and 24-27; each of them has entries of its
// own.
// A pair whose codeword (or, without linbits, its signs) does not fit has a link instead
// (SYMBOL_SLOW set) to entries of its own after the index's: the width of their index, the bits
// after the index, in bits 0-3 (1 to 15), the first of them in bits 8-23. Such an entry holds the
// pair unsigned, with every field from the codeword's first bit on: every bit the pair takes in
// bits 0-5, the codeword's length in bits 6-10, 63 less the bits after it in bits 11-16, those of
// them that belong to y in bits 17-21, |x| and |y| in bits 22-25 and 26-29.
// max_bits: the most bits one symbol of the table can take, linbits included.
inline constexpr uint32_t SYMBOL_SLOW = 0x80000000u;
struct huffman_symbol_lookup {
    const uint32_t* pairs;
    const uint32_t* quads;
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
// through huffman_symbol_lookups on the reservoir's bits. Results, bits consumed and the final
// reservoir state are the same.
int decode_huffman_ref(int32_t huffman_values[576], const side_info& si, int ch, int gr, uint64_t part2_start,
                       const frame_header& h, bit_reservoir& r);
int decode_huffman_fast(int32_t huffman_values[576], const side_info& si, int ch, int gr, uint64_t part2_start,
                        const frame_header& h, bit_reservoir& r);

// Both channels of a granule decoded with their bit streams interleaved, to the values
// decode_huffman_fast gives each. prepare_huffman takes the reservoir at the channel's first
// Huffman bit (its scale factors read), points the job at the bits the channel's decoding can
// reach (in the ring, or copied into the job where they wrap around its end) and leaves the
// cursor at the channel's end, as decoding it would; false (and nothing done) where the record
// needs the tree walk. decode_huffman_jobs then decodes one prepared job, or two together, while
// the reservoir's ring stays as it was. The jobs are large (the copies): they live on the
// caller's stack, and a prepared job is decoded where it was prepared (it may point into itself).
inline constexpr int32_t HUFFMAN_COPY_BYTES = (8 + 288 * (19 + 2 * (13 + 1))) / 8 + 16;
struct huffman_bits {
    uint8_t bytes[HUFFMAN_COPY_BYTES];
    const uint8_t* data;  // the bits: the ring itself where they lie in one piece, else the copy
    uint32_t pos;         // bits from the first bit of the cursor's byte; the bits before are never read

    // 57 bits or more from bit `at` on, first in bit 63.
    static uint64_t window_at(const uint8_t* bytes, uint32_t at) {
        uint64_t w;
        std::memcpy(&w, bytes + (at >> 3), sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        w = __builtin_bswap64(w);
#endif
        return w << (at & 7);
    }
    uint64_t window() const { return window_at(data, pos); }
};
struct huffman_job {
    huffman_bits b;
    uint32_t first_pos;
    int32_t* values;
    int32_t n;        // lines decoded
    int32_t region;   // the big-values region being decoded, 3 once they are done
    int32_t stops[3];
    uint32_t sels[3];
    int32_t quad_table;
    bool quads_more;
    uint64_t start;   // reservoir position of the first Huffman bit
    uint32_t end;     // reservoir position where part2_3_length ends
    uint64_t limit;   // the quadruples' b.pos stays below
};
bool prepare_huffman(huffman_job& job, int32_t huffman_values[576], const side_info& si, int ch, int gr,
                     uint64_t part2_start, const frame_header& h, bit_reservoir& r);
void decode_huffman_jobs(huffman_job* jobs, int count);

}  // namespace mpa
