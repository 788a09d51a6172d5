// The portable fast routines against their plain _ref twins (for the Layer I and II samples, every
// variant this CPU runs): the same seeded random and edge inputs go into both, and outputs (with
// guard values around them) and the state left behind are compared by bits. A failure names the
// routine, the seed and the iteration; MPA_SEED=N in the environment replays a run with another seed.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_reservoir.h"
#include "bitstream/crc16.h"
#include "framing/frame_header.h"
#include "layer12/layer1.h"
#include "layer12/layer2.h"
#include "layer12/layer2_alloc_tables.h"
#include "layer3/huffman.h"
#include "layer3/hybrid_bank.h"
#include "layer3/reorder_alias.h"
#include "layer3/requantize.h"
#include "layer3/scalefactors.h"
#include "layer3/side_info.h"
#include "layer3/stereo.h"
#include "tests/support/kernels.h"
#include "synthesis/table_setup.h"

namespace mpa {
namespace {

uint64_t base_seed() {
    const char* s = std::getenv("MPA_SEED");
    return s != nullptr ? std::strtoull(s, nullptr, 0) : 0x5CA1AB1Eu;
}

struct random_source {
    uint64_t seed;
    std::mt19937_64 gen;
    explicit random_source(uint64_t offset) : seed(base_seed() + offset), gen(seed) {}

    uint32_t below(uint32_t n) { return static_cast<uint32_t>(gen() % n); }
    int32_t range(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(below(static_cast<uint32_t>(hi - lo + 1))); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    uint8_t byte() { return static_cast<uint8_t>(gen()); }
};

std::string where(const char* routine, const random_source& rnd, int iteration) {
    return std::string(routine) + ", seed " + std::to_string(rnd.seed) + ", iteration " + std::to_string(iteration);
}

template <class T>
bool same_bits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// An output array with guard values on both sides, filled with the same bytes for both twins.
template <class T, size_t N>
struct guarded {
    static constexpr size_t GUARD = 4;
    T cells[N + 2 * GUARD];
    explicit guarded(uint8_t fill) { std::memset(cells, fill, sizeof cells); }
    T* data() { return cells + GUARD; }
    bool operator==(const guarded& o) const { return std::memcmp(cells, o.cells, sizeof cells) == 0; }
    bool guards_intact(uint8_t fill) const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(cells);
        for (size_t i = 0; i < GUARD * sizeof(T); ++i) {
            if (bytes[i] != fill || bytes[sizeof cells - 1 - i] != fill) return false;
        }
        return true;
    }
};

// A double as the stages can see it: mostly +0 or ordinary values, with -0, tiny, huge and
// exactly representable ones mixed in.
double spectral_value(random_source& rnd) {
    switch (rnd.below(10)) {
        case 0: return -0.0;
        case 1: return std::ldexp(static_cast<double>(rnd.range(-1000, 1000)), -1060);
        case 2: return static_cast<double>(rnd.range(-3, 3));
        case 3: return std::ldexp(static_cast<double>(rnd.range(-1 << 20, 1 << 20)), rnd.range(-20, 40));
        default: return std::ldexp(static_cast<double>(static_cast<int64_t>(rnd.gen() >> 11)) - 4503599627370496.0, -52);
    }
}

// 576 lines that are nonzero only below a random line, as a granule's spectrum is.
void spectrum(random_source& rnd, double* out) {
    const int top = rnd.chance(10) ? 576 : rnd.range(0, 576);
    for (int i = 0; i < 576; ++i) out[i] = i < top && rnd.chance(70) ? spectral_value(rnd) : 0.0;
    if (top < 576 && rnd.chance(10)) out[rnd.range(top, 575)] = -0.0;  // a -0 in the zero tail
}

// A reservoir with random ring bytes (new ones now and then: filling costs more than a test
// step) and a random, consistent cursor.
void random_reservoir(random_source& rnd, bit_reservoir& r) {
    if (rnd.chance(5) || r.write_count == 0) {
        for (uint8_t& b : r.ring) b = rnd.byte();
    }
    r.byte_index = rnd.chance(3) ? -1 : rnd.range(0, 9000);
    r.bits_left = rnd.range(0, 8);
    if (r.byte_index < 0) r.bits_left = 0;
    r.bit_position = static_cast<uint64_t>(8 * r.byte_index + 8 - r.bits_left);
    r.main_data_end = static_cast<int32_t>(r.bit_position / 8) + rnd.range(-40, 700);
    r.write_count = static_cast<uint64_t>(r.main_data_end & (RESERVOIR_BYTES - 1)) + 4096u * (1 + rnd.below(3));
}

// ---------------------------------------------------------------------------------------------
// Bit access

TEST(FastTwins, ReservoirReadBits) {
    random_source rnd(1);
    auto a = std::make_unique<bit_reservoir>();
    auto b = std::make_unique<bit_reservoir>();
    for (int it = 0; it < 20000; ++it) {
        random_reservoir(rnd, *a);
        *b = *a;
        for (int k = 0; k < 8; ++k) {
            int32_t n = rnd.range(-2, 33);
            if (rnd.chance(5)) n = rnd.range(34, 200);
            const uint64_t ref = reservoir_read_bits_ref(*a, n);
            const uint64_t fast = reservoir_read_bits(*b, n);
            ASSERT_EQ(ref, fast) << where("reservoir_read_bits", rnd, it) << ", n " << n;
            ASSERT_TRUE(same_bits(*a, *b)) << where("reservoir_read_bits", rnd, it) << ", n " << n;
        }
    }
}

TEST(FastTwins, ReservoirSkipBitsEqualsReading) {
    random_source rnd(2);
    auto a = std::make_unique<bit_reservoir>();
    auto b = std::make_unique<bit_reservoir>();
    for (int it = 0; it < 20000; ++it) {
        random_reservoir(rnd, *a);
        *b = *a;
        int32_t n = rnd.range(0, 70);
        if (rnd.chance(10)) n = rnd.range(71, 40000);
        if (it == 0) n = 1 << 24;
        // In pieces of 1 to 9 bits and at once: every split leaves the same state.
        if (rnd.chance(50)) {
            for (int32_t left = n; left > 0;) {
                const int32_t piece = std::min(left, rnd.range(1, 9));
                reservoir_read_bits_ref(*a, piece);
                left -= piece;
            }
        } else {
            reservoir_read_bits_ref(*a, n);
        }
        reservoir_skip_bits(*b, static_cast<uint64_t>(n));
        ASSERT_TRUE(same_bits(*a, *b)) << where("reservoir_skip_bits", rnd, it) << ", n " << n;
    }
}

struct window_pair {
    std::unique_ptr<input_window> a = std::make_unique<input_window>();
    std::unique_ptr<input_window> b = std::make_unique<input_window>();

