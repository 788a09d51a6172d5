// Layer III scale factors from the reservoir: ISO/IEC 11172-3 coding with scfsi reuse (ID 1) and
// 13818-3 partitions with scalefac_limit for intensity stereo (ID 0).
#pragma once

#include <cstdint>

#include "bitstream/bit_reservoir.h"
#include "framing/frame_header.h"
#include "layer3/side_info.h"

namespace mpa {

struct channel_scalefactors {
    int32_t l[23];     // scalefac_l by long band
    int32_t s[3][13];  // scalefac_s by window, band
};

struct scalefactors {
    channel_scalefactors ch[2];
};

// ID 1. _ref reads through reservoir_read_bits_ref, _fast from a word of ring bytes with one
// reservoir skip at the end.
void read_scalefactors_ref(scalefactors& sf, const side_info& si, int gr, int ch, bit_reservoir& r);
void read_scalefactors_fast(scalefactors& sf, const side_info& si, int gr, int ch, bit_reservoir& r);
void read_lsf_scalefactors(scalefactors& sf, side_info& si, int gr, int ch, const frame_header& h,
                           int32_t scalefac_limit[45], int32_t lsf_scalefac_values[45], bit_reservoir& r);
// ID 0. _ref reads as read_scalefactors_ref does; _fast reads as read_scalefactors_fast does and
// evaluates each partition's limit once.
void read_lsf_scalefactors_ref(scalefactors& sf, side_info& si, int gr, int ch, const frame_header& h,
                               int32_t scalefac_limit[45], int32_t lsf_scalefac_values[45], bit_reservoir& r);
void read_lsf_scalefactors_fast(scalefactors& sf, side_info& si, int gr, int ch, const frame_header& h,
                                int32_t scalefac_limit[45], int32_t lsf_scalefac_values[45], bit_reservoir& r);

}  // namespace mpa
