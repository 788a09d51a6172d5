// Layer III Huffman decoding: every tree walked leaf by leaf, the codeword bit order, and the
// granule-level bookkeeping that keeps the reservoir cursor at part2_start + part2_3_length.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "layer3/huffman.h"
#include "tests/support/kernels.h"

namespace mpa {
namespace {

// A reservoir in its creation state holding the given bits ('0'/'1'), zero-padded to a byte.
std::unique_ptr<bit_reservoir> reservoir_with(const std::string& bits) {
    auto r = std::make_unique<bit_reservoir>();
    *r = {};
    // Eight bits left in the current byte means that none has been read. The position is 8 *
    // byte_index + 8 - bits_left, so 0 here would put the cursor at bit 8 instead of 0.
    r->bits_left = 8;
    for (size_t i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        // The first character becomes the highest bit, and places past the end of the string count
        // as 0. For example, "101" gives the byte 10100000, which is 160.
        for (size_t k = 0; k < 8; ++k) byte = 2 * byte + (i + k < bits.size() && bits[i + k] == '1');
        reservoir_append_byte(*r, byte);
    }
    return r;
}

// Reading moves the cursor, so a caller that also wants the position has to take it first.
std::string read_text(bit_reservoir& r, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(reservoir_read_bits(r, 1) != 0 ? '1' : '0');
    return s;
}

// The code spells the path from the root, '0' for side 0 and '1' for side 1. For pairs the value
// is 16 * x + y; for quadruples its low four bits are v, w, x and y from the top down.
struct leaf {
    std::string code;
    int value;
};

// Once left_tree is set the walk has skipped part of the tree, so the leaves and visit counts are
// incomplete and should not be judged.
struct tree_walk {
    std::vector<leaf> leaves;
    std::vector<int> visits;  // per entry: as a node or as a relay
    int relays = 0;
    bool left_tree = false;
};

// Depth-first over both sides of every inner node, following offsets of 250 or more through
// their relay entries; independent of decode_codeword so the two can be checked against each other.
void walk(const huffman_table& t, int index, std::string& code, tree_walk& w) {
    ++w.visits[static_cast<size_t>(index)];
    // A 0 on side 0 marks a leaf, and side 1 then holds its value. This test comes before the
    // relay loop because a leaf value may itself be 250 or more, such as 0xFA.
    if (t.tree[index][0] == 0) {
        w.leaves.push_back({code, t.tree[index][1]});
        return;
    }
    for (int side = 0; side < 2; ++side) {
        int target = index;
        int offset = t.tree[index][side];
        // Offsets are relative to the entry they are read from, and a relay continues on the same
        // side. From entry 0, an offset of 250 leads to entry 250, and a 6 on that side there ends
        // at entry 256.
        while (offset >= 250) {
            target += offset;
            // The bound has to be checked before the relay entry is read, as the loop goes on to
            // index the tree with it.
            if (target >= t.tree_length) {
                w.left_tree = true;
                return;
            }
            ++w.visits[static_cast<size_t>(target)];
            ++w.relays;
            offset = t.tree[target][side];
        }
        target += offset;
        // An offset of 0 would lead back to the same entry and recurse without end. With it
        // excluded every step goes to a higher index, so the depth stays below tree_length.
        if (offset == 0 || target >= t.tree_length) {
            w.left_tree = true;
            return;
        }
        // One string is shared by the whole recursion. The pop after the call restores it for the
        // other side, and leaves keep their own copy.
        code.push_back(side == 0 ? '0' : '1');
        walk(t, target, code, w);
        code.pop_back();
    }
}

tree_walk walk_tree(const huffman_table& t) {
    tree_walk w;
    // The walk starts at entry 0 without a check, so the table must have at least one entry.
    // Callers have to leave out tables whose tree_length is 0.
    w.visits.assign(static_cast<size_t>(t.tree_length), 0);
    std::string code;
    walk(t, 0, code, w);
    return w;
}

std::string code_of(int table, int value) {
    // Binding the loop to the leaves member keeps the temporary tree_walk alive until the loop
    // ends. The tree is walked again on each call, which is slow but keeps the helper free of
    // state.
    for (const leaf& l : walk_tree(huffman_tables[table]).leaves)
        if (l.value == value) return l.code;
    // A missing leaf is reported as a failure, and the empty code lets the caller carry on.
    ADD_FAILURE() << "table " << table << " has no leaf " << value;
    return {};
}

bool is_quadruple(int table) { return table >= 32; }

TEST(HuffmanTrees, CompletePrefixCodesOverTheValueRange) {
    constexpr struct { int table, longest; } longest_codes[] = {{13, 19}, {16, 17}, {15, 13}, {24, 12}};
    for (int n = 0; n < 34; ++n) {
        const huffman_table& t = huffman_tables[n];
        SCOPED_TRACE("table " + std::to_string(n));
        EXPECT_EQ(std::string(t.number), std::to_string(n));
        if (t.tree_length == 0) continue;
        ASSERT_NE(t.tree, nullptr);

        tree_walk w = walk_tree(t);
        ASSERT_FALSE(w.left_tree);
        EXPECT_EQ(w.relays, t.tree == huffman_tables[24].tree ? 1 : 0);
        // Exactly one visit per entry means that no entry is unreachable and none is shared by two
        // paths.
        for (int i = 0; i < t.tree_length; ++i) EXPECT_EQ(w.visits[static_cast<size_t>(i)], 1) << "entry " << i;
        // A full binary tree with L leaves has 2L - 1 nodes, hence L = (length + 1) / 2. One relay
        // entry does not disturb this: 256 leaves need 511 nodes plus the relay, and 513 / 2 still
        // rounds down to 256.
        EXPECT_EQ(static_cast<int>(w.leaves.size()), (t.tree_length + 1) / 2);

        // Quadruple values fit in the low four bits, so the high half must be 0 whatever x_size
        // the table states.
        const int x_size = is_quadruple(n) ? 1 : t.x_size;
        std::vector<int> seen(256, 0);
        for (const leaf& l : w.leaves) {
            ASSERT_LT(l.value / 16, x_size);
            ASSERT_LT(l.value % 16, t.y_size);
            ++seen[static_cast<size_t>(l.value)];
        }
        EXPECT_EQ(static_cast<int>(w.leaves.size()), x_size * t.y_size);
        // As many values seen exactly once as there are leaves means that each pair in range has
        // one codeword and none is missing.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), x_size * t.y_size) << "a value appears twice";

        size_t longest = 0;
        for (const leaf& l : w.leaves) longest = std::max(longest, l.code.size());
        for (const auto& c : longest_codes) {
            // Comparing the tree pointers also holds the tables that share a listed tree to the
            // same longest code.
            if (huffman_tables[c.table].tree == t.tree) {
                EXPECT_EQ(static_cast<int>(longest), c.longest);
            }
        }
    }
}

// Every codeword of every table, followed by zero extension and sign bits, decodes to its
// leaf and consumes exactly the codeword and the bits its values call for.
TEST(HuffmanTrees, DecodeCodewordFollowsEveryCodeword) {
    for (int n = 0; n < 34; ++n) {
        const huffman_table& t = huffman_tables[n];
        if (t.tree_length == 0) continue;
        for (const leaf& l : walk_tree(t).leaves) {
            SCOPED_TRACE("table " + std::to_string(n) + " code " + l.code);
            int x = l.value / 16, y = l.value % 16, v = 0, w = 0;
            size_t extra = 0;
            if (is_quadruple(n)) {
                // y still holds the whole leaf value while v, w and x are taken from it, so it
                // must be reduced to its own bit last.
                v = (y >> 3) & 1, w = (y >> 2) & 1, x = (y >> 1) & 1, y = y & 1;
                extra = static_cast<size_t>(v + w + x + y);
            } else {
                // The largest value of a table with linbits is an escape that is followed by that
                // many extension bits. For leaf 0xFF of table 24, with 4 linbits, that makes 4 + 4
                // extension bits and 2 sign bits, 10 in all.
                if (t.linbits > 0 && x == t.x_size - 1) extra += static_cast<size_t>(t.linbits);
                if (t.linbits > 0 && y == t.y_size - 1) extra += static_cast<size_t>(t.linbits);
                extra += (x != 0) + (y != 0);
            }
            // The zeros behind the codeword are read as extensions of 0 and positive signs, so the
            // expected values are exactly those of the leaf.
            auto r = reservoir_with(l.code);
            codeword_values cw{};
            ASSERT_EQ(decode_codeword_ref(t, *r, cw), 0);
            EXPECT_EQ(cw.x, x);
            EXPECT_EQ(cw.y, y);
            EXPECT_EQ(cw.v, v);
            EXPECT_EQ(cw.w, w);
            EXPECT_EQ(reservoir_position(*r), l.code.size() + extra);
        }
    }
}

TEST(DecodeCodeword, BitOrderOfExtensionsAndSigns) {
    // The extension is added to 15 before the sign applies. In the table 23 case thirteen ones are
    // 8191, so x = 15 + 8191 = 8206 with sign 0, and y = 1 turns into -1. Quadruple signs come in
    // the order v, w, x, y, although the expected values are listed as x, y, v, w.
    const struct {
        int table;
        int leaf;  // the codeword of this leaf value comes first; -1: bits only
        const char* bits;
        codeword_values expect;  // x, y, v, w
    } cases[] = {
        {1, -1, "1", {0, 0, 0, 0}},
        {1, -1, "010", {1, 0, 0, 0}},
        {1, -1, "011", {-1, 0, 0, 0}},
        {1, -1, "00001", {1, -1, 0, 0}},
        {1, -1, "0010", {0, 1, 0, 0}},
        {16, 0xF0, "11", {-16, 0, 0, 0}},  // extension then sign; y = 0 reads nothing
        {16, 0xF0, "00", {15, 0, 0, 0}},
        {23, 0xF1, "1111111111111" "0" "1", {8206, -1, 0, 0}},
        {24, 0xFF, "0101" "1" "0011" "0", {-20, 18, 0, 0}},  // x ext, x sign, y ext, y sign
        {24, 0xFA, "0000" "0" "0", {15, 10, 0, 0}},          // leaf value above 249
        {33, -1, "1111", {0, 0, 0, 0}},
        {33, -1, "0000" "1010", {-1, 1, -1, 1}},
        {33, -1, "1010" "01", {0, -1, 0, 1}},  // value 5: w and y
        {32, 15, "0011", {-1, -1, 1, 1}},
        {0, -1, "", {0, 0, 0, 0}},
        {4, -1, "", {0, 0, 0, 0}},
        {14, -1, "", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::string bits = (c.leaf >= 0 ? code_of(c.table, c.leaf) : std::string()) + c.bits;
        SCOPED_TRACE("table " + std::to_string(c.table) + " bits " + bits);
        // Ones follow the case's bits, so a sign read by mistake would be negative instead of
        // passing as a harmless 0. Tables 0, 4 and 14 must leave even the first of them unread.
        auto r = reservoir_with(bits + "11111111");
        codeword_values cw{};
        EXPECT_EQ(decode_codeword_ref(huffman_tables[c.table], *r, cw), 0);
        EXPECT_EQ(cw.x, c.expect.x);
        EXPECT_EQ(cw.y, c.expect.y);
        EXPECT_EQ(cw.v, c.expect.v);
        EXPECT_EQ(cw.w, c.expect.w);
        EXPECT_EQ(reservoir_position(*r), bits.size());
    }
}

// Guards that the real trees never trigger, on trees cut short.
TEST(DecodeCodeword, WalksThatLeaveTheTreeStop) {
    // In the first tree bit 0 jumps from entry 0 to entry 2, just past its two entries, while bit
    // 1 reaches the leaf at entry 1. The second tree sends bit 0 to a relay at entry 250.
    static const uint8_t short_jump[2][2] = {{2, 1}, {0, 0}};
    static const uint8_t short_relay[2][2] = {{250, 1}, {0, 0}};
    const struct {
        huffman_table table;
        const char* bits;
        int status;
    } cases[] = {
        {{"90", 2, 2, 0, short_jump, 2}, "0", 1},
        {{"91", 2, 2, 0, short_relay, 2}, "0", 1},
        {{"92", 2, 2, 0, short_jump, 2}, "1", 0},
        {{"93", 2, 2, 0, nullptr, 7}, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table.number);
        auto r = reservoir_with(std::string(c.bits) + "0000000");
        codeword_values cw{};
        EXPECT_EQ(decode_codeword_ref(c.table, *r, cw), c.status);
        // A walk that fails has still consumed the bit that led out of the tree, while a missing
        // tree (status 2) consumes nothing. The values stay 0 in both cases.
        EXPECT_EQ(reservoir_position(*r), std::string(c.bits).size());
        EXPECT_EQ(cw.x, 0);
        EXPECT_EQ(cw.y, 0);
    }
}

// The granule under test is channel 1, granule 1; the other records stay zero.
struct granule_run {
    side_info si{};
    frame_header h{};
    // run_granule passes channel 1 and granule 1 to match this record. Code that looked at another
    // record would find zero lengths and counts there.
    granule_info& g() { return si.ch[1].gr[1]; }
};

// Three bits put part2_start off a byte boundary, so a position rounded to whole bytes shows up.
constexpr const char* LEAD_IN = "101";         // bits of earlier granules
constexpr const char* SCALEFACTORS = "110010";  // scale factor bits, counted in part2_3_length
constexpr const char* FOLLOWING = "11010011";   // the next granule's first bits

struct granule_result {
    int32_t values[576 + 4];  // the last four are canaries
    uint64_t end_position;  // relative to part2_start
    std::string next_bits;
};

// Decodes `part3` (which may run past part3_length, as corrupt data does) behind a lead-in and
// scale factor bits, and reports the values, where the cursor ended and what it reads next.
granule_result run_granule(granule_run& run, const std::string& part3, uint32_t part3_length) {
    const std::string part2 = SCALEFACTORS;
    const std::string stream = LEAD_IN + part2 + part3 + FOLLOWING;
    auto r = reservoir_with(stream);
    reservoir_read_bits(*r, static_cast<int32_t>(std::string(LEAD_IN).size()));
    // The start is taken between the two reads: after the lead-in, but before the scale factor
    // bits that part2_3_length includes. The decoder is then called with the cursor already at the
    // Huffman data.
    const uint64_t part2_start = reservoir_position(*r);
    reservoir_read_bits(*r, static_cast<int32_t>(part2.size()));
    run.g().part2_3_length = static_cast<uint32_t>(part2.size()) + part3_length;

    granule_result out{};
    // The marker fills the spectrum as well as the canaries. Lines beyond the decoded data must
    // therefore be written as 0 by the decoder and cannot merely be left alone.
    std::fill(std::begin(out.values), std::end(out.values), 99);
    EXPECT_EQ(test::kernels().decode_huffman(out.values, run.si, 1, 1, part2_start, run.h, *r), 0);
    for (int i = 576; i < 580; ++i) EXPECT_EQ(out.values[i], 99) << "written past the spectrum";
    out.end_position = reservoir_position(*r) - part2_start;
    out.next_bits = read_text(*r, 8);
    // The end is worked out from the text alone, as 3 + 6 + part3_length. Comparing the next eight
    // bits there checks the real read cursor and not just the position it reports.
    const size_t end = std::string(LEAD_IN).size() + part2.size() + part3_length;
    EXPECT_EQ(out.next_bits, (stream + "00000000").substr(end, 8)) << "cursor and position disagree";
    EXPECT_EQ(out.end_position, run.g().part2_3_length);
    return out;
}

TEST(DecodeHuffman, KeepsToPart2_3Length) {
    // Leaves 8, 4, 2 and 1 set only v, w, x and y in turn, each followed by its sign bit. The
    // nonzero lines are thus 0, 5, 10 and 15, with signs -, +, -, +.
    const std::string count1_a = code_of(32, 8) + "1" + code_of(32, 4) + "0" + code_of(32, 2) + "1" + code_of(32, 1) + "0";
    // When decoding runs past the end, the last four lines are taken back. That is one quadruple,
    // or two pairs: in the case with two pairs of 5 bits against a length of 7, both go although
    // the first one fits. A lone pair, with only two lines to take back, stays.
    const struct {
        const char* what;
        uint32_t big_values, table_select, count1table_select;
        std::string part3;
        uint32_t part3_length;
        std::vector<std::pair<int, int>> nonzero;  // line, value; every other line is 0
    } cases[] = {
        {"big_values 0, no Huffman bits", 0, 1, 1, "", 0, {}},
        {"count1 starts at 2 * big_values", 1, 1, 1, "0011" "01110", 9, {{1, -1}, {2, 1}}},
        {"count1 table A", 0, 0, 0, count1_a, static_cast<uint32_t>(count1_a.size()),
         {{0, -1}, {5, 1}, {10, -1}, {15, 1}}},
        {"quadruple at 574 keeps v, w", 287, 0, 1, "0000" "0101", 8, {{574, 1}, {575, -1}}},
        {"data ending exactly before line 574", 285, 0, 1, "0000" "0000", 8,
         {{570, 1}, {571, 1}, {572, 1}, {573, 1}}},
        {"quadruple at 574 overrunning by 3", 287, 0, 1, "0000" "0101", 5, {}},
        {"last quadruple overrunning by 3", 0, 0, 1, "01111" "1111" "0000" "0000", 14, {{0, -1}}},
        {"same quadruple inside the data", 0, 0, 1, "01111" "1111" "0000" "0000", 17,
         {{0, -1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}}},
        {"big-values pairs overrunning by 3", 2, 1, 1, "00000" "00000", 7, {}},
        {"a lone overrunning pair stays", 1, 1, 1, "00000", 2, {{0, 1}, {1, 1}}},
        {"5 stuffing bits skipped", 287, 0, 1, "0000" "0000" "10110", 13, {{574, 1}, {575, 1}}},
        {"stuffing after all 576 pairs", 288, 0, 1, "1111111", 7, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        granule_run run;
        run.h.ID = 1;
        run.g().big_values = c.big_values;
        // All three regions use the same table, so the region boundaries have no influence on
        // these cases.
        run.g().table_select[0] = run.g().table_select[1] = run.g().table_select[2] = c.table_select;
        run.g().count1table_select = c.count1table_select;
        run.g().region0_count = 7;
        run.g().region1_count = 7;
        granule_result out = run_granule(run, c.part3, c.part3_length);
        int32_t expect[576] = {};
        for (const auto& [line, value] : c.nonzero) expect[line] = value;
        for (int i = 0; i < 576; ++i) EXPECT_EQ(out.values[i], expect[i]) << "line " << i;
    }
}

// Each region's table gives its own marker pair, so a wrong boundary shows in the values.
TEST(DecodeHuffman, RegionBoundaries) {
    const struct {
        const char* what;
        int32_t ID, sampling_frequency;
        uint32_t window_switching_flag, block_type, mixed_block_flag, region0_count, region1_count;
        int region1_start, region2_start;
    } cases[] = {
        {"start block 44.1 kHz", 1, 0, 1, 1, 0, 7, 13, 36, 576},
        {"stop block 22.05 kHz", 0, 0, 1, 3, 0, 7, 13, 54, 576},
        {"short 44.1 kHz", 1, 0, 1, 2, 0, 8, 12, 36, 576},
        {"mixed 44.1 kHz", 1, 0, 1, 2, 1, 7, 13, 36, 576},
        {"short 22.05 kHz", 0, 0, 1, 2, 0, 8, 12, 36, 576},
        {"long 48 kHz", 1, 1, 0, 0, 0, 3, 4, 16, 42},
        {"long 24 kHz, counts reaching band 22", 0, 1, 0, 0, 0, 15, 5, 232, 576},
        {"long 44.1 kHz, counts past band 22", 1, 0, 0, 0, 0, 15, 7, 162, 162},
        {"long 32 kHz, counts one past band 22", 1, 2, 0, 0, 0, 14, 7, 156, 156},
    };
    // Each pair can be coded by its own table without linbits, so a marker is just a codeword plus
    // one sign bit per nonzero value.
    const struct { int table, x, y; } region_marks[3] = {{1, 0, 1}, {2, 2, 0}, {13, 7, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        granule_run run;
        run.h.ID = c.ID;
        run.h.sampling_frequency = c.sampling_frequency;
        granule_info& g = run.g();
        // 288 pairs fill all 576 lines, so every boundary lies within the big values and no
        // quadruples follow.
        g.big_values = 288;
        g.window_switching_flag = c.window_switching_flag;
        g.block_type = c.block_type;
        g.mixed_block_flag = c.mixed_block_flag;
        g.region0_count = c.region0_count;
        g.region1_count = c.region1_count;
        for (int i = 0; i < 3; ++i) g.table_select[i] = static_cast<uint32_t>(region_marks[i].table);

        std::string part3;
        for (int line = 0; line < 576; line += 2) {
            const auto& m = region_marks[line < c.region1_start ? 0 : line < c.region2_start ? 1 : 2];
            // The stream is encoded with the expected boundaries. A decoder that switches tables
            // elsewhere reads codewords with the wrong tree and goes wrong from that line on.
            part3 += code_of(m.table, 16 * m.x + m.y) + std::string(static_cast<size_t>((m.x != 0) + (m.y != 0)), '0');
        }
        granule_result out = run_granule(run, part3, static_cast<uint32_t>(part3.size()));
        for (int line = 0; line < 576; line += 2) {
            const auto& m = region_marks[line < c.region1_start ? 0 : line < c.region2_start ? 1 : 2];
            ASSERT_EQ(out.values[line], m.x) << "line " << line;
            ASSERT_EQ(out.values[line + 1], m.y) << "line " << line + 1;
        }
    }
}

// Arbitrary data under arbitrary side information: the cursor still ends at the granule's
// end and nothing is written past the spectrum.
TEST(DecodeHuffman, ArbitraryDataEndsAtPart2_3Length) {
    std::mt19937 rng(20240611);
    auto pick = [&](uint32_t limit) { return static_cast<uint32_t>(rng() % limit); };
    for (int iteration = 0; iteration < 3000; ++iteration) {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        auto r = std::make_unique<bit_reservoir>();
        *r = {};
        r->bits_left = 8;
        for (int i = 0; i < RESERVOIR_BYTES; ++i) reservoir_append_byte(*r, static_cast<int32_t>(pick(256)));
        // The start falls on any bit within the first 1000 bytes, so the granules begin at all bit
        // offsets.
        reservoir_read_bits(*r, static_cast<int32_t>(pick(8 * 1000)));

        granule_run run;
        run.h.ID = static_cast<int32_t>(pick(2));
        run.h.sampling_frequency = static_cast<int32_t>(pick(3));
        granule_info& g = run.g();
        g.part2_3_length = pick(4096);
        // The limit of 288 pairs is the whole spectrum of 576 lines, and it is included.
        g.big_values = pick(289);
        g.window_switching_flag = pick(2);
        // Block type 0 is not allowed together with window switching, so switched granules draw
        // from 1 to 3.
        g.block_type = g.window_switching_flag ? 1 + pick(3) : 0;
        g.mixed_block_flag = pick(2);
        for (uint32_t& t : g.table_select) t = pick(32);
        g.region0_count = g.window_switching_flag ? 7 : pick(16);
        g.region1_count = g.window_switching_flag ? 13 : pick(8);
        g.count1table_select = pick(2);

        const uint64_t part2_start = reservoir_position(*r);
        // The scale factor bits never exceed part2_3_length, so decoding starts at or before the
        // granule's end. Starting exactly at the end, with no Huffman bits left, is possible too.
        const uint32_t part2_bits = std::min(g.part2_3_length, pick(200));
        reservoir_read_bits(*r, static_cast<int32_t>(part2_bits));
        int32_t values[576 + 4];
        std::fill(std::begin(values), std::end(values), 99);
        ASSERT_EQ(test::kernels().decode_huffman(values, run.si, 1, 1, part2_start, run.h, *r), 0);
        ASSERT_EQ(reservoir_position(*r), part2_start + g.part2_3_length);
        // The bit count and the byte cursor are separate fields and must agree after the decoder
        // has moved either way. With 13 bits read, byte_index is 1 and bits_left is 3: 8 + 8 - 3 =
        // 13.
        ASSERT_EQ(static_cast<int64_t>(r->bit_position), 8 * r->byte_index + 8 - r->bits_left);
        // 8206 is the largest magnitude a codeword can give: the escape value 15 plus 8191 from 13
        // extension bits.
        for (int i = 0; i < 576; ++i) ASSERT_LE(std::abs(values[i]), 8206) << "line " << i;
        for (int i = 576; i < 580; ++i) ASSERT_EQ(values[i], 99);
    }
}

}  // namespace
}  // namespace mpa
