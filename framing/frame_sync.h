// Frame sync: finds a header at or after the window front and confirms it by the header that
// should follow one frame length later (looking into the caller's not-yet-copied bytes if needed).
#pragma once

#include <cstdint>

#include "framing/input_window.h"

namespace mpa {

enum : int32_t { SYNC_NEED_DATA = -4, SYNC_FOUND = -5, SYNC_NOT_FOUND = -6 };

int check_header(const uint8_t* b);  // 0 acceptable, -1 not
int32_t find_frame(input_window& w);

}  // namespace mpa
