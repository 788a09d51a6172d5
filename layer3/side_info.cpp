// Layer III side information: read field by field through the CRC register, with the values the
// bitstream leaves implicit filled in and the two impossible combinations rejected.

#include "layer3/side_info.h"

#include "bitstream/bit_reader.h"
#include "bitstream/crc16.h"

namespace mpa {

namespace {

// The field loops, shared by the _ref twin (read_bits_crc, field by field through the register)
// and the _fast one (a bit cursor, the register fed once from the bits read): read(n) gives the
// next n bits.
// The fields common to both IDs, up to the region counts; the caller reads the flags that follow.
template <class Read>
int read_granule_fields(Read& read, granule_info& g, int compress_bits) {
    g.part2_3_length = read(12);
    g.big_values = read(9);
    // More than 288 pairs would describe lines past 576.
    if (g.big_values > 288) return SIDE_INFO_INVALID;
    g.global_gain = read(8);
    g.scalefac_compress = read(compress_bits);
    g.window_switching_flag = read(1);
    if (g.window_switching_flag == 1) {
        g.block_type = read(2);
        g.mixed_block_flag = read(1);
        g.table_select[0] = read(5);
        g.table_select[1] = read(5);
        g.subblock_gain[0] = read(3);
        g.subblock_gain[1] = read(3);
        g.subblock_gain[2] = read(3);
        if (g.block_type == 0) return SIDE_INFO_INVALID;  // reserved
        // Regions 0 and 1 together always reach long band 22; region 2 is empty.
        if (g.block_type == 2 && g.mixed_block_flag == 0) {
            g.region0_count = 8;
            g.region1_count = 12;
        } else {
            g.region0_count = 7;
            g.region1_count = 13;
        }
    } else {
        g.table_select[0] = read(5);
        g.table_select[1] = read(5);
        g.table_select[2] = read(5);
        g.region0_count = read(4);
        g.region1_count = read(3);
        g.block_type = 0;
    }
    return 0;
}

template <class Read>
int side_info_fields(Read& read, side_info& si, const frame_header& h) {
    const int nch = h.nch == 1 ? 1 : 2;
    if (h.ID == 1) {
        si.main_data_begin = read(9);
        si.private_bits = read(nch == 1 ? 5 : 3);
        for (int ch = 0; ch < nch; ++ch) {
            for (int i = 0; i < 4; ++i) si.ch[ch].scfsi[i] = read(1);
        }
        for (int gr = 0; gr < 2; ++gr) {
            for (int ch = 0; ch < nch; ++ch) {
                granule_info& g = si.ch[ch].gr[gr];
                if (read_granule_fields(read, g, 4) != 0) return SIDE_INFO_INVALID;
                g.preflag = read(1);
                g.scalefac_scale = read(1);
                g.count1table_select = read(1);
            }
        }
    } else {
        si.main_data_begin = read(8);
        si.private_bits = read(nch == 1 ? 1 : 2);
        for (int ch = 0; ch < nch; ++ch) {
            granule_info& g = si.ch[ch].gr[0];
            if (read_granule_fields(read, g, 9) != 0) return SIDE_INFO_INVALID;
            g.scalefac_scale = read(1);
            g.count1table_select = read(1);
        }
    }
    return 0;
}

}  // namespace

int read_side_info_ref(input_window& w, side_info& si, const frame_header& h, int32_t& crc_computed) {
    // The protected part of the header: its last 16 bits.
    crc_start_ref(h, crc_computed);
    auto read = [&](int n) { return read_bits_crc_ref(w, n, crc_computed); };
    return side_info_fields(read, si, h);
}

int read_side_info_fast(input_window& w, side_info& si, const frame_header& h, int32_t& crc_computed) {
    bit_cursor c = open_bit_cursor(w);
    const uint64_t start = c.pos;
    auto read = [&](int n) { return static_cast<uint32_t>(read_cursor(c, n)); };
    const int result = side_info_fields(read, si, h);
    // The register takes the bits read straight from the frame, which leaves it as bit by bit.
    crc_start(h, crc_computed);
    crc_add_buffer_bits(c.buffer, c.end, start, c.pos - start, crc_computed);
    close_bit_cursor(w, c);
    return result;
}

}  // namespace mpa
