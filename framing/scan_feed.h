// Scan-mode feed: returns at the first accepted header (its offset + 4); decodes nothing.
#pragma once

#include <cstdint>

#include "qv_dec_mpa.h"

namespace mpa {

// The feed slot in scan mode. scan_feed_ref runs the window loop as written; scan_feed_fast
// searches the caller's bytes in place and then writes the state the loop would have left (window
// bytes included), so both leave the handle identical; scan_feed_sse2 (framing_sse2.cpp) does so
// with the pairs looked for 16 bytes at a time.
uint64_t scan_feed_ref(MPEGin_Audio_stream* handle, const void* data, uint32_t length);
uint64_t scan_feed_fast(MPEGin_Audio_stream* handle, const void* data, uint32_t length);
uint64_t scan_feed_sse2(MPEGin_Audio_stream* handle, const void* data, uint32_t length);

// The work of scan_feed_fast with the in-place search it is given.
uint64_t scan_feed_in_place(MPEGin_Audio_stream* handle, const void* data, uint32_t length,
                            int64_t (*find_in_place)(const uint8_t* data, uint32_t length));

}  // namespace mpa
