// Frame checks from the raw bytes: the CRC-16 over the bits each layer protects, and the Layer III
// side information, read as the decoder reads it, for the reservoir bookkeeping of the frame index.

#include "mpafile/frame_check.h"

namespace mpafile {
namespace {

// Parses a frame's header, then the fields behind it, to learn how many bits its CRC covers.
// check_frame steps through the Layer II and III fields with one bit_cursor, and crc_bits runs a
// second one over the same range from the same first bit. Reads past the data give zero bits while
// the position still advances, so field widths hold in a short frame.
class bit_cursor {
public:
    bit_cursor(const uint8_t* data, size_t length, size_t bit) : data_(data), bits_(length * 8), at_(bit) {}
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++at_) {
            const uint32_t bit = at_ < bits_ ? (data_[at_ >> 3] >> (7 - (at_ & 7))) & 1u : 0u;
            v = v << 1 | bit;
        }
        return v;
    }
    size_t position() const { return at_; }

private:
    const uint8_t* data_;
    size_t bits_;
    size_t at_;
};

// CRC-16, polynomial 0x8005, register preset 0xFFFF, most significant bit first.
uint32_t crc_bits(uint32_t reg, const uint8_t* data, size_t length, size_t first_bit, size_t count) {
    // The register comes in and goes out unfinished, so that check_frame can chain two separate
    // bit ranges into one CRC.
    bit_cursor c(data, length, first_bit);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t bit = c.read(1), top = (reg >> 15) & 1u;
        reg = (reg << 1) & 0xFFFFu;
        if (bit != top) reg ^= 0x8005u;
    }
    return reg;
}

// nbal of the Layer II allocation tables 3-B.2a to d and of the lower sampling frequencies.
constexpr int SBLIMIT[5] = {27, 30, 8, 12, 30};
// Width in bits of one allocation field; tables 0 and 1, like 2 and 3, share widths and differ
// only in their SBLIMIT.
int nbal(int table, int sb) {
    switch (table) {
        case 0:
        case 1: return sb < 11 ? 4 : sb < 23 ? 3 : 2;
        case 2:
        case 3: return sb < 2 ? 4 : 3;
        default: return sb < 4 ? 4 : sb < 11 ? 3 : 2;
    }
}

// MPEG-1 Layer II bit rates: the lower sampling frequencies use one table whatever the rate.
constexpr int LAYER2_KBPS[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};

// The choice goes by the rate per channel: 192 kbit/s in two channels is 96 each, which gives
// table 0 at 48 kHz but table 1 at 44.1 or 32.
int layer2_table(int id, int bitrate_index, int sampling_frequency, int channels) {
    if (id == 0) return 4;
    const int b = LAYER2_KBPS[bitrate_index] / channels;
    const int f = sampling_frequency == 0 ? 44 : sampling_frequency == 1 ? 48 : 32;
    if (f == 48 && (b > 55 || b == 0)) return 0;
    if (b >= 56 && b <= 80) return 0;
    if (f != 48 && (b > 95 || b == 0)) return 1;
    if (b > 48) return 3;
    if (f == 32) return 3;
    return 2;
}

}  // namespace

frame_facts check_frame(const uint8_t* frame, size_t length) {
    frame_facts f;
    if (length < 4) return f;
    f.id = (frame[1] >> 3) & 1;
    f.layer = 4 - ((frame[1] >> 1) & 3);
    f.is_protected = (frame[1] & 1) == 0;
    const int bitrate_index = frame[2] >> 4, sampling_frequency = (frame[2] >> 2) & 3;
    const int mode = frame[3] >> 6, mode_extension = (frame[3] >> 4) & 3;
    f.channels = mode == 3 ? 1 : 2;
    // Layers I and II: the first subband whose allocation both channels share.
    const int jsbound = mode == 1 ? 4 * (mode_extension + 1) : 32;
    // The 16-bit CRC word, when present, sits between the header and the first field.
    const size_t first = f.is_protected ? 48 : 32;
    size_t protected_bits = 0;

    if (f.layer == 3) {
        const int si = side_info_bytes(f.id, f.channels);
        // Signed, because a frame shorter than its side information gives a negative size.
        f.main_data_size = static_cast<int32_t>(length) - 4 - (f.is_protected ? 2 : 0) - si;
        bit_cursor c(frame, length, first);
        const int granules = f.id == 1 ? 2 : 1;
        f.main_data_begin = c.read(f.id == 1 ? 9 : 8);
        c.read(f.id == 1 ? (f.channels == 1 ? 5 : 3) : (f.channels == 1 ? 1 : 2));
        uint32_t scfsi[2] = {0, 0};
        bool short_granule0[2] = {false, false};
        if (f.id == 1)
            for (int ch = 0; ch < f.channels; ++ch) scfsi[ch] = c.read(4);
        for (int gr = 0; gr < granules && f.side_info_ok; ++gr) {
            for (int ch = 0; ch < f.channels && f.side_info_ok; ++ch) {
                bool short_blocks = false;
                f.granule_bits += c.read(12);
                // big_values counts pairs of lines, and 288 pairs fill the 576 lines of a granule.
                if (c.read(9) > 288) {
                    f.side_info_ok = false;
                    break;
                }
                c.read(8);
                c.read(f.id == 1 ? 4 : 9);
                if (c.read(1)) {
                    const uint32_t block_type = c.read(2);
                    // Both branches consume 22 bits after the flag, so an MPEG-1 granule takes 59
                    // bits per channel; four of them and the 20 bits before make the 32 bytes of
                    // side_info_bytes.
                    c.read(1 + 10 + 9);
                    if (block_type == 0) f.side_info_ok = false;
                    short_blocks = block_type == 2;
                } else {
                    c.read(15 + 7);
                }
                c.read(f.id == 1 ? 3 : 2);
                if (gr == 0) short_granule0[ch] = short_blocks;
                else if (!short_blocks && scfsi[ch] != 0 && short_granule0[ch]) f.stale_scalefactors = true;
            }
        }
        protected_bits = static_cast<size_t>(si) * 8;
    } else if (f.layer == 1) {
        // Four bits per allocation, one per channel below jsbound and one shared above: two
        // channels with jsbound 8 give 4 * (16 + 24) = 160.
        protected_bits = static_cast<size_t>(4 * (jsbound * f.channels + (32 - jsbound)));
    } else if (f.layer == 2) {
        const int table = layer2_table(f.id, bitrate_index, sampling_frequency, f.channels);
        const int sblimit = SBLIMIT[table];
        bit_cursor c(frame, length, first);
        int allocated = 0;
        for (int sb = 0; sb < sblimit; ++sb) {
            const int bits = nbal(table, sb);
            if (sb < jsbound) {
                for (int ch = 0; ch < f.channels; ++ch) allocated += c.read(bits) != 0;
            } else if (c.read(bits) != 0) {
                // A shared allocation still counts once per channel, since each channel has its
                // own 2-bit scfsi.
                allocated += f.channels;
            }
        }
        protected_bits = c.position() - first + 2 * static_cast<size_t>(allocated);
    }
    if (f.is_protected && length >= 6) {
        // The CRC starts at the third header byte and skips its own stored word.
        uint32_t reg = crc_bits(0xFFFF, frame, length, 16, 16);
        reg = crc_bits(reg, frame, length, first, protected_bits);
        f.crc_ok = reg == (static_cast<uint32_t>(frame[4]) << 8 | frame[5]);
    }
    return f;
}

}  // namespace mpafile
