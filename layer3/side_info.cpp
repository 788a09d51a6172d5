// Layer III side information: read field by field through the CRC register, with the values the
// bitstream leaves implicit filled in and the two impossible combinations rejected.

#include "layer3/side_info.h"

#include "bitstream/crc16.h"

namespace mpa {

namespace {

// The fields common to both IDs, up to the region counts; the caller reads the flags that follow.
// read_bits_crc is read_bits_crc_ref or read_bits_crc.
template <uint32_t (*read_bits_crc)(input_window&, int, int32_t&)>
int read_granule_fields(input_window& w, granule_info& g, int compress_bits, int32_t& crc) {
    g.part2_3_length = read_bits_crc(w, 12, crc);
    g.big_values = read_bits_crc(w, 9, crc);
    // More than 288 pairs would describe lines past 576.
    if (g.big_values > 288) return SIDE_INFO_INVALID;
    g.global_gain = read_bits_crc(w, 8, crc);
    g.scalefac_compress = read_bits_crc(w, compress_bits, crc);
    g.window_switching_flag = read_bits_crc(w, 1, crc);
    if (g.window_switching_flag == 1) {
        g.block_type = read_bits_crc(w, 2, crc);
        g.mixed_block_flag = read_bits_crc(w, 1, crc);
        g.table_select[0] = read_bits_crc(w, 5, crc);
        g.table_select[1] = read_bits_crc(w, 5, crc);
        g.subblock_gain[0] = read_bits_crc(w, 3, crc);
        g.subblock_gain[1] = read_bits_crc(w, 3, crc);
        g.subblock_gain[2] = read_bits_crc(w, 3, crc);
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
        g.table_select[0] = read_bits_crc(w, 5, crc);
        g.table_select[1] = read_bits_crc(w, 5, crc);
        g.table_select[2] = read_bits_crc(w, 5, crc);
        g.region0_count = read_bits_crc(w, 4, crc);
        g.region1_count = read_bits_crc(w, 3, crc);
        g.block_type = 0;
    }
    return 0;
}

template <uint32_t (*read_bits_crc)(input_window&, int, int32_t&), void (*crc_start)(const frame_header&, int32_t&)>
int read_side_info_with(input_window& w, side_info& si, const frame_header& h, int32_t& crc_computed) {
    // The protected part of the header: its last 16 bits.
    crc_start(h, crc_computed);

    const int nch = h.nch == 1 ? 1 : 2;
    if (h.ID == 1) {
        si.main_data_begin = read_bits_crc(w, 9, crc_computed);
        si.private_bits = read_bits_crc(w, nch == 1 ? 5 : 3, crc_computed);
        for (int ch = 0; ch < nch; ++ch) {
            for (int i = 0; i < 4; ++i) si.ch[ch].scfsi[i] = read_bits_crc(w, 1, crc_computed);
        }
        for (int gr = 0; gr < 2; ++gr) {
            for (int ch = 0; ch < nch; ++ch) {
                granule_info& g = si.ch[ch].gr[gr];
                if (read_granule_fields<read_bits_crc>(w, g, 4, crc_computed) != 0) return SIDE_INFO_INVALID;
                g.preflag = read_bits_crc(w, 1, crc_computed);
                g.scalefac_scale = read_bits_crc(w, 1, crc_computed);
                g.count1table_select = read_bits_crc(w, 1, crc_computed);
            }
        }
    } else {
        si.main_data_begin = read_bits_crc(w, 8, crc_computed);
        si.private_bits = read_bits_crc(w, nch == 1 ? 1 : 2, crc_computed);
        for (int ch = 0; ch < nch; ++ch) {
            granule_info& g = si.ch[ch].gr[0];
            if (read_granule_fields<read_bits_crc>(w, g, 9, crc_computed) != 0) return SIDE_INFO_INVALID;
            g.scalefac_scale = read_bits_crc(w, 1, crc_computed);
            g.count1table_select = read_bits_crc(w, 1, crc_computed);
        }
    }
    return 0;
}

}  // namespace

int read_side_info_ref(input_window& w, side_info& si, const frame_header& h, int32_t& crc_computed) {
    return read_side_info_with<read_bits_crc_ref, crc_start_ref>(w, si, h, crc_computed);
}

int read_side_info_fast(input_window& w, side_info& si, const frame_header& h, int32_t& crc_computed) {
    return read_side_info_with<read_bits_crc, crc_start>(w, si, h, crc_computed);
}

}  // namespace mpa
