// Decoding whole streams through the public slots.

#include "tests/support/decode_util.h"

#include <algorithm>
#include <cstring>

namespace mpa::test {

// Runs a whole byte stream through one decoder handle and gathers the PCM, the first ready frame's
// format and the call count. The handle is initialised before the output descriptor is set; that
// descriptor is registered once and shared by all later feed calls. Each pass offers input,
// appends the bytes produced and moves on by the bytes taken.
decode_result decode_stream(const std::vector<uint8_t>& data, size_t push, size_t buffer_bytes) {
    decode_result r;
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    if (h == nullptr) return r;
    stream_init_record init{};
    init.stats = &r.stats;
    h->control(h, 0, CTRL_INIT, &init, sizeof init);
    std::vector<uint8_t> buffer(buffer_bytes + 1);
    pcm_output_desc out{buffer.data(), 0};
    h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
    size_t pos = 0;
    std::vector<uint8_t> raw;  // a buffer of odd size splits samples between calls
    for (;;) {
        size_t n = std::min(push, data.size() - pos);
        // The count holds the capacity going in and the bytes written coming out, so it is
        // restored before each call.
        out.count = buffer_bytes;
        uint64_t used = h->feed(h, data.data() + pos, static_cast<uint32_t>(n));
        ++r.calls;
        raw.insert(raw.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(out.count));
        pos += used;
        bool ready = (h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0;
        if (ready && r.channels == 0) {
            const audio_format_info* f = nullptr;
            h->control(h, 0, CTRL_GET_FORMAT, &f, 0);
            r.channels = f->channels;
            r.sample_rate = f->sample_rate;
            r.samples_per_frame = f->samples_per_frame;
        }
        // Used-up input alone does not end the loop: while a frame is ready, calls with n = 0 keep
        // draining it.
        if (!ready && (pos >= data.size() || (used == 0 && n != 0))) break;
    }
    h->destroy(h);
    r.pcm.resize(raw.size() / 2);
    std::memcpy(r.pcm.data(), raw.data(), r.pcm.size() * 2);
    return r;
}

}  // namespace mpa::test