    // Random bytes, the frame starting at `start` (reads may run past the buffer's end); half of
    // the time a measured frame that ends before the buffer does, with random bytes after it.
    void fill(random_source& rnd, uint32_t start) {
        std::memset(a.get(), 0, sizeof(input_window));
        for (uint8_t& x : a->staged.buffer) x = rnd.byte();
        a->staged.frame_start = a->staged.buffer + start;
        reset_bit_reader(*a);
        if (rnd.chance(50)) bound_bit_reader(*a, rnd.chance(10) ? rnd.below(8) : rnd.below(1500));
        std::memcpy(b.get(), a.get(), sizeof(input_window));
        b->staged.frame_start = b->staged.buffer + start;
        reset_bit_reader(*b);
        b->reader.frame_end = a->reader.frame_end;
    }
    bool same_state() const {
        return a->reader.byte_ptr - a->staged.buffer == b->reader.byte_ptr - b->staged.buffer &&
               a->reader.bit_acc == b->reader.bit_acc && a->reader.bits_avail == b->reader.bits_avail;
    }
};

uint32_t window_start(random_source& rnd) {
    return rnd.chance(30) ? WINDOW_BYTES - rnd.below(12) : rnd.below(WINDOW_BYTES);
}

// Side information of both IDs and channel counts from random bits (invalid ones included), the
// window's end among them: the same fields, result, CRC register and reader state.
TEST(FastTwins, SideInformation) {
    random_source rnd(13);
    window_pair w;
    for (int it = 0; it < 20000; ++it) {
        frame_header h{};
        h.ID = rnd.range(0, 1);
        h.nch = rnd.range(1, 2);
        h.bitrate_index = rnd.range(1, 14);
        h.sampling_frequency = rnd.range(0, 2);
        h.padding_bit = rnd.range(0, 1);
        h.mode = rnd.range(0, 3);
        h.mode_extension = rnd.range(0, 3);
        w.fill(rnd, window_start(rnd));
        const int lead = rnd.range(0, 7);
        read_bits_ref(*w.a, lead);
        read_bits_ref(*w.b, lead);
        side_info ref{}, fast{};
        int32_t crc_ref = 0, crc_fast = 0;
        const int ref_result = read_side_info_ref(*w.a, ref, h, crc_ref);
        const int fast_result = read_side_info_fast(*w.b, fast, h, crc_fast);
        ASSERT_EQ(ref_result, fast_result) << where("read_side_info", rnd, it);
        ASSERT_TRUE(same_bits(ref, fast)) << where("read_side_info", rnd, it);
        ASSERT_EQ(crc_ref, crc_fast) << where("read_side_info", rnd, it);
        ASSERT_TRUE(w.same_state()) << where("read_side_info", rnd, it);
    }
}

// Every width up to 32 bits, values with bits above the width, registers with bits above 16.
TEST(FastTwins, CrcAddBits) {
    random_source rnd(11);
    for (int it = 0; it < 20000; ++it) {
        const auto value = static_cast<uint32_t>(rnd.gen());
        const int n = rnd.chance(2) ? rnd.range(-3, 0) : rnd.range(1, 32);
        int32_t ref = rnd.chance(10) ? static_cast<int32_t>(rnd.gen()) : rnd.range(0, 0xFFFF);
        int32_t fast = ref;
        crc_add_bits_ref(value, n, ref);
        crc_add_bits(value, n, fast);
        ASSERT_EQ(ref, fast) << where("crc_add_bits", rnd, it) << ", n " << n;
    }
}

TEST(FastTwins, FrameBitReader) {
    random_source rnd(3);
    window_pair w;
    for (int it = 0; it < 5000; ++it) {
        w.fill(rnd, window_start(rnd));
        for (int k = 0; k < 40; ++k) {
            const int n = rnd.chance(5) ? rnd.range(-1, 0) : rnd.range(1, 31);
            const uint32_t ref = read_bits_ref(*w.a, n);
            const uint32_t fast = read_bits(*w.b, n);
            ASSERT_EQ(ref, fast) << where("read_bits", rnd, it) << ", read " << k << ", n " << n;
            ASSERT_TRUE(w.same_state()) << where("read_bits", rnd, it) << ", read " << k << ", n " << n;
        }
    }
}

frame_header layer3_header(random_source& rnd) {
    frame_header h{};
    h.ID = rnd.range(0, 1);
    h.bitrate_index = rnd.range(0, 14);
    h.sampling_frequency = rnd.chance(5) ? 3 : rnd.range(0, 2);
    h.padding_bit = rnd.range(0, 1);
    h.error_protection = rnd.range(0, 1);
    h.nch = rnd.range(1, 2);
    h.mode = h.nch == 1 ? 3 : rnd.range(0, 2);
    h.mode_extension = rnd.range(0, 3);
    return h;
}

TEST(FastTwins, PrepareMainData) {
    random_source rnd(4);
    auto a = std::make_unique<bit_reservoir>();
    auto b = std::make_unique<bit_reservoir>();
    window_pair w;
    for (int it = 0; it < 5000; ++it) {
        random_reservoir(rnd, *a);
        *b = *a;
        w.fill(rnd, window_start(rnd));
        // The side information ends on a byte; an odd position takes the byte-by-byte path.
        const int lead = rnd.chance(80) ? 8 * rnd.range(0, 36) : rnd.range(0, 300);
        for (int left = lead; left > 0; left -= 8) {
            read_bits_ref(*w.a, std::min(left, 8));
            read_bits_ref(*w.b, std::min(left, 8));
        }
        const frame_header h = layer3_header(rnd);
        const uint32_t consumed = static_cast<uint32_t>((a->bit_position + 7) / 8);
        uint32_t main_data_begin = rnd.below(512);
        if (rnd.chance(30)) main_data_begin = static_cast<uint32_t>(std::max<int64_t>(0, a->main_data_end - consumed));
        const int ref = prepare_main_data_ref(*a, *w.a, h, main_data_begin);
        const int fast = prepare_main_data_fast(*b, *w.b, h, main_data_begin);
        ASSERT_EQ(ref, fast) << where("prepare_main_data", rnd, it);
        ASSERT_TRUE(same_bits(*a, *b)) << where("prepare_main_data", rnd, it);
        ASSERT_TRUE(w.same_state()) << where("prepare_main_data", rnd, it);
    }
}

// ---------------------------------------------------------------------------------------------
// Huffman decoding

struct codeword {
    uint32_t code;
    int length;
    int value;
};

// Every leaf of a tree, by a walk of its own (offsets of 250 or more hop through their relay).
void leaves_of(const huffman_table& t, int index, uint32_t code, int length, std::vector<codeword>& out) {
    if (t.tree[index][0] == 0) {
        out.push_back({code, length, t.tree[index][1]});
        return;
    }
    for (int side = 0; side < 2; ++side) {
        int target = index;
        int offset = t.tree[index][side];
        while (offset >= 250) {
            target += offset;
            offset = t.tree[target][side];
        }
        leaves_of(t, target + offset, 2 * code + static_cast<uint32_t>(side), length + 1, out);
    }
}

std::vector<codeword> leaves_of(const huffman_table& t) {
    std::vector<codeword> out;
    if (t.tree_length > 0) leaves_of(t, 0, 0, 0, out);
    return out;
}

// Bits written MSB first into a reservoir's ring from a start bit on, wrapping at 4096 bytes.
struct ring_writer {
    bit_reservoir& r;
    int64_t bit;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i, ++bit) {
            const auto slot = static_cast<size_t>((bit / 8) & (RESERVOIR_BYTES - 1));
            const int shift = 7 - static_cast<int>(bit % 8);
            r.ring[slot] = static_cast<uint8_t>((r.ring[slot] & ~(1u << shift)) | (((value >> i) & 1u) << shift));
        }
    }
};

