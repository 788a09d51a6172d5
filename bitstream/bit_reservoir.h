// Layer III bit reservoir: a 4096-byte ring holding the main data of successive frames, with
// its own MSB-first bit cursor; prepare_main_data appends a frame and finds main_data_begin.
#pragma once

#include <cstdint>

#include "framing/frame_header.h"
#include "framing/input_window.h"

namespace mpa {

inline constexpr int RESERVOIR_BYTES = 4096;

struct bit_reservoir {
    uint64_t write_count;   // bytes appended since creation
    uint64_t bit_position;  // bits consumed, minus 32768 per wrap adjustment
    int64_t byte_index;     // byte the cursor is in (slot = byte_index mod 4096)
    uint8_t ring[RESERVOIR_BYTES];
    int32_t bits_left;      // unread bits of the byte at byte_index, 0..8
    int32_t main_data_end;  // bytes appended, in the reference of bit_position / 8
};

// The next n bits, a block at a time; reservoir_read_bits_ref, its reference twin
// that the _ref stages read through, moves bit by bit, to the same value and state.
uint64_t reservoir_read_bits(bit_reservoir& r, int32_t n);
uint64_t reservoir_read_bits_ref(bit_reservoir& r, int32_t n);
inline uint64_t reservoir_position(const bit_reservoir& r) { return r.bit_position; }
void reservoir_rewind_bits(bit_reservoir& r, uint32_t n);
void reservoir_rewind_bytes(bit_reservoir& r, int32_t n);
void reservoir_append_byte(bit_reservoir& r, int32_t b);

// Passes over n bits, leaving the state that reading them through reservoir_read_bits, in any
// number of calls, would leave.
void reservoir_skip_bits(bit_reservoir& r, uint64_t n);

int32_t main_data_size(const frame_header& h);
// Appends the frame's main data and finds main_data_begin: 0 on success, -1 when it reaches
// before the bytes still held. _ref moves byte by byte, _fast in blocks, with the same results
// and the same final state of r and w.
int prepare_main_data_ref(bit_reservoir& r, input_window& w, const frame_header& h, uint32_t main_data_begin);
int prepare_main_data_fast(bit_reservoir& r, input_window& w, const frame_header& h, uint32_t main_data_begin);

}  // namespace mpa
