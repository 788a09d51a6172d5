// Frame bit reader and Layer III bit reservoir.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_reservoir.h"
#include "framing/frame_header.h"
#include "tests/support/frame_builder.h"

namespace mpa {
namespace {

input_window window_with(const std::vector<uint8_t>& bytes) {
    input_window w{};
    std::memcpy(w.buffer, bytes.data(), bytes.size());
    w.fill = static_cast<uint32_t>(bytes.size());
    w.frame_start = w.buffer;
    reset_bit_reader(w);
    return w;
}

TEST(BitReader, HeaderFieldsLoadExactlyFourBytes) {
    input_window w = window_with({0xFF, 0xFB, 0x90, 0x64, 0x55});
    constexpr int widths[] = {12, 1, 2, 1, 4, 2, 1, 1, 2, 2, 1, 1, 2};
    constexpr uint32_t expected[] = {0xFFF, 1, 1, 1, 9, 0, 0, 0, 1, 2, 0, 1, 0};
    for (size_t i = 0; i < std::size(widths); ++i) EXPECT_EQ(read_bits(w, widths[i]), expected[i]) << i;
    EXPECT_EQ(w.byte_ptr, w.buffer + 4);
    EXPECT_EQ(w.bits_avail, 0);
}

TEST(BitReader, ZeroWidthAndRefill) {
    input_window w = window_with({0xA5, 0x0F, 0xF0, 0x12});
    EXPECT_EQ(read_bits(w, 0), 0u);
    EXPECT_EQ(w.byte_ptr, w.buffer);  // nothing loaded
    EXPECT_EQ(read_bits(w, 3), 0x5u);
    EXPECT_EQ(w.bits_avail, 5);
    EXPECT_EQ(read_bits(w, 16), 0x287Fu);  // 00101 00001111 111
    EXPECT_EQ(w.bits_avail, 5);
    EXPECT_EQ(w.byte_ptr, w.buffer + 3);
}

TEST(BitReader, NeverReadsPastTheWindowBuffer) {
    input_window w{};
    std::memset(w.buffer, 0xFF, sizeof w.buffer);
    w.frame_start = w.buffer + WINDOW_BYTES - 2;
    reset_bit_reader(w);
    EXPECT_EQ(read_bits(w, 16), 0xFFFFu);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(read_bits(w, 16), 0u);
    EXPECT_EQ(w.byte_ptr, w.buffer + WINDOW_BYTES);
}

// What follows a frame in the window depends on how the host cut its pushes: once the frame is
// measured, its reader sees zeros there, through every path that reads frame bits.
TEST(BitReader, ReadsZerosPastTheMeasuredFrame) {
    std::vector<uint8_t> bytes(100, 0xFF);  // a Layer I frame of 32 bytes, then a run of 0xFF
    const uint8_t head[] = {0xFF, 0xFF, 0x10, 0x40};
    std::memcpy(bytes.data(), head, 4);
    std::fill(bytes.begin() + 4, bytes.begin() + 32, 0xA5);
    input_window w = window_with(bytes);
    frame_header h{};
    ASSERT_EQ(measure_frame(w, h), 32);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read_bits(w, 8), head[i]);
    EXPECT_EQ(read_bits(w, 4), 0xAu);
    bit_cursor c = open_bit_cursor(w);  // the Layer I and II sample loops
    EXPECT_EQ(read_cursor(c, 4), 0x5u);
    for (int i = 5; i < 30; ++i) EXPECT_EQ(read_cursor(c, 8), 0xA5u) << i;
    EXPECT_EQ(read_cursor(c, 20), 0xA5A50u);
    EXPECT_EQ(read_cursor(c, 57), 0u);
    close_bit_cursor(w, c);
    EXPECT_EQ(read_bits(w, 16), 0u);
    EXPECT_EQ(w.byte_ptr, w.buffer + 32);
}

bit_reservoir fresh_reservoir(const std::vector<uint8_t>& bytes) {
    bit_reservoir r{};
    r.bits_left = 8;
    for (uint8_t b : bytes) reservoir_append_byte(r, b);
    return r;
}

TEST(Reservoir, ReadsFromTheFirstBitOfAFreshRing) {
    bit_reservoir r = fresh_reservoir({0xB4, 0x3C});
    EXPECT_EQ(reservoir_read_bits(r, 0), 0u);
    EXPECT_EQ(r.bit_position, 0u);
    EXPECT_EQ(reservoir_read_bits(r, 3), 0x5u);
    EXPECT_EQ(r.bits_left, 5);
    EXPECT_EQ(r.bit_position, 3u);
    EXPECT_EQ(reservoir_read_bits(r, 9), 0x143u);  // 10100 0011
    EXPECT_EQ(reservoir_read_bits(r, -4), 0u);
    EXPECT_EQ(r.bit_position, 12u);
}

TEST(Reservoir, RewindToAByteBoundaryRereadsTheByte) {
    bit_reservoir r = fresh_reservoir({0x11, 0x22, 0x33});
    EXPECT_EQ(reservoir_read_bits(r, 8), 0x11u);
    EXPECT_EQ(reservoir_read_bits(r, 8), 0x22u);
    EXPECT_EQ(r.bits_left, 0);  // the advance happens at the next read
    reservoir_rewind_bits(r, 8);
    EXPECT_EQ(r.byte_index, 0);
    EXPECT_EQ(r.bits_left, 0);
    EXPECT_EQ(reservoir_read_bits(r, 8), 0x22u);
    reservoir_rewind_bits(r, 11);  // back across a byte boundary into the middle of byte 0
    EXPECT_EQ(r.bit_position, 5u);
    EXPECT_EQ(reservoir_read_bits(r, 7), 0x12u);  // 001 from byte 0, then 0010
    // Invariant after every operation.
    EXPECT_EQ(r.bit_position, static_cast<uint64_t>(8 * r.byte_index + 8 - r.bits_left));
}

TEST(Reservoir, WideReadsOnlyPassOverBits) {
    std::vector<uint8_t> bytes(1200, 0xFF);
    bit_reservoir r = fresh_reservoir(bytes);
    reservoir_read_bits(r, 3);
    reservoir_read_bits(r, 9000);  // far wider than the result: no undefined shifts
    EXPECT_EQ(r.bit_position, 9003u);
    EXPECT_EQ(r.byte_index, 9002 / 8);
    EXPECT_EQ(reservoir_read_bits(r, 5), 0x1Fu);
}

TEST(Reservoir, SlotsWrapModulo4096) {
    bit_reservoir r{};
    r.bits_left = 8;
    for (int i = 0; i < 4096 + 3; ++i) reservoir_append_byte(r, i & 0xFF);
    EXPECT_EQ(r.write_count, 4099u);
    EXPECT_EQ(r.ring[0], 0x00);  // overwritten by byte 4096, which is 0 as well
    EXPECT_EQ(r.ring[2], 0x02);
    // A rewind to the very start leaves the cursor before slot 0; the next read starts there again.
    bit_reservoir s = fresh_reservoir({0xC3});
    reservoir_read_bits(s, 8);
    reservoir_rewind_bits(s, 8);
    EXPECT_EQ(s.byte_index, -1);
    EXPECT_EQ(s.bits_left, 0);
    EXPECT_EQ(s.bit_position, 0u);
    EXPECT_EQ(reservoir_read_bits(s, 8), 0xC3u);
}

frame_header layer3_header(int id, int bitrate_index, int sampling_frequency, int mode, int padding, int protection) {
    test::header_fields f;
    f.ID = id;
    f.layer = 1;
    f.bitrate_index = bitrate_index;
    f.sampling_frequency = sampling_frequency;
    f.mode = mode;
    f.padding_bit = padding;
    f.protection_bit = protection ? 0 : 1;
    return test::derived_header(f);
}

TEST(Reservoir, MainDataSize) {
    struct {
        int id, bitrate_index, sampling_frequency, mode, padding, protection, expected;
    } cases[] = {
        {1, 9, 0, 1, 0, 0, 381},  // 128 kbit/s 44.1 kHz stereo: 417 - 4 - 32
        {1, 9, 0, 1, 1, 1, 380},  // padded and protected: 418 - 4 - 2 - 32
        {0, 8, 0, 3, 0, 0, 195},  // ID 0, 64 kbit/s 22.05 kHz mono: 208 - 4 - 9
        {1, 1, 2, 3, 0, 0, 144 - 4 - 17},
    };
    for (const auto& c : cases) {
        frame_header h = layer3_header(c.id, c.bitrate_index, c.sampling_frequency, c.mode, c.padding, c.protection);
        EXPECT_EQ(main_data_size(h), c.expected);
        int side = c.id == 1 ? (h.nch == 1 ? 17 : 32) : (h.nch == 1 ? 9 : 17);
        EXPECT_EQ(main_data_size(h), h.frame_length - 4 - 2 * c.protection - side);
    }
}

// A window holding n main-data bytes right at the reader: prepare_main_data reads them from there.
input_window main_data_window(const std::vector<uint8_t>& bytes) { return window_with(bytes); }

TEST(Reservoir, FirstFrameReachingBackFailsButKeepsItsBytes) {
    frame_header h = layer3_header(0, 8, 0, 3, 0, 0);  // 195 main-data bytes
    std::vector<uint8_t> first(195), second(195);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i + 1);
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(0x80 + i);
    bit_reservoir r{};
    r.bits_left = 8;
    input_window w1 = main_data_window(first);
    EXPECT_NE(prepare_main_data(r, w1, h, 7), 0);
    EXPECT_EQ(r.write_count, 195u);
    EXPECT_EQ(r.main_data_end, 195);
    // The next frame points back at the first frame's first byte: nothing is discarded.
    input_window w2 = main_data_window(second);
    EXPECT_EQ(prepare_main_data(r, w2, h, 195), 0);
    EXPECT_EQ(r.bit_position, 0u);
    EXPECT_EQ(reservoir_read_bits(r, 8), 1u);
}

