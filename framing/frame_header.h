// Frame header: the 32 header bits, the parameters derived from them and the frame length.
// The Layer II allocation table choice is made here and copied into the handle's working copy.
#pragma once

#include <cstdint>

#include "framing/input_window.h"
#include "layer12/layer2_alloc_tables.h"

namespace mpa {

struct frame_header {
    int64_t raw;  // the four bytes big-endian, sign-extended
    int32_t ID;
    int32_t layer;  // 2-bit field: 3 Layer I, 2 Layer II, 1 Layer III
    int32_t protection_bit;
    int32_t bitrate_index;
    int32_t sampling_frequency;
    int32_t padding_bit;
    int32_t private_bit;
    int32_t mode;
    int32_t mode_extension;
    int32_t copyright;
    int32_t original;
    int32_t emphasis;
    int32_t frame_length;
    alloc_table* alloc;   // the handle's working copy, null in the sync's scratch header
    int32_t alloc_index;  // which table the copy holds, -1 for none
    int32_t nch;
    int32_t output_channels;
    int32_t jsbound;
    int32_t sblimit;
    int32_t sampling_rate;  // Hz
    int32_t bitrate;        // bit/s
    int32_t layer_number;
    int32_t error_protection;
};

// Header tables of both IDs (generated from the standard's tables).
extern const int16_t bitrate_table[2][3][15];      // [ID][layer number - 1][bitrate_index], kbit/s
extern const double sampling_frequency_khz[2][4];  // [ID][sampling_frequency]
extern const int32_t jsbound_table[3][4];          // [layer number - 1][mode_extension]

void parse_header_bytes(const uint8_t* b, frame_header& h);  // the fields of the four bytes at b
void derive_header(frame_header& h);
int32_t compute_frame_length(const frame_header& h);
int32_t measure_frame(input_window& w, frame_header& h);

}  // namespace mpa
