// Building the frame index and the warm-up rule.
//
// The scan walks from header to header as the decode does: after a frame that decodes, the search
// goes on after it; after a frame that fails, one byte further. Whether a frame fails is known from
// its bytes and the reservoir bookkeeping alone: a frame of any layer fails on a CRC mismatch,
// Layer III frames also on invalid side information or a main_data_begin reaching before the
// reservoir's read cursor, and the cursor
// after a decoded frame stands exactly part2_3_length bits (summed) after its main data start.
//
// Warm-up: frame k's output depends on the synthesis history (the last 512 samples synthesised),
// the hybrid overlap of the Layer III granule before it and the reservoir bytes its granules read. A
// fresh decoder must start early enough that the frames providing these decode exactly, and the
// reservoir bookkeeping is replayed from that start to confirm that every frame from the earliest
// one needed on decodes (or fails) as in the sequential decode.

#include "mpafile/frame_index.h"

#include <algorithm>

#include "mpafile/frame_check.h"
#include "qv_dec_mpa.hpp"

namespace mpafile {
namespace {

// The furthest a main_data_begin reaches back (9 bits; 8 at the lower sampling frequencies).
constexpr int64_t MAX_MAIN_DATA_BEGIN = 511;

struct reservoir_state {
    int64_t appended = 0;  // bytes (write end)
    int64_t cursor = 0;    // bits read (read cursor)
};

// One Layer III frame through the reservoir: whether it decodes. Updates the state as the decoder does.
bool reservoir_step(reservoir_state& r, const index_entry& e) {
    if (!e.appends) return false;
    const int64_t m = r.appended;
    const int64_t consumed = (r.cursor + 7) / 8;
    r.cursor = consumed * 8;
    r.appended += e.main_data_size > 0 ? e.main_data_size : 0;
    if (m - consumed - static_cast<int64_t>(e.main_data_begin) < 0) return false;
    r.cursor = (m - e.main_data_begin) * 8 + e.granule_bits;
    return true;
}

}  // namespace

int frame_index::build(source& src, uint64_t begin, uint64_t end) {
    frames_.clear();
    any_damage_ = false;
    total_ = skipped_ = 0;
    qv_dec_mpa::scanner sc;
    if (!sc) return MPA_FILE_ERR_DECODER;
    byte_window win(src, begin, end);
    reservoir_state res;
    bool any_decoded = false, skipped_here = false;
    uint64_t pos = begin;
    for (;;) {
        std::span<const uint8_t> ahead;
        int rc = win.at(pos, byte_window::LOOK_AHEAD, ahead);
        if (rc != MPA_FILE_OK) return rc;
        if (ahead.size() < 4) {
            skipped_ += ahead.size();
            break;
        }
        qv_dec_mpa::scan_result r = sc.find(ahead);
        if (!r.found) {
            skipped_ += r.consumed;
            pos += r.consumed;
            skipped_here = true;
            if (r.consumed == 0) {
                skipped_ += ahead.size();
                break;
            }
            continue;
        }
        const audio_format_info f = *sc.format();
        const uint64_t at = pos + r.header_offset;
        const uint32_t length = static_cast<uint32_t>(f.frame_length);
        if (at + length > win.end()) {  // a cut last frame: the decoder waits for its rest forever
            skipped_ += win.end() - pos;
            break;
        }
        skipped_ += r.header_offset;
        if (r.header_offset > 0) skipped_here = true;
        std::span<const uint8_t> frame;
        rc = win.at(at, length, frame);
        if (rc != MPA_FILE_OK) return rc;
        if (frame.size() < length) {  // a stream that ended inside its last frame
            skipped_ += win.end() - pos;
            break;
        }
        const frame_facts facts = check_frame(frame.data(), length);
        if (frames_.empty()) {
            first_format_ = f;
            first_bytes_.assign(frame.begin(), frame.begin() + length);
        }

        index_entry e;
        e.offset = at;
        e.position = total_;
        e.length = length;
        e.sample_rate = static_cast<uint32_t>(f.sample_rate);
        e.samples = static_cast<uint16_t>(f.samples_per_frame);
        e.bitrate_kbps = static_cast<uint16_t>(f.bitrate_kbps);
        e.layer = static_cast<uint8_t>(f.layer_number);
        e.id = static_cast<uint8_t>(f.id);
        e.channels = static_cast<uint8_t>(f.channels);
        e.mode = static_cast<uint8_t>(f.mode);
        e.damaged = skipped_here || !facts.crc_ok;
        if (e.layer == 3) {
            e.main_data_begin = static_cast<uint16_t>(facts.main_data_begin);
            e.granule_bits = facts.granule_bits;
            e.main_data_size = facts.main_data_size;
            e.appends = facts.side_info_ok && facts.crc_ok;
            e.reservoir = res.appended;
            e.decodes = reservoir_step(res, e);
            if (!facts.side_info_ok || facts.stale_scalefactors || (!e.decodes && any_decoded)) e.damaged = true;
            if (e.decodes && res.cursor > res.appended * 8) {
                e.overreads = true;
                e.damaged = true;
            }
        } else {
            // The decoder fails a Layer I/II frame whose CRC does not match.
            e.decodes = facts.crc_ok;
            e.reservoir = res.appended;
        }
        if (e.layer == 3 && e.decodes) {
            // A decoder that starts later may fail this frame for want of reservoir bytes; it then
            // searches on from the next byte and must meet the same next frame.
            std::span<const uint8_t> rest;
            rc = win.at(at + 1, byte_window::LOOK_AHEAD, rest);
            if (rc != MPA_FILE_OK) return rc;
            qv_dec_mpa::scan_result again = sc.find(rest);
            e.resync_clean = !again.found || again.header_offset + 1 >= length;
        }
        any_decoded = any_decoded || e.decodes;
        skipped_here = false;
        frames_.push_back(e);
        total_ += e.output_samples();
        pos = e.decodes ? at + length : at + 1;
        if (!e.decodes) skipped_ += 1;
    }
    end_ = win.end();
    next_layer3_.assign(frames_.size() + 1, frames_.size());
    for (size_t i = frames_.size(); i-- > 0;) next_layer3_[i] = frames_[i].layer == 3 ? i : next_layer3_[i + 1];
    stereo_before_.assign(frames_.size() + 1, 0);
    for (size_t i = 0; i < frames_.size(); ++i)
        stereo_before_[i + 1] = stereo_before_[i] + (frames_[i].decodes && frames_[i].channels == 2 ? 1 : 0);
    any_damage_ = std::any_of(frames_.begin(), frames_.end(), [](const index_entry& e) { return e.damaged; });
    return frames_.empty() ? MPA_FILE_ERR_NO_AUDIO : MPA_FILE_OK;
}

size_t frame_index::find_sample(uint64_t position) const {
    auto it = std::upper_bound(frames_.begin(), frames_.end(), position,
                               [](uint64_t p, const index_entry& e) { return p < e.position; });
    // The last entry starting at or before the position; entries without output share it.
    while (it != frames_.begin()) {
        --it;
        if (it->position <= position && position < it->position + it->output_samples())
            return static_cast<size_t>(it - frames_.begin());
        if (it->position + it->output_samples() <= position) break;
    }
    return frames_.size();
}

size_t frame_index::warm_start(size_t k, bool whole_ring) const {
    if (k == 0 || k >= frames_.size()) return 0;
    // Synthesis history of each channel: the last 512 samples it synthesised. Channel 1 keeps its
    // state through single-channel frames, so when a two-channel frame comes at or after the
    // target its history comes from the last two-channel frames before it, however far back
    // (or from all of them: a decoder that meets the same ones from creation has the same state).
    const bool need1 = stereo_before_.back() > stereo_before_[k];
    auto done = [&](size_t j, const int* h) {
        return h[0] >= SYNTHESIS_HISTORY && (!need1 || h[1] >= SYNTHESIS_HISTORY || stereo_before_[j] == 0);
    };
    size_t earliest = k, first_history[2] = {SIZE_MAX, SIZE_MAX};
    int history[2] = {0, 0};
    size_t w = k;
    while (w > 0 && !done(w, history)) {
        const index_entry& e = frames_[--w];
        if (!e.decodes) continue;
        earliest = w;
        if (history[0] < SYNTHESIS_HISTORY) {
            history[0] += e.samples;
            first_history[0] = w;
        }
        if (need1 && history[1] < SYNTHESIS_HISTORY && e.channels == 2) {
            history[1] += e.samples;
            first_history[1] = w;
        }
    }
    if (!done(w, history)) return 0;
    const int channels = need1 ? 2 : 1;
    // The last Layer III frame of a channel before `before`: its granule's overlap.
    auto last_layer3 = [&](size_t before, int channel) {
        for (size_t i = before; i-- > 0;)
            if (frames_[i].layer == 3 && frames_[i].decodes && (channel == 0 || frames_[i].channels == 2)) return i;
        return SIZE_MAX;
    };
    for (int c = 0; c < channels; ++c) {
        // A one-granule frame (the lower sampling frequencies) at the start of the history adds the
        // overlap of the granule before it to its blocks; a two-granule frame's second granule
        // takes it from its first.
        // (Without such a granule the overlap is the decoder's initial one in both decodes.)
        const size_t h = first_history[c];
        if (h != SIZE_MAX && frames_[h].layer == 3 && frames_[h].id == 0)
            earliest = std::min(earliest, last_layer3(h, c));
        // The overlap that the target and the frames after it add: from the last granule before it.
        earliest = std::min(earliest, last_layer3(k, c));
    }
    // Reservoir bytes: from the earliest main data start of the Layer III frames in [earliest, k].
    // Damaged granules may read past the bytes appended, into ring slots that hold bytes from 4096
    // earlier: in a stream with any sign of damage, and when asked, the whole ring is rebuilt.
    const bool near_damage = whole_ring || any_damage_;
    // The frames after the target read the reservoir too: as long as one could reach before the
    // bytes needed so far (with Layer I/II frames between Layer III ones, main_data_begin reaches
    // over them), it counts as well.
    int64_t need = INT64_MAX;
    size_t last = k;
    for (size_t j = earliest; j < frames_.size(); ++j) {
        if (j > k) j = next_layer3_[j];  // Layer I/II frames leave the reservoir alone
        if (j >= frames_.size()) break;
        const index_entry& e = frames_[j];
        if (j > k && need != INT64_MAX && e.reservoir - MAX_MAIN_DATA_BEGIN >= need) break;
        last = j;
        if (e.layer != 3 || !e.decodes) continue;
        need = std::min(need, e.reservoir - static_cast<int64_t>(e.main_data_begin));
        if (near_damage || e.overreads)
            need = std::min(need, std::max<int64_t>(0, e.reservoir + e.main_data_size - RESERVOIR_RING));
    }
    size_t s = earliest;
    if (need != INT64_MAX) {
        if (need <= 0) return 0;
        while (s > 0 && !(frames_[s].appends && frames_[s].reservoir <= need)) --s;
    }
    // Replay the reservoir from the start chosen; move it back until the replay agrees.
    for (int tries = 0; s > 0 && tries < 64; ++tries, --s)
        if (simulate_from(s, earliest, last)) return s;
    return 0;
}

bool frame_index::simulate_from(size_t s, size_t earliest, size_t k) const {
    reservoir_state r;
    r.appended = frames_[s].reservoir;
    r.cursor = r.appended * 8;
    for (size_t i = s; i <= k; ++i) {
        const index_entry& e = frames_[i];
        bool decodes = e.decodes;
        if (e.layer == 3) decodes = reservoir_step(r, e);
        if (decodes == e.decodes) continue;
        if (i >= earliest) return false;
        // Failing where the sequential decode did not, the search goes on from the next byte;
        // decoding where it failed, after the frame. Either meets the same next frame only if no
        // other header is accepted in between.
        if (!decodes && !e.resync_clean) return false;
        if (decodes && i + 1 < frames_.size() && frames_[i + 1].offset < e.offset + e.length) return false;
    }
    return true;
}

}  // namespace mpafile