// Puts the cursor on a given absolute bit (byte_index and bits_left as the reads leave them).
void place_cursor(bit_reservoir& r, int64_t bit, bool lazy) {
    if (lazy && bit % 8 == 0 && bit > 0) {
        r.byte_index = bit / 8 - 1;
        r.bits_left = 0;
    } else {
        r.byte_index = bit / 8;
        r.bits_left = 8 - static_cast<int32_t>(bit % 8);
    }
    r.bit_position = static_cast<uint64_t>(bit) + 80000;
}

int sign_bits(bool quad, int value) {
    if (quad) return std::popcount(static_cast<unsigned>(value & 15));
    return (value / 16 != 0) + (value % 16 != 0);
}

// The bits that follow a codeword: the sign bits `signs` (first one highest) and extensions of
// zeros, ones or random bits.
void value_bits(const huffman_table& t, bool quad, int value, int signs, int extension, random_source& rnd,
                ring_writer& out) {
    int left = sign_bits(quad, value);
    auto next_sign = [&] { return static_cast<uint32_t>(signs >> --left) & 1u; };
    if (quad) {
        for (int k = 3; k >= 0; --k) {
            if ((value >> k) & 1) out.put(next_sign(), 1);
        }
        return;
    }
    const int values[2] = {value / 16, value % 16};
    const int sizes[2] = {t.x_size, t.y_size};
    for (int k = 0; k < 2; ++k) {
        if (t.linbits > 0 && values[k] == sizes[k] - 1) {
            const uint32_t all = (1u << t.linbits) - 1u;
            out.put(extension == 0 ? 0u : extension == 1 ? all : static_cast<uint32_t>(rnd.gen()) & all, t.linbits);
        }
        if (values[k] != 0) out.put(next_sign(), 1);
    }
}

// Every codeword of every table with every combination of its sign bits, extensions of zeros,
// ones and random bits, from a random bit, a byte boundary and the end of the ring.
struct granule_setup {
    side_info si{};
    frame_header h{};
    uint64_t part2_start = 0;
    granule_info& g() { return si.ch[1].gr[1]; }
};

// Runs both decoders on the same reservoir and compares values (with guards) and the cursor.
void compare_decode_huffman(const char* routine, const random_source& rnd, int it, granule_setup& s,
                            const bit_reservoir& start) {
    auto a = std::make_unique<bit_reservoir>(start);
    auto b = std::make_unique<bit_reservoir>(start);
    guarded<int32_t, 576> ref(0x5A), fast(0x5A);
    EXPECT_EQ(decode_huffman_ref(ref.data(), s.si, 1, 1, s.part2_start, s.h, *a), 0);
    EXPECT_EQ(decode_huffman_fast(fast.data(), s.si, 1, 1, s.part2_start, s.h, *b), 0);
    ASSERT_TRUE(fast.guards_intact(0x5A)) << where(routine, rnd, it);
    ASSERT_TRUE(ref == fast) << where(routine, rnd, it);
    ASSERT_TRUE(same_bits(*a, *b)) << where(routine, rnd, it);
}

// Each table's codewords one after another as the big values of one granule.
TEST(FastTwins, DecodeHuffmanEveryCodeword) {
    random_source rnd(6);
    auto r = std::make_unique<bit_reservoir>();
    int it = 0;
    for (int n = 0; n < 32; ++n) {
        const huffman_table& t = huffman_tables[n];
        for (int pattern = 0; pattern < 3; ++pattern, ++it) {
            random_reservoir(rnd, *r);
            const int64_t start = 8 * int64_t{RESERVOIR_BYTES} * 2 + rnd.below(8 * RESERVOIR_BYTES);
            ring_writer out{*r, start};
            std::vector<codeword> leaves = leaves_of(t);
            for (const codeword& c : leaves) {
                out.put(c.code, c.length);
                value_bits(t, false, c.value, static_cast<int>(rnd.below(4)), pattern, rnd, out);
            }
            place_cursor(*r, start, false);
            granule_setup s;
            s.h.ID = 1;
            s.g().big_values = static_cast<uint32_t>(leaves.size());
            s.g().table_select[0] = s.g().table_select[1] = s.g().table_select[2] = static_cast<uint32_t>(n);
            s.g().count1table_select = static_cast<uint32_t>(pattern & 1);
            s.part2_start = r->bit_position - std::min<uint64_t>(r->bit_position, rnd.below(60));
            const auto used = static_cast<uint64_t>(out.bit - start);
            s.g().part2_3_length = static_cast<uint32_t>(r->bit_position - s.part2_start + used) + rnd.below(40) - 20;
            compare_decode_huffman("decode_huffman", rnd, it, s, *r);
        }
    }
}

// The bits a pair takes: codeword, linbits and signs.
int pair_bits(const huffman_table& t, const codeword& c) {
    const int x = c.value / 16;
    const int y = c.value % 16;
    const int escapes = t.linbits > 0 ? (x == t.x_size - 1) + (y == t.y_size - 1) : 0;
    return c.length + escapes * t.linbits + sign_bits(false, c.value);
}

// 288 pairs of the longest kind (both values escaped, extensions of ones) run far past
// part2_3_length: the most bits a granule's decoding can reach, across the ring's wrap. Then
// the pair of the most bits among the codewords of ten bits or fewer (those one lookup
// resolves), between random ones of them, so that it meets every fill of the window.
TEST(FastTwins, DecodeHuffmanLongestPairs) {
    random_source rnd(8);
    auto r = std::make_unique<bit_reservoir>();
    int it = 0;
    for (const int n : {7, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31})
    for (const bool short_code : {false, true}) {
        const huffman_table& t = huffman_tables[n];
        codeword longest{0, 0, -1};
        for (const codeword& c : leaves_of(t)) {
            if (short_code ? c.length <= 10 && (longest.value < 0 || pair_bits(t, c) > pair_bits(t, longest))
                           : c.value == 0xFF) {
                longest = c;
            }
        }
        if (longest.value < 0) continue;
        std::vector<codeword> short_codes;
        for (const codeword& c : leaves_of(t)) {
            if (c.length <= 10) short_codes.push_back(c);
        }
        for (int end_kind = 0; end_kind < (short_code ? 40 : 2); ++end_kind, ++it) {
            random_reservoir(rnd, *r);
            const int64_t start = 8 * int64_t{RESERVOIR_BYTES} * 3 - rnd.range(1, 3000);
            ring_writer out{*r, start};
            for (int k = 0; k < 288; ++k) {
                const codeword& c = !short_code || rnd.chance(50)
                                        ? longest
                                        : short_codes[rnd.below(static_cast<uint32_t>(short_codes.size()))];
                out.put(c.code, c.length);
                value_bits(t, false, c.value, 3, 1, rnd, out);
            }
            place_cursor(*r, start, false);
            granule_setup s;
            s.h.ID = 1;
            s.g().big_values = 288;
            for (uint32_t& sel : s.g().table_select) sel = static_cast<uint32_t>(n);
            s.part2_start = r->bit_position;
            s.g().part2_3_length = end_kind % 2 == 0 ? 4095 : rnd.below(200);
            compare_decode_huffman("decode_huffman", rnd, it, s, *r);
        }
    }
}

