// The decoder handle: the public slot table first, then every piece of per-stream state inline.
// One allocation per handle; the Layer II table copy (8192 bytes) and user data are the only others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bitstream/bit_reservoir.h"
#include "framing/frame_header.h"
#include "framing/input_window.h"
#include "kernels/kernels.h"
#include "layer3/scalefactors.h"
#include "layer3/side_info.h"
#include "qv_dec_mpa.h"
#include "synthesis/table_setup.h"

namespace mpa {

using host_malloc_fn = void* (*)(size_t);
using host_free_fn = void (*)(void*);

// User data carried through the decoder (CTRL_PUT_USER_DATA, CTRL_GET_USER_DATA).
struct user_block {
    void* data;
    uint32_t capacity;
    uint32_t length;
    int32_t ready;
};

// What the frame decode driver leaves of the current frame for the feed driver and the
// statistics: its outcome, its PCM, and the CRC words of a protected frame.
struct frame_state {
    int32_t frame_failed;  // nonzero: the frame is dropped and the search moves on by one byte
    int32_t crc_check;     // the frame's CRC word
    int32_t crc_computed;  // the register over its protected bits
    int32_t output_channels;
    int64_t slot_bits;                  // 32 for Layer I, 8 otherwise
    int64_t samples_per_channel;        // of the frame's PCM
    uint16_t clip_count;                // samples saturated in the frame
    int16_t* pcm_out;                   // where the frame's PCM goes: pcm_buffer, or the host's
                                        // buffer when the whole frame fits there
    int16_t pcm_buffer[PCM_BYTES / 2];  // the frame's interleaved PCM when it does not
    // The sample codes of a Layer I or II frame (layer12/*.h), kept from frame to frame so that
    // nothing clears them.
    int32_t sample_codes[36][64];
};

// Layer III state carried from frame to frame: side information and scale factors (the next
// granule's scfsi reuse reads them), the bit reservoir, and the intensity stereo limits of the
// lower sampling frequencies.
struct layer3_state {
    side_info si;
    scalefactors sf;
    bit_reservoir reservoir;
    int32_t scalefac_limit[45];
    int32_t lsf_scalefac_values[45];
};

// The synthesis filter bank's state: the tables and filter states set up at creation (alias
// coefficients, IMDCT windows and overlap of the hybrid bank, the rings), each channel's ring
// offset, and the output of the last group of slots for the PCM conversion.
struct synthesis_state {
    filter_state filter;
    int32_t synthesis_offset[2];
    // From the first 64-byte boundary on (output_blocks): the window sums store it and the PCM
    // conversion loads it in runs of up to 64 bytes, which must not straddle cache lines.
    double synthesis_output_area[2 * 576 + 8];
};

// Both channels' output of the last group of slots, 576 values each. The handle never moves, so
// the output keeps its place for the handle's life.
inline double (*output_blocks(synthesis_state& s))[576] {
    return reinterpret_cast<double(*)[576]>(from_cache_line(s.synthesis_output_area));
}

// What the host gave: its allocation pair, its logging entries (never called), the statistics
// block it registered, and the user data it put.
struct host_link {
    host_malloc_fn host_malloc;
    host_free_fn host_free;
    mpa_resource inf_printf;
    mpa_resource wrn_printf;
    mpa_resource err_printf;
    decode_stats* stats_block;
    user_block user;
};

struct stream_handle {
    MPEGin_Audio_stream slots;  // must stay first: the host sees only this part
    input_window window;        // staged bytes, frame bit reader, PCM hand-off
    frame_header header;        // the current frame's header, with the Layer II table copy
    audio_format_info format;   // what CTRL_GET_FORMAT hands out
    uint64_t status_flags;      // STATUS_FRAME_READY of the last feed
    frame_state frame;
    layer3_state layer3;
    synthesis_state synthesis;
    host_link host;
    stage_kernels kernels;  // chosen at creation, never changed
};

static_assert(std::is_standard_layout_v<stream_handle>);
static_assert(offsetof(stream_handle, slots) == 0);

// The creation functions' work with the stage routines the handle runs: the exported functions
// pass select_kernels(detect_cpu_features()); tests pass each variant in turn.
MPEGin_Audio_stream* create_stream(mpa_resource_lookup lookup, const stage_kernels& kernels);

inline stream_handle* from_public(MPEGin_Audio_stream* h) { return reinterpret_cast<stream_handle*>(h); }

}  // namespace mpa
