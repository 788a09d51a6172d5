// Test fixtures made in code: an MSB-first bit writer, frame headers and CRC filling.

#include "tests/support/frame_builder.h"

#include <algorithm>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "layer12/layer2_alloc_tables.h"

namespace mpa::test {

// Builds MPEG audio test frames bit by bit. Field values go through the bit writer into a
// four-byte header, which the decoder's own parser turns into the lengths and bounds that size a
// silent frame. The frame is written with an empty CRC word first, and the checksum is patched in
// once the protected bits exist.
void bit_writer::put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        // A new zero byte is appended at each multiple of eight bits, so one-bits can be ORed into
        // the last byte: put(0xFFF, 12) leaves FF F0.
        if (bit_count_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1u) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80u >> (bit_count_ % 8)));
        ++bit_count_;
    }
}

void bit_writer::put_bytes(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) put(b, 8);
}

void bit_writer::align() {
    while (bit_count_ % 8 != 0) put(0, 1);
}

// A writer already longer than n is aligned but never shortened.
void bit_writer::pad_to(size_t n) {
    align();
    while (bytes_.size() < n) put(0, 8);
}

// The widths add up to 32 bits, and a value too large for its field loses its high bits. The
// default fields give 0xFFFB9060.
uint32_t header_word(const header_fields& f) {
    bit_writer w;
    w.put(0xFFF, 12);
    w.put(static_cast<uint32_t>(f.ID), 1);
    w.put(static_cast<uint32_t>(f.layer), 2);
    w.put(static_cast<uint32_t>(f.protection_bit), 1);
    w.put(static_cast<uint32_t>(f.bitrate_index), 4);
    w.put(static_cast<uint32_t>(f.sampling_frequency), 2);
    w.put(static_cast<uint32_t>(f.padding_bit), 1);
    w.put(static_cast<uint32_t>(f.private_bit), 1);
    w.put(static_cast<uint32_t>(f.mode), 2);
    w.put(static_cast<uint32_t>(f.mode_extension), 2);
    w.put(static_cast<uint32_t>(f.copyright), 1);
    w.put(static_cast<uint32_t>(f.original), 1);
    w.put(static_cast<uint32_t>(f.emphasis), 2);
    const auto& b = w.bytes();
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

std::vector<uint8_t> header_bytes(const header_fields& f) {
    uint32_t v = header_word(f);
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

frame_header derived_header(const header_fields& f, alloc_table* table) {
    frame_header h{};
    h.alloc = table;
    h.alloc_index = -1;
    std::vector<uint8_t> b = header_bytes(f);
    parse_header_bytes(b.data(), h);
    derive_header(h);
    h.frame_length = compute_frame_length(h);
    return h;
}

int frame_length_of(const header_fields& f) { return derived_header(f).frame_length; }

std::unique_ptr<input_window> window_holding(const uint8_t* data, size_t n) {
    auto w = std::make_unique<input_window>();
    std::memset(w.get(), 0, sizeof(input_window));
    n = std::min<size_t>(n, WINDOW_BYTES);
    // The copy is skipped for n = 0, so an empty window may be asked for with a null pointer.
    if (n != 0) std::memcpy(w->staged.buffer, data, n);
    w->staged.fill = static_cast<uint32_t>(n);
    w->staged.frame_start = w->staged.buffer;
    reset_bit_reader(*w);
    return w;
}

// The register shifts left one bit per input bit and takes the polynomial when the bit shifted out
// differs from the input bit. From 0xFFFF a first 0 bit gives 0xFFFE ^ 0x8005 = 0x7FFB. The caller
// keeps first + nbits inside data.
uint16_t crc16_bits(const std::vector<uint8_t>& data, size_t first, size_t nbits) {
    uint32_t reg = 0xFFFF;
    for (size_t i = first; i < first + nbits; ++i) {
        uint32_t bit = (data[i / 8] >> (7 - i % 8)) & 1u;
        uint32_t top = (reg >> 15) & 1u;
        reg = (reg << 1) & 0xFFFF;
        if (bit != top) reg ^= 0x8005;
    }
    return static_cast<uint16_t>(reg);
}

std::vector<uint8_t> silent_frame(const header_fields& f) {
    frame_header h = derived_header(f);
    bit_writer w;
    w.put_bytes(header_bytes(f));
    // Reserves bytes 4 and 5, which the CRC overwrites at the end.
    if (f.protection_bit == 0) w.put(0, 16);
    size_t protected_bits = 0;
    if (h.layer_number == 1) {
        // Four bits per allocation: one per channel below jsbound, one shared from there up.
        // Stereo with jsbound 4 gives 4 * (8 + 28) = 144 bits.
        protected_bits = static_cast<size_t>(4 * (h.nch * h.jsbound + (32 - h.jsbound)));
    } else if (h.layer_number == 2) {
        const alloc_table& t = allocation_tables[h.alloc_index];
        for (int sb = 0; sb < h.sblimit; ++sb)
            protected_bits += static_cast<size_t>(t[sb][0].bits * (sb < h.jsbound ? h.nch : 1));
    } else {
        // Side information sizes in bits: 17 or 32 bytes for ID 1, 9 or 17 bytes for ID 0, mono
        // first.
        protected_bits = h.ID == 1 ? (h.nch == 1 ? 136 : 256) : (h.nch == 1 ? 72 : 136);
    }
    for (size_t i = 0; i < protected_bits; ++i) w.put(0, 1);
    w.pad_to(static_cast<size_t>(h.frame_length));
    std::vector<uint8_t> out = w.bytes();
    if (f.protection_bit == 0) {
        // Header bits 16..31, then the protected bits after the CRC word.
        std::vector<uint8_t> seq;
        bit_writer c;
        for (size_t i = 16; i < 32; ++i) c.put((out[i / 8] >> (7 - i % 8)) & 1u, 1);
        // Bits 32 to 47 are the CRC word itself and stay out of the sum.
        for (size_t i = 48; i < 48 + protected_bits; ++i) c.put((out[i / 8] >> (7 - i % 8)) & 1u, 1);
        uint16_t crc = crc16_bits(c.bytes(), 0, c.bits());
        out[4] = static_cast<uint8_t>(crc >> 8);
        out[5] = static_cast<uint8_t>(crc);
    }
    return out;
}

std::vector<uint8_t> silent_frames(const header_fields& f, int n) {
    const std::vector<uint8_t> one = silent_frame(f);
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), one.begin(), one.end());
    return out;
}

}  // namespace mpa::test
