// Control requests: registration of the host's records, mode switches, format and flags, and
// user data carried through the decoder; plus the statistics update after every frame.

#include "api/control.h"

#include <cstring>

#include "framing/decode_feed.h"
#include "framing/scan_feed.h"

namespace mpa {

namespace {

// Carries out the host's control requests on a stream handle, fills the format record from the
// current header and updates the host's statistics. Requests act by changing the handle's state:
// the feed slot is switched between decoding and scanning, and the host's records are kept by
// pointer. User data is copied into a block from the host's own allocation pair; putting it clears
// the ready mark, and it is handed out only while that mark is set.
void put_user_data(stream_handle& s, const void* data, uint32_t n) {
    user_block& u = s.host.user;
    if (n > u.capacity) {
        if (u.data != nullptr) s.host.host_free(u.data);
        u.data = s.host.host_malloc(n);
        if (u.data == nullptr) return;  // capacity keeps its old value
        u.capacity = n;
    } else if (u.data == nullptr) {
        // The block can be null here after a failed allocation, even with a nonzero capacity, so
        // the copy must not run.
        return;
    }
    if (n != 0) std::memcpy(u.data, data, n);
    u.ready = 0;
    u.length = n;
}

}  // namespace

void fill_format_info(const frame_header& h, audio_format_info& f) {
    f.raw_header = h.raw;
    f.id = h.ID;
    f.layer = h.layer;
    f.protection_bit = h.protection_bit;
    f.bitrate_index = h.bitrate_index;
    f.sampling_frequency = h.sampling_frequency;
    f.padding_bit = h.padding_bit;
    f.private_bit = h.private_bit;
    f.mode = h.mode;
    f.mode_extension = h.mode_extension;
    f.copyright = h.copyright;
    f.original = h.original;
    f.emphasis = h.emphasis;
    f.sample_rate = h.sampling_rate;
    f.bits_per_sample = 16;
    f.bitrate_kbps = h.bitrate / 1000;
    f.bytes_per_sample_frame = 2 * h.nch;
    f.layer_number = h.layer_number;
    f.channels = h.nch;
    f.samples_per_frame = h.layer_number == 1 ? 384 : (h.layer_number == 3 && h.ID == 0 ? 576 : 1152);
    f.frame_length = h.frame_length;
}

void update_stats(stream_handle& s) {
    decode_stats* d = s.host.stats_block;
    if (d == nullptr) return;
    if (s.frame.frame_failed == 0) {
        d->frames_decoded += 1;
        d->last_ok = 1;
        d->last_channels = static_cast<uint32_t>(s.frame.output_channels);
        d->last_bytes_per_sample = 2;
        d->last_sampling_frequency = static_cast<uint32_t>(s.header.sampling_rate);
        d->last_samples_per_channel = static_cast<uint32_t>(s.frame.samples_per_channel);
        d->last_bitrate = static_cast<uint32_t>(s.header.bitrate);
        d->last_clipped = s.frame.clip_count;
    } else {
        // The last_* fields describe the latest frame only, so a failed one zeroes them; the two
        // counters keep running.
        d->frames_failed += 1;
        d->last_ok = 0;
        d->last_channels = 0;
        d->last_bytes_per_sample = 0;
        d->last_sampling_frequency = 0;
        d->last_samples_per_channel = 0;
        d->last_bitrate = 0;
        d->last_clipped = 0;
    }
}

int64_t control(MPEGin_Audio_stream* handle, uintptr_t, uint32_t code, void* arg, uint32_t length) {
    if (handle == nullptr) return -1;
    stream_handle& s = *from_public(handle);
    switch (code) {
        case CTRL_INIT:
            // A record of the wrong size is skipped without an error: the earlier statistics block
            // stays registered and the rest of the reset still runs.
            if (length == sizeof(stream_init_record) && arg != nullptr) {
                s.host.stats_block = static_cast<stream_init_record*>(arg)->stats;
                if (s.host.stats_block != nullptr) std::memset(s.host.stats_block, 0, sizeof(decode_stats));
            }
            s.host.user.ready = 0;
            s.host.user.length = 0;
            s.header.alloc_index = -1;
            return 0;
        case CTRL_SET_OUTPUT:
            if (length != sizeof(pcm_output_desc) || arg == nullptr) return -1;
            // The descriptor is kept by pointer, so the host must keep it alive while it feeds.
            // Setting the feed slot also ends scan mode.
            s.window.handoff.output = static_cast<pcm_output_desc*>(arg);
            s.slots.feed = decode_feed;
            return 0;
        case CTRL_GET_FLAGS: return static_cast<int64_t>(s.status_flags);
        case CTRL_GET_FORMAT:
            if (arg == nullptr) return -1;
            // The record is rebuilt on each request and lives in the handle: the pointer lasts
            // until destroy, but the next request overwrites its contents.
            fill_format_info(s.header, s.format);
            *static_cast<const audio_format_info**>(arg) = &s.format;
            return 0;
        case CTRL_PUT_USER_DATA:
            if (arg != nullptr) put_user_data(s, arg, length);
            return 0;
        case CTRL_GET_USER_DATA:
            if (arg != nullptr) {
                void* out = nullptr;
                if (s.host.user.data != nullptr && s.host.user.length != 0 && s.host.user.ready) {
                    out = s.host.user.data;
                    // Zeroing the length makes each put readable once. The handle still owns the
                    // block, and a later larger put frees it.
                    s.host.user.length = 0;
                }
                *static_cast<void**>(arg) = out;
            }
            return 0;
        case CTRL_TAKE_FLAGS: {
            auto before = static_cast<int64_t>(s.status_flags);
            s.status_flags = 0;
            return before;
        }
        case CTRL_SCAN_MODE:
            // This also drops the registered output, so going back to decoding takes a new
            // CTRL_SET_OUTPUT.
            std::memset(&s.window, 0, sizeof(s.window));
            s.slots.feed = s.kernels.scan_feed;
            return 0;
        default: return 0;
    }
}

}  // namespace mpa
