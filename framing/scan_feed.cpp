// Scan-mode feed: the frame search alone, leaving the found header for CTRL_GET_FORMAT.

#include "framing/scan_feed.h"

#include <cstring>

#include "api/stream_handle.h"
#include "bitstream/bit_reader.h"
#include "framing/frame_sync.h"

namespace mpa {

uint64_t scan_feed_ref(MPEGin_Audio_stream* handle, const void* data, uint32_t length) {
    if (handle == nullptr) return 0;
    stream_handle& s = *from_public(handle);
    s.status_flags = 0;
    if (data == nullptr) return 0;
    input_window& w = s.window;
    uint32_t consumed = 0;
    set_source(w, static_cast<const uint8_t*>(data), length);
    start_scan_call(w);
    int32_t r = SYNC_NEED_DATA;
    while (!(w.exhausted && w.stop)) {
        fill_window(w);
        r = find_frame_ref(w);
        if (r == SYNC_FOUND) {
            auto offset = static_cast<uint32_t>(w.found_offset);
            if (offset > 0) {
                consume_window(w, offset);
                consumed += offset;
            }
            consumed += 4;
            measure_frame(w, s.header);
            w.exhausted = 1;
            w.stop = 1;
        } else if (r == SYNC_NEED_DATA) {
            w.stop = 1;
        } else {
            uint32_t drop = w.fill - 3;
            consume_window(w, drop);
            consumed += drop;
        }
    }
    start_scan_call(w);
    if (r == SYNC_FOUND) s.status_flags |= STATUS_FRAME_READY;
    return consumed;
}

// How the window loop walks a piece of `length` bytes: window k holds the bytes from
// k * STEP up to copied(k) (the 3 kept bytes, then the refill), and searches the offsets from
// k * STEP to k * STEP + STEP - 1. Every window before the last is full.
namespace {

constexpr uint32_t STEP = WINDOW_BYTES - 3;

uint32_t copied_through(uint32_t k, uint32_t length) {
    uint64_t end = uint64_t{k} * STEP + WINDOW_BYTES;
    return end < length ? static_cast<uint32_t>(end) : length;
}

// The window bytes that window k's fill leaves beyond its own fill: window k - 1's, which
// was full (window 0 leaves whatever the buffer held before the call).
void restore_tail(uint8_t* buffer, const uint8_t* d, uint32_t k, uint32_t fill) {
    if (k > 0 && fill < WINDOW_BYTES) std::memcpy(buffer + fill, d + (k - 1) * STEP + fill, WINDOW_BYTES - fill);
}

}  // namespace

uint64_t scan_feed_fast(MPEGin_Audio_stream* handle, const void* data, uint32_t length) {
    if (handle == nullptr) return 0;
    stream_handle& s = *from_public(handle);
    s.status_flags = 0;
    if (data == nullptr) return 0;
    input_window& w = s.window;
    const auto* d = static_cast<const uint8_t*>(data);
    start_scan_call(w);
    w.exhausted = 1;  // the loop ends only with every byte copied in or a header found
    w.remaining = 0;
    w.source = d + length;

    if (length <= 3) {  // one fill, then too few bytes to search
        if (length != 0) std::memcpy(w.buffer, d, length);
        return 0;
    }
    int64_t found = find_frame_in_place(d, length);
    if (found < 0) {
        // The last window drops all but its last 3 bytes, which move to the front.
        uint32_t k = length <= WINDOW_BYTES ? 0 : (length - WINDOW_BYTES + STEP - 1) / STEP;
        uint32_t base = k * STEP;
        restore_tail(w.buffer, d, k, length - base);
        std::memcpy(w.buffer + 3, d + base + 3, length - base - 3);
        std::memcpy(w.buffer, d + length - 3, 3);
        w.found_offset = 0;
        return length - 3;
    }

    auto pos = static_cast<uint32_t>(found);
    uint32_t k = pos / STEP;
    uint32_t offset = pos - k * STEP;
    uint32_t copied = copied_through(k, length);
    uint32_t fill = copied - k * STEP;
    w.source = d + copied;
    w.remaining = length - copied;
    // Window k's bytes with the first `offset` dropped by the overlapping move, whose source
    // bytes stay behind at the end of the fill.
    restore_tail(w.buffer, d, k, fill);
    std::memcpy(w.buffer, d + pos, fill - offset);
    std::memcpy(w.buffer + fill - offset, d + copied - offset, offset);
    w.fill = fill - offset;
    w.found_offset = static_cast<int32_t>(offset);
    // measure_frame without the bit reader: the same fields from the same four bytes, and the
    // reader left reset at the frame's first bit.
    parse_header_bytes(w.buffer, s.header);
    derive_header(s.header);
    s.header.frame_length = compute_frame_length(s.header);
    reset_bit_reader(w);
    bound_bit_reader(w, static_cast<uint32_t>(s.header.frame_length));
    start_scan_call(w);
    s.status_flags |= STATUS_FRAME_READY;
    return uint64_t{pos} + 4;
}

uint64_t scan_feed(MPEGin_Audio_stream* handle, const void* data, uint32_t length) {
#if MPA_FAST_KERNELS
    return scan_feed_fast(handle, data, length);
#else
    return scan_feed_ref(handle, data, length);
#endif
}

}  // namespace mpa
