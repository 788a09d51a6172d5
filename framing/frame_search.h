// The frame search written once for the ways of finding the next FF Fx byte pair
// (next_sync_pair(b, from, end): the first such offset in [from, end), or end), and the look-ahead
// that confirms a candidate; frame_sync.cpp and framing_sse2.cpp instantiate them.
#pragma once

#include <cstdint>

#include "framing/frame_sync.h"

namespace mpa {
namespace {

// First offset i in [from, end) where b[i] is 0xFF and b[i + 1] at least 0xF0 (the byte test
// that comes before check_header), or end, one byte at a time. Reads b[from] .. b[end].
inline uint32_t next_sync_pair_bytes(const uint8_t* b, uint32_t from, uint32_t end) {
    for (; from < end; ++from)
        if (b[from] == 0xFF && b[from + 1] >= 0xF0) return from;
    return end;
}

// Byte p of the sequence that starts at window offset i: the window's bytes up to fill, then
// the caller's bytes not yet copied.
inline uint8_t lookahead_byte(const window_bytes& w, uint32_t i, uint32_t p) {
    uint32_t in_window = w.fill - i;
    return p < in_window ? w.buffer[i + p] : w.source[p - in_window];
}

// Look-ahead for a candidate at window offset i with `need` = frame length + 4 bytes to see:
// accepted when the following header cannot be seen yet or passes check_header.
inline bool confirmed(const window_bytes& w, uint32_t i, uint32_t need) {
    uint32_t n = w.fill - i;
    uint32_t visible = n;
    if (visible < need) {
        uint32_t room = WINDOW_BYTES - n;
        visible += room < w.remaining ? room : w.remaining;
        if (visible < need) return true;  // the next header cannot be seen yet
    }
    uint8_t next[4];
    for (uint32_t k = 0; k < 4; ++k) next[k] = lookahead_byte(w, i, need - 4 + k);
    return check_header(next) == 0;
}

template <uint32_t (*next_sync_pair)(const uint8_t*, uint32_t, uint32_t)>
int32_t find_frame_pairs(window_bytes& w) {
    if (w.fill <= 3) {
        w.retained = w.fill;
        return SYNC_NEED_DATA;
    }
    const uint8_t* b = w.buffer;
    const uint32_t end = w.fill - 3;  // candidates start below this offset
    for (uint32_t i = next_sync_pair(b, 0, end); i < end; i = next_sync_pair(b, i + 1, end)) {
        if (check_header(b + i) != 0) continue;
        if (confirmed(w, i, static_cast<uint32_t>(header_frame_length(b + i)) + 4u)) {
            w.found_offset = static_cast<int32_t>(i);
            return SYNC_FOUND;
        }
    }
    w.found_offset = 0;
    w.retained = 3;
    return SYNC_NOT_FOUND;
}

template <uint32_t (*next_sync_pair)(const uint8_t*, uint32_t, uint32_t)>
int64_t find_frame_in_place_pairs(const uint8_t* data, uint32_t length) {
    // Successive windows search every offset up to length - 4 exactly once, in order, and the
    // look-ahead of a candidate at offset i sees min(WINDOW_BYTES, length - i) bytes from it,
    // whichever window it falls in.
    if (length < 4) return -1;
    const uint32_t end = length - 3;
    for (uint32_t i = next_sync_pair(data, 0, end); i < end; i = next_sync_pair(data, i + 1, end)) {
        if (check_header(data + i) != 0) continue;
        uint32_t need = static_cast<uint32_t>(header_frame_length(data + i)) + 4u;
        uint32_t visible = length - i < WINDOW_BYTES ? length - i : WINDOW_BYTES;
        if (visible < need || check_header(data + i + need - 4) == 0) return i;
    }
    return -1;
}

}  // namespace
}  // namespace mpa
