// Leading and trailing tag lengths from the tags' own headers and footers.

#include "mpafile/stream_tags.h"

#include <cstring>

#include "qv_mpa_file.h"

namespace mpafile {
namespace {

bool starts_with(const uint8_t* p, const char* text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// ID3v2 sizes are 28 bits spread over four bytes whose top bit is always clear.
bool syncsafe32(const uint8_t* p, uint32_t& out) {
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return false;
    out = static_cast<uint32_t>(p[0]) << 21 | static_cast<uint32_t>(p[1]) << 14 | static_cast<uint32_t>(p[2]) << 7 | p[3];
    return true;
}

constexpr size_t ID3V2_HEADER = 10;
constexpr size_t APE_FOOTER = 32;
constexpr uint32_t APE_HAS_HEADER = 0x80000000u;
constexpr uint32_t APE_IS_HEADER = 0x20000000u;
constexpr size_t ID3V1 = 128;
constexpr size_t LYRICS3_FOOTER = 15;  // six size digits and "LYRICS200"

// ID3v2 header or footer: ID, version (major below 0xFF), flags, syncsafe size.
bool id3v2_size(const uint8_t* p, const char* id, uint8_t& flags, uint32_t& size) {
    if (!starts_with(p, id) || p[3] == 0xFF || p[4] == 0xFF) return false;
    flags = p[5];
    return syncsafe32(p + 6, size);
}

}  // namespace

uint64_t leading_tag_length(std::span<const uint8_t> head) {
    if (head.size() < LEADING_TAG_PROBE) return 0;
    uint8_t flags = 0;
    uint32_t size = 0;
    // The footer of a tag whose header announced one is skipped on its own, once it is seen: a
    // header flag alone does not say that ten more bytes are not audio.
    if (id3v2_size(head.data(), "ID3", flags, size)) return ID3V2_HEADER + uint64_t{size};
    if (id3v2_size(head.data(), "3DI", flags, size)) return ID3V2_HEADER;
    return 0;
}

uint64_t strip_trailing_tags(uint64_t lo, uint64_t end, const read_at_fn& read_at, const tag_found_fn& found) {
    uint8_t buf[ID3V1];
    auto cut = [&](int kind, uint64_t n) {
        end -= n;
        if (found) found(kind, end, n);
    };
    int kind = 0;
    // A footer is taken for a tag only when the whole tag fits in front of it and starts with its
    // own marker where the length says; otherwise only the footer goes, never the audio before it.
    auto tag_or_footer = [&](uint64_t total, size_t footer, auto&& starts_right) {
        cut(kind, total <= end - lo && starts_right(end - total) ? total : footer);
    };
    auto marker_at = [&](uint64_t pos, const char* marker) {
        const size_t n = std::strlen(marker);
        return pos + n <= end && read_at(pos, buf, n) && starts_with(buf, marker);
    };
    for (;;) {
        const uint64_t have = end - lo;
        if (have >= ID3V1 && read_at(end - ID3V1, buf, 3) && starts_with(buf, "TAG")) {
            cut(MPA_FILE_TAG_ID3V1, ID3V1);
            continue;
        }
        if (have >= APE_FOOTER && read_at(end - APE_FOOTER, buf, APE_FOOTER) && starts_with(buf, "APETAGEX")) {
            // The size counts the items and the footer; a header, when present, comes on top.
            const uint32_t size = le32(buf + 12), flags = le32(buf + 20);
            if (size >= APE_FOOTER && !(flags & APE_IS_HEADER)) {
                kind = MPA_FILE_TAG_APE;
                const bool header = (flags & APE_HAS_HEADER) != 0;
                tag_or_footer(uint64_t{size} + (header ? APE_FOOTER : 0), APE_FOOTER, [&](uint64_t start) {
                    if (!header) return true;
                    return read_at(start, buf, APE_FOOTER) && starts_with(buf, "APETAGEX") &&
                           (le32(buf + 20) & APE_IS_HEADER) != 0;
                });
                continue;
            }
        }
        if (have >= LYRICS3_FOOTER && read_at(end - LYRICS3_FOOTER, buf, LYRICS3_FOOTER) &&
            starts_with(buf + 6, "LYRICS200")) {
            uint64_t size = 0;
            bool digits = true;
            for (int i = 0; i < 6; ++i) {
                if (buf[i] < '0' || buf[i] > '9') digits = false;
                size = size * 10 + static_cast<uint64_t>(buf[i] - '0');
            }
            if (digits) {
                kind = MPA_FILE_TAG_LYRICS3V2;
                // The size counts from "LYRICSBEGIN" up to the size digits.
                tag_or_footer(size + LYRICS3_FOOTER, LYRICS3_FOOTER,
                              [&](uint64_t start) { return marker_at(start, "LYRICSBEGIN"); });
                continue;
            }
        }
        if (have >= ID3V2_HEADER && read_at(end - ID3V2_HEADER, buf, ID3V2_HEADER)) {
            uint8_t flags = 0;
            uint32_t size = 0;
            if (id3v2_size(buf, "3DI", flags, size)) {
                kind = MPA_FILE_TAG_ID3V2;
                tag_or_footer(uint64_t{size} + 2 * ID3V2_HEADER, ID3V2_HEADER, [&](uint64_t start) {
                    uint8_t header_flags = 0;
                    uint32_t header_size = 0;
                    return read_at(start, buf, ID3V2_HEADER) && id3v2_size(buf, "ID3", header_flags, header_size) &&
                           header_size == size;
                });
                continue;
            }
        }
        return end;
    }
}

}  // namespace mpafile
