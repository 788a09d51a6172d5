// A core decoder fed from a byte range of a source, one decoded frame at a time, each with the
// source offset it came from.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "mpafile/byte_window.h"
#include "qv_dec_mpa.hpp"

namespace mpafile {

struct decoded_frame {
    uint64_t offset = 0;  // of its header in the source
    std::span<const int16_t> pcm;
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t length = 0;
    int layer = 0;
    uint32_t clipped = 0;
    size_t samples() const { return channels ? pcm.size() / channels : 0; }
};

class frame_feeder {
public:
    // Decodes [begin, end) of `src`; end may be UINT64_MAX for a stream.
    frame_feeder(source& src, uint64_t begin, uint64_t end) : win_(src, begin, end), pos_(begin) {}
    bool ok() const { return static_cast<bool>(dec_); }
    // 1: a frame was decoded into `out` (valid until the next call); 0: the end; or an error.
    int next(decoded_frame& out);
    const decode_stats& stats() const { return dec_.stats(); }
    const audio_format_info* format() const { return dec_.format(); }
    uint64_t position() const { return pos_; }
    // The bytes of the frame just decoded, when still held (empty otherwise).
    std::span<const uint8_t> frame_bytes(const decoded_frame& d) const { return win_.held(d.offset, d.length); }

private:
    byte_window win_;
    qv_dec_mpa::decoder dec_;
    uint64_t pos_;
};

}  // namespace mpafile