TEST(FastTwins, DecodeHuffmanRandomGranules) {
    random_source rnd(7);
    auto r = std::make_unique<bit_reservoir>();
    for (int it = 0; it < 4000; ++it) {
        random_reservoir(rnd, *r);
        granule_setup s;
        s.h.ID = rnd.range(0, 1);
        s.h.sampling_frequency = rnd.chance(5) ? 3 : rnd.range(0, 2);
        granule_info& g = s.g();
        g.big_values = rnd.chance(90) ? rnd.below(289) : rnd.below(512);
        g.window_switching_flag = rnd.range(0, 1);
        g.block_type = rnd.below(4);
        g.mixed_block_flag = rnd.range(0, 1);
        g.region0_count = rnd.below(16);
        g.region1_count = rnd.below(8);
        for (uint32_t& sel : g.table_select) sel = rnd.chance(3) ? 32 + rnd.below(2) : rnd.below(32);
        g.count1table_select = rnd.range(0, 1);
        g.part2_3_length = rnd.chance(10) ? rnd.below(100) : rnd.below(4096);
        s.part2_start = r->bit_position - std::min<uint64_t>(r->bit_position, rnd.below(80));
        compare_decode_huffman("decode_huffman", rnd, it, s, *r);
    }
}

// Two channels' granules decoded side by side against decode_huffman_fast on each in turn,
// with a few bits of scale factors read before each channel: the same values, the same final
// reservoir. A record with a quadruple table in table_select is refused untouched.
TEST(FastTwins, DecodeHuffmanTwoChannels) {
    random_source rnd(8);
    auto start = std::make_unique<bit_reservoir>();
    auto a = std::make_unique<bit_reservoir>();
    auto b = std::make_unique<bit_reservoir>();
    auto jobs = std::make_unique<huffman_job[]>(2);
    for (int it = 0; it < 3000; ++it) {
        random_reservoir(rnd, *start);
        side_info si{};
        frame_header h{};
        h.ID = rnd.range(0, 1);
        h.sampling_frequency = rnd.chance(5) ? 3 : rnd.range(0, 2);
        const int gr = h.ID == 1 ? rnd.range(0, 1) : 0;
        int part2_bits[2];
        for (int ch = 0; ch < 2; ++ch) {
            granule_info& g = si.ch[ch].gr[gr];
            g.big_values = rnd.chance(90) ? rnd.below(289) : rnd.below(512);
            g.window_switching_flag = rnd.range(0, 1);
            g.block_type = rnd.below(4);
            g.mixed_block_flag = rnd.range(0, 1);
            g.region0_count = rnd.below(16);
            g.region1_count = rnd.below(8);
            // Tables with and without linbits side by side, and now and then none at all.
            for (uint32_t& sel : g.table_select) sel = rnd.chance(10) ? 0 : rnd.below(32);
            g.count1table_select = rnd.range(0, 1);
            part2_bits[ch] = rnd.chance(30) ? 0 : rnd.range(1, 120);
            g.part2_3_length = static_cast<uint32_t>(part2_bits[ch]) + (rnd.chance(10) ? rnd.below(100) : rnd.below(4000));
        }
        guarded<int32_t, 576> ref[2] = {guarded<int32_t, 576>(0x5A), guarded<int32_t, 576>(0x5A)};
        guarded<int32_t, 576> fast[2] = {guarded<int32_t, 576>(0x5A), guarded<int32_t, 576>(0x5A)};
        *a = *start;
        *b = *start;
        for (int ch = 0; ch < 2; ++ch) {
            const uint64_t part2_start = a->bit_position;
            reservoir_read_bits(*a, part2_bits[ch]);
            ASSERT_EQ(decode_huffman_fast(ref[ch].data(), si, ch, gr, part2_start, h, *a), 0);
        }
        for (int ch = 0; ch < 2; ++ch) {
            const uint64_t part2_start = b->bit_position;
            reservoir_read_bits(*b, part2_bits[ch]);
            ASSERT_TRUE(prepare_huffman(jobs[ch], fast[ch].data(), si, ch, gr, part2_start, h, *b));
        }
        decode_huffman_jobs(jobs.get(), 2);
        for (int ch = 0; ch < 2; ++ch) {
            ASSERT_TRUE(fast[ch].guards_intact(0x5A)) << where("decode_huffman_jobs", rnd, it);
            ASSERT_TRUE(ref[ch] == fast[ch]) << where("decode_huffman_jobs", rnd, it) << ", channel " << ch;
        }
        ASSERT_TRUE(same_bits(*a, *b)) << where("decode_huffman_jobs", rnd, it);

        si.ch[1].gr[gr].table_select[rnd.below(3)] = 32 + rnd.below(2);
        *a = *b;
        EXPECT_FALSE(prepare_huffman(jobs[1], fast[1].data(), si, 1, gr, b->bit_position, h, *b));
        ASSERT_TRUE(same_bits(*a, *b)) << where("prepare_huffman refusing", rnd, it);
    }
}

// ---------------------------------------------------------------------------------------------
// Requantisation and scale factors

int32_t quantised_value(random_source& rnd) {
    switch (rnd.below(20)) {
        case 0: return rnd.range(-8206, 8206);
        case 1: {
            constexpr int32_t edges[] = {8206, -8206, 8207, -8207, 9000, std::numeric_limits<int32_t>::max(),
                                         std::numeric_limits<int32_t>::min(), 15, -15, 16, -16};
            return edges[rnd.below(sizeof edges / sizeof edges[0])];
        }
        case 2: case 3: case 4: case 5: return rnd.range(-15, 15);
        default: return rnd.chance(50) ? 0 : rnd.range(-2, 2);
    }
}

int32_t scalefactor_value(random_source& rnd) {
    if (rnd.chance(3)) return rnd.range(-3, 60);  // beyond what the bitstream gives
    return rnd.chance(40) ? 0 : rnd.range(0, 15);
}

granule_info random_granule(random_source& rnd) {
    granule_info g{};
    g.global_gain = rnd.below(256);
    g.scalefac_compress = rnd.below(512);
    g.window_switching_flag = rnd.range(0, 1);
    g.block_type = g.window_switching_flag != 0 ? rnd.below(4) : 0;
    g.mixed_block_flag = rnd.range(0, 1);
    for (uint32_t& sg : g.subblock_gain) sg = rnd.below(8);
    g.preflag = rnd.range(0, 1);
    g.scalefac_scale = rnd.range(0, 1);
    return g;
}

