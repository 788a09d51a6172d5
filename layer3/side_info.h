// Layer III side information: where main data begins and, per granule and channel, how long
// its main data is and how to decode it. Every bit read also feeds the CRC register.
#pragma once

#include <cstdint>

#include "framing/frame_header.h"
#include "framing/input_window.h"

namespace mpa {

inline constexpr int SIDE_INFO_INVALID = 7;

struct granule_info {
    uint32_t part2_3_length;
    uint32_t big_values;
    uint32_t global_gain;
    uint32_t scalefac_compress;
    uint32_t window_switching_flag;
    uint32_t block_type;
    uint32_t mixed_block_flag;
    uint32_t table_select[3];
    uint32_t subblock_gain[3];
    uint32_t region0_count;
    uint32_t region1_count;
    uint32_t preflag;
    uint32_t scalefac_scale;
    uint32_t count1table_select;
};

struct channel_side_info {
    uint32_t scfsi[4];
    granule_info gr[2];
};

struct side_info {
    uint32_t main_data_begin;
    uint32_t private_bits;
    channel_side_info ch[2];
};

// 0, or SIDE_INFO_INVALID (big_values > 288, or window switching with block_type 0). _ref reads
// and adds to the CRC register through the reference twins, _fast through the fast ones.
int read_side_info_ref(input_window& w, side_info& si, const frame_header& h, int32_t& crc_computed);
int read_side_info_fast(input_window& w, side_info& si, const frame_header& h, int32_t& crc_computed);

}  // namespace mpa
