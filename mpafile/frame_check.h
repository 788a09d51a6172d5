// What a frame's own bytes tell before decoding: the CRC check of protected frames and, for
// Layer III, the side information's main_data_begin, validity and the bits its granules read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpafile {

struct frame_facts {
    int layer = 0;               // 1, 2 or 3
    int id = 0;                  // 1 MPEG-1, 0 MPEG-2
    int channels = 0;
    bool is_protected = false;
    bool crc_ok = true;          // true for unprotected frames
    // Layer III only.
    bool side_info_ok = true;    // big_values and block_type within the standard's range
    uint32_t main_data_begin = 0;
    uint32_t granule_bits = 0;   // sum of part2_3_length over granules and channels
    int32_t main_data_size = 0;  // bytes after the side information
    // MPEG-1: a long granule 1 keeps scale factors through scfsi that its short granule 0 never
    // wrote, so they come from an earlier frame (valid streams never do this).
    bool stale_scalefactors = false;
};

// `frame` holds the whole frame (length bytes), header first.
frame_facts check_frame(const uint8_t* frame, size_t length);

// Bytes of Layer III side information for the given ID and channel count.
inline int side_info_bytes(int id, int channels) { return id == 1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17); }

}  // namespace mpafile
