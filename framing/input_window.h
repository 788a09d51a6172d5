// Input window: the 5000-byte staging buffer into which feed copies the host's bytes; frame
// candidates always start at its front. Also carries the frame bit reader and PCM hand-off state.
#pragma once

#include <cstdint>

#include "qv_dec_mpa.h"

namespace mpa {

inline constexpr uint32_t WINDOW_BYTES = 5000;
inline constexpr uint32_t PCM_BYTES = 4608;  // 1152 instants x 2 channels x 2 bytes

struct input_window {
    uint8_t buffer[WINDOW_BYTES];
    const uint8_t* source;       // caller's next byte not yet copied (valid during one feed call)
    const uint8_t* frame_start;  // always the buffer's first byte after a fill
    const uint8_t* byte_ptr;     // frame bit reader: next byte to load
    uint32_t remaining;          // caller's bytes not yet copied
    uint32_t fill;               // valid bytes in buffer
    int32_t exhausted;
    int32_t stop;
    int32_t found_offset;
    uint32_t retained;
    uint32_t output_capacity;
    uint32_t pcm_pending;
    uint8_t pcm_staging[PCM_BYTES];
    uint32_t pcm_read_offset;
    uint64_t bit_acc;            // frame bit reader: bytes loaded, most recent in the low 8 bits
    int32_t bits_avail;
    uint32_t frame_end;          // frame bit reader: buffer offset from which bytes read as zero
    pcm_output_desc* output;
};

void set_source(input_window& w, const uint8_t* data, uint32_t length);
void start_decode_call(input_window& w);
void start_scan_call(input_window& w);
uint32_t fill_window(input_window& w);
void consume_window(input_window& w, uint32_t n);

}  // namespace mpa
