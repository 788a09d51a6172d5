/*
 * Checks three Layer III decoding steps reached through test::kernels(): reading the side
 * information, reading the scale factors and requantising the 576 lines of a granule. The two
 * readers are tested as round trips: a test writes known fields with a bit_writer, loads the bytes
 * into an input window or a bit reservoir, runs the kernel and compares both the decoded structs
 * and the number of bits consumed. Output structs start out filled with sentinel values, so a
 * field the reader should leave alone must still hold its sentinel afterwards. The requantiser
 * takes no bitstream; requant_case hands it integer lines and gain fields directly, and the
 * results are compared exactly, without a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_reservoir.h"
#include "framing/frame_header.h"
#include "layer3/band_tables.h"
#include "layer3/requantize.h"
#include "layer3/scalefactors.h"
#include "layer3/side_info.h"
#include "tests/support/frame_builder.h"
#include "tests/support/kernels.h"

namespace mpa {
namespace {

using test::bit_writer;

frame_header header_of(const test::header_fields& f) { return test::derived_header(f); }

// ---------------------------------------------------------------------------------------------
// Side information

struct frame_window {
    std::unique_ptr<input_window> w = std::make_unique<input_window>();

    // Copies one frame into the staged buffer and restarts the reader on it. The size is not
    // checked, so the bytes must fit the buffer. frame_start has to point at the first copied byte
    // because consumed_bits() measures from there.
    void load(const std::vector<uint8_t>& bytes) {
        std::memcpy(w->staged.buffer, bytes.data(), bytes.size());
        w->staged.fill = static_cast<uint32_t>(bytes.size());
        w->staged.frame_start = w->staged.buffer;
        reset_bit_reader(*w);
    }
    // Bits fetched from memory less those still waiting in the reader's cache. With 8 bytes
    // fetched and 25 bits left, 64 - 25 = 39 bits have been consumed.
    long consumed_bits() const { return (w->reader.byte_ptr - w->staged.frame_start) * 8L - w->reader.bits_avail; }
};

// Writes the fields of one granule in bitstream order, as they stand in `g`.
void put_granule(bit_writer& b, const granule_info& g, int ID) {
    b.put(g.part2_3_length, 12);
    b.put(g.big_values, 9);
    b.put(g.global_gain, 8);
    b.put(g.scalefac_compress, ID == 1 ? 4 : 9);
    b.put(g.window_switching_flag, 1);
    // Both branches write 22 bits (2 + 1 + 5 + 5 + 9 or 15 + 4 + 3), so a granule takes 59 bits
    // for ID 1 and 63 for ID 0 whichever way the flag is set. With window switching the region
    // counts and the third table_select are not in the stream; the reader has to supply the counts
    // itself.
    if (g.window_switching_flag == 1) {
        b.put(g.block_type, 2);
        b.put(g.mixed_block_flag, 1);
        b.put(g.table_select[0], 5);
        b.put(g.table_select[1], 5);
        for (uint32_t sg : g.subblock_gain) b.put(sg, 3);
    } else {
        for (uint32_t ts : g.table_select) b.put(ts, 5);
        b.put(g.region0_count, 4);
        b.put(g.region1_count, 3);
    }
    // For ID 0 there is no preflag bit; read_lsf_scalefactors derives the flag from
    // scalefac_compress instead.
    if (ID == 1) b.put(g.preflag, 1);
    b.put(g.scalefac_scale, 1);
    b.put(g.count1table_select, 1);
}

// Writes the complete side information. The order matters: the scfsi flags of all channels come
// before the first granule, and granules run in the outer loop with channels inside. ID 0 has one
// granule, no scfsi and a main_data_begin of 8 instead of 9 bits.
void put_side_info(bit_writer& b, const side_info& si, int ID, int nch) {
    b.put(si.main_data_begin, ID == 1 ? 9 : 8);
    b.put(si.private_bits, ID == 1 ? (nch == 1 ? 5 : 3) : nch);
    if (ID == 1) {
        for (int ch = 0; ch < nch; ++ch) {
            for (uint32_t f : si.ch[ch].scfsi) b.put(f, 1);
        }
    }
    for (int gr = 0; gr < (ID == 1 ? 2 : 1); ++gr) {
        for (int ch = 0; ch < nch; ++ch) put_granule(b, si.ch[ch].gr[gr], ID);
    }
}

// Fills every byte, so any untouched uint32_t field reads back as 0xA5A5A5A5. Expected and actual
// structs both start from this pattern, which lets one memcmp detect wrong values and stray writes
// alike.
side_info sentinel_side_info() {
    side_info si;
    std::memset(&si, 0xA5, sizeof si);
    return si;
}

// Random fields within their widths; the values the reader fills in are set as expected.
void randomise(side_info& si, int ID, int nch, std::mt19937& rng) {
    // Keeps the low n bits of a draw; n must stay below 32 for the shift to be defined.
    auto bits = [&rng](int n) { return static_cast<uint32_t>(rng()) & ((1u << n) - 1u); };
    si.main_data_begin = bits(ID == 1 ? 9 : 8);
    si.private_bits = bits(ID == 1 ? (nch == 1 ? 5 : 3) : nch);
    for (int ch = 0; ch < nch; ++ch) {
        if (ID == 1) {
            for (uint32_t& f : si.ch[ch].scfsi) f = bits(1);
        }
        for (int gr = 0; gr < (ID == 1 ? 2 : 1); ++gr) {
            granule_info& g = si.ch[ch].gr[gr];
            g.part2_3_length = bits(12);
            // The nine-bit field can reach 511, but the reader rejects anything above 288, so the
            // remainder keeps the value within 0..288.
            g.big_values = bits(9) % 289;
            g.global_gain = bits(8);
            g.scalefac_compress = bits(ID == 1 ? 4 : 9);
            g.window_switching_flag = bits(1);
            if (g.window_switching_flag == 1) {
                // Gives 1, 2 or 3, since block_type 0 is rejected when window switching is on. The
                // third table_select stays at its sentinel in this branch because it is not
                // transmitted and the reader must not write it.
                g.block_type = 1 + bits(2) % 3;
                g.mixed_block_flag = bits(1);
                g.table_select[0] = bits(5);
                g.table_select[1] = bits(5);
                for (uint32_t& sg : g.subblock_gain) sg = bits(3);
                // The region counts the reader must fill in for itself: 8 and 12 for short blocks
                // without a mixed part, 7 and 13 for every other switched granule.
                bool pure_short = g.block_type == 2 && g.mixed_block_flag == 0;
                g.region0_count = pure_short ? 8 : 7;
                g.region1_count = pure_short ? 12 : 13;
            } else {
                // Not transmitted for a normal window, yet the reader must set it to 0.
                // mixed_block_flag and subblock_gain keep their sentinels here, so the comparison
                // also proves that the reader skips them.
                g.block_type = 0;
                for (uint32_t& ts : g.table_select) ts = bits(5);
                g.region0_count = bits(4);
                g.region1_count = bits(3);
            }
            if (ID == 1) g.preflag = bits(1);
            g.scalefac_scale = bits(1);
            g.count1table_select = bits(1);
        }
    }
}

// Every field round-trips, nothing outside the frame's channels and granules changes, the read
// stops at the documented length, and the CRC covers the header's last 16 bits and exactly the
// side-information bits.
TEST(SideInfo, LayoutLengthAndCrc) {
    // The lengths are sums of the field widths. For ID 1 mono, 9 + 5 + 4 + 2 * 59 = 136 bits; for
    // stereo, 9 + 3 + 8 + 4 * 59 = 256. For ID 0 mono, 8 + 1 + 63 = 72; for stereo, 8 + 2 + 2 * 63
    // = 136.
    constexpr struct { int ID; int nch; long bits; } cases[] = {
        {1, 1, 136}, {1, 2, 256}, {0, 1, 72}, {0, 2, 136},
    };
    for (const auto& c : cases) {
        for (uint32_t seed = 0; seed < 20; ++seed) {
            SCOPED_TRACE(testing::Message() << "ID " << c.ID << " nch " << c.nch << " seed " << seed);
            test::header_fields f;
            f.ID = c.ID;
            f.mode = c.nch == 1 ? 3 : 1;
            f.bitrate_index = 9;
            f.padding_bit = 1;
            f.private_bit = 1;
            f.mode_extension = 2;
            f.copyright = 1;
            f.emphasis = 1;
            frame_header h = header_of(f);

            std::mt19937 rng(seed);
            side_info expect = sentinel_side_info();
            randomise(expect, c.ID, c.nch, rng);
            bit_writer b;
            put_side_info(b, expect, c.ID, c.nch);
            ASSERT_EQ(static_cast<long>(b.bits()), c.bits);
            b.put(0xFFFFFFFFu, 32);  // whatever follows must not be read

            frame_window fw;
            fw.load(b.bytes());
            side_info si = sentinel_side_info();
            int32_t crc = 0;
            ASSERT_EQ(test::kernels().read_side_info(*fw.w, si, h, crc), 0);
            EXPECT_EQ(fw.consumed_bits(), c.bits);
            // Compares the whole struct, so the second channel of a mono frame and the second
            // granule of an ID 0 frame must still hold the sentinel.
            EXPECT_EQ(std::memcmp(&si, &expect, sizeof si), 0);

            // The CRC input is rebuilt from the header followed by the side information. The check
            // skips the first 16 header bits and runs over 16 + c.bits bits, for example 152 for
            // ID 1 mono, which leaves out the 32 one bits appended as filler.
            std::vector<uint8_t> protected_bits = test::header_bytes(f);
            for (uint8_t byte : b.bytes()) protected_bits.push_back(byte);
            EXPECT_EQ(crc, test::crc16_bits(protected_bits, 16, 16 + static_cast<size_t>(c.bits)));
        }
    }
}

// 288 pairs cover all 576 lines of a granule, so 288 must be accepted and 289 refused. The limit
// is set after randomise(), which would never produce 289.
TEST(SideInfo, BigValuesLimit) {
    test::header_fields f;
    f.mode = 3;
    frame_header h = header_of(f);
    for (uint32_t big_values : {288u, 289u}) {
        SCOPED_TRACE(big_values);
        std::mt19937 rng(7);
        side_info expect = sentinel_side_info();
        randomise(expect, 1, 1, rng);
        expect.ch[0].gr[0].big_values = big_values;
        bit_writer b;
        put_side_info(b, expect, 1, 1);

        frame_window fw;
        fw.load(b.bytes());
        side_info si = sentinel_side_info();
        int32_t crc = 0;
        int result = test::kernels().read_side_info(*fw.w, si, h, crc);
        if (big_values == 288) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(fw.consumed_bits(), 136);
        } else {
            // The reader stores the offending value and then stops at once: 39 bits are consumed,
            // and global_gain, the next field, keeps its sentinel.
            EXPECT_EQ(result, SIDE_INFO_INVALID);
            EXPECT_EQ(fw.consumed_bits(), 9 + 5 + 4 + 12 + 9);  // up to big_values only
            EXPECT_EQ(si.ch[0].gr[0].big_values, 289u);
            EXPECT_EQ(si.ch[0].gr[0].global_gain, 0xA5A5A5A5u);
        }
    }
}

// Covers each kind of window the flag and block_type can select. The normal-window row asks for
// block_type 2, but put_granule does not write that field when the flag is 0, so the reader must
// return 0 there.
TEST(SideInfo, WindowSwitchingFields) {
    constexpr struct {
        uint32_t wsf, block_type, mixed;
        int result;
        uint32_t region0, region1;
        const char* what;
    } cases[] = {
        {1, 0, 0, SIDE_INFO_INVALID, 0, 0, "reserved block_type 0"},
        {1, 0, 1, SIDE_INFO_INVALID, 0, 0, "reserved block_type 0, mixed"},
        {1, 1, 0, 0, 7, 13, "start"},
        {1, 2, 0, 0, 8, 12, "pure short"},
        {1, 2, 1, 0, 7, 13, "mixed"},
        {1, 3, 1, 0, 7, 13, "stop"},
        {0, 2, 0, 0, 11, 5, "normal window: counts as read, block_type reset"},
    };
    test::header_fields f;
    f.mode = 3;
    frame_header h = header_of(f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        side_info written = sentinel_side_info();
        std::mt19937 rng(3);
        randomise(written, 1, 1, rng);
        granule_info& g = written.ch[0].gr[0];
        g.window_switching_flag = c.wsf;
        g.block_type = c.block_type;
        g.mixed_block_flag = c.mixed;
        g.subblock_gain[0] = 1;
        g.subblock_gain[1] = 2;
        g.subblock_gain[2] = 5;
        // 11 and 5 differ from both derived pairs, 7/13 and 8/12, so the result shows whether the
        // counts came from the stream or from the reader's own rule.
        g.region0_count = 11;
        g.region1_count = 5;
        bit_writer b;
        put_side_info(b, written, 1, 1);

        frame_window fw;
        fw.load(b.bytes());
        side_info si = sentinel_side_info();
        si.ch[0].gr[0].block_type = 2;  // left over from an earlier frame
        int32_t crc = 0;
        ASSERT_EQ(test::kernels().read_side_info(*fw.w, si, h, crc), c.result);
        const granule_info& r = si.ch[0].gr[0];
        // The 74 bits are 9 + 5 + 4 = 18 ahead of the granule, 12 + 9 + 8 + 4 + 1 = 34 up to and
        // including window_switching_flag, and 22 for the switched fields. A reserved block_type
        // is therefore reported only after the gains have been stored, and preflag is never
        // reached.
        if (c.result != 0) {
            // Rejected right after the three subblock gains.
            EXPECT_EQ(fw.consumed_bits(), 18 + 34 + 22);
            EXPECT_EQ(r.subblock_gain[2], g.subblock_gain[2]);
            EXPECT_EQ(r.preflag, 0xA5A5A5A5u);
            continue;
        }
        EXPECT_EQ(r.block_type, c.wsf == 1 ? c.block_type : 0u);
        EXPECT_EQ(r.region0_count, c.region0);
        EXPECT_EQ(r.region1_count, c.region1);
    }
}

// ---------------------------------------------------------------------------------------------
// Scale factors

struct reservoir {
    std::unique_ptr<bit_reservoir> r = std::make_unique<bit_reservoir>();

    // Starts from an empty reservoir and appends the written bytes one at a time, so position()
    // afterwards equals the number of bits a reader has taken.
    explicit reservoir(const bit_writer& b) {
        r->bits_left = 8;  // as at creation
        for (uint8_t byte : b.bytes()) reservoir_append_byte(*r, byte);
    }
    uint64_t position() const { return reservoir_position(*r); }
};

// A predictable test value that fits the field. The odd step makes neighbours differ at any
// nonzero width: for width 2 the sequence is 1, 2, 3, 0 and then repeats. Width 0 gives a mask of
// 0 and so the value 0, which is what a field of no bits must decode to.
uint32_t field_value(int index, int width) { return static_cast<uint32_t>(index * 5 + 1) & ((1u << width) - 1u); }

// The long bands hold 100..122 and the short ones 200..238. Each entry is distinct, and all lie
// above 15, the largest value a four-bit field can hold, so a kept entry cannot be mistaken for a
// decoded one.
scalefactors sentinel_scalefactors() {
    scalefactors sf;
    for (auto& c : sf.ch) {
        for (int b = 0; b < 23; ++b) c.l[b] = 100 + b;
        for (int w = 0; w < 3; ++w) {
            for (int b = 0; b < 13; ++b) c.s[w][b] = 200 + 13 * w + b;
        }
    }
    return sf;
}

// Gives every channel and granule the same settings, so a test may pick any of them to read.
// Everything else is zero, including scfsi and preflag.
side_info granule_side_info(uint32_t compress, uint32_t wsf, uint32_t block_type, uint32_t mixed) {
    side_info si{};
    for (auto& c : si.ch) {
        for (auto& g : c.gr) {
            g.scalefac_compress = compress;
            g.window_switching_flag = wsf;
            g.block_type = block_type;
            g.mixed_block_flag = mixed;
        }
    }
    return si;
}

// Reads channel 1 and checks that scfsi makes granule 1 keep earlier values instead of reading new
// ones. With scfsi {1, 0, 1, 0} only bands 6..10 at 2 bits and 16..20 at 3 bits are in the stream,
// 10 + 15 = 25 bits in total.
TEST(Scalefactors, LongGranuleWithScfsi) {
    constexpr struct {
        int gr;
        uint32_t scfsi[4];
        uint32_t compress;
        int slen1, slen2;
        uint64_t bits;
        const char* what;
    } cases[] = {
        {0, {1, 1, 1, 1}, 0, 0, 0, 0, "compress 0 reads nothing, all zero"},
        {0, {1, 1, 1, 1}, 10, 2, 3, 11 * 2 + 10 * 3, "granule 0 ignores scfsi"},
        {1, {1, 0, 1, 0}, 10, 2, 3, 5 * 2 + 5 * 3, "granule 1 keeps bands 0..5 and 11..15"},
        {1, {0, 0, 0, 0}, 15, 4, 3, 11 * 4 + 10 * 3, "granule 1 reads all"},
        {1, {0, 1, 0, 1}, 4, 3, 0, 6 * 3, "slen2 0"},
    };
    // Maps each of the 21 long bands to its scfsi flag: groups of 6, 5, 5 and 5 bands.
    constexpr int selection_band_of[21] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        side_info si = granule_side_info(c.compress, 0, 0, 0);
        std::memcpy(si.ch[1].scfsi, c.scfsi, sizeof c.scfsi);
        int32_t expect[23];
        bit_writer b;
        for (int band = 0; band < 21; ++band) {
            bool kept = c.gr == 1 && c.scfsi[selection_band_of[band]] == 1;
            int width = band < 11 ? c.slen1 : c.slen2;
            // A kept band still shows its sentinel 100 + band, standing in for the value left by
            // granule 0. Nothing is written for it, so a reader that consumed bits here would
            // shift every later band.
            expect[band] = kept ? 100 + band : static_cast<int32_t>(field_value(band, width));
            if (!kept) b.put(field_value(band, width), width);
        }
        // Bands 21 and 22 are never transmitted, and the reader must clear them rather than leave
        // old values.
        expect[21] = expect[22] = 0;
        b.put(0xFFFFFFFFu, 32);

        reservoir res(b);
        scalefactors sf = sentinel_scalefactors();
        test::kernels().read_scalefactors(sf, si, c.gr, 1, *res.r);
        EXPECT_EQ(res.position(), c.bits);
        for (int band = 0; band < 23; ++band) EXPECT_EQ(sf.ch[1].l[band], expect[band]) << "band " << band;
        EXPECT_EQ(sf.ch[0].l[0], 100);  // the other channel is untouched
    }
}

TEST(Scalefactors, ShortGranulesIgnoreScfsi) {
    // Pure short has 6 bands of 3 windows at each width, 72 + 54 = 126 bits. Mixed replaces short
    // bands 0..2 with 8 long bands: 32 + 36 + 54 = 122 bits.
    constexpr struct { uint32_t mixed; uint64_t bits; const char* what; } cases[] = {
        {0, 18 * 4 + 18 * 3, "pure short, compress 15"},
        {1, 8 * 4 + 9 * 4 + 18 * 3, "mixed, compress 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        side_info si = granule_side_info(15, 1, 2, c.mixed);
        // Granule 1 is read below with every flag set, so a reader that honoured scfsi for short
        // blocks would keep all its old values and fail.
        for (uint32_t& f : si.ch[0].scfsi) f = 1;
        scalefactors expect = sentinel_scalefactors();
        bit_writer b;
        int index = 0;
        if (c.mixed == 1) {
            for (int band = 0; band < 8; ++band, ++index) {
                expect.ch[0].l[band] = static_cast<int32_t>(field_value(index, 4));
                b.put(field_value(index, 4), 4);
            }
        }
        for (int band = c.mixed == 1 ? 3 : 0; band < 12; ++band) {
            int width = band < 6 ? 4 : 3;
            // The three windows of a band are stored next to each other, so the window loop has to
            // be the inner one.
            for (int w = 0; w < 3; ++w, ++index) {
                expect.ch[0].s[w][band] = static_cast<int32_t>(field_value(index, width));
                b.put(field_value(index, width), width);
            }
        }
        for (int w = 0; w < 3; ++w) expect.ch[0].s[w][12] = 0;
        b.put(0xFFFFFFFFu, 32);

        reservoir res(b);
        scalefactors sf = sentinel_scalefactors();
        test::kernels().read_scalefactors(sf, si, 1, 0, *res.r);
        EXPECT_EQ(res.position(), c.bits);
        // Also proves that entries outside the block type keep their sentinels: the long bands of
        // a pure short granule, short bands 0..2 of a mixed one, and all of channel 1.
        EXPECT_EQ(std::memcmp(&sf, &expect, sizeof sf), 0);
    }
}

TEST(Scalefactors, LsfPartitionsLimitsAndDistribution) {
    // Here s is scalefac_compress, and t is s halved, so 381 gives 190, and both 510 and 511 give
    // 255. The halved rule applies only to channel 1 with the low bit of mode_extension set, which
    // is why the same s = 381 yields different widths in the left channel and with mode_extension
    // 2. preflag_before is mostly the opposite of preflag_after, so the flag has to be actively
    // set or cleared.
    constexpr struct {
        int mode_extension, ch;
        uint32_t s;
        uint32_t wsf, block_type, mixed;
        int row;
        int slen[4];
        uint32_t preflag_before, preflag_after;
        uint64_t bits;
        const char* what;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}, 1, 0, 0, "compress 0 reads nothing"},
        {0, 0, 505, 0, 0, 0, 2, {1, 2, 0, 0}, 0, 1, 11 * 1 + 10 * 2, "s = 505 sets preflag"},
        {0, 1, 450, 1, 3, 0, 1, {2, 2, 2, 0}, 1, 0, 6 * 2 + 5 * 2 + 7 * 2, "s = 450, stop block"},
        {1, 1, 381, 0, 0, 0, 4, {0, 2, 2, 0}, 1, 0, 6 * 2 + 6 * 2, "intensity right channel, t = 190"},
        {1, 0, 381, 0, 0, 0, 0, {4, 3, 3, 1}, 1, 0, 6 * 4 + 5 * 3 + 5 * 3 + 5, "left channel: ordinary rule"},
        {3, 1, 200, 0, 0, 0, 3, {2, 4, 4, 0}, 1, 0, 7 * 2 + 7 * 4 + 7 * 4, "intensity right channel, t = 100"},
        {1, 1, 500, 0, 0, 0, 5, {2, 0, 0, 0}, 1, 0, 8 * 2, "intensity right channel, t = 250"},
        {2, 1, 381, 0, 0, 0, 0, {4, 3, 3, 1}, 1, 0, 59, "no intensity bit: ordinary rule"},
        {0, 0, 505, 1, 2, 1, 2, {1, 2, 0, 0}, 0, 1, 15 * 1 + 18 * 2, "mixed, limits shifted"},
        {0, 0, 100, 1, 2, 0, 0, {1, 1, 1, 0}, 1, 0, 9 * 3, "pure short"},
        {3, 1, 510, 0, 0, 0, 0, {0, 0, 0, 0}, 1, 1, 0, "t = 255: nothing read, preflag kept"},
        {1, 1, 511, 1, 2, 0, 0, {0, 0, 0, 0}, 0, 0, 0, "t = 255, short: nothing read, preflag kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::header_fields f;
        f.ID = 0;
        f.mode = 1;
        f.mode_extension = c.mode_extension;
        frame_header h = header_of(f);
        side_info si = granule_side_info(c.s, c.wsf, c.block_type, c.mixed);
        si.ch[c.ch].gr[0].preflag = c.preflag_before;
        // Column of nr_of_sfb_table: 0 for long blocks, start and stop included, 1 for pure short
        // and 2 for mixed.
        const int kind = c.block_type == 2 ? (c.mixed == 1 ? 2 : 1) : 0;

        int32_t values[45] = {};
        int32_t width_limit[45] = {};
        bit_writer b;
        int j = 0;
        for (int p = 0; p < 4; ++p) {
            // The table gives how many scale factors share each of the four widths, and j runs on
            // across the partitions. For s = 505 in a mixed block, 15 values of 1 bit and 18 of 2
            // bits make 51 bits.
            for (int e = 0; e < nr_of_sfb_table[c.row][kind][p]; ++e, ++j) {
                values[j] = static_cast<int32_t>(field_value(j, c.slen[p]));
                // The limit is the largest value the field can hold: 3 for 2 bits, 0 for an empty
                // field.
                width_limit[j] = (1 << c.slen[p]) - 1;
                b.put(field_value(j, c.slen[p]), c.slen[p]);
            }
        }
        b.put(0xFFFFFFFFu, 32);

        reservoir res(b);
        scalefactors sf = sentinel_scalefactors();
        int32_t limit[45];
        int32_t read_values[45];
        // Neither array starts out zero, so the comparisons below hold only if the reader writes
        // all 45 entries, including the zeros after the last value.
        std::memset(limit, 0x5A, sizeof limit);
        std::memset(read_values, 0x5A, sizeof read_values);
        test::kernels().read_lsf_scalefactors(sf, si, 0, c.ch, h, limit, read_values, *res.r);

        EXPECT_EQ(res.position(), c.bits);
        EXPECT_EQ(si.ch[c.ch].gr[0].preflag, c.preflag_after);
        EXPECT_EQ(std::memcmp(read_values, values, sizeof values), 0);

        const channel_scalefactors& out = sf.ch[c.ch];
        if (kind == 0) {
            for (int band = 0; band < 21; ++band) EXPECT_EQ(out.l[band], values[band]) << "band " << band;
            EXPECT_EQ(std::memcmp(limit, width_limit, sizeof limit), 0);
            EXPECT_EQ(out.l[21], 0);
            EXPECT_EQ(out.l[22], 0);
            continue;
        }
        // Short limits always end up at 3 * band + window, mixed or not.
        const int first_short = kind == 2 ? 3 : 0;
        for (int band = first_short; band < 12; ++band) {
            for (int w = 0; w < 3; ++w) {
                // In a mixed granule the six long values come first, followed by short band 3.
                // Band 5, window 2 is read at 6 + 3 * 2 + 2 = 14, but its limit belongs at 3 * 5 +
                // 2 = 17, so short limits move up by three places while read_values stays in
                // stream order.
                int position = kind == 2 ? 6 + 3 * (band - 3) + w : 3 * band + w;
                EXPECT_EQ(out.s[w][band], values[position]) << "band " << band << " window " << w;
                EXPECT_EQ(limit[3 * band + w], width_limit[position]) << "band " << band << " window " << w;
            }
        }
        for (int w = 0; w < 3; ++w) EXPECT_EQ(out.s[w][12], 0);
        // The twelve transmitted short bands fill at most entries 0..35; the rest must be zero.
        for (int e = 36; e < 45; ++e) EXPECT_EQ(limit[e], 0) << e;
        if (kind == 2) {
            for (int band = 0; band < 6; ++band) {
                EXPECT_EQ(out.l[band], values[band]);
                EXPECT_EQ(limit[band], width_limit[band]);
            }
            for (int e = 6; e < 9; ++e) EXPECT_EQ(limit[e], limit[e + 3]);  // repeat short band 3
            EXPECT_EQ(out.l[6], 106);  // only six long bands
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Requantisation

struct requant_case {
    frame_header h{};
    granule_info gi{};
    channel_scalefactors sf{};
    int32_t v[576] = {};
    double out[576] = {};

    requant_case(int ID, int sampling_frequency) {
        h.ID = ID;
        h.sampling_frequency = sampling_frequency;
        // With a global_gain of 210 and all other gain fields zero the overall factor is exactly
        // 1, so each output is just the signed power_table entry.
        gi.global_gain = 210;
    }
    void run() { test::kernels().requantize(v, out, sf, gi, h); }
};

// Four steps of global_gain double the output: 214 gives 2.0 and 206 gives 0.5. At the lowest
// setting, 0, the exponent is (0 - 210) / 4 = -52.5.
TEST(Requantize, GlobalGainAndSigns) {
    constexpr struct { uint32_t global_gain; double factor; } cases[] = {
        {210, 1.0}, {214, 2.0}, {206, 0.5}, {218, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.global_gain);
        auto rq = std::make_unique<requant_case>(1, 0);
        rq->gi.global_gain = c.global_gain;
        auto magnitude_of = [](int k) { return k == 2 ? 2 : k == 3 ? 8206 : k * 37 % 8207; };
        for (int k = 0; k < 576; ++k) rq->v[k] = (k % 2 == 0 ? 1 : -1) * magnitude_of(k);
        rq->run();
        for (int k = 0; k < 576; ++k) {
            double magnitude = c.factor * power_table[magnitude_of(k)];
            ASSERT_EQ(rq->out[k], rq->v[k] < 0 ? -magnitude : magnitude) << "line " << k;
        }
        if (c.global_gain == 210) {
            EXPECT_EQ(rq->out[2], 2.519842);
        }
        // Negative zero compares equal to zero, so the loop above cannot tell them apart and the
        // sign bit needs its own check.
        EXPECT_FALSE(std::signbit(rq->out[0]));  // value 0 gives +0
    }
    auto rq = std::make_unique<requant_case>(1, 0);
    rq->gi.global_gain = 0;
    rq->v[5] = 1;
    rq->run();
    EXPECT_EQ(rq->out[5], std::pow(2.0, -52.5));
}

// power_table ends at index 8207, and larger magnitudes must use that last entry with their sign
// kept. INT32_MIN is included because its magnitude does not fit in int32_t.
TEST(Requantize, MagnitudesBeyondTableAreClamped) {
    auto rq = std::make_unique<requant_case>(1, 0);
    rq->v[0] = -8206;
    rq->v[1] = 8207;
    rq->v[2] = 100000;
    rq->v[3] = INT32_MIN;
    rq->v[4] = INT32_MAX;
    rq->run();
    EXPECT_EQ(rq->out[0], -power_table[8206]);
    EXPECT_EQ(rq->out[1], power_table[8207]);
    EXPECT_EQ(rq->out[2], power_table[8207]);
    EXPECT_EQ(rq->out[3], -power_table[8207]);
    EXPECT_EQ(rq->out[4], power_table[8207]);
}

// Every line holds 1, so each output is the line's gain; lines are chosen at band edges.
TEST(Requantize, ScalefactorGainsFollowBands) {
    struct line_gain { int line; double gain; };
    struct gain_case {
        const char* what;
        int ID, sampling_frequency;
        uint32_t wsf, block_type, mixed, preflag, scalefac_scale;
        uint32_t subblock_gain[3];
        // Sets the few nonzero scale factors of a case; requant_case zeroes the others.
        void (*setup)(channel_scalefactors&);
        std::vector<line_gain> lines;
    };
    const gain_case cases[] = {
        {"long, preflag and scalefac_scale around band 17", 1, 0, 0, 0, 0, 1, 1, {0, 0, 0},
         [](channel_scalefactors& s) { s.l[17] = 1; },
         {{195, 0.25}, {196, 0.0625}, {237, 0.0625}, {238, 0.125}, {0, 1.0}, {575, 1.0}}},
        {"start block is long", 1, 0, 1, 1, 0, 0, 0, {3, 3, 3},
         [](channel_scalefactors& s) { s.l[0] = 2; s.l[21] = 0; },
         {{0, 0.5}, {3, 0.5}, {4, 1.0}, {575, 1.0}}},
        {"pure short at 44.1 kHz, subblock_gain on window 1", 1, 0, 1, 2, 0, 0, 0, {0, 1, 0},
         [](channel_scalefactors& s) { s.s[2][3] = 1; },
         {{3, 1.0}, {4, 0.25}, {7, 0.25}, {8, 1.0}, {40, 0.25}, {43, 0.25}, {44, std::pow(2.0, -0.5)},
          {47, std::pow(2.0, -0.5)}, {48, 1.0}}},
        {"mixed, ID 1: long bands up to line 35, then short band 3", 1, 0, 1, 2, 1, 1, 0, {0, 0, 2},
         [](channel_scalefactors& s) { s.l[7] = 2; s.s[0][3] = 1; s.s[1][3] = 3; s.s[0][0] = 9; },
         {{0, 1.0}, {29, 1.0}, {30, 0.5}, {35, 0.5}, {36, std::pow(2.0, -0.5)}, {39, std::pow(2.0, -0.5)},
          {40, std::pow(2.0, -1.5)}, {44, 1.0 / 16}, {48, 1.0}}},
        {"mixed, ID 0 at 22.05 kHz: long bands 0..5", 0, 0, 1, 2, 1, 0, 1, {0, 0, 0},
         [](channel_scalefactors& s) { s.l[5] = 1; s.l[6] = 5; s.s[0][3] = 2; },
         {{29, 1.0}, {30, 0.5}, {35, 0.5}, {36, 0.25}, {41, 0.25}, {42, 1.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto rq = std::make_unique<requant_case>(c.ID, c.sampling_frequency);
        rq->gi.window_switching_flag = c.wsf;
        rq->gi.block_type = c.block_type;
        rq->gi.mixed_block_flag = c.mixed;
        rq->gi.preflag = c.preflag;
        rq->gi.scalefac_scale = c.scalefac_scale;
        std::memcpy(rq->gi.subblock_gain, c.subblock_gain, sizeof c.subblock_gain);
        c.setup(rq->sf);
        for (int32_t& v : rq->v) v = 1;
        rq->run();
        for (const auto& l : c.lines) EXPECT_EQ(rq->out[l.line], l.gain) << "line " << l.line;
    }
}

// Entries are n to the power 4/3, rounded to six decimals, so index 2 must equal the printed
// 2.519842 and not the full-precision value. The loop requires a strict rise over all 8208
// entries, which exposes a swapped or repeated one.
TEST(Requantize, PowerTable) {
    EXPECT_EQ(power_table[0], 0.0);
    EXPECT_EQ(power_table[1], 1.0);
    EXPECT_EQ(power_table[2], 2.519842);
    EXPECT_EQ(power_table[3], 4.326749);
    EXPECT_EQ(power_table[8], 16.0);
    EXPECT_EQ(power_table[8207], 165543.669577);
    for (int n = 1; n < 8208; ++n) ASSERT_LT(power_table[n - 1], power_table[n]) << n;
}

}  // namespace
}  // namespace mpa