TEST(Reservoir, AlignsAPartlyReadByteAndDiscardsStuffing) {
    frame_header h = layer3_header(0, 8, 0, 3, 0, 0);
    std::vector<uint8_t> data(195, 0x00);
    bit_reservoir r{};
    r.bits_left = 8;
    input_window w1 = main_data_window(data);
    ASSERT_EQ(prepare_main_data(r, w1, h, 0), 0);
    reservoir_read_bits(r, 8 * 10 + 3);  // the granules used 10 bytes and 3 bits
    std::vector<uint8_t> next(195, 0x00);
    next[0] = 0xAB;
    input_window w2 = main_data_window(next);
    ASSERT_EQ(prepare_main_data(r, w2, h, 0), 0);  // 11 bytes consumed, 184 stuffing bytes discarded
    EXPECT_EQ(r.bit_position, 8u * 195);
    EXPECT_EQ(reservoir_read_bits(r, 8), 0xABu);
}

TEST(Reservoir, WrapAdjustmentKeepsCountsSmallWithoutAJump) {
    frame_header h = layer3_header(0, 8, 0, 3, 0, 0);
    bit_reservoir r{};
    r.bits_left = 8;
    std::vector<uint8_t> data(195);
    bool adjusted = false;
    for (int frame = 0; frame < 40; ++frame) {
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(frame * 7 + i);
        input_window w = main_data_window(data);
        int32_t before_end = r.main_data_end;
        ASSERT_EQ(prepare_main_data(r, w, h, 0), 0);
        if (r.main_data_end < before_end) adjusted = true;
        EXPECT_LE(r.main_data_end, 4096 + 195);
        // The cursor stands at this frame's first byte, whatever adjustments happened.
        uint64_t start = r.bit_position;
        EXPECT_EQ(reservoir_read_bits(r, 8), static_cast<uint64_t>(static_cast<uint8_t>(frame * 7)));
        EXPECT_EQ(r.bit_position - start, 8u);
        reservoir_read_bits(r, 8 * 194);
    }
    EXPECT_TRUE(adjusted);
}

}  // namespace
}  // namespace mpa
