// CRC-16 of protected frames: polynomial 0x8005, register preset to 0xFFFF, MSB first, no final
// xor. read_bits_crc feeds each Layer III side-information field through crc_add_bits.
#pragma once

#include <cstdint>

#include "framing/frame_header.h"
#include "framing/input_window.h"

namespace mpa {

// The low n bits of value, n <= 32, up to a byte per table step; crc_add_bits_ref, its
// reference twin, bit by bit.
void crc_add_bits(uint32_t value, int n, int32_t& reg);
void crc_add_bits_ref(uint32_t value, int n, int32_t& reg);
// The n bits of buffer from bit pos on (bytes from end on read as zero, as for a bit_cursor),
// added to the register as crc_add_bits would add them, four bytes per step.
void crc_add_buffer_bits(const uint8_t* buffer, uint64_t end, uint64_t pos, uint64_t n, int32_t& reg);
// The register preset to 0xFFFF, then header bits 16..31.
void crc_start(const frame_header& h, int32_t& reg);
void crc_start_ref(const frame_header& h, int32_t& reg);
// The whole check of a Layer I or II frame: the header bits, then the allocation (and for Layer
// II the scfsi) fields in bitstream order. _ref adds the fields through crc_add_bits_ref; _fast
// adds the bits they were read from, which follow the check word (from the frame's bit 48 on)
// without a gap, straight from the frame at w's front (zeros from the reader's end on), four
// bytes per step: it only counts them from the header and the allocation.
void crc_layer1_ref(const input_window& w, const frame_header& h, const int32_t allocation[2][32], int32_t& reg);
void crc_layer1_fast(const input_window& w, const frame_header& h, const int32_t allocation[2][32], int32_t& reg);
void crc_layer2_ref(const input_window& w, const frame_header& h, const int32_t allocation[2][32],
                    const int32_t scfsi[2][32], int32_t& reg);
void crc_layer2_fast(const input_window& w, const frame_header& h, const int32_t allocation[2][32],
                     const int32_t scfsi[2][32], int32_t& reg);
// n bits read and added to the register: read_bits_crc_ref through both reference twins.
uint32_t read_bits_crc(input_window& w, int n, int32_t& reg);
uint32_t read_bits_crc_ref(input_window& w, int n, int32_t& reg);

}  // namespace mpa
