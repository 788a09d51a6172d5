// Frame sync: byte search for a header, confirmed by the header one frame length later. The
// look-ahead reads the window tail and then the caller's pending bytes in place, without copying.

#include "framing/frame_sync.h"

#include "framing/frame_header.h"
#include "framing/frame_search.h"

namespace mpa {

int check_header(const uint8_t* b) {
    if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) return -1;
    if (((b[1] >> 1) & 3) == 0) return -1;  // layer
    int bitrate_index = b[2] >> 4;
    if (bitrate_index == 0 || bitrate_index == 15) return -1;
    if (((b[2] >> 2) & 3) == 3) return -1;  // sampling_frequency
    if ((b[3] & 3) == 2) return -1;         // emphasis
    return 0;
}

int32_t header_frame_length(const uint8_t* b) {
    // The fields and arithmetic of parse_header_bytes, derive_header and compute_frame_length,
    // without filling a header record.
    int id = (b[1] >> 3) & 1;
    int layer_number = 4 - ((b[1] >> 1) & 3);
    int bitrate_index = b[2] >> 4;
    int padding_bit = (b[2] >> 1) & 1;
    auto sampling_rate = static_cast<int32_t>(1000.0 * sampling_frequency_khz[id][(b[2] >> 2) & 3]);
    int32_t bitrate = 1000 * bitrate_table[id][layer_number - 1][bitrate_index];
    if (sampling_rate == 0) return 0;
    int32_t product = layer_number == 1 ? 12 * bitrate : (layer_number == 3 && id == 0 ? 72 : 144) * bitrate;
    int32_t slots;
    switch (sampling_rate) {  // constant divisors: the same quotient without a division instruction
        case 44100: slots = product / 44100; break;
        case 48000: slots = product / 48000; break;
        case 32000: slots = product / 32000; break;
        case 22050: slots = product / 22050; break;
        case 24000: slots = product / 24000; break;
        case 16000: slots = product / 16000; break;
        default: slots = product / sampling_rate; break;
    }
    return layer_number == 1 ? (slots + padding_bit) * 4 : slots + padding_bit;
}

int32_t find_frame_ref(window_bytes& w) {
    if (w.fill <= 3) {
        w.retained = w.fill;
        return SYNC_NEED_DATA;
    }
    for (uint32_t i = 0; i + 4 <= w.fill; ++i) {
        if (w.buffer[i] != 0xFF || w.buffer[i + 1] < 0xF0 || check_header(w.buffer + i) != 0) continue;
        w.found_offset = static_cast<int32_t>(i);
        // A scratch header: no allocation table pointer, so measuring never touches the handle's copy.
        frame_header scratch{};
        parse_header_bytes(w.buffer + i, scratch);
        derive_header(scratch);
        auto need = static_cast<uint32_t>(compute_frame_length(scratch)) + 4u;
        if (confirmed(w, i, need)) return SYNC_FOUND;
    }
    w.found_offset = 0;
    w.retained = 3;
    return SYNC_NOT_FOUND;
}

int32_t find_frame_fast(window_bytes& w) { return find_frame_pairs<next_sync_pair_bytes>(w); }

int64_t find_frame_in_place_fast(const uint8_t* data, uint32_t length) {
    return find_frame_in_place_pairs<next_sync_pair_bytes>(data, length);
}

uint32_t search_drop(window_bytes& w, int32_t r) {
    if (r == SYNC_FOUND) return static_cast<uint32_t>(w.found_offset);
    if (r != SYNC_NEED_DATA) return w.fill - 3;
    w.stop = 1;
    return 0;
}

int32_t search_window(window_bytes& w, int32_t (*find)(window_bytes&), uint32_t& dropped) {
    fill_window(w);
    const int32_t r = find(w);
    dropped = search_drop(w, r);
    if (dropped > 0) consume_window(w, dropped);
    return r;
}

}  // namespace mpa
