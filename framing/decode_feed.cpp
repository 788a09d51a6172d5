// Decode-mode feed: search, decode at most one good frame, hand its PCM to the host's buffer and
// keep what does not fit. Failed frames cost one byte each and the search goes on in the same call.

#include "framing/decode_feed.h"

#include <cstring>

#include "api/control.h"
#include "decoder/decode_frame.h"
#include "framing/frame_search.h"
#include "framing/frame_sync.h"

namespace mpa {

namespace {

uint8_t* host_buffer(const pcm_handoff& p) { return static_cast<uint8_t*>(p.output->buffer); }

// The bytes of PCM the measured frame decodes to.
uint32_t frame_pcm_bytes(const frame_header& h) {
    const int32_t instants = h.layer_number == 1 ? 384 : h.layer_number == 3 && h.ID == 0 ? 576 : 1152;
    return static_cast<uint32_t>(instants * 2 * h.nch);
}

// The frame decodes straight into the host's buffer where all of its PCM fits behind what this
// call already wrote (and the place suits 16-bit stores), else into pcm_buffer, from which
// delivery copies it. A frame that fails leaves its partial PCM there uncounted.
int16_t* pcm_destination(stream_handle& s) {
    const pcm_handoff& p = s.window.handoff;
    const auto written = static_cast<uint32_t>(p.output->count);
    if (p.output_capacity - written < frame_pcm_bytes(s.header)) return s.frame.pcm_buffer;
    uint8_t* at = host_buffer(p) + written;
    if (reinterpret_cast<uintptr_t>(at) % alignof(int16_t) != 0) return s.frame.pcm_buffer;
    return reinterpret_cast<int16_t*>(at);
}

// Whether the window starts with a header that the search takes (the usual case: the host pushes
// from the returned position); only its look-ahead is copied for the check.
bool front_frame_found(window_bytes& w) {
    if (w.fill <= 3) return false;
    copy_window(w, 4);
    if (check_header(w.buffer) != 0) return false;
    const uint32_t need = static_cast<uint32_t>(header_frame_length(w.buffer)) + 4u;
    copy_window(w, need);
    return confirmed(w, 0, need);
}

// search_window for decode mode: a header at the front is found as the search would find it,
// with no more of the window copied than its frame and look-ahead; anything else copies the whole
// window and searches it.
int32_t search_decode_window(window_bytes& w, int32_t (*find)(window_bytes&), uint32_t& dropped) {
    fill_window_lazy(w);
    int32_t r = SYNC_FOUND;
    if (front_frame_found(w)) {
        w.found_offset = 0;
    } else {
        copy_window(w, w.fill);
        r = find(w);
    }
    dropped = search_drop(w, r);
    if (dropped > 0) consume_window_lazy(w, dropped);
    return r;
}

void count_skipped(stream_handle& s, uint32_t n) {
    if (s.host.stats_block != nullptr) s.host.stats_block->bytes_skipped += n;
}

}  // namespace

int32_t check_frame_ready(input_window& w, frame_header& h, int32_t sync_result) {
    if (sync_result != SYNC_FOUND) return FRAME_NONE;
    int32_t length = measure_frame(w, h);
    if (length == 0) return FRAME_NONE;
    if (w.staged.fill < static_cast<uint32_t>(length)) {
        w.staged.retained = w.staged.fill;
        return FRAME_INCOMPLETE;
    }
    w.staged.retained = 0;
    return FRAME_READY;
}

void deliver_pcm_pending(pcm_handoff& p) {
    uint32_t n = p.pcm_pending < p.output_capacity ? p.pcm_pending : p.output_capacity;
    if (n != 0) std::memcpy(host_buffer(p), p.pcm_staging + p.pcm_read_offset, n);
    p.pcm_read_offset += n;
    p.output->count = n;
    p.pcm_pending -= n;
}

void deliver_pcm_fresh(pcm_handoff& p, const frame_state& f) {
    auto total = static_cast<uint32_t>(f.samples_per_channel * 2 * f.output_channels);
    if (total > PCM_BYTES) total = PCM_BYTES;
    auto written = static_cast<uint32_t>(p.output->count);
    uint32_t space = p.output_capacity - written;
    uint32_t n = total;
    p.pcm_pending = 0;
    if (total >= space) {
        n = space;
        p.pcm_pending = total - space;
    }
    // Only what stays pending is staged, at its place in the frame's PCM; a frame decoded into
    // the host's buffer is there already, all of it.
    const auto* pcm = reinterpret_cast<const uint8_t*>(f.pcm_out);
    if (n != 0 && f.pcm_out == f.pcm_buffer) std::memcpy(host_buffer(p) + written, pcm, n);
    if (total > n) std::memcpy(p.pcm_staging + n, pcm + n, total - n);
    p.pcm_read_offset = n;
    p.output->count = written + n;
}

uint64_t decode_feed(MPEGin_Audio_stream* handle, const void* data, uint32_t length) {
    if (handle == nullptr) return 0;
    stream_handle& s = *from_public(handle);
    input_window& w = s.window;
    s.status_flags = 0;
    if (w.handoff.output == nullptr) return 0;  // no output registered yet: nothing is looked at

    // A host buffer that is missing has no room: its PCM stays pending.
    w.handoff.output_capacity =
        w.handoff.output->buffer != nullptr ? static_cast<uint32_t>(w.handoff.output->count) : 0;
    if (w.handoff.pcm_pending != 0) {
        deliver_pcm_pending(w.handoff);
        if (w.handoff.pcm_pending != 0) {
            s.status_flags |= STATUS_FRAME_READY;
            return 0;
        }
    } else {
        w.handoff.output->count = 0;
    }
    if (data == nullptr) return 0;

    set_source(w.staged, static_cast<const uint8_t*>(data), length);
    start_decode_call(w.staged);
    int64_t consumed = -static_cast<int64_t>(w.staged.retained);
    int32_t f = FRAME_NONE;
    while (!(w.staged.exhausted && w.staged.stop)) {
        uint32_t dropped = 0;
        const int32_t r = search_decode_window(w.staged, s.kernels.find_frame, dropped);
        consumed += dropped;
        count_skipped(s, dropped);
        f = check_frame_ready(w, s.header, r);
        if (f != FRAME_READY) {
            w.staged.stop = 1;
            continue;
        }
        s.frame.pcm_out = pcm_destination(s);
        decode_frame(s);
        update_stats(s);
        if (s.host.user.data != nullptr && s.host.user.length != 0) s.host.user.ready = 1;
        if (s.frame.frame_failed) {
            consume_window_lazy(w.staged, 1);
            consumed += 1;
            continue;
        }
        consumed += s.header.frame_length;
        if (s.host.stats_block != nullptr)
            s.host.stats_block->bytes_decoded += static_cast<uint64_t>(s.header.frame_length);
        deliver_pcm_fresh(w.handoff, s.frame);
        w.staged.exhausted = 1;
        w.staged.stop = 1;
    }
    if (f == FRAME_READY) s.status_flags |= STATUS_FRAME_READY;
    if (f == FRAME_READY && consumed < 0) {
        // The frame ended inside bytes an earlier call already reported as consumed (the candidate
        // kept then was passed over now): keep the rest of them at the front for the next call
        // rather than hand back a negative count and lose them.
        consume_window_lazy(w.staged, static_cast<uint32_t>(s.header.frame_length));
        w.staged.retained = static_cast<uint32_t>(-consumed);
        copy_window(w.staged, w.staged.retained);
        return 0;
    }
    // The caller's bytes are gone after the call: what the window keeps must be in it.
    copy_window(w.staged, w.staged.retained);
    return static_cast<uint64_t>(consumed + w.staged.retained);
}

}  // namespace mpa
