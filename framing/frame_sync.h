// Frame sync: finds a header at or after the window front and confirms it by the header that
// should follow one frame length later (looking into the caller's not-yet-copied bytes if needed).
#pragma once

#include <cstdint>

#include "framing/input_window.h"

namespace mpa {

enum : int32_t { SYNC_NEED_DATA = -4, SYNC_FOUND = -5, SYNC_NOT_FOUND = -6 };

int check_header(const uint8_t* b);  // 0 acceptable, -1 not

// Frame length of four bytes that pass check_header, as measure_frame computes it for them.
int32_t header_frame_length(const uint8_t* b);

// The search of the window: SYNC_FOUND with the header's offset in found_offset, SYNC_NOT_FOUND or
// SYNC_NEED_DATA. find_frame_ref is the plain byte loop; find_frame_fast skips to each FF Fx
// byte pair and takes the frame length from the header bytes, with the same result and recorded
// counts for every window and caller data; find_frame_sse2 (frame_sync_sse2.cpp) looks for the
// pairs 16 bytes at a time.
int32_t find_frame_ref(window_bytes& w);
int32_t find_frame_fast(window_bytes& w);
int32_t find_frame_sse2(window_bytes& w);

// One round of the feed drivers' search loop with the search find: fills the window, searches it
// and drops the bytes before a found header, or all but the last 3 when there is none; a search
// that needs more data stops the loop. Returns the search result, and the bytes dropped in
// `dropped`.
int32_t search_window(window_bytes& w, int32_t (*find)(window_bytes&), uint32_t& dropped);
// The bytes a round with search result r drops (and the stop a search that needs data sets),
// for the rounds of both feed drivers.
uint32_t search_drop(window_bytes& w, int32_t r);

// The search that successive windows of find_frame_ref make over a caller's piece of `length`
// bytes (drop all but 3 bytes, refill, search on), run in place: the offset of the first accepted
// header, or -1 when there is none. The pairs are looked for as find_frame_fast does.
int64_t find_frame_in_place_fast(const uint8_t* data, uint32_t length);

}  // namespace mpa
