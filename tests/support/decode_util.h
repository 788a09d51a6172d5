// Decoding whole streams through the public slots, with chosen push and buffer sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv_dec_mpa.h"

namespace mpa::test {

struct decode_result {
    std::vector<int16_t> pcm;
    int channels = 0;
    int sample_rate = 0;
    int samples_per_frame = 0;
    decode_stats stats{};
    size_t calls = 0;
};

// Pushes `push` bytes at a time (the host's rule: push again from the returned position) into a
// `buffer_bytes` output buffer until the stream is used up.
decode_result decode_stream(const std::vector<uint8_t>& data, size_t push = 1 << 20, size_t buffer_bytes = 4608);

}  // namespace mpa::test
