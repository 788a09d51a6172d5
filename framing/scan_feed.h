// Scan-mode feed: returns at the first accepted header (its offset + 4); decodes nothing.
#pragma once

#include <cstdint>

#include "qv_dec_mpa.h"

namespace mpa {

uint64_t scan_feed(MPEGin_Audio_stream* handle, const void* data, uint32_t length);

}  // namespace mpa
