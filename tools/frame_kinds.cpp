// Unsupported frame kinds, found by their headers and the header of the frame after each.

#include "tools/frame_kinds.h"

#include <algorithm>

namespace mpadec {
namespace {

// The MPEG-2 lower-sampling-frequency bitrates, which the extension uses too.
constexpr int LSF_KBPS[3][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // Layer II
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // Layer III
};
constexpr int MPEG25_HZ[3] = {11025, 12000, 8000};
// Longest free-format frame searched for: 640 kbit/s Layer III at 32 kHz is 2880 bytes.
constexpr size_t FREE_FORMAT_MAX = 2880;

struct header {
    int version;  // the two bits after the 11 sync bits: 0 is the extension, 2 MPEG-2, 3 MPEG-1
    int layer;    // 1..3
    int bitrate_index, sf, padding;
};

bool parse(const uint8_t* p, header& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    h.version = (p[1] >> 3) & 3;
    h.layer = 4 - ((p[1] >> 1) & 3);
    h.bitrate_index = p[2] >> 4;
    h.sf = (p[2] >> 2) & 3;
    h.padding = (p[2] >> 1) & 1;
    return h.version != 1 && h.layer != 4 && h.bitrate_index != 15 && h.sf != 3;
}

size_t mpeg25_length(const header& h) {
    const long bitrate = 1000L * LSF_KBPS[h.layer - 1][h.bitrate_index];
    const long hz = MPEG25_HZ[h.sf];
    if (h.layer == 1) return static_cast<size_t>((12 * bitrate / hz + h.padding) * 4);
    return static_cast<size_t>((h.layer == 3 ? 72 : 144) * bitrate / hz + h.padding);
}

// The same stream's next header: equal in everything but the padding bit, CRC and private bits.
bool same_stream(const uint8_t* a, const uint8_t* b) {
    return a[0] == b[0] && a[1] == b[1] && (a[2] & 0xFC) == (b[2] & 0xFC) && (a[3] & 0xC0) == (b[3] & 0xC0);
}

}  // namespace

unsupported_kind find_unsupported_frames(std::span<const uint8_t> bytes) {
    // The start tells what a stream is made of; looking no further bounds the search for the
    // repeated header of free-format frames on any input.
    bytes = bytes.first(std::min(bytes.size(), UNSUPPORTED_SCAN_BYTES));
    size_t mpeg25 = 0, free_format = 0, supported = 0;
    const size_t n = bytes.size();
    const uint8_t* p = bytes.data();
    for (size_t i = 0; i + 4 <= n;) {
        header h{};
        if (!parse(p + i, h)) {
            ++i;
            continue;
        }
        size_t next = 0;
        if (h.version == 0 && h.bitrate_index != 0) {
            next = i + mpeg25_length(h);
            if (next + 4 > n || !same_stream(p + i, p + next)) next = 0;
        } else if (h.bitrate_index == 0) {
            for (size_t j = i + 4; j + 4 <= n && j <= i + FREE_FORMAT_MAX + 1; ++j)
                if (same_stream(p + i, p + j)) {
                    next = j;
                    break;
                }
        } else {
            ++supported;
        }
        if (next == 0) {
            ++i;
            continue;
        }
        ++(h.version == 0 && h.bitrate_index != 0 ? mpeg25 : free_format);
        i = next;
    }
    if (mpeg25 == 0 && free_format == 0) return unsupported_kind::none;
    if (mpeg25 + free_format < supported) return unsupported_kind::none;
    return mpeg25 >= free_format ? unsupported_kind::mpeg25 : unsupported_kind::free_format;
}

const char* unsupported_message(unsupported_kind kind) {
    switch (kind) {
        case unsupported_kind::mpeg25:
            return "MPEG 2.5 is not supported (8, 11.025 and 12 kHz streams)";
        case unsupported_kind::free_format:
            return "free-format streams are not supported";
        case unsupported_kind::none:
            break;
    }
    return "no MPEG audio frames found";
}

}  // namespace mpadec
