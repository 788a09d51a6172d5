// Decode-mode feed: search, decode at most one good frame, hand its PCM to the host's buffer and
// keep what does not fit. Failed frames cost one byte each and the search goes on in the same call.

#include "framing/decode_feed.h"

#include <cstring>

#include "api/control.h"
#include "decoder/decode_frame.h"
#include "framing/frame_sync.h"

namespace mpa {

namespace {

uint8_t* host_buffer(const input_window& w) { return static_cast<uint8_t*>(w.output->buffer); }

void count_skipped(stream_handle& s, uint32_t n) {
    if (s.stats_block != nullptr) s.stats_block->bytes_skipped += n;
}

}  // namespace

int32_t check_frame_ready(input_window& w, frame_header& h, int32_t sync_result) {
    if (sync_result != SYNC_FOUND) return FRAME_NONE;
    int32_t length = measure_frame(w, h);
    if (length == 0) return FRAME_NONE;
    if (w.fill < static_cast<uint32_t>(length)) {
        w.retained = w.fill;
        return FRAME_INCOMPLETE;
    }
    w.retained = 0;
    return FRAME_READY;
}

void deliver_pcm_pending(stream_handle& s) {
    input_window& w = s.window;
    uint32_t n = w.pcm_pending < w.output_capacity ? w.pcm_pending : w.output_capacity;
    if (n != 0) std::memcpy(host_buffer(w), w.pcm_staging + w.pcm_read_offset, n);
    w.pcm_read_offset += n;
    w.output->count = n;
    w.pcm_pending -= n;
}

void deliver_pcm_fresh(stream_handle& s) {
    input_window& w = s.window;
    auto total = static_cast<uint32_t>(s.samples_per_channel * 2 * s.output_channels);
    if (total > PCM_BYTES) total = PCM_BYTES;
    auto written = static_cast<uint32_t>(w.output->count);
    uint32_t space = w.output_capacity - written;
    uint32_t n = total;
    w.pcm_pending = 0;
    if (total >= space) {
        n = space;
        w.pcm_pending = total - space;
    }
    std::memcpy(w.pcm_staging, s.pcm_buffer, total);
    if (n != 0) std::memcpy(host_buffer(w) + written, w.pcm_staging, n);
    w.pcm_read_offset = n;
    w.output->count = written + n;
}

uint64_t decode_feed(MPEGin_Audio_stream* handle, const void* data, uint32_t length) {
    if (handle == nullptr) return 0;
    stream_handle& s = *from_public(handle);
    input_window& w = s.window;
    s.status_flags = 0;
    if (w.output == nullptr) return 0;  // no output registered yet: nothing is looked at

    // A host buffer that is missing has no room: its PCM stays pending.
    w.output_capacity = w.output->buffer != nullptr ? static_cast<uint32_t>(w.output->count) : 0;
    if (w.pcm_pending != 0) {
        deliver_pcm_pending(s);
        if (w.pcm_pending != 0) {
            s.status_flags |= STATUS_FRAME_READY;
            return 0;
        }
    } else {
        w.output->count = 0;
    }
    if (data == nullptr) return 0;

    set_source(w, static_cast<const uint8_t*>(data), length);
    start_decode_call(w);
    int64_t consumed = -static_cast<int64_t>(w.retained);
    int32_t f = FRAME_NONE;
    while (!(w.exhausted && w.stop)) {
        uint32_t dropped = 0;
        const int32_t r = search_window(w, s.kernels.find_frame, dropped);
        consumed += dropped;
        count_skipped(s, dropped);
        f = check_frame_ready(w, s.header, r);
        if (f != FRAME_READY) {
            w.stop = 1;
            continue;
        }
        decode_frame(s);
        update_stats(s);
        if (s.user.data != nullptr && s.user.length != 0) s.user.ready = 1;
        if (s.frame_failed) {
            consume_window(w, 1);
            consumed += 1;
            continue;
        }
        consumed += s.header.frame_length;
        if (s.stats_block != nullptr) s.stats_block->bytes_decoded += static_cast<uint64_t>(s.header.frame_length);
        deliver_pcm_fresh(s);
        w.exhausted = 1;
        w.stop = 1;
    }
    if (f == FRAME_READY) s.status_flags |= STATUS_FRAME_READY;
    if (f == FRAME_READY && consumed < 0) {
        // The frame ended inside bytes an earlier call already reported as consumed (the candidate
        // kept then was passed over now): keep the rest of them at the front for the next call
        // rather than hand back a negative count and lose them.
        consume_window(w, static_cast<uint32_t>(s.header.frame_length));
        w.retained = static_cast<uint32_t>(-consumed);
        return 0;
    }
    return static_cast<uint64_t>(consumed + w.retained);
}

}  // namespace mpa
