// Layer III bit reservoir: ring of main-data bytes with an MSB-first cursor, and the per-frame
// step that appends a frame's main data and moves the cursor to main_data_begin.

#include "bitstream/bit_reservoir.h"

#include "bitstream/bit_reader.h"

namespace mpa {

namespace {

constexpr uint32_t bit_mask_table[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};

// Ring slot of a byte index that may be negative (-1 after a rewind to the very start).
inline uint32_t slot(int64_t byte_index) {
    return static_cast<uint32_t>(byte_index & (RESERVOIR_BYTES - 1));
}

}  // namespace

uint64_t reservoir_read_bits(bit_reservoir& r, int32_t n) {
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

int prepare_main_data(bit_reservoir& r, input_window& w, const frame_header& h, uint32_t main_data_begin) {
    int32_t n = main_data_size(h);
    for (int32_t i = 0; i < n; ++i) reservoir_append_byte(r, static_cast<int32_t>(read_bits(w, 8)));
    auto consumed_bytes = static_cast<int64_t>(r.bit_position / 8);
    if (r.bit_position % 8 != 0) {
        reservoir_read_bits(r, static_cast<int32_t>(8 - r.bit_position % 8));
        ++consumed_bytes;
    }
    int64_t discard_count = r.main_data_end - consumed_bytes - static_cast<int64_t>(main_data_begin);
    if (consumed_bytes > RESERVOIR_BYTES) {
        r.main_data_end -= RESERVOIR_BYTES;
        reservoir_rewind_bytes(r, RESERVOIR_BYTES);
    }
    if (n > 0) r.main_data_end += n;
    if (discard_count < 0) return -1;
    for (int64_t i = 0; i < discard_count; ++i) reservoir_read_bits(r, 8);
    return 0;
}

}  // namespace mpa
