// The comparison decoder, libmpg123, driven as a black box through its feed interface. Built
// only when the library is found; otherwise mpg123_available() is false and nothing is linked.
#pragma once

#include <cstdint>
#include <vector>

namespace mpa::bench {

bool mpg123_available();

// Decodes the whole stream with a new feed-mode handle into 16-bit output, through a 4608-byte
// buffer. Returns the number of 16-bit samples produced (all channels).
uint64_t decode_mpg123(const std::vector<uint8_t>& data, std::vector<int16_t>* pcm = nullptr);

}  // namespace mpa::bench
