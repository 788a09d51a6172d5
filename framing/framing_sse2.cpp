// Frame sync and scan with the FF Fx byte pairs looked for 16 bytes at a time (every x86-64 CPU
// has SSE2).

#include <emmintrin.h>

#include "framing/frame_search.h"
#include "framing/scan_feed.h"

namespace mpa {

namespace {

uint32_t next_sync_pair_sse2(const uint8_t* b, uint32_t from, uint32_t end) {
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i f0 = _mm_set1_epi8(static_cast<char>(0xF0));
    // The second load reaches b[from + 16], so this bound keeps reads at or below b[end].
    for (; from + 16 <= end; from += 16) {
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + from));
        __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + from + 1));
        // SSE2 compares bytes for greater-than as signed, so at least 0xF0 is tested as all four
        // high bits set.
        __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(first, ff), _mm_cmpeq_epi8(_mm_and_si128(second, f0), f0));
        auto mask = static_cast<uint32_t>(_mm_movemask_epi8(pair));
        // Bit k stands for offset from + k, so the lowest set bit is the first pair: mask 0x208
        // gives from + 3. __builtin_ctz is undefined for 0, hence the test.
        if (mask != 0) return from + static_cast<uint32_t>(__builtin_ctz(mask));
    }
    // At most 15 offsets remain, too few for another block.
    return next_sync_pair_bytes(b, from, end);
}

int64_t find_frame_in_place_sse2(const uint8_t* data, uint32_t length) {
    return find_frame_in_place_pairs<next_sync_pair_sse2>(data, length);
}

}  // namespace

int32_t find_frame_sse2(window_bytes& w) { return find_frame_pairs<next_sync_pair_sse2>(w); }

uint64_t scan_feed_sse2(MPEGin_Audio_stream* handle, const void* data, uint32_t length) {
    return scan_feed_in_place(handle, data, length, find_frame_in_place_sse2);
}

}  // namespace mpa
