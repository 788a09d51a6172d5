// Input window: the 5000-byte staging buffer into which feed copies the host's bytes, with the
// search's cursors (frame candidates always start at its front); beside it the frame bit
// reader's state and the PCM hand-off to the host, each its own record.
#pragma once

#include <cstdint>

#include "qv_dec_mpa.h"

namespace mpa {

inline constexpr uint32_t WINDOW_BYTES = 5000;
inline constexpr uint32_t PCM_BYTES = 4608;  // 1152 instants x 2 channels x 2 bytes

// The staging buffer and the cursors of the frame search through it.
struct window_bytes {
    uint8_t buffer[WINDOW_BYTES];
    const uint8_t* source;       // caller's next byte not yet copied (valid during one feed call)
    const uint8_t* frame_start;  // always the buffer's first byte after a fill
    uint32_t remaining;          // caller's bytes not yet copied
    uint32_t fill;               // valid bytes in buffer
    int32_t exhausted;           // the call's bytes are all copied (or the call is done)
    int32_t stop;                // the search loop ends once exhausted too
    int32_t found_offset;        // where find_frame found a header
    uint32_t retained;           // bytes kept at the front for the next call
    // Decode mode copies lazily: the first `copied` bytes of buffer hold their values, the rest
    // up to fill are still the caller's, the ones just before source.
    uint32_t copied;
};

// The frame bit reader's place in the buffer.
struct frame_bit_reader {
    const uint8_t* byte_ptr;  // next byte to load
    uint64_t bit_acc;         // bytes loaded, most recent in the low 8 bits
    int32_t bits_avail;       // loaded bits not yet read
    uint32_t frame_end;       // buffer offset from which bytes read as zero (the measured frame's end)
};

// The hand-off of a frame's PCM to the host's buffer, with what did not fit.
struct pcm_handoff {
    pcm_output_desc* output;   // the host's descriptor (CTRL_SET_OUTPUT)
    uint32_t output_capacity;  // bytes the host's buffer holds in this call
    uint32_t pcm_pending;      // bytes still to deliver
    uint32_t pcm_read_offset;  // where they start in pcm_staging
    uint8_t pcm_staging[PCM_BYTES];
};

struct input_window {
    window_bytes staged;
    frame_bit_reader reader;
    pcm_handoff handoff;
};

// Staging: the caller's bytes registered, copied in and dropped from the front, and the flags
// that end a call's search loop.
void set_source(window_bytes& w, const uint8_t* data, uint32_t length);
void start_decode_call(window_bytes& w);
void start_scan_call(window_bytes& w);
uint32_t fill_window(window_bytes& w);
void consume_window(window_bytes& w, uint32_t n);

// The same for decode mode, where filling only takes the caller's bytes into the window's count
// and copy_window(w, upto) copies them in as far as a reader needs: the frame search, the frame,
// and at the end of a call the bytes retained for the next one.
uint32_t fill_window_lazy(window_bytes& w);
void copy_window(window_bytes& w, uint32_t upto);
void consume_window_lazy(window_bytes& w, uint32_t n);

}  // namespace mpa
