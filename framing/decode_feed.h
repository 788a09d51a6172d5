// Decode-mode feed: at most one frame per call, PCM into the host's buffer with carry-over.
#pragma once

#include <cstdint>

#include "api/stream_handle.h"

namespace mpa {

enum : int32_t { FRAME_READY = 1, FRAME_INCOMPLETE = 2, FRAME_NONE = 3 };

uint64_t decode_feed(MPEGin_Audio_stream* handle, const void* data, uint32_t length);
int32_t check_frame_ready(input_window& w, frame_header& h, int32_t sync_result);
// PCM still pending from the last frame into the host's buffer, as far as it fits.
void deliver_pcm_pending(pcm_handoff& p);
// The frame's PCM into the host's buffer after what is already there; the rest stays pending.
void deliver_pcm_fresh(pcm_handoff& p, const frame_state& f);

}  // namespace mpa
