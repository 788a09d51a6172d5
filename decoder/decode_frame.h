// Frame decode driver: the one place that knows the order of the stages of each layer.
#pragma once

#include "api/stream_handle.h"

namespace mpa {

// Decodes the whole frame at the window front, whose header measure_frame has just parsed into
// the handle's header, into pcm_out (set by the caller); failure only through frame_failed.
void decode_frame(stream_handle& s);

}  // namespace mpa
