// Feeding the core decoder: every push carries at least the frame sync's look-ahead (or the rest of
// the range), so that the frames found are those of a decode with the whole stream in memory.

#include "mpafile/frame_feeder.h"

namespace mpafile {

int frame_feeder::next(decoded_frame& out) {
    for (;;) {
        std::span<const uint8_t> ahead;
        int rc = win_.at(pos_, byte_window::LOOK_AHEAD, ahead);
        if (rc != MPA_FILE_OK) return rc;
        qv_dec_mpa::feed_result r = dec_.feed(ahead);
        pos_ += r.consumed;
        if (!r.frame_ready) {
            // Without a frame the push was used up: at the end of the range that is the end.
            if (win_.at_end(pos_) || ahead.empty()) return 0;
            continue;
        }
        const audio_format_info* f = dec_.format();
        out.offset = pos_ - static_cast<uint64_t>(f->frame_length);
        out.pcm = r.pcm;
        out.sample_rate = static_cast<uint32_t>(f->sample_rate);
        out.channels = static_cast<uint32_t>(f->channels);
        out.length = static_cast<uint32_t>(f->frame_length);
        out.layer = f->layer_number;
        out.clipped = dec_.stats().last_clipped;
        return 1;
    }
}

}  // namespace mpafile
