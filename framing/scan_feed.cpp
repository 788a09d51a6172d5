// Scan-mode feed: the frame search alone, leaving the found header for CTRL_GET_FORMAT.

#include "framing/scan_feed.h"

#include "api/stream_handle.h"
#include "framing/frame_sync.h"

namespace mpa {

uint64_t scan_feed(MPEGin_Audio_stream* handle, const void* data, uint32_t length) {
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
        r = find_frame(w);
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

}  // namespace mpa