TEST(FastTwins, Requantize) {
    random_source rnd(8);
    for (int it = 0; it < 5000; ++it) {
        int32_t values[576];
        // Zeros above a random line, as decoded spectra end; now and then a lone value up there.
        const int top = rnd.chance(30) ? 576 : rnd.range(0, 576);
        for (int k = 0; k < 576; ++k) values[k] = k < top ? quantised_value(rnd) : 0;
        if (rnd.chance(10)) values[rnd.range(0, 575)] = rnd.range(-2, 2);
        channel_scalefactors sf{};
        for (int32_t& l : sf.l) l = scalefactor_value(rnd);
        for (auto& w : sf.s) for (int32_t& s : w) s = scalefactor_value(rnd);
        granule_info gi = random_granule(rnd);
        // Fields wider than the bitstream's, which the gain tables do not hold (an infinite
        // granule gain makes the zero lines NaN).
        if (rnd.chance(3)) gi.global_gain = rnd.chance(50) ? rnd.range(256, 1300) : 0xFFFFFFFFu;
        if (rnd.chance(3)) gi.scalefac_scale = rnd.range(2, 5);
        if (rnd.chance(3)) gi.subblock_gain[rnd.below(3)] = rnd.range(8, 600);
        // A gain that underflows to 0 (NaN beside an infinite granule gain).
        if (rnd.chance(5)) sf.l[rnd.below(22)] = 1 << 20;
        if (rnd.chance(5)) sf.s[rnd.below(3)][rnd.below(13)] = 1 << 20;
        frame_header h{};
        h.ID = rnd.range(0, 1);
        h.sampling_frequency = rnd.chance(5) ? 3 : rnd.range(0, 2);
        guarded<double, 576> ref(0xC3), fast(0xC3);
        requantize_ref(values, ref.data(), sf, gi, h);
        requantize_fast(values, fast.data(), sf, gi, h);
        ASSERT_TRUE(fast.guards_intact(0xC3)) << where("requantize", rnd, it);
        ASSERT_TRUE(ref == fast) << where("requantize", rnd, it) << ", block_type " << gi.block_type
                                 << ", mixed " << gi.mixed_block_flag << ", ID " << h.ID;
    }
}

// Every gain of the bitstream's ranges (global gains, scale factors with and without pretab,
// both scales, subblock gains) on lines of +-1, where the output is the gain itself.
TEST(FastTwins, RequantizeEveryGain) {
    int32_t values[576];
    for (int k = 0; k < 576; ++k) values[k] = k % 3 == 0 ? -1 : 1;
    frame_header h{};
    h.ID = 1;
    for (uint32_t gain = 0; gain < 256; ++gain) {
        for (int kind = 0; kind < 4; ++kind) {
            channel_scalefactors sf{};
            for (int i = 0; i < 23; ++i) sf.l[i] = static_cast<int32_t>((i + gain) % 32);
            for (int w = 0; w < 3; ++w)
                for (int i = 0; i < 13; ++i) sf.s[w][i] = static_cast<int32_t>((3 * i + w + gain) % 32);
            granule_info gi{};
            gi.global_gain = gain;
            gi.scalefac_scale = static_cast<uint32_t>(kind & 1);
            gi.preflag = gain % 2;
            gi.window_switching_flag = kind >> 1;
            gi.block_type = kind >> 1 ? 2 : 0;
            for (uint32_t w = 0; w < 3; ++w) gi.subblock_gain[w] = (gain + w) % 8;
            guarded<double, 576> ref(0xC3), fast(0xC3);
            requantize_ref(values, ref.data(), sf, gi, h);
            requantize_fast(values, fast.data(), sf, gi, h);
            ASSERT_TRUE(ref == fast) << "global_gain " << gain << ", kind " << kind;
        }
    }
}

// ID 1, both granules (the second reuses bands by scfsi): the same scale factors and cursor.
TEST(FastTwins, Scalefactors) {
    random_source rnd(14);
    auto a = std::make_unique<bit_reservoir>();
    auto b = std::make_unique<bit_reservoir>();
    for (int it = 0; it < 20000; ++it) {
        random_reservoir(rnd, *a);
        *b = *a;
        side_info si{};
        const int ch = rnd.range(0, 1);
        const int gr = rnd.range(0, 1);
        si.ch[ch].gr[gr] = random_granule(rnd);
        for (uint32_t& flag : si.ch[ch].scfsi) flag = static_cast<uint32_t>(rnd.range(0, 1));
        scalefactors sf_a{}, sf_b{};
        std::memset(&sf_a, 0x55, sizeof sf_a);
        std::memcpy(&sf_b, &sf_a, sizeof sf_b);
        read_scalefactors_ref(sf_a, si, gr, ch, *a);
        read_scalefactors_fast(sf_b, si, gr, ch, *b);
        const std::string at = where("read_scalefactors", rnd, it);
        ASSERT_TRUE(same_bits(sf_a, sf_b)) << at;
        ASSERT_TRUE(same_bits(*a, *b)) << at;
    }
}

TEST(FastTwins, LsfScalefactors) {
    random_source rnd(9);
    auto a = std::make_unique<bit_reservoir>();
    auto b = std::make_unique<bit_reservoir>();
    for (int it = 0; it < 20000; ++it) {
        random_reservoir(rnd, *a);
        *b = *a;
        side_info si{};
        const int ch = rnd.range(0, 1);
        si.ch[ch].gr[0] = random_granule(rnd);
        frame_header h = layer3_header(rnd);
        h.ID = 0;
        scalefactors sf_a{}, sf_b{};
        int32_t limit_a[45], limit_b[45], values_a[45], values_b[45];
        std::memset(limit_a, 0x77, sizeof limit_a);
        std::memcpy(limit_b, limit_a, sizeof limit_b);
        std::memcpy(values_a, limit_a, sizeof values_a);
        std::memcpy(values_b, limit_a, sizeof values_b);
        side_info si_b = si;
        read_lsf_scalefactors_ref(sf_a, si, 0, ch, h, limit_a, values_a, *a);
        read_lsf_scalefactors_fast(sf_b, si_b, 0, ch, h, limit_b, values_b, *b);
        const std::string at = where("read_lsf_scalefactors", rnd, it);
        ASSERT_TRUE(same_bits(sf_a, sf_b)) << at;
        ASSERT_TRUE(same_bits(si, si_b)) << at;
        ASSERT_TRUE(same_bits(limit_a, limit_b)) << at;
        ASSERT_TRUE(same_bits(values_a, values_b)) << at;
        ASSERT_TRUE(same_bits(*a, *b)) << at;
    }
}

// ---------------------------------------------------------------------------------------------
// Stereo, reordering, alias reduction, hybrid filter bank

