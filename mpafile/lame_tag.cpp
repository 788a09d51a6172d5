// Xing/Info frame and its encoder-delay record, read from the frame's raw bytes.

#include "mpafile/lame_tag.h"

#include <cstring>

namespace mpafile {
namespace {

constexpr uint32_t XING_FRAMES = 0x1, XING_BYTES = 0x2, XING_TOC = 0x4, XING_QUALITY = 0x8;
constexpr size_t EXTENSION_LENGTH = 36;  // up to and including the extension's CRC
constexpr size_t DELAY_AT = 21;          // offset of the 12-bit delay and padding in the extension
constexpr size_t CRC_AT = 34;

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The extension ends with a CRC-16 (reflected polynomial 0x8005, register preset 0) over every
// frame byte before it.
uint16_t crc16_reflected(std::span<const uint8_t> bytes) {
    uint16_t c = 0;
    for (uint8_t b : bytes) {
        c = static_cast<uint16_t>(c ^ b);
        for (int i = 0; i < 8; ++i) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
    }
    return c;
}

bool printable_name(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

// Reads a Xing/Info tag starting `at` bytes into the frame; false when there is none.
bool parse_at(std::span<const uint8_t> frame, size_t at, lame_tag& t) {
    if (frame.size() < at + 8) return false;
    const uint8_t* p = frame.data() + at;
    if (std::memcmp(p, "Xing", 4) != 0 && std::memcmp(p, "Info", 4) != 0) return false;
    t.present = true;
    const uint32_t flags = be32(p + 4);
    at += 8;
    if (flags & XING_FRAMES) {
        if (frame.size() < at + 4) return true;
        t.has_frames = true;
        t.frames = be32(frame.data() + at);
        at += 4;
    }
    if (flags & XING_BYTES) {
        if (frame.size() < at + 4) return true;
        t.has_bytes = true;
        t.bytes = be32(frame.data() + at);
        at += 4;
    }
    if (flags & XING_TOC) at += 100;
    if (flags & XING_QUALITY) at += 4;
    if (frame.size() < at + EXTENSION_LENGTH) return true;
    const uint8_t* ext = frame.data() + at;
    // Trust the record when its CRC matches, or, for writers that leave the CRC out, when it
    // starts with an encoder name.
    const uint16_t stored = static_cast<uint16_t>(ext[CRC_AT] << 8 | ext[CRC_AT + 1]);
    if (crc16_reflected(frame.first(at + CRC_AT)) != stored && !printable_name(ext)) return true;
    t.has_delay = true;
    t.encoder_delay = ext[DELAY_AT] << 4 | ext[DELAY_AT + 1] >> 4;
    t.encoder_padding = (ext[DELAY_AT + 1] & 0x0F) << 8 | ext[DELAY_AT + 2];
    return true;
}

}  // namespace

lame_tag parse_lame_tag(std::span<const uint8_t> frame) {
    lame_tag t;
    if (frame.size() < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return t;
    const int id = (frame[1] >> 3) & 1;
    const int layer = (frame[1] >> 1) & 3;
    const bool protected_frame = (frame[1] & 1) == 0;
    const bool mono = (frame[3] >> 6) == 3;
    if (layer != 1) return t;
    // The tag sits where the main data would start: after the header, the CRC word and the side
    // information, whose length depends on ID and channel count. Some encoders leave the CRC word
    // out of that count and write the tag 2 bytes earlier, over the end of the side information.
    const size_t side_end = 4 + static_cast<size_t>(id == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (protected_frame && parse_at(frame, side_end + 2, t)) return t;
    parse_at(frame, side_end, t);
    return t;
}

}  // namespace mpafile
