// Layer III Huffman decoding of the big-values pairs and the count1 quadruples of one granule and
// channel, kept to part2_3_length whatever the data holds: bit-serial tree walks (_ref), or whole
// symbols through lookup tables on a straight copy of the reservoir's bits (_fast).

#include "layer3/huffman.h"

#include <cstring>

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
    return reservoir_read_bits_ref(r, 1) == 1 ? -value : value;
}

}  // namespace

int decode_codeword_ref(const huffman_table& t, bit_reservoir& r, codeword_values& out) {
    out = {0, 0, 0, 0};
    if (t.tree_length == 0) return 0;
    if (t.tree == nullptr) return 2;

    int32_t index = 0;
    while (t.tree[index][0] != 0) {
        const auto side = static_cast<uint32_t>(reservoir_read_bits_ref(r, 1));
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

    if (t.linbits > 0 && x == t.x_size - 1) x += static_cast<int32_t>(reservoir_read_bits_ref(r, t.linbits));
    out.x = apply_sign(r, x);
    if (t.linbits > 0 && y == t.y_size - 1) y += static_cast<int32_t>(reservoir_read_bits_ref(r, t.linbits));
    out.y = apply_sign(r, y);
    return 0;
}

namespace {

// The first lines of regions 1 and 2 of the big-values part.
void region_starts(const granule_info& g, const frame_header& h, int32_t& region1_start, int32_t& region2_start) {
    region1_start = 36;
    region2_start = LINES;
    if (g.window_switching_flag == 1 && g.block_type == 2) return;
    // The sync never passes a reserved sampling_frequency; row 0 only keeps the index in range.
    const bool known_row = (h.ID == 0 || h.ID == 1) && h.sampling_frequency >= 0 && h.sampling_frequency <= 2;
    const int32_t* L = sfb_long[known_row ? band_row(h.ID, h.sampling_frequency) : 0];
    const uint32_t r1 = g.region0_count + 1;
    const uint32_t r2 = g.region0_count + g.region1_count + 2;
    region1_start = r1 <= 22 ? L[r1] : LINES;
    // Counts reaching past band 22 leave region 1 empty.
    region2_start = r2 <= 22 ? L[r2] : region1_start;
}

}  // namespace

int decode_huffman_ref(int32_t huffman_values[576], const side_info& si, int ch, int gr, uint64_t part2_start,
                       const frame_header& h, bit_reservoir& r) {
    const granule_info& g = si.ch[ch].gr[gr];

    int32_t region1_start;
    int32_t region2_start;
    region_starts(g, h, region1_start, region2_start);

    // big_values is at most 288 once the side information is accepted; the cap keeps a corrupt
    // record from writing past the spectrum, and n stays even so n + 1 is always a line.
    const uint32_t pair_lines = g.big_values <= LINES / 2 ? 2 * g.big_values : LINES;
    int32_t n = 0;
    codeword_values cw;
    for (; n < static_cast<int32_t>(pair_lines); n += 2) {
        const uint32_t sel = n < region1_start   ? g.table_select[0]
                             : n < region2_start ? g.table_select[1]
                                                 : g.table_select[2];
        decode_codeword_ref(table_by_number(sel), r, cw);
        huffman_values[n] = cw.x;
        huffman_values[n + 1] = cw.y;
    }

    // A 32-bit end is enough: the reservoir's wrap adjustment keeps positions far below 2^32.
    const auto end = static_cast<uint32_t>(part2_start + g.part2_3_length);
    const huffman_table& quad = huffman_tables[32 + (g.count1table_select & 1)];
    while (reservoir_position(r) < end && n <= LINES - 1) {
        decode_codeword_ref(quad, r, cw);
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
    if (stuffing > 0) reservoir_read_bits_ref(r, stuffing <= INT32_MAX ? static_cast<int32_t>(stuffing) : INT32_MAX);

    for (; n < LINES; ++n) huffman_values[n] = 0;
    return 0;
}

namespace {

// The most bits a pair can take (longest codeword, two linbits fields of 13 and two sign bits);
// the copy of the ring holds everything a granule's decoding can reach: the big-values pairs may
// run past part2_3_length, the quadruples stop at it. Any position reads as one 64-bit load.
constexpr int32_t MOST_PAIR_BITS = 19 + 2 * (13 + 1);
static_assert(HUFFMAN_COPY_BYTES == (8 + (LINES / 2) * MOST_PAIR_BITS) / 8 + 16);

// Bytes 0 .. count - 1 of the ring from the cursor's byte, in place where they do not wrap, else
// copied; count <= HUFFMAN_COPY_BYTES.
void load_bits(huffman_bits& b, const bit_reservoir& r, int32_t count) {
    b.pos = static_cast<uint32_t>(8 - r.bits_left);
    const auto at = static_cast<uint32_t>(r.byte_index & (RESERVOIR_BYTES - 1));
    const auto n = static_cast<uint32_t>(count);
    if (n <= RESERVOIR_BYTES - at) {
        b.data = r.ring + at;
        return;
    }
    const uint32_t head = RESERVOIR_BYTES - at;
    std::memcpy(b.bytes, r.ring + at, head);
    std::memcpy(b.bytes + head, r.ring, n - head);
    b.data = b.bytes;
}

using straight_bits = huffman_bits;

// The two values of a pair from an entry that holds every field from the codeword's first bit
// on and a window w of 57 bits or more from that bit, without a branch: the bits after the
// codeword are x's linbits (where escaped) and sign (where not 0), then y's, so each value's field
// is its linbits above its sign bit, or its sign bit alone, or nothing. The entry's fields are
// laid out as huffman.h gives them, the length and y's bits `width` bits wide: 4 in the entries
// of the tables with linbits, 5 in a long pair's own. Returns the bits taken.
template <int width>
[[gnu::always_inline]] inline uint32_t pair_from_fields(uint32_t e, uint64_t w, int32_t& x_out, int32_t& y_out) {
    constexpr uint32_t mask = (1u << width) - 1u;
    constexpr int keep_at = 6 + width, after_y_at = keep_at + 6, x_at = after_y_at + width, y_at = x_at + 4;
    const uint32_t length = (e >> 6) & mask;
    const uint32_t keep = (e >> keep_at) & 63u;
    const uint32_t after_y = (e >> after_y_at) & mask;
    const uint64_t after = ((w << length) >> 1) >> keep;
    const uint64_t x_field = after >> after_y;
    const uint64_t y_field = after - (x_field << after_y);
    const auto x = static_cast<int32_t>(((e >> x_at) & 15u) + static_cast<uint32_t>(x_field >> 1));
    const auto y = static_cast<int32_t>(((e >> y_at) & 15u) + static_cast<uint32_t>(y_field >> 1));
    const auto x_negate = -static_cast<int32_t>(x_field & 1u);
    const auto y_negate = -static_cast<int32_t>(y_field & 1u);
    x_out = (x ^ x_negate) - x_negate;
    y_out = (y ^ y_negate) - y_negate;
    return e & 63u;
}

// A pair whose codeword or signs run past the index, from its link (the entry its index
// gives) and a window w of 57 bits or more from its first bit: the bits after the index pick
// the pair's own entry, which holds every field from the codeword's first bit on, as an
// escaped pair's entry does (with five-bit fields). Returns the bits taken.
[[gnu::always_inline]] inline uint32_t long_pair(const uint32_t* pairs, uint32_t link, uint64_t w, int32_t index_bits,
                                                 int32_t& x_out, int32_t& y_out) {
    const uint32_t sub = link & 15u;
    const uint32_t e = pairs[((link >> 8) & 0xFFFFu) + static_cast<uint32_t>((w << index_bits) >> (64 - sub))];
    return pair_from_fields<5>(e, w, x_out, y_out);
}

// The pairs n .. stop - 1 of a table without linbits. The window holds 57 bits or more and a
// symbol from the table takes at most 10, so four come from one load; the shift of the window
// is all that lies between one lookup and the next.
int32_t plain_pairs(const huffman_symbol_lookup& sym, straight_bits& b, int32_t* values, int32_t n, int32_t stop) {
    const uint32_t* pairs = sym.pairs;
    const int32_t shift = 64 - sym.index_bits;
    while (n < stop) {
        uint64_t w = b.window();
        uint32_t taken = 0;
        const int32_t group = stop - n < 8 ? (stop - n) / 2 : 4;
        int32_t k = 0;
        for (; k < group; ++k) {
            const uint32_t e = pairs[w >> shift];
            if ((e & SYMBOL_SLOW) != 0) break;
            const uint32_t bits = e & 63u;
            w <<= bits;
            taken += bits;
            values[n + 2 * k] = static_cast<int8_t>((e >> 8) & 0xFFu);
            values[n + 2 * k + 1] = static_cast<int8_t>((e >> 16) & 0xFFu);
        }
        b.pos += taken;
        n += 2 * k;
        if (k < group) {
            const uint64_t whole = b.window();
            b.pos += long_pair(pairs, pairs[whole >> shift], whole, sym.index_bits, values[n], values[n + 1]);
            n += 2;
        }
    }
    return n;
}

// One pair of a table with linbits from an unsigned entry (four-bit fields). Returns the bits
// taken (the entry holds them).
[[gnu::always_inline]] inline uint32_t escaped_pair(uint32_t e, uint64_t w, int32_t& x_out, int32_t& y_out) {
    return pair_from_fields<4>(e, w, x_out, y_out);
}

// One stream of pairs of one region, a pair per step: alone for a single channel, or two streams
// side by side, where the table lookup of one stream's pair waits for the one before it and the
// other stream's fills the wait. The window is loaded again after as many pairs as it surely
// holds (a fixed count, so that the reload's branch follows a pattern): a pair through the
// entries takes 10 bits without linbits; with them, a codeword of up to 10 bits, two sign bits
// and twice the table's linbits.
template <bool ESCAPED>
struct pair_stream {
    const int32_t group;
    const uint32_t* pairs;
    int32_t shift;
    huffman_bits& b;
    const uint8_t* bytes;
    uint32_t pos;  // b.pos, kept here while the stream runs: the stores of values may alias it
    int32_t* out;  // the next pair's two lines
    uint64_t w;    // the bits from pos on
    int32_t left;  // pairs before the window is loaded again

    pair_stream(int32_t linbits, const huffman_symbol_lookup& sym, huffman_bits& bits, int32_t* first)
        : group(ESCAPED ? 57 / (12 + 2 * linbits) : 57 / 10),
          pairs(sym.pairs),
          shift(64 - sym.index_bits),
          b(bits),
          bytes(bits.data),
          pos(bits.pos),
          out(first),
          w(bits.window()),
          left(group) {}
    explicit pair_stream(huffman_job& j)
        : pair_stream(huffman_tables[j.sels[j.region]].linbits, huffman_symbol_lookups[j.sels[j.region]], j.b,
                      j.values + j.n) {}

    [[gnu::always_inline]] void step() {
        int32_t* const values = out;
        out += 2;
        if (left == 0) {
            left = group;
            w = huffman_bits::window_at(bytes, pos);
        }
        --left;
        const uint32_t e = pairs[w >> shift];
        if ((e & SYMBOL_SLOW) != 0) {
            pos += long_pair(pairs, e, huffman_bits::window_at(bytes, pos), 64 - shift, values[0], values[1]);
            left = group;
            w = huffman_bits::window_at(bytes, pos);
            return;
        }
        uint32_t bits;
        if constexpr (ESCAPED) {
            bits = escaped_pair(e, w, values[0], values[1]);
        } else {
            bits = e & 63u;
            values[0] = static_cast<int8_t>((e >> 8) & 0xFFu);
            values[1] = static_cast<int8_t>((e >> 16) & 0xFFu);
        }
        w <<= bits;
        pos += bits;
    }
    void close() { b.pos = pos; }
};

// The pairs n .. stop - 1 of a table with linbits (1 to 13), one stream on its own.
int32_t escaped_pairs(int32_t linbits, const huffman_symbol_lookup& sym, straight_bits& b, int32_t* values, int32_t n,
                      int32_t stop) {
    if (n >= stop) return n;
    pair_stream<true> s(linbits, sym, b, values + n);
    for (; n < stop; n += 2) s.step();
    s.close();
    return n;
}

}  // namespace

namespace {

// What decode_huffman_fast does before its loops: the region stops and tables, and the copy of
// every bit the decoding can reach, from the reservoir's cursor (the channel's first Huffman bit).
void prepare_job(huffman_job& j, int32_t* huffman_values, const granule_info& g, uint64_t part2_start,
                 const frame_header& h, const bit_reservoir& r) {
    int32_t region1_start;
    int32_t region2_start;
    region_starts(g, h, region1_start, region2_start);

    const auto pair_lines = static_cast<int32_t>(g.big_values <= LINES / 2 ? 2 * g.big_values : LINES);
    // A pair takes the table of the first region boundary above its first line.
    const int32_t region_end[3] = {region1_start, region2_start, LINES};
    int64_t reach = 8;  // bits from the cursor's byte that decoding can read up to
    {
        int32_t from = 0;
        for (int region = 0; region < 3; ++region) {
            j.stops[region] = pair_lines < region_end[region] ? pair_lines : region_end[region];
            j.sels[region] = g.table_select[region] < 34 ? g.table_select[region] : 0;
            const int32_t most = huffman_symbol_lookups[j.sels[region]].max_bits;
            if (j.stops[region] > from) {
                reach += static_cast<int64_t>((j.stops[region] - from) / 2 + (j.stops[region] - from) % 2) *
                         (most < MOST_PAIR_BITS ? most : MOST_PAIR_BITS);
                from = j.stops[region];
            }
        }
    }
    j.end = static_cast<uint32_t>(part2_start + g.part2_3_length);
    j.start = reservoir_position(r);
    // The quadruples start below end and take at most 10 bits each.
    if (j.end > j.start) {
        const int64_t quad_reach = 8 + static_cast<int64_t>(j.end - j.start) + 10;
        if (quad_reach > reach) reach = quad_reach;
    }
    int64_t copy = reach / 8 + 9;
    if (copy > HUFFMAN_COPY_BYTES) copy = HUFFMAN_COPY_BYTES;  // never: reach stays below both bounds
    load_bits(j.b, r, static_cast<int32_t>(copy));
    j.first_pos = j.b.pos;
    j.values = huffman_values;
    j.n = 0;
    j.region = 0;
    j.quad_table = 32 + static_cast<int32_t>(g.count1table_select & 1);
    j.quads_more = false;
}

// The big-values pairs up to line `until` (or the last one), region by region.
void pairs_until(huffman_job& j, int32_t until) {
    for (; j.region < 3; ++j.region) {
        const int32_t region_stop = j.stops[j.region];
        const int32_t stop = region_stop < until ? region_stop : until;
        const huffman_table& t = huffman_tables[j.sels[j.region]];
        const huffman_symbol_lookup& sym = huffman_symbol_lookups[j.sels[j.region]];
        if (sym.pairs == nullptr) {
            for (; j.n < stop; j.n += 2) {
                j.values[j.n] = 0;
                j.values[j.n + 1] = 0;
            }
        } else if (t.linbits > 0) {
            j.n = escaped_pairs(t.linbits, sym, j.b, j.values, j.n, stop);
        } else {
            j.n = plain_pairs(sym, j.b, j.values, j.n, stop);
        }
        if (j.n < region_stop) return;
    }
}

// Pairs of both streams' current regions, one of each per step, until either region ends.
template <bool ESCAPED_A, bool ESCAPED_B>
void pairs_side_by_side(huffman_job& a, huffman_job& b) {
    pair_stream<ESCAPED_A> x(a);
    pair_stream<ESCAPED_B> y(b);
    const int32_t stop_a = a.stops[a.region];
    const int32_t stop_b = b.stops[b.region];
    // As many pairs as the nearer stop leaves (a stop past an odd line takes one pair more).
    const int32_t pairs_a = (stop_a - a.n + 1) / 2;
    const int32_t pairs_b = (stop_b - b.n + 1) / 2;
    const int32_t count = pairs_a < pairs_b ? pairs_a : pairs_b;
    for (int32_t k = count; k > 0; --k) {
        x.step();
        y.step();
    }
    x.close();
    y.close();
    a.n += 2 * count;
    b.n += 2 * count;
}

void pairs_of_two(huffman_job& a, huffman_job& b) {
    while (a.region < 3 && b.region < 3) {
        if (a.n >= a.stops[a.region]) {
            ++a.region;
            continue;
        }
        if (b.n >= b.stops[b.region]) {
            ++b.region;
            continue;
        }
        if (huffman_symbol_lookups[a.sels[a.region]].pairs == nullptr) {
            pairs_until(a, a.stops[a.region]);
            continue;
        }
        if (huffman_symbol_lookups[b.sels[b.region]].pairs == nullptr) {
            pairs_until(b, b.stops[b.region]);
            continue;
        }
        const bool escaped_a = huffman_tables[a.sels[a.region]].linbits > 0;
        const bool escaped_b = huffman_tables[b.sels[b.region]].linbits > 0;
        if (escaped_a) {
            if (escaped_b) {
                pairs_side_by_side<true, true>(a, b);
            } else {
                pairs_side_by_side<true, false>(a, b);
            }
        } else if (escaped_b) {
            pairs_side_by_side<false, true>(a, b);
        } else {
            pairs_side_by_side<false, false>(a, b);
        }
    }
    pairs_until(a, LINES);
    pairs_until(b, LINES);
}

// Where the quadruples start: b.pos must stay below limit.
void start_quads(huffman_job& j) {
    j.limit = j.end > j.start ? j.end - j.start + j.first_pos : 0;
    j.quads_more = j.b.pos < j.limit && j.n <= LINES - 1;
}

// The four values of every quadruple, by row number.
struct quadruple_rows {
    int32_t values[81][4];
};
constexpr quadruple_rows make_quadruple_rows() {
    quadruple_rows r{};
    for (int k = 0; k < 81; ++k) {
        int code = k;
        for (int32_t& v : r.values[k]) {
            v = code % 3 - 1;
            code /= 3;
        }
    }
    return r;
}
alignas(64) constexpr quadruple_rows QUADRUPLE_ROWS = make_quadruple_rows();

// The fields of a quadruple entry.
[[gnu::always_inline]] inline uint32_t both_bits(uint32_t e) { return e & 63u; }
[[gnu::always_inline]] inline uint32_t first_bits(uint32_t e) { return (e >> 6) & 15u; }
[[gnu::always_inline]] inline const int32_t* first_row(uint32_t e) { return QUADRUPLE_ROWS.values[(e >> 10) & 127u]; }
[[gnu::always_inline]] inline const int32_t* second_row(uint32_t e) { return QUADRUPLE_ROWS.values[(e >> 17) & 127u]; }
[[gnu::always_inline]] inline uint32_t has_second(uint32_t e) { return (e >> 24) & 1u; }

// Both quadruple tables take ten bits of index.
constexpr int32_t QUAD_INDEX_BITS = 10;

// The quadruples of one stream while four lines are free; alone, or two streams side by side
// as the pairs are. A quadruple starts only while room (the bits up to the limit) is left; the
// bit position is the limit less the room. A step takes an entry's one quadruple or, where the
// entry holds the next one too, both: eight lines must then be free, and if the first ended at
// the limit or past it, the second is given back once the stream stops (undo_second). The
// window is loaded again after five steps (of at most 10 bits each).
struct quad_stream {
    static constexpr int32_t GROUP = 57 / QUAD_INDEX_BITS;
    const uint32_t* quads;
    const uint8_t* bytes;
    int32_t limit;
    int32_t room;
    int32_t* out;
    uint64_t w;
    int32_t left = GROUP;
    uint32_t last = 0;  // the entry of the last step of two

    explicit quad_stream(const huffman_job& j)
        : quads(huffman_symbol_lookups[j.quad_table].quads),
          bytes(j.b.data),
          limit(static_cast<int32_t>(j.limit)),
          room(static_cast<int32_t>(j.limit) - static_cast<int32_t>(j.b.pos)),
          out(j.values + j.n),
          w(j.b.window()) {}

    // How many quadruples with four free lines may follow where the stream stands.
    static int32_t free_quads(const huffman_job& j) { return j.quads_more ? (LINES - j.n) / 4 : 0; }

    [[gnu::always_inline]] uint32_t next_entry() {
        if (left == 0) {
            left = GROUP;
            w = huffman_bits::window_at(bytes, static_cast<uint32_t>(limit - room));
        }
        --left;
        return quads[w >> (64 - QUAD_INDEX_BITS)];
    }
    // One quadruple.
    [[gnu::always_inline]] void step() {
        const uint32_t e = next_entry();
        const uint32_t bits = first_bits(e);
        std::memcpy(out, first_row(e), 4 * sizeof(int32_t));
        out += 4;
        w <<= bits;
        room -= static_cast<int32_t>(bits);
    }
    // One or two quadruples, eight lines free; returns how many.
    [[gnu::always_inline]] int32_t step_two() {
        const uint32_t e = next_entry();
        const uint32_t bits = both_bits(e);
        const uint32_t two = has_second(e);
        std::memcpy(out, first_row(e), 4 * sizeof(int32_t));
        std::memcpy(out + 4, second_row(e), 4 * sizeof(int32_t));
        out += 4 + 4 * two;
        w <<= bits;
        room -= static_cast<int32_t>(bits);
        last = e;
        return 1 + static_cast<int32_t>(two);
    }
    // A second quadruple that started at the limit or past it is not one.
    void undo_second() {
        if (has_second(last) != 0 && room + static_cast<int32_t>(both_bits(last) - first_bits(last)) <= 0) {
            room += static_cast<int32_t>(both_bits(last) - first_bits(last));
            out -= 4;
        }
        last = 0;
    }
    void close(huffman_job& j) const {
        j.b.pos = static_cast<uint32_t>(limit - room);
        j.n = static_cast<int32_t>(out - j.values);
        j.quads_more = room > 0 && j.n <= LINES - 1;
    }
};

// The quadruples of one stream to its end: two at a time while eight lines are free, one while
// four are, then the last two lines.
void quads_alone(huffman_job& j) {
    int32_t k = quad_stream::free_quads(j);
    if (k > 0) {
        quad_stream q(j);
        while (k >= 2 && q.room > 0) k -= q.step_two();
        q.undo_second();
        if (k == 1 && q.room > 0) q.step();
        q.close(j);
    }
    if (j.quads_more) {
        // Two lines are left: the quadruple's first two values take them.
        const uint32_t e = huffman_symbol_lookups[j.quad_table].quads[j.b.window() >> (64 - QUAD_INDEX_BITS)];
        j.b.pos += first_bits(e);
        const int32_t* row = first_row(e);
        j.values[j.n] = row[0];
        j.values[j.n + 1] = row[1];
        j.n += 2;
        j.quads_more = false;
    }
}

// The quadruples of two streams side by side while both have eight free lines.
void quads_side_by_side(huffman_job& a, huffman_job& b) {
    int32_t free_a = quad_stream::free_quads(a);
    int32_t free_b = quad_stream::free_quads(b);
    if (free_a < 2 || free_b < 2) return;
    quad_stream x(a);
    quad_stream y(b);
    do {
        free_a -= x.step_two();
        free_b -= y.step_two();
    } while (free_a >= 2 && free_b >= 2 && x.room > 0 && y.room > 0);
    x.undo_second();
    y.undo_second();
    x.close(a);
    y.close(b);
}

// The lines after the last quadruple are 0; a quadruple that ran past the end is dropped.
void finish_values(huffman_job& j) {
    const uint64_t position = j.start + (j.b.pos - j.first_pos);
    if (position > j.end && j.n >= 4) j.n -= 4;
    for (int32_t n = j.n; n < LINES; ++n) j.values[n] = 0;
}

bool fast_tables(const granule_info& g) {
    // Five-bit fields never select the quadruple tables; a record made otherwise takes the walk.
    for (const uint32_t sel : g.table_select) {
        if (sel == 32 || sel == 33) return false;
    }
    return true;
}

}  // namespace

int decode_huffman_fast(int32_t huffman_values[576], const side_info& si, int ch, int gr, uint64_t part2_start,
                        const frame_header& h, bit_reservoir& r) {
    const granule_info& g = si.ch[ch].gr[gr];
    if (!fast_tables(g)) return decode_huffman_ref(huffman_values, si, ch, gr, part2_start, h, r);
    huffman_job j;
    prepare_job(j, huffman_values, g, part2_start, h, r);
    pairs_until(j, LINES);
    start_quads(j);
    quads_alone(j);
    reservoir_skip_bits(r, j.b.pos - j.first_pos);

    const uint64_t position = reservoir_position(r);
    if (position > j.end) {
        if (j.n >= 4) j.n -= 4;
        reservoir_rewind_bits(r, static_cast<uint32_t>(position - j.end));
    }
    const int64_t stuffing = static_cast<int64_t>(j.end) - static_cast<int32_t>(reservoir_position(r));
    if (stuffing > 0) reservoir_skip_bits(r, static_cast<uint64_t>(stuffing <= INT32_MAX ? stuffing : INT32_MAX));

    for (; j.n < LINES; ++j.n) huffman_values[j.n] = 0;
    return 0;
}

bool prepare_huffman(huffman_job& job, int32_t huffman_values[576], const side_info& si, int ch, int gr,
                     uint64_t part2_start, const frame_header& h, bit_reservoir& r) {
    const granule_info& g = si.ch[ch].gr[gr];
    if (!fast_tables(g)) return false;
    prepare_job(job, huffman_values, g, part2_start, h, r);
    // The cursor goes straight to the end, where decoding, rewinding and skipping would leave it.
    const uint64_t position = reservoir_position(r);
    if (job.end >= position) {
        reservoir_skip_bits(r, job.end - position);
    } else {
        reservoir_rewind_bits(r, static_cast<uint32_t>(position - job.end));
    }
    return true;
}

void decode_huffman_jobs(huffman_job* jobs, int count) {
    if (count == 2) {
        huffman_job& a = jobs[0];
        huffman_job& b = jobs[1];
        pairs_of_two(a, b);
        start_quads(a);
        start_quads(b);
        quads_side_by_side(a, b);
    }
    for (int k = 0; k < count; ++k) {
        pairs_until(jobs[k], LINES);
        if (count != 2) start_quads(jobs[k]);
        quads_alone(jobs[k]);
        finish_values(jobs[k]);
    }
}

}  // namespace mpa