TEST(FastTwins, StereoProcessing) {
    // Every variant's MS stereo too: the SIMD ones divide four lines at a time.
    const auto stereo_routines = test::fast_routines(&stage_kernels::process_stereo);
    random_source rnd(10);
    auto in = std::make_unique<double[][576]>(2);
    auto ref = std::make_unique<guarded<double, 1152>>(0x3C);
    auto fast = std::make_unique<guarded<double, 1152>>(0x3C);
    for (int it = 0; it < 6000; ++it) {
        spectrum(rnd, in[0]);
        spectrum(rnd, in[1]);
        frame_header h = layer3_header(rnd);
        h.sampling_frequency = rnd.range(0, 2);
        scalefactors sf{};
        for (auto& c : sf.ch) {
            for (int32_t& l : c.l) l = rnd.range(0, 7);
            for (auto& w : c.s) for (int32_t& s : w) s = rnd.range(0, 7);
        }
        granule_info g0 = random_granule(rnd), g1 = random_granule(rnd);
        *ref = guarded<double, 1152>(0x3C);
        *fast = guarded<double, 1152>(0x3C);
        auto* out_ref = reinterpret_cast<double(*)[576]>(ref->data());
        auto* out_fast = reinterpret_cast<double(*)[576]>(fast->data());
        if (h.ID == 1) {
            process_stereo_ref(in.get(), out_ref, sf, g0, h);
            for (const auto& [variant, process] : stereo_routines) {
                *fast = guarded<double, 1152>(0x3C);
                process(in.get(), out_fast, sf, g0, h);
                ASSERT_TRUE(*ref == *fast) << where("process_stereo", rnd, it) << ", " << variant;
            }
        } else {
            scalefactors sf_b = sf;
            int32_t limit_a[45], limit_b[45];
            for (int32_t& l : limit_a) l = rnd.range(0, 7);
            std::memcpy(limit_b, limit_a, sizeof limit_b);
            process_lsf_stereo_ref(in.get(), out_ref, sf, g0, g1, h, limit_a);
            process_lsf_stereo_fast(in.get(), out_fast, sf_b, g0, g1, h, limit_b);
            ASSERT_TRUE(*ref == *fast) << where("process_lsf_stereo", rnd, it);
            ASSERT_TRUE(same_bits(sf, sf_b)) << where("process_lsf_stereo", rnd, it);
            ASSERT_TRUE(same_bits(limit_a, limit_b)) << where("process_lsf_stereo", rnd, it);
        }
        ASSERT_TRUE(fast->guards_intact(0x3C)) << where("process_stereo", rnd, it);
    }
}

TEST(FastTwins, ReorderAndAliasReduction) {
    random_source rnd(11);
    filter_state tables{};
    setup_tables(tables);
    for (int it = 0; it < 20000; ++it) {
        double in[576];
        spectrum(rnd, in);
        const granule_info gi = random_granule(rnd);
        frame_header h{};
        h.ID = rnd.range(0, 1);
        h.sampling_frequency = rnd.range(0, 2);
        guarded<double, 576> ref(0x99), fast(0x99);
        reorder_spectrum_ref(in, ref.data(), gi, h);
        reorder_spectrum_fast(in, fast.data(), gi, h);
        ASSERT_TRUE(fast.guards_intact(0x99)) << where("reorder_spectrum", rnd, it);
        ASSERT_TRUE(ref == fast) << where("reorder_spectrum", rnd, it);

        // The decoder's coefficients, and now and then others: negative, zero or not finite.
        double coefficients[16];
        std::memcpy(coefficients, tables.alias_coefficients, sizeof coefficients);
        if (rnd.chance(20)) {
            constexpr double odd[] = {-0.5, 0.0, -0.0, std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN(), 2.0};
            coefficients[rnd.below(16)] = odd[rnd.below(sizeof odd / sizeof odd[0])];
        }
        guarded<double, 576> ref2(0x99), fast2(0x99);
        std::memcpy(ref2.data(), in, sizeof in);
        std::memcpy(fast2.data(), in, sizeof in);
        alias_butterflies_ref(ref2.data(), alias_boundaries(gi), coefficients);
        alias_butterflies_fast(fast2.data(), alias_boundaries(gi), coefficients);
        ASSERT_TRUE(fast2.guards_intact(0x99)) << where("alias_butterflies", rnd, it);
        ASSERT_TRUE(ref2 == fast2) << where("alias_butterflies", rnd, it);
    }
}

// ---------------------------------------------------------------------------------------------
// Layers I and II

frame_header layer12_header(random_source& rnd, alloc_table* table) {
    frame_header h{};
    h.alloc = table;
    h.alloc_index = rnd.range(0, 4);
    load_allocation_table(static_cast<uint32_t>(h.alloc_index), table);
    h.sblimit = alloc_sblimit[h.alloc_index];
    h.nch = rnd.range(1, 2);
    h.jsbound = h.nch == 2 && rnd.chance(50) ? 4 * rnd.range(1, 4) : (rnd.chance(50) ? 32 : h.sblimit);
    return h;
}

