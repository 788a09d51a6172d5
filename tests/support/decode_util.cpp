// Decoding whole streams through the public slots.

#include "tests/support/decode_util.h"

#include <algorithm>
#include <cstring>

namespace mpa::test {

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
    for (;;) {
        size_t n = std::min(push, data.size() - pos);
        out.count = buffer_bytes;
        uint64_t used = h->feed(h, data.data() + pos, static_cast<uint32_t>(n));
        ++r.calls;
        size_t old = r.pcm.size();
        r.pcm.resize(old + out.count / 2);
        std::memcpy(r.pcm.data() + old, buffer.data(), out.count / 2 * 2);
        pos += used;
        bool ready = (h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0;
        if (ready && r.channels == 0) {
            const audio_format_info* f = nullptr;
            h->control(h, 0, CTRL_GET_FORMAT, &f, 0);
            r.channels = f->channels;
            r.sample_rate = f->sample_rate;
            r.samples_per_frame = f->samples_per_frame;
        }
        if (!ready && (pos >= data.size() || (used == 0 && n != 0))) break;
    }
    h->destroy(h);
    return r;
}

}  // namespace mpa::test
