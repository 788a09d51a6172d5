// The mpa_file handle: its source, tags, gapless trim, frame index and read state.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "mpafile/frame_feeder.h"
#include "mpafile/frame_index.h"
#include "mpafile/source.h"
#include "mpafile/tag_fields.h"
#include "qv_mpa_file.h"

struct mpa_file {
    std::unique_ptr<mpafile::source> src;
    uint32_t flags = 0;
    bool seekable = false;
    uint64_t source_size = 0;  // 0 when unknown
    uint64_t audio_begin = 0, audio_end = UINT64_MAX;
    std::vector<mpa_file_tag> tags;

    // The first frame and what its Xing/Info record says.
    audio_format_info first{};
    bool probed = false;
    uint64_t first_offset = 0;
    bool info_frame = false, has_delay = false, has_tag_frames = false;
    uint32_t tag_frames = 0, encoder_delay = 0, encoder_padding = 0;
    bool has_tag_bytes = false;
    uint32_t tag_stream_bytes = 0;
    // Gapless trim, in samples of the sequential decode: `lead` dropped at the start, `tail` at
    // the end (when the stream holds the frames its Xing record counts).
    uint64_t lead = 0, tail = 0;

    mpafile::frame_index index;
    bool indexed = false;

    // Reading.
    std::unique_ptr<mpafile::frame_feeder> feeder;
    uint64_t decoded_pos = 0;  // samples of the sequential decode before the next frame decoded
    struct held_frame {
        std::vector<int16_t> pcm;
        uint32_t sample_rate, channels;
        size_t next;  // samples already delivered or dropped
        size_t samples() const { return pcm.size() / channels; }
    };
    std::deque<held_frame> held;
    uint64_t held_samples = 0;  // not yet delivered
    bool ended = false;         // the feeder has reached the end
    uint64_t frames_after_info = 0;
    uint64_t tell = 0;          // trimmed position of the next sample delivered
    bool have_format = false, event_raised = false;
    mpa_file_format last_format{};
    mpa_file_stats stats{};
    uint64_t feeder_frames_failed = 0, feeder_bytes_skipped = 0;  // of feeders already closed

    mpafile::tag_fields fields;
};

namespace mpafile {

int ensure_index(mpa_file& f);
// Samples of the trimmed output (needs the index).
uint64_t trimmed_total(const mpa_file& f);
// Samples of the sequential decode that the trimmed output ends before.
uint64_t output_limit(const mpa_file& f);

}  // namespace mpafile
