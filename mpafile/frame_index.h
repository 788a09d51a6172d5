// The frame index: every frame the sequential decode meets, found by one scan, with the byte
// offset, the output position and what the Layer III bit reservoir holds at each frame, so that a
// decode can start anywhere and give the same samples as a decode from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpafile/byte_window.h"
#include "qv_dec_mpa.h"

namespace mpafile {

struct index_entry {
    uint64_t offset = 0;     // of the header in the source
    uint64_t position = 0;   // output samples of the sequential decode before this frame
    int64_t reservoir = 0;   // Layer III: main-data bytes appended before this frame (the write end)
    uint32_t length = 0;
    uint32_t sample_rate = 0;
    uint32_t granule_bits = 0;
    int32_t main_data_size = 0;
    uint16_t samples = 0;    // per channel, when the frame is output
    uint16_t main_data_begin = 0;
    uint16_t bitrate_kbps = 0;
    uint8_t layer = 0, id = 0, channels = 0, mode = 0;
    bool appends = false;    // Layer III: its main data enters the reservoir
    bool decodes = false;    // the decoder outputs it
    bool damaged = false;    // a sign of damage at or right before it
    bool overreads = false;  // its granules read past the bytes appended so far
    bool resync_clean = false;  // a search from its second byte finds nothing before its end
    uint64_t output_samples() const { return decodes ? samples : 0; }
};

class frame_index {
public:
    // One scan over [begin, end) of a source (a stream is read once, to its end).
    int build(source& src, uint64_t begin, uint64_t end);
    // The first frame found: its format and bytes (for the Xing/Info record), and where the audio ended.
    const audio_format_info& first_format() const { return first_format_; }
    const std::vector<uint8_t>& first_bytes() const { return first_bytes_; }
    uint64_t end() const { return end_; }

    const std::vector<index_entry>& frames() const { return frames_; }
    uint64_t total_samples() const { return total_; }
    uint64_t skipped_bytes() const { return skipped_; }

    // The entry whose output holds sample `position` of the sequential decode (frames().size()
    // when there is none).
    size_t find_sample(uint64_t position) const;
    // Where a fresh decoder must start so that frame k and every frame after it come out as in the
    // sequential decode. `whole_ring`: also rebuild the whole reservoir ring, so that granules
    // reading past the bytes appended (damaged data that shows no sign in the index) read the same
    // bytes too.
    size_t warm_start(size_t k, bool whole_ring = false) const;

private:
    bool simulate_from(size_t s, size_t earliest, size_t k) const;

    std::vector<index_entry> frames_;
    bool any_damage_ = false;  // some entry is damaged
    uint64_t total_ = 0;
    uint64_t skipped_ = 0;
    std::vector<uint32_t> stereo_before_;  // two-channel frames that decode before each entry
    std::vector<size_t> next_layer3_;  // the first Layer III entry at or after each entry
    audio_format_info first_format_{};
    std::vector<uint8_t> first_bytes_;
    uint64_t end_ = 0;
};

// Synthesis history a frame's output depends on: the 16 blocks of 32 samples of the filter bank.
inline constexpr int SYNTHESIS_HISTORY = 512;
// The reservoir ring of the decoder: bytes read past the write end come from this far back.
inline constexpr int64_t RESERVOIR_RING = 4096;

}  // namespace mpafile
