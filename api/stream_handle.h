// The decoder handle: the public slot table first, then every piece of per-stream state inline.
// One allocation per handle; the Layer II table copy (8192 bytes) and user data are the only others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bitstream/bit_reservoir.h"
#include "framing/frame_header.h"
#include "framing/input_window.h"
#include "layer3/scalefactors.h"
#include "layer3/side_info.h"
#include "qv_dec_mpa.h"
#include "kernels/kernels.h"
#include "synthesis/table_setup.h"

namespace mpa {

using host_malloc_fn = void* (*)(size_t);
using host_free_fn = void (*)(void*);

struct user_block {
    void* data;
    uint32_t capacity;
    uint32_t length;
    int32_t ready;
};

struct stream_handle {
    MPEGin_Audio_stream slots;  // must stay first: the host sees only this part
    input_window window;
    frame_header header;
    audio_format_info format;
    side_info si;
    scalefactors sf;
    double synthesis_output[2][576];
    int16_t pcm_buffer[PCM_BYTES / 2];
    int32_t output_channels;
    int64_t slot_bits;
    int64_t samples_per_channel;
    int32_t crc_check;
    int32_t crc_computed;
    uint64_t status_flags;
    int32_t frame_failed;
    uint16_t clip_count;
    bit_reservoir reservoir;
    int32_t scalefac_limit[45];
    int32_t lsf_scalefac_values[45];
    filter_state filter;
    stage_kernels kernels;  // chosen at creation, never changed
    decode_stats* stats_block;
    int32_t synthesis_offset[2];
    mpa_resource inf_printf;
    mpa_resource wrn_printf;
    mpa_resource err_printf;
    host_malloc_fn host_malloc;
    host_free_fn host_free;
    user_block user;
};

static_assert(std::is_standard_layout_v<stream_handle>);
static_assert(offsetof(stream_handle, slots) == 0);

// The creation functions' work with the stage routines the handle runs: the exported functions
// pass select_kernels(detect_cpu_features()); tests pass each variant in turn.
MPEGin_Audio_stream* create_stream(mpa_resource_lookup lookup, const stage_kernels& kernels);

inline stream_handle* from_public(MPEGin_Audio_stream* h) { return reinterpret_cast<stream_handle*>(h); }

}  // namespace mpa
