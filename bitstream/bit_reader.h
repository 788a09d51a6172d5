// Frame bit reader: MSB-first reads from the frame at the window front. Reads never leave the
// window buffer: bytes past its end read as zero.
#pragma once

#include <cstdint>

#include "framing/input_window.h"

namespace mpa {

void reset_bit_reader(input_window& w);
uint32_t read_bits(input_window& w, int n);  // 0 <= n <= 31
inline uint32_t read_bit(input_window& w) { return read_bits(w, 1); }

// The variants behind read_bits: _ref loads byte by byte, _fast the bytes a read needs at once.
// Both load only what the read needs, so values and reader state are the same.
uint32_t read_bits_ref(input_window& w, int n);
uint32_t read_bits_fast(input_window& w, int n);

}  // namespace mpa
