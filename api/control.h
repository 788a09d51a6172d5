// Control requests, the format record and the per-frame statistics update.
#pragma once

#include <cstdint>

#include "api/stream_handle.h"

namespace mpa {

int64_t control(MPEGin_Audio_stream* handle, uintptr_t reserved, uint32_t code, void* arg, uint32_t length);
void fill_format_info(const frame_header& h, audio_format_info& f);
void update_stats(stream_handle& s);

}  // namespace mpa
