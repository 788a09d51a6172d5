// Frame sync: byte search for a header, confirmed by the header one frame length later. The
// look-ahead reads the window tail and then the caller's pending bytes in place, without copying.

#include "framing/frame_sync.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framing/frame_header.h"

namespace mpa {

int check_header(const uint8_t* b) {
    if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) return -1;
    if (((b[1] >> 1) & 3) == 0) return -1;  // layer
    int bitrate_index = b[2] >> 4;
    if (bitrate_index == 0 || bitrate_index == 15) return -1;
    if (((b[2] >> 2) & 3) == 3) return -1;  // sampling_frequency
    if ((b[3] & 3) == 2) return -1;         // emphasis
    return 0;
}

int32_t header_frame_length(const uint8_t* b) {
    // The fields and arithmetic of parse_header_bytes, derive_header and compute_frame_length,
    // without filling a header record.
    int id = (b[1] >> 3) & 1;
    int layer_number = 4 - ((b[1] >> 1) & 3);
    int bitrate_index = b[2] >> 4;
    int padding_bit = (b[2] >> 1) & 1;
    auto sampling_rate = static_cast<int32_t>(1000.0 * sampling_frequency_khz[id][(b[2] >> 2) & 3]);
    int32_t bitrate = 1000 * bitrate_table[id][layer_number - 1][bitrate_index];
    if (sampling_rate == 0) return 0;
    int32_t product = layer_number == 1 ? 12 * bitrate : (layer_number == 3 && id == 0 ? 72 : 144) * bitrate;
    int32_t slots;
    switch (sampling_rate) {  // constant divisors: the same quotient without a division instruction
        case 44100: slots = product / 44100; break;
        case 48000: slots = product / 48000; break;
        case 32000: slots = product / 32000; break;
        case 22050: slots = product / 22050; break;
        case 24000: slots = product / 24000; break;
        case 16000: slots = product / 16000; break;
        default: slots = product / sampling_rate; break;
    }
    return layer_number == 1 ? (slots + padding_bit) * 4 : slots + padding_bit;
}

namespace {

// First offset i in [from, end) where b[i] is 0xFF and b[i + 1] at least 0xF0 (the byte test
// that comes before check_header), or end. Reads b[from] .. b[end].
uint32_t next_sync_pair(const uint8_t* b, uint32_t from, uint32_t end) {
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i f0 = _mm_set1_epi8(static_cast<char>(0xF0));
    for (; from + 16 <= end; from += 16) {
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + from));
        __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + from + 1));
        __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(first, ff), _mm_cmpeq_epi8(_mm_and_si128(second, f0), f0));
        auto mask = static_cast<uint32_t>(_mm_movemask_epi8(pair));
        if (mask != 0) return from + static_cast<uint32_t>(__builtin_ctz(mask));
    }
#endif
    for (; from < end; ++from)
        if (b[from] == 0xFF && b[from + 1] >= 0xF0) return from;
    return end;
}

// Byte p of the sequence that starts at window offset i: the window's bytes up to fill, then
// the caller's bytes not yet copied.
inline uint8_t lookahead_byte(const input_window& w, uint32_t i, uint32_t p) {
    uint32_t in_window = w.fill - i;
    return p < in_window ? w.buffer[i + p] : w.source[p - in_window];
}

// Look-ahead for a candidate at window offset i with `need` = frame length + 4 bytes to see:
// accepted when the following header cannot be seen yet or passes check_header.
bool confirmed(const input_window& w, uint32_t i, uint32_t need) {
    uint32_t n = w.fill - i;
    uint32_t visible = n;
    if (visible < need) {
        uint32_t room = WINDOW_BYTES - n;
        visible += room < w.remaining ? room : w.remaining;
        if (visible < need) return true;  // the next header cannot be seen yet
    }
    uint8_t next[4];
    for (uint32_t k = 0; k < 4; ++k) next[k] = lookahead_byte(w, i, need - 4 + k);
    return check_header(next) == 0;
}

}  // namespace

int32_t find_frame_ref(input_window& w) {
    if (w.fill <= 3) {
        w.retained = w.fill;
        return SYNC_NEED_DATA;
    }
    for (uint32_t i = 0; i + 4 <= w.fill; ++i) {
        if (w.buffer[i] != 0xFF || w.buffer[i + 1] < 0xF0 || check_header(w.buffer + i) != 0) continue;
        w.found_offset = static_cast<int32_t>(i);
        // A scratch header: no allocation table pointer, so measuring never touches the handle's copy.
        frame_header scratch{};
        parse_header_bytes(w.buffer + i, scratch);
        derive_header(scratch);
        auto need = static_cast<uint32_t>(compute_frame_length(scratch)) + 4u;
        if (confirmed(w, i, need)) return SYNC_FOUND;
    }
    w.found_offset = 0;
    w.retained = 3;
    return SYNC_NOT_FOUND;
}

int32_t find_frame_fast(input_window& w) {
    if (w.fill <= 3) {
        w.retained = w.fill;
        return SYNC_NEED_DATA;
    }
    const uint8_t* b = w.buffer;
    const uint32_t end = w.fill - 3;  // candidates start below this offset
    for (uint32_t i = next_sync_pair(b, 0, end); i < end; i = next_sync_pair(b, i + 1, end)) {
        if (check_header(b + i) != 0) continue;
        if (confirmed(w, i, static_cast<uint32_t>(header_frame_length(b + i)) + 4u)) {
            w.found_offset = static_cast<int32_t>(i);
            return SYNC_FOUND;
        }
    }
    w.found_offset = 0;
    w.retained = 3;
    return SYNC_NOT_FOUND;
}

int32_t find_frame(input_window& w) {
#if MPA_FAST_KERNELS
    return find_frame_fast(w);
#else
    return find_frame_ref(w);
#endif
}

int64_t find_frame_in_place(const uint8_t* data, uint32_t length) {
    // Successive windows search every offset up to length - 4 exactly once, in order, and the
    // look-ahead of a candidate at offset i sees min(WINDOW_BYTES, length - i) bytes from it,
    // whichever window it falls in.
    if (length < 4) return -1;
    const uint32_t end = length - 3;
    for (uint32_t i = next_sync_pair(data, 0, end); i < end; i = next_sync_pair(data, i + 1, end)) {
        if (check_header(data + i) != 0) continue;
        uint32_t need = static_cast<uint32_t>(header_frame_length(data + i)) + 4u;
        uint32_t visible = length - i < WINDOW_BYTES ? length - i : WINDOW_BYTES;
        if (visible < need || check_header(data + i + need - 4) == 0) return i;
    }
    return -1;
}

}  // namespace mpa