// Allocation values a subband can code, with now and then one it cannot (an all-zero entry).
void random_allocation(random_source& rnd, const frame_header& h, int32_t allocation[2][32], int nbal_default) {
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            const int nbal = h.alloc != nullptr ? (*h.alloc)[sb][0].bits : nbal_default;
            allocation[ch][sb] = nbal > 0 && rnd.chance(85) ? rnd.range(0, (1 << nbal) - 1) : 0;
            if (rnd.chance(2)) allocation[ch][sb] = rnd.range(0, 15);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Layer I and II sample loops: bit cursor, plans, and the fused read, dequantise and scale

// Reads of 1 to 57 bits through the cursor against read_bits_ref, from reader states that now
// and then have run past the buffer's end (where the reader's held bits come from a zero byte).
TEST(FastTwins, BitCursorMatchesFrameReader) {
    random_source rnd(121);
    window_pair w;
    for (int it = 0; it < 20000; ++it) {
        w.fill(rnd, window_start(rnd));
        if (rnd.chance(10)) w.a->staged.buffer[WINDOW_BYTES - 1] = w.b->staged.buffer[WINDOW_BYTES - 1] = rnd.chance(50) ? 0 : 0xFF;
        const int lead = rnd.chance(20) ? rnd.range(0, 31) : rnd.range(0, 7);
        for (int k = 0; k < (rnd.chance(10) ? 200 : 1); ++k) {
            read_bits_ref(*w.a, lead);
            read_bits_ref(*w.b, lead);
        }
        bit_cursor c = open_bit_cursor(*w.b);
        const int reads = rnd.range(0, 12);
        for (int k = 0; k < reads; ++k) {
            const int n = rnd.chance(10) ? rnd.range(32, 57) : rnd.range(1, 31);
            uint64_t ref = 0;
            for (int left = n; left > 0; left -= 16) {
                const int part = left < 16 ? left : 16;
                ref = (ref << part) | read_bits_ref(*w.a, part);
            }
            ASSERT_EQ(ref, read_cursor(c, n)) << where("read_cursor", rnd, it) << ", read " << k << ", n " << n;
        }
        close_bit_cursor(*w.b, c);
        ASSERT_TRUE(w.same_state()) << where("close_bit_cursor", rnd, it);
        const int n = rnd.range(1, 31);
        ASSERT_EQ(read_bits_ref(*w.a, n), read_bits_ref(*w.b, n)) << where("read after close_bit_cursor", rnd, it);
    }
}

// Scale factor indices as read: 63 where nothing is allocated, now and then any index.
void random_scalefactors(random_source& rnd, const int32_t allocation[2][32], int32_t scalefactor[2][3][32]) {
    for (int ch = 0; ch < 2; ++ch) {
        for (int part = 0; part < 3; ++part) {
            for (int sb = 0; sb < 32; ++sb) {
                scalefactor[ch][part][sb] = allocation[ch][sb] != 0 || rnd.chance(10) ? rnd.range(0, 63) : 63;
            }
        }
    }
}

// Sample code scratch as the handle leaves it from frame to frame: here any values, which lanes
// that nothing reads into must not let through.
struct stale_codes {
    int32_t codes[36][64];
    explicit stale_codes(random_source& rnd) {
        for (auto& row : codes) for (int32_t& c : row) c = static_cast<int32_t>(rnd.gen());
    }
};

// The Layer I samples of one frame's fields through the plain routine (window a) and a variant
// (window b, its plan made over stale codes), each into its own guarded rows.
struct l1_sample_run {
    std::unique_ptr<guarded<double, 768>> ref = std::make_unique<guarded<double, 768>>(0xC3);
    std::unique_ptr<guarded<double, 768>> fast = std::make_unique<guarded<double, 768>>(0xC3);
};
l1_sample_run run_l1_samples(window_pair& w, const int32_t allocation[2][32], const int32_t scalefactor[2][3][32],
                             const frame_header& h, decltype(&read_samples_l1_ref) read_samples, random_source& rnd) {
    l1_sample_run run;
    auto f = std::make_unique<l1_fields>();
    std::memcpy(f->allocation, allocation, sizeof f->allocation);
    std::memcpy(f->scalefactor, scalefactor, sizeof f->scalefactor);
    read_samples_l1_ref(*w.a, *f, h, reinterpret_cast<double(*)[32]>(run.ref->data()));
    stale_codes scratch(rnd);
    f->plan.codes = scratch.codes;
    plan_samples_l1(allocation, scalefactor, h, f->plan);
    read_samples(*w.b, *f, h, reinterpret_cast<double(*)[32]>(run.fast->data()));
    return run;
}

// Now and then one allocation everywhere, so that every allocation meets its list of samples.
void uniform_allocation(random_source& rnd, int32_t allocation[2][32], int32_t top) {
    if (!rnd.chance(30)) return;
    const int32_t a = rnd.range(1, top);
    for (int ch = 0; ch < 2; ++ch) for (int sb = 0; sb < 32; ++sb) allocation[ch][sb] = a;
}

// Now and then whole groups of four subbands with nothing allocated, in one channel or both.
void sparse_allocation(random_source& rnd, int32_t allocation[2][32]) {
    if (!rnd.chance(30)) return;
    for (int ch = 0; ch < 2; ++ch) {
        for (int g = 0; g < 8; ++g) {
            if (rnd.chance(40)) for (int sb = 4 * g; sb < 4 * g + 4; ++sb) allocation[ch][sb] = 0;
        }
    }
}

// A joint stereo bound, now and then one inside a group of four subbands (no header gives one).
int32_t joint_bound(random_source& rnd, int32_t otherwise) {
    if (!rnd.chance(50)) return otherwise;
    return rnd.chance(25) ? rnd.range(1, 31) : 4 * rnd.range(1, 4);
}

// A frame's sample fields for the sample routines: allocation (nbal_default where h has no
// table, now and then one value up to top everywhere, or silent groups) and scale factors, and the
// same bits in both windows, a few of them already read.
void random_sample_fields(random_source& rnd, const frame_header& h, int nbal_default, int32_t top,
                          int32_t allocation[2][32], int32_t scalefactor[2][3][32], window_pair& w) {
    random_allocation(rnd, h, allocation, nbal_default);
    uniform_allocation(rnd, allocation, top);
    sparse_allocation(rnd, allocation);
    random_scalefactors(rnd, allocation, scalefactor);
    w.fill(rnd, window_start(rnd));
    const int lead = rnd.range(0, 7);
    read_bits_ref(*w.a, lead);
    read_bits_ref(*w.b, lead);
}

TEST(FastTwins, LayerOneFrameSamples) {
  for (const auto& [variant, read_samples] : test::fast_routines(&stage_kernels::read_samples_l1)) {
    random_source rnd(122);
    window_pair w;
    for (int it = 0; it < 10000; ++it) {
        frame_header h{};
        h.nch = rnd.range(1, 2);
        h.jsbound = h.nch == 2 ? joint_bound(rnd, 32) : 32;
        int32_t allocation[2][32];
        int32_t scalefactor[2][3][32];
        random_sample_fields(rnd, h, 4, 15, allocation, scalefactor, w);
        const l1_sample_run run = run_l1_samples(w, allocation, scalefactor, h, read_samples, rnd);
        const std::string what = std::string("read_samples_l1, ") + variant;
        ASSERT_TRUE(run.fast->guards_intact(0xC3)) << where(what.c_str(), rnd, it);
        ASSERT_TRUE(*run.ref == *run.fast) << where(what.c_str(), rnd, it);
        ASSERT_TRUE(w.same_state()) << where(what.c_str(), rnd, it);
    }
  }
}

// Every code of every allocation that a frame's 768 codes can hold: one allocation in every
// subband of both channels, the codes read counting up from 0.
TEST(FastTwins, LayerOneEveryCode) {
  for (const auto& [variant, read_samples] : test::fast_routines(&stage_kernels::read_samples_l1)) {
    random_source rnd(125);
    window_pair w;
    for (int32_t a = 1; a <= 14; ++a) {
        frame_header h{};
        h.nch = 2;
        h.jsbound = 32;
        int32_t allocation[2][32];
        for (auto& row : allocation) for (int32_t& x : row) x = a;
        int32_t scalefactor[2][3][32];
        random_scalefactors(rnd, allocation, scalefactor);
        w.fill(rnd, 0);
        std::memset(w.a->staged.buffer, 0, WINDOW_BYTES);
        const int bits = a + 1;
        for (int k = 0; k < 768; ++k) {
            const uint32_t code = static_cast<uint32_t>(k) & ((1u << bits) - 1u);
            for (int i = 0; i < bits; ++i) {
                const int at = k * bits + i;
                if ((code >> (bits - 1 - i)) & 1u) w.a->staged.buffer[at / 8] |= static_cast<uint8_t>(0x80u >> (at % 8));
            }
        }
        std::memcpy(w.b->staged.buffer, w.a->staged.buffer, WINDOW_BYTES);
        reset_bit_reader(*w.a);
        reset_bit_reader(*w.b);
        const l1_sample_run run = run_l1_samples(w, allocation, scalefactor, h, read_samples, rnd);
        ASSERT_TRUE(*run.ref == *run.fast) << variant << ", allocation " << a;
        ASSERT_TRUE(w.same_state()) << variant << ", allocation " << a;
    }
  }
}

// A random Layer II frame for the sample routines: header, fields (random_sample_fields) and plan
// over stale codes.
struct l2_sample_case {
    frame_header h;
    std::unique_ptr<l2_fields> f = std::make_unique<l2_fields>();
    std::unique_ptr<stale_codes> scratch;
};
l2_sample_case l2_samples_case(random_source& rnd, alloc_table* table, window_pair& w) {
    l2_sample_case c{layer12_header(rnd, table), std::make_unique<l2_fields>(), nullptr};
    frame_header& h = c.h;
    if (h.nch == 2) h.jsbound = joint_bound(rnd, h.jsbound);
    int32_t allocation[2][32];
    int32_t scalefactor[2][3][32];
    random_sample_fields(rnd, h, 0, h.alloc_index >= 2 ? 7 : 15, allocation, scalefactor, w);
    std::memcpy(c.f->allocation, allocation, sizeof allocation);
    std::memcpy(c.f->scalefactor, scalefactor, sizeof scalefactor);
    c.scratch = std::make_unique<stale_codes>(rnd);
    c.f->plan.codes = c.scratch->codes;
    plan_samples_l2(allocation, scalefactor, h, c.f->plan);
    return c;
}

// The whole frame in one call against the three part calls of the reference, mono frames
// writing 36 rows and nothing past them.
TEST(FastTwins, LayerTwoFrameSamples) {
    for (const auto& [variant, read_samples] : test::fast_routines(&stage_kernels::read_frame_samples_l2)) {
        random_source rnd(125);
        auto table = std::make_unique<alloc_table[]>(1);
        window_pair w;
        for (int it = 0; it < 3000; ++it) {
            const l2_sample_case c = l2_samples_case(rnd, table.get(), w);
            const std::string what = std::string("read_frame_samples_l2, ") + variant;
            auto ref = std::make_unique<guarded<double, 3 * 768>>(0x3C);
            auto fast = std::make_unique<guarded<double, 3 * 768>>(0x3C);
            read_frame_samples_l2_ref(*w.a, *c.f, c.h, reinterpret_cast<double(*)[32]>(ref->data()));
            read_samples(*w.b, *c.f, c.h, reinterpret_cast<double(*)[32]>(fast->data()));
            ASSERT_TRUE(fast->guards_intact(0x3C)) << where(what.c_str(), rnd, it);
            ASSERT_TRUE(*ref == *fast) << where(what.c_str(), rnd, it);
            ASSERT_TRUE(w.same_state()) << where(what.c_str(), rnd, it);
        }
    }
}

// A header for the side fields of either layer, Layer II half of the time (layer2).
frame_header side_fields_header(random_source& rnd, alloc_table* table, bool& layer2) {
    frame_header h = layer12_header(rnd, table);
    layer2 = rnd.chance(50);
    if (!layer2) h.jsbound = h.nch == 2 && rnd.chance(50) ? 4 * rnd.range(1, 4) : 32;
    return h;
}

// Allocation and scale factor fields of both layers: the same values and the same reader state.
TEST(FastTwins, LayerOneAndTwoSideFields) {
    random_source rnd(124);
    auto table = std::make_unique<alloc_table[]>(1);
    window_pair w;
    for (int it = 0; it < 10000; ++it) {
        bool layer2 = false;
        const frame_header h = side_fields_header(rnd, table.get(), layer2);
        w.fill(rnd, window_start(rnd));
        const int lead = rnd.range(0, 7);
        read_bits_ref(*w.a, lead);
        read_bits_ref(*w.b, lead);
        int32_t alloc_a[2][32], alloc_b[2][32], scfsi_a[2][32], scfsi_b[2][32];
        int32_t sf_a[2][3][32], sf_b[2][3][32];
        for (auto* x : {&alloc_a, &alloc_b, &scfsi_a, &scfsi_b}) std::memset(x, 0x5A, sizeof *x);
        std::memset(sf_a, 0x5A, sizeof sf_a);
        std::memset(sf_b, 0x5A, sizeof sf_b);
        if (layer2) {
            read_allocation_l2_ref(*w.a, alloc_a, h);
            read_allocation_l2_fast(*w.b, alloc_b, h);
        } else {
            read_allocation_l1_ref(*w.a, alloc_a, h);
            read_allocation_l1_fast(*w.b, alloc_b, h);
        }
        ASSERT_TRUE(same_bits(alloc_a, alloc_b)) << where("read_allocation", rnd, it) << ", layer2 " << layer2;
        ASSERT_TRUE(w.same_state()) << where("read_allocation", rnd, it) << ", layer2 " << layer2;
        if (rnd.chance(20)) random_allocation(rnd, h, alloc_a, 4);
        if (layer2) {
            read_scalefactors_l2_ref(*w.a, scfsi_a, alloc_a, sf_a, h);
            read_scalefactors_l2_fast(*w.b, scfsi_b, alloc_a, sf_b, h);
        } else {
            read_scalefactors_l1_ref(*w.a, alloc_a, sf_a, h);
            read_scalefactors_l1_fast(*w.b, alloc_a, sf_b, h);
        }
        ASSERT_TRUE(same_bits(scfsi_a, scfsi_b)) << where("read_scalefactors", rnd, it) << ", layer2 " << layer2;
        ASSERT_TRUE(same_bits(sf_a, sf_b)) << where("read_scalefactors", rnd, it) << ", layer2 " << layer2;
        ASSERT_TRUE(w.same_state()) << where("read_scalefactors", rnd, it) << ", layer2 " << layer2;
    }
}

// The check words of both layers over random frames (damaged and cut short ones among them):
// the register over the fields as read against the one over the bits they were read from.
TEST(FastTwins, LayerOneAndTwoCheckWords) {
    random_source rnd(126);
    auto table = std::make_unique<alloc_table[]>(1);
    window_pair w;
    for (int it = 0; it < 10000; ++it) {
        bool layer2 = false;
        frame_header h = side_fields_header(rnd, table.get(), layer2);
        h.bitrate_index = rnd.range(0, 15);
        h.sampling_frequency = rnd.range(0, 3);
        h.padding_bit = rnd.range(0, 1);
        h.private_bit = rnd.range(0, 1);
        h.mode = rnd.range(0, 3);
        h.mode_extension = rnd.range(0, 3);
        h.copyright = rnd.range(0, 1);
        h.original = rnd.range(0, 1);
        h.emphasis = rnd.range(0, 3);
        w.fill(rnd, window_start(rnd));
        for (int k = 0; k < 3; ++k) read_bits_ref(*w.a, 16);  // the header and the check word
        int32_t allocation[2][32], scfsi[2][32] = {}, scalefactor[2][3][32];
        int32_t ref = 0, fast = 0;
        if (layer2) {
            read_allocation_l2_ref(*w.a, allocation, h);
            read_scalefactors_l2_ref(*w.a, scfsi, allocation, scalefactor, h);
            crc_layer2_ref(*w.a, h, allocation, scfsi, ref);
            crc_layer2_fast(*w.b, h, allocation, scfsi, fast);
        } else {
            read_allocation_l1_ref(*w.a, allocation, h);
            crc_layer1_ref(*w.a, h, allocation, ref);
            crc_layer1_fast(*w.b, h, allocation, fast);
        }
        ASSERT_EQ(ref, fast) << where("crc_layer", rnd, it) << ", layer2 " << layer2;
    }
}

}  // namespace
}  // namespace mpa
