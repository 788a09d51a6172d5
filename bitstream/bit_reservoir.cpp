// Layer III bit reservoir: ring of main-data bytes with an MSB-first cursor, and the per-frame
// step that appends a frame's main data and moves the cursor to main_data_begin.

#include "bitstream/bit_reservoir.h"

#include <cstring>

#include "bitstream/bit_reader.h"

namespace mpa {

namespace {

constexpr uint32_t bit_mask_table[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};

// Ring slot of a byte index that may be negative (-1 after a rewind to the very start).
inline uint32_t slot(int64_t byte_index) {
    return static_cast<uint32_t>(byte_index & (RESERVOIR_BYTES - 1));
}

}  // namespace

uint64_t reservoir_read_bits_ref(bit_reservoir& r, int32_t n) {
    if (n <= 0) return 0;
    r.bit_position += static_cast<uint64_t>(n);
    uint64_t result = 0;
    int32_t left = n;
    while (left > 0) {
        if (r.bits_left == 0) {
            ++r.byte_index;
            r.bits_left = 8;
        }
        int32_t take = left < r.bits_left ? left : r.bits_left;
        uint32_t v = (r.ring[slot(r.byte_index)] & bit_mask_table[r.bits_left]) >> (r.bits_left - take);
        left -= take;
        // Reads wider than the result only pass over bits: what would shift out is dropped.
        if (left < 64) result |= static_cast<uint64_t>(v) << left;
        r.bits_left -= take;
    }
    return result;
}

uint64_t reservoir_read_bits_fast(bit_reservoir& r, int32_t n) {
    if (n <= 0) return 0;
    // Wider reads only pass over bits; the plain loop keeps their (dropped) value exact.
    if (n > 32) return reservoir_read_bits_ref(r, n);
    r.bit_position += static_cast<uint64_t>(n);
    const int32_t have = r.bits_left;
    uint64_t bits = r.ring[slot(r.byte_index)] & bit_mask_table[have];
    if (n <= have) {
        r.bits_left = have - n;
        return bits >> r.bits_left;
    }
    // Whole bytes until the read is covered; the last byte keeps its unread bits, and a read
    // ending on a byte boundary stays on that byte with none left, as the bitwise loop does.
    int64_t index = r.byte_index;
    int32_t count = have;
    do {
        ++index;
        bits = (bits << 8) | r.ring[slot(index)];
        count += 8;
    } while (count < n);
    r.byte_index = index;
    r.bits_left = count - n;
    return bits >> r.bits_left;
}

uint64_t reservoir_read_bits(bit_reservoir& r, int32_t n) {
#if MPA_FAST_KERNELS
    return reservoir_read_bits_fast(r, n);
#else
    return reservoir_read_bits_ref(r, n);
#endif
}

void reservoir_skip_bits(bit_reservoir& r, uint64_t n) {
    if (n == 0) return;
    r.bit_position += n;
    // Bit offset of the last bit passed over, counted from the first bit of byte_index.
    const auto last = static_cast<int64_t>(8 - r.bits_left) + static_cast<int64_t>(n) - 1;
    r.byte_index += last / 8;
    r.bits_left = 7 - static_cast<int32_t>(last % 8);
}

void reservoir_rewind_bits(bit_reservoir& r, uint32_t n) {
    r.bit_position -= n;
    int64_t t = static_cast<int64_t>(r.bits_left) + n;
    if (t < 8) {
        r.bits_left = static_cast<int32_t>(t);
    } else {
        r.byte_index -= (t - 8) / 8 + 1;
        r.bits_left = static_cast<int32_t>((t - 8) % 8);
    }
}

void reservoir_rewind_bytes(bit_reservoir& r, int32_t n) {
    r.byte_index -= n;
    r.bit_position -= 8 * static_cast<uint64_t>(static_cast<int64_t>(n));
}

void reservoir_append_byte(bit_reservoir& r, int32_t b) {
    r.ring[r.write_count % RESERVOIR_BYTES] = static_cast<uint8_t>(b);
    ++r.write_count;
}

int32_t main_data_size(const frame_header& h) {
    int32_t b = bitrate_table[h.ID][2][h.bitrate_index];
    double f = sampling_frequency_khz[h.ID][h.sampling_frequency];
    if (f == 0.0) return 0;
    auto x = static_cast<int32_t>(static_cast<double>(b * 144) / f);
    int32_t s;
    if (h.ID == 1) {
        s = x - (h.nch == 1 ? 17 : 32);
    } else {
        s = x / 2 - (h.nch == 1 ? 9 : 17);
    }
    s += h.padding_bit;
    s -= 4;
    if (h.error_protection) s -= 2;
    return s;
}

int prepare_main_data_ref(bit_reservoir& r, input_window& w, const frame_header& h, uint32_t main_data_begin) {
    int32_t n = main_data_size(h);
    for (int32_t i = 0; i < n; ++i) reservoir_append_byte(r, static_cast<int32_t>(read_bits_ref(w, 8)));
    auto consumed_bytes = static_cast<int64_t>(r.bit_position / 8);
    if (r.bit_position % 8 != 0) {
        reservoir_read_bits_ref(r, static_cast<int32_t>(8 - r.bit_position % 8));
        ++consumed_bytes;
    }
    int64_t discard_count = r.main_data_end - consumed_bytes - static_cast<int64_t>(main_data_begin);
    if (consumed_bytes > RESERVOIR_BYTES) {
        r.main_data_end -= RESERVOIR_BYTES;
        reservoir_rewind_bytes(r, RESERVOIR_BYTES);
    }
    if (n > 0) r.main_data_end += n;
    if (discard_count < 0) return -1;
    for (int64_t i = 0; i < discard_count; ++i) reservoir_read_bits_ref(r, 8);
    return 0;
}

namespace {

// Copies count bytes (zeros when src is null) into the ring from write_count on.
void ring_store(bit_reservoir& r, const uint8_t* src, int64_t count) {
    while (count > 0) {
        const auto at = static_cast<uint32_t>(r.write_count % RESERVOIR_BYTES);
        const int64_t room = RESERVOIR_BYTES - at;
        const int64_t part = count < room ? count : room;
        if (src != nullptr) {
            std::memcpy(r.ring + at, src, static_cast<size_t>(part));
            src += part;
        } else {
            std::memset(r.ring + at, 0, static_cast<size_t>(part));
        }
        r.write_count += static_cast<uint64_t>(part);
        count -= part;
    }
}

// n read_bits(w, 8) appended one by one; a block copy from the window once the reader stands on
// a byte boundary with nothing left in its accumulator, which it always does after the side
// information. Bytes from the reader's end on read as zero there too.
void append_main_data(bit_reservoir& r, input_window& w, int32_t n) {
    int32_t i = 0;
    if (w.bits_avail % 8 != 0) {
        for (; i < n; ++i) reservoir_append_byte(r, static_cast<int32_t>(read_bits_fast(w, 8)));
        return;
    }
    for (; i < n && w.bits_avail > 0; ++i) reservoir_append_byte(r, static_cast<int32_t>(read_bits_fast(w, 8)));
    if (i >= n) return;
    const int64_t count = n - i;
    const uint8_t* end = w.buffer + w.frame_end;
    const int64_t held = end > w.byte_ptr ? end - w.byte_ptr : 0;
    const int64_t copied = count < held ? count : held;
    ring_store(r, w.byte_ptr, copied);
    ring_store(r, nullptr, count - copied);
    // The accumulator ends as the byte loop leaves it: the last eight bytes loaded, shifted in.
    for (int64_t k = count > 8 ? count - 8 : 0; k < count; ++k) {
        const uint8_t byte = k < copied ? w.byte_ptr[k] : 0;
        w.bit_acc = (w.bit_acc << 8) | byte;
    }
    w.byte_ptr += copied;
}

}  // namespace

int prepare_main_data_fast(bit_reservoir& r, input_window& w, const frame_header& h, uint32_t main_data_begin) {
    int32_t n = main_data_size(h);
    append_main_data(r, w, n);
    auto consumed_bytes = static_cast<int64_t>(r.bit_position / 8);
    if (r.bit_position % 8 != 0) {
        reservoir_read_bits_fast(r, static_cast<int32_t>(8 - r.bit_position % 8));
        ++consumed_bytes;
    }
    int64_t discard_count = r.main_data_end - consumed_bytes - static_cast<int64_t>(main_data_begin);
    if (consumed_bytes > RESERVOIR_BYTES) {
        r.main_data_end -= RESERVOIR_BYTES;
        reservoir_rewind_bytes(r, RESERVOIR_BYTES);
    }
    if (n > 0) r.main_data_end += n;
    if (discard_count < 0) return -1;
    reservoir_skip_bits(r, 8 * static_cast<uint64_t>(discard_count));
    return 0;
}

int prepare_main_data(bit_reservoir& r, input_window& w, const frame_header& h, uint32_t main_data_begin) {
#if MPA_FAST_KERNELS
    return prepare_main_data_fast(r, w, h, main_data_begin);
#else
    return prepare_main_data_ref(r, w, h, main_data_begin);
#endif
}

}  // namespace mpa
