// Frame sync: byte search for a header, confirmed by the header one frame length later. The
// look-ahead reads the window tail and then the caller's pending bytes in place, without copying.

#include "framing/frame_sync.h"

#include "framing/frame_header.h"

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

namespace {

// Byte p of the sequence that starts at window offset i: the window's bytes up to fill, then
// the caller's bytes not yet copied.
inline uint8_t lookahead_byte(const input_window& w, uint32_t i, uint32_t p) {
    uint32_t in_window = w.fill - i;
    return p < in_window ? w.buffer[i + p] : w.source[p - in_window];
}

}  // namespace

int32_t find_frame(input_window& w) {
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
        uint32_t n = w.fill - i;
        uint32_t visible = n;
        if (visible < need) {
            uint32_t room = WINDOW_BYTES - n;
            visible += room < w.remaining ? room : w.remaining;
            if (visible < need) return SYNC_FOUND;  // the next header cannot be seen yet
        }
        uint8_t next[4];
        for (uint32_t k = 0; k < 4; ++k) next[k] = lookahead_byte(w, i, need - 4 + k);
        if (check_header(next) == 0) return SYNC_FOUND;
    }
    w.found_offset = 0;
    w.retained = 3;
    return SYNC_NOT_FOUND;
}

}  // namespace mpa
