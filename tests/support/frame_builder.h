// Test fixtures made in code: an MSB-first bit writer, frame headers and CRC filling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framing/frame_header.h"
#include "framing/input_window.h"

namespace mpa::test {

class bit_writer {
public:
    void put(uint32_t value, int n);  // n low bits of value, MSB first
    void put_bytes(const std::vector<uint8_t>& bytes);
    void align(); // pad with zero bits to a byte boundary
    void pad_to(size_t bytes);  // zero bytes up to the given length
    size_t bits() const { return bit_count_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bit_count_ = 0;
};

struct header_fields {
    int ID = 1;
    int layer = 1;  // the 2-bit field: 3 Layer I, 2 Layer II, 1 Layer III
    int protection_bit = 1;
    int bitrate_index = 9;
    int sampling_frequency = 0;
    int padding_bit = 0;
    int private_bit = 0;
    int mode = 1;
    int mode_extension = 2;
    int copyright = 0;
    int original = 0;
    int emphasis = 0;
};

uint32_t header_word(const header_fields& f);
std::vector<uint8_t> header_bytes(const header_fields& f);
// Frame length in bytes by the standard's formula (for building fixtures).
int frame_length_of(const header_fields& f);

// The header parsed and derived as the decoder does, with its frame length; a Layer II table choice
// is copied into `table` when given.
frame_header derived_header(const header_fields& f, alloc_table* table = nullptr);

// A window holding `n` bytes (at most its size) at its front, with the bit reader at the first bit.
std::unique_ptr<input_window> window_holding(const uint8_t* data, size_t n);

// The standard CRC-16 (0x8005, preset 0xFFFF) over `nbits` bits of `data` starting at bit `first`.
uint16_t crc16_bits(const std::vector<uint8_t>& data, size_t first, size_t nbits);

// A silent, valid frame: all allocations zero (Layers I/II), or zero side information and
// main_data_begin 0 (Layer III). CRC filled in when protection_bit is 0.
std::vector<uint8_t> silent_frame(const header_fields& f);
// n of those one after another.
std::vector<uint8_t> silent_frames(const header_fields& f, int n);

}  // namespace mpa::test
