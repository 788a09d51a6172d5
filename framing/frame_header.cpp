// Frame header: parsing, derived parameters (channels, layer, rates, jsbound, the Layer II table
// choice and its copy into the working table) and the frame length.

#include "framing/frame_header.h"

#include "bitstream/bit_reader.h"

namespace mpa {

const double sampling_frequency_khz[2][4] = {{22.05, 24.0, 16.0, 0.0}, {44.1, 48.0, 32.0, 0.0}};

const int32_t jsbound_table[3][4] = {{4, 8, 12, 16}, {4, 8, 12, 16}, {0, 4, 8, 16}};

namespace {

int64_t raw_of(const uint8_t* b) {
    uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return static_cast<int32_t>(v);  // sign-extended
}

// Layer II table index for ID 1 by bitrate per channel and sampling frequency.
int32_t choose_table(const frame_header& h) {
    if (h.ID == 0) return 4;
    int32_t b = bitrate_table[1][1][h.bitrate_index] / h.nch;
    auto f = static_cast<int32_t>(sampling_frequency_khz[1][h.sampling_frequency]);
    if (f == 48 && (b > 55 || b == 0)) return 0;
    if (b >= 56 && b <= 80) return 0;
    if (f != 48 && (b > 95 || b == 0)) return 1;
    if (b > 48) return 3;
    if (f == 32) return 3;
    return 2;
}

}  // namespace

void parse_header_bytes(const uint8_t* b, frame_header& h) {
    h.raw = raw_of(b);
    auto bits = [v = static_cast<uint32_t>(h.raw)](int shift, uint32_t mask) {
        return static_cast<int32_t>((v >> shift) & mask);
    };
    h.ID = bits(19, 1);
    h.layer = bits(17, 3);
    h.protection_bit = bits(16, 1);
    h.bitrate_index = bits(12, 15);
    h.sampling_frequency = bits(10, 3);
    h.padding_bit = bits(9, 1);
    h.private_bit = bits(8, 1);
    h.mode = bits(6, 3);
    h.mode_extension = bits(4, 3);
    h.copyright = bits(3, 1);
    h.original = bits(2, 1);
    h.emphasis = bits(0, 3);
}

void derive_header(frame_header& h) {
    h.nch = h.mode == 3 ? 1 : 2;
    h.layer_number = 4 - h.layer;
    h.error_protection = h.protection_bit == 0 ? 1 : 0;
    // The sync never passes layer 0 (layer number 4); keep the table lookups in range regardless.
    int layer_row = h.layer_number >= 1 && h.layer_number <= 3 ? h.layer_number - 1 : 2;
    if (h.layer_number == 2) {
        int32_t index = choose_table(h);
        if (index != h.alloc_index) {
            h.alloc_index = index;
            load_allocation_table(static_cast<uint32_t>(index), h.alloc);
        }
        h.sblimit = alloc_sblimit[index];
    } else {
        h.sblimit = 32;
    }
    h.jsbound = h.mode == 1 ? jsbound_table[layer_row][h.mode_extension] : h.sblimit;
    h.sampling_rate = static_cast<int32_t>(1000.0 * sampling_frequency_khz[h.ID][h.sampling_frequency]);
    h.bitrate = 1000 * bitrate_table[h.ID][layer_row][h.bitrate_index];
}

int32_t compute_frame_length(const frame_header& h) {
    if (h.sampling_rate == 0) return 0;
    switch (h.layer_number) {
        case 1: return (12 * h.bitrate / h.sampling_rate + h.padding_bit) * 4;
        case 2: return 144 * h.bitrate / h.sampling_rate + h.padding_bit;
        default: return (h.ID == 1 ? 144 : 72) * h.bitrate / h.sampling_rate + h.padding_bit;
    }
}

int32_t measure_frame(input_window& w, frame_header& h) {
    // The sync has seen the four header bytes in the window.
    parse_header_bytes(w.staged.frame_start, h);
    derive_header(h);
    h.frame_length = compute_frame_length(h);
    reset_bit_reader(w);
    // From here on the frame is read: nothing after its last byte may reach its fields.
    bound_bit_reader(w, static_cast<uint32_t>(h.frame_length));
    return h.frame_length;
}

}  // namespace mpa
