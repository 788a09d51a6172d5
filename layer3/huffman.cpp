// Layer III Huffman decoding: bit-serial tree walks for the big-values pairs and the count1
// quadruples of one granule and channel, kept to part2_3_length whatever the data holds.

#include "layer3/huffman.h"

#include "layer3/band_tables.h"

namespace mpa {

namespace {

constexpr int LINES = 576;

// Offsets this large do not fit in a byte beside the relay marker: the walk hops through the
// entry it lands on, whose same-side byte carries the rest of the distance.
constexpr int RELAY_OFFSET = 250;

// A table number that the side information cannot produce falls back to table 0, so that a
// corrupt record can never index past the descriptors.
const huffman_table& table_by_number(uint32_t n) { return huffman_tables[n < 34 ? n : 0]; }

bool is_quadruple_table(const huffman_table& t) {
    const char* s = t.number;
    return s[0] == '3' && (s[1] == '2' || s[1] == '3') && s[2] == '\0';
}

int32_t apply_sign(bit_reservoir& r, int32_t value) {
    if (value == 0) return 0;
    return reservoir_read_bit(r) == 1 ? -value : value;
}

}  // namespace

int decode_codeword(const huffman_table& t, bit_reservoir& r, codeword_values& out) {
    out = {0, 0, 0, 0};
    if (t.tree_length == 0) return 0;
    if (t.tree == nullptr) return 2;

    int32_t index = 0;
    while (t.tree[index][0] != 0) {
        const uint32_t side = reservoir_read_bit(r);
        int32_t offset = t.tree[index][side];
        while (offset >= RELAY_OFFSET) {
            index += offset;
            if (index >= t.tree_length) return 1;
            offset = t.tree[index][side];
        }
        index += offset;
        if (index >= t.tree_length) return 1;
    }
    const int32_t value = t.tree[index][1];
    int32_t x = value / 16;
    int32_t y = value % 16;

    if (is_quadruple_table(t)) {
        out.v = apply_sign(r, (y >> 3) & 1);
        out.w = apply_sign(r, (y >> 2) & 1);
        out.x = apply_sign(r, (y >> 1) & 1);
        out.y = apply_sign(r, y & 1);
        return 0;
    }

    if (t.linbits > 0 && x == t.x_size - 1) x += static_cast<int32_t>(reservoir_read_bits(r, t.linbits));
    out.x = apply_sign(r, x);
    if (t.linbits > 0 && y == t.y_size - 1) y += static_cast<int32_t>(reservoir_read_bits(r, t.linbits));
    out.y = apply_sign(r, y);
    return 0;
}

int decode_huffman(int32_t huffman_values[576], const side_info& si, int ch, int gr, uint64_t part2_start,
                   const frame_header& h, bit_reservoir& r) {
    const granule_info& g = si.ch[ch].gr[gr];

    int32_t region1_start = 36;
    int32_t region2_start = LINES;
    if (!(g.window_switching_flag == 1 && g.block_type == 2)) {
        // The sync never passes a reserved sampling_frequency; row 0 only keeps the index in range.
        const bool known_row = (h.ID == 0 || h.ID == 1) && h.sampling_frequency >= 0 && h.sampling_frequency <= 2;
        const int32_t* L = sfb_long[known_row ? band_row(h.ID, h.sampling_frequency) : 0];
        const uint32_t r1 = g.region0_count + 1;
        const uint32_t r2 = g.region0_count + g.region1_count + 2;
        region1_start = r1 <= 22 ? L[r1] : LINES;
        // Counts reaching past band 22 leave region 1 empty.
        region2_start = r2 <= 22 ? L[r2] : region1_start;
    }

    // big_values is at most 288 once the side information is accepted; the cap keeps a corrupt
    // record from writing past the spectrum, and n stays even so n + 1 is always a line.
    const uint32_t pair_lines = g.big_values <= LINES / 2 ? 2 * g.big_values : LINES;
    int32_t n = 0;
    codeword_values cw;
    for (; n < static_cast<int32_t>(pair_lines); n += 2) {
        const uint32_t sel = n < region1_start   ? g.table_select[0]
                             : n < region2_start ? g.table_select[1]
                                                 : g.table_select[2];
        decode_codeword(table_by_number(sel), r, cw);
        huffman_values[n] = cw.x;
        huffman_values[n + 1] = cw.y;
    }

    // A 32-bit end is enough: the reservoir's wrap adjustment keeps positions far below 2^32.
    const auto end = static_cast<uint32_t>(part2_start + g.part2_3_length);
    const huffman_table& quad = huffman_tables[32 + (g.count1table_select & 1)];
    while (reservoir_position(r) < end && n <= LINES - 1) {
        decode_codeword(quad, r, cw);
        huffman_values[n] = cw.v;
        huffman_values[n + 1] = cw.w;
        if (n + 2 > LINES - 1) {
            n += 2;
            break;
        }
        huffman_values[n + 2] = cw.x;
        huffman_values[n + 3] = cw.y;
        n += 4;
    }

    const uint64_t position = reservoir_position(r);
    if (position > end) {
        // The data ran into the next granule's bits: four lines go (one quadruple, or two pairs
        // when the big values ran over), and the cursor goes back to the end.
        if (n >= 4) n -= 4;
        reservoir_rewind_bits(r, static_cast<uint32_t>(position - end));
    }
    // Stuffing bits inside the granule are passed over (thousands at most: part2_3_length has 12 bits).
    const int64_t stuffing = static_cast<int64_t>(end) - static_cast<int32_t>(reservoir_position(r));
    if (stuffing > 0) reservoir_read_bits(r, stuffing <= INT32_MAX ? static_cast<int32_t>(stuffing) : INT32_MAX);

    for (; n < LINES; ++n) huffman_values[n] = 0;
    return 0;
}

}  // namespace mpa
