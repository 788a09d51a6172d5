// Scan-mode feed: returns at the first accepted header (its offset + 4); decodes nothing.
#pragma once

#include <cstdint>

#include "qv_dec_mpa.h"

namespace mpa {

// scan_feed_ref runs the window loop as written; scan_feed_fast searches the caller's bytes in
// place and then writes the state the loop would have left (window bytes included), so both
// leave the handle identical. scan_feed is the one the build selects.
uint64_t scan_feed(MPEGin_Audio_stream* handle, const void* data, uint32_t length);
uint64_t scan_feed_ref(MPEGin_Audio_stream* handle, const void* data, uint32_t length);
uint64_t scan_feed_fast(MPEGin_Audio_stream* handle, const void* data, uint32_t length);

}  // namespace mpa
