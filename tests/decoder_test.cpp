// Decode mode through the public slots: consumed counts, the ready flag, PCM carry-over into small
// host buffers, failed frames, statistics, mode switches, and independence from push sizes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qv_dec_mpa.h"
#include "tests/support/decode_util.h"
#include "tests/support/frame_builder.h"
#include "tests/support/vectors.h"

namespace mpa::test {
namespace {

using bytes = std::vector<uint8_t>;

// Layer II, 128 kbit/s, 48 kHz, stereo: 384-byte frames with 4608 bytes of PCM each.
header_fields layer2_fields(bool protect = false) {
    header_fields f;
    f.layer = 2;
    f.bitrate_index = 8;
    f.sampling_frequency = 1;
    f.mode = 0;
    // The header bit is inverted: 0 means a 16-bit crc_check follows the four header bytes. Tests
    // that pass true can therefore damage bytes 4 and 5 to break the check without touching the
    // header.
    f.protection_bit = protect ? 0 : 1;
    return f;
}

// Owns one decoder handle with statistics and a registered output buffer. The decoder works
// through the addresses of stats and out, so both are members and outlive each feed; the tests
// read their results straight from them.
class DecodeFeed : public ::testing::Test {
protected:
    void SetUp() override {
        h = open_MPEGin_Audio_stream();
        ASSERT_NE(h, nullptr);
        // The record itself may be local, but the stats it points to is written by later feeds.
        stream_init_record rec{};
        rec.stats = &stats;
        h->control(h, 0, CTRL_INIT, &rec, sizeof rec);
        set_output(4608);
    }
    void TearDown() override { h->destroy(h); }
    // Assigning pcm may move its storage, so the descriptor is rebuilt and registered again in the
    // same step. Retained input and pending PCM survive this call.
    void set_output(size_t size) {
        pcm.assign(size, 0x5A);
        out = pcm_output_desc{pcm.data(), size};
        ASSERT_EQ(h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out), 0);
    }
    // Pushes up to n bytes of d starting at from and returns how many the decoder consumed. `from`
    // must not exceed d.size(), or the subtraction wraps.
    uint64_t feed(const bytes& d, size_t from = 0, size_t n = SIZE_MAX) {
        // count goes both ways: the capacity on entry, the bytes written on return. Without this
        // reset the next call would see the previous result as its capacity.
        out.count = pcm.size();
        n = std::min(n, d.size() - from);
        return h->feed(h, d.data() + from, static_cast<uint32_t>(n));
    }
    bool ready() { return (h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0; }

    MPEGin_Audio_stream* h = nullptr;
    decode_stats stats{};
    std::vector<uint8_t> pcm;
    pcm_output_desc out{};
};

// The 300 bytes count as consumed although no PCM comes out, because the decoder keeps them. The
// second push then needs only 384 - 300 = 84 bytes and leaves 416 to the caller.
TEST_F(DecodeFeed, PartialFrameIsRetainedThenDecoded) {
    bytes s = silent_frames(layer2_fields(), 3);
    EXPECT_EQ(feed(s, 0, 300), 300u);
    EXPECT_FALSE(ready());
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(feed(s, 300, 500), 84u);  // the frame's last 84 bytes; the rest is pushed again
    EXPECT_TRUE(ready());
    EXPECT_EQ(out.count, 4608u);
    EXPECT_EQ(stats.frames_decoded, 1u);
    EXPECT_EQ(stats.bytes_decoded, 384u);
}

// A frame gives 4608 bytes, so the first call leaves 512 pending. The second delivers those and
// 3584 of the next frame, which leaves 1024 pending.
TEST_F(DecodeFeed, CarryOverInto4096ByteBuffer) {
    set_output(4096);
    bytes s = silent_frames(layer2_fields(), 3);
    EXPECT_EQ(feed(s), 384u);
    EXPECT_EQ(out.count, 4096u);
    EXPECT_TRUE(ready());
    // The 512 pending bytes go first, then as much of the next frame as fits.
    EXPECT_EQ(feed(s, 384), 384u);
    EXPECT_EQ(out.count, 4096u);
    EXPECT_EQ(stats.frames_decoded, 2u);
}

TEST_F(DecodeFeed, CarryOverInto1000ByteBuffer) {
    set_output(1000);
    bytes s = silent_frames(layer2_fields(), 3);
    EXPECT_EQ(feed(s), 384u);
    EXPECT_EQ(out.count, 1000u);
    // After the first call 3608 bytes are pending. Calls 2 to 4 take 1000 each and leave 608;
    // meanwhile no input is consumed, yet the ready flag is set. A return of 0 is thus not the end
    // of the stream, and the host must offer the same bytes again.
    for (int call = 2; call <= 4; ++call) {
        EXPECT_EQ(feed(s, 384), 0u) << call;
        EXPECT_TRUE(ready());
        EXPECT_EQ(out.count, 1000u);
    }
    EXPECT_EQ(feed(s, 384), 384u);  // the last 608 bytes, then the next frame
    EXPECT_EQ(out.count, 1000u);
    EXPECT_EQ(stats.frames_decoded, 2u);
}

TEST_F(DecodeFeed, GarbageBeforeTheFirstHeaderIsCounted) {
    bytes s(10, 0x42);
    bytes frames = silent_frames(layer2_fields(), 2);
    s.insert(s.end(), frames.begin(), frames.end());
    EXPECT_EQ(feed(s), 10u + 384u);
    EXPECT_EQ(stats.bytes_skipped, 10u);
    bytes junk(3000, 0x11);
    // A header is four bytes long, so one could still begin in the last three bytes; these are
    // held back and not counted as skipped.
    EXPECT_EQ(feed(junk), 3000u);  // all consumed: 2997 dropped, 3 retained
    EXPECT_FALSE(ready());
    EXPECT_EQ(stats.bytes_skipped, 10u + 2997u);
}

// A bad frame does not end the call. The decoder gives up one byte, searches the other 383 and
// reaches the good frame, which makes 768 bytes consumed. The third frame stays unread because the
// call ends with the first frame it decodes.
TEST_F(DecodeFeed, FailedFrameThenGoodFrameInOneCall) {
    bytes bad = silent_frame(layer2_fields(true));
    bad[4] ^= 0x01;  // wrong crc_check
    bytes good = silent_frame(layer2_fields(true));
    bytes s = bad;
    s.insert(s.end(), good.begin(), good.end());
    s.insert(s.end(), good.begin(), good.end());
    EXPECT_EQ(feed(s), 2u * 384u);
    EXPECT_TRUE(ready());
    EXPECT_EQ(stats.frames_failed, 1u);
    EXPECT_EQ(stats.frames_decoded, 1u);
    EXPECT_EQ(stats.bytes_skipped, 383u);  // the failed frame's first byte is consumed, not skipped
    EXPECT_EQ(stats.last_ok, 1u);
    EXPECT_EQ(out.count, 4608u);
}

TEST_F(DecodeFeed, CorruptCrcIsAFailureNotStaleAudio) {
    bytes bad = silent_frame(layer2_fields(true));
    bad[5] ^= 0x80;
    // Consumed means taken over by the decoder, so bytes held back for a possible header count
    // here as well.
    EXPECT_EQ(feed(bad), 384u);  // one failed frame, then the rest searched and dropped/retained
    EXPECT_FALSE(ready());
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(stats.frames_failed, 1u);
    EXPECT_EQ(stats.frames_decoded, 0u);
    EXPECT_EQ(stats.last_ok, 0u);
}

TEST_F(DecodeFeed, TrailingPartialFrameIsRetainedAndCounted) {
    bytes s = silent_frames(layer2_fields(), 2);
    s.resize(s.size() + 100, 0);
    // The third frame starts at 2 * 384 = 768. With a real header there, the 100 bytes are an
    // incomplete frame and not garbage.
    std::memcpy(s.data() + 768, s.data(), 4);  // the start of a third frame
    size_t pos = 0;
    std::vector<uint64_t> results;
    while (pos < s.size()) {
        uint64_t r = feed(s, pos);
        results.push_back(r);
        // The position moves before the ready check, since the last push consumes its 100 bytes
        // without finishing a frame. The buffer holds a whole frame's PCM, so nothing is left
        // pending to make a pass return 0.
        pos += r;
        if (!ready()) break;
    }
    EXPECT_EQ(pos, s.size());
    EXPECT_EQ(stats.frames_decoded, 2u);
    EXPECT_EQ(results.back(), 100u);
}

TEST_F(DecodeFeed, SetOutputKeepsRetainedBytesAndPendingPcm) {
    bytes s = silent_frames(layer2_fields(), 3);
    set_output(1000);
    EXPECT_EQ(feed(s), 384u);
    // The first call left 3608 bytes pending; this one delivers 1000 and leaves 2608, so none of
    // the 100 input bytes are taken.
    EXPECT_EQ(feed(s, 384, 100), 0u);  // pending PCM still fills the buffer
    std::vector<uint8_t> big(4608);
    pcm_output_desc other{big.data(), big.size()};
    ASSERT_EQ(h->control(h, 0, CTRL_SET_OUTPUT, &other, sizeof other), 0);
    // The feed helper refreshes only out.count, so with another descriptor registered the capacity
    // is set by hand before each direct call.
    other.count = big.size();
    EXPECT_EQ(h->feed(h, s.data() + 384, 100), 100u);  // 2608 pending bytes delivered, 100 bytes retained
    EXPECT_EQ(other.count, 2608u);
    // The flag is clear although 2608 bytes were delivered: they neither fill the buffer nor come
    // with a newly decoded frame. The host must look at count as well as the flag.
    EXPECT_FALSE(ready());
    other.count = big.size();
    EXPECT_EQ(h->feed(h, s.data() + 484, 400), 284u);  // the retained 100 bytes were kept
    EXPECT_EQ(other.count, 4608u);
    EXPECT_EQ(stats.frames_decoded, 2u);
}

TEST_F(DecodeFeed, ScanModeDiscardsRetainedBytesAndPendingPcm) {
    bytes s = silent_frames(layer2_fields(), 3);
    set_output(1000);
    EXPECT_EQ(feed(s), 384u);
    ASSERT_EQ(h->control(h, 0, CTRL_SCAN_MODE, nullptr, 0), 0);
    // Scanning stops after the four header bytes, where decode mode with nothing pending would
    // retain all 100 bytes of the partial frame.
    EXPECT_EQ(h->feed(h, s.data(), 100), 4u);  // scan mode
    std::vector<uint8_t> big(4608);
    pcm_output_desc other{big.data(), big.size()};
    ASSERT_EQ(h->control(h, 0, CTRL_SET_OUTPUT, &other, sizeof other), 0);
    other.count = big.size();
    EXPECT_EQ(h->feed(h, s.data() + 384, 384), 384u);  // nothing pending: a fresh frame
    EXPECT_EQ(other.count, 4608u);
}

// Runs without CTRL_INIT, so decoding must also work with no statistics registered. A fresh handle
// is not in scan mode either: it returns 0 here, where scanning would stop after a header and
// return 4.
TEST(DecodeFeedSetup, NoOutputAndNullDataDoNothing) {
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    ASSERT_NE(h, nullptr);
    bytes s = silent_frames(layer2_fields(), 2);
    EXPECT_EQ(h->feed(h, s.data(), static_cast<uint32_t>(s.size())), 0u);  // no output registered yet
    EXPECT_EQ(h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0), 0);
    std::vector<uint8_t> buf(4608);
    pcm_output_desc out{buf.data(), buf.size()};
    h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
    EXPECT_EQ(h->feed(h, nullptr, 100), 0u);
    EXPECT_EQ(out.count, 0u);
    // The null push set count to 0, so the capacity has to be restored before decoding.
    out.count = buf.size();
    EXPECT_EQ(h->feed(h, s.data(), static_cast<uint32_t>(s.size())), 384u);  // nothing was changed
    h->control(h, 0, CTRL_SCAN_MODE, nullptr, 0);
    // Registering an output leaves scan mode, and the next control call must enter it again.
    h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
    h->control(h, 0, CTRL_SCAN_MODE, nullptr, 0);
    EXPECT_EQ(h->feed(h, s.data(), 100), 4u);  // back in scan mode
    h->destroy(h);
}

TEST(DecodeFeedFrames, PcmLayoutPerLayer) {
    struct {
        const char* what;
        header_fields f;
        // Bytes per frame: samples per channel times channels times 2. Mono stays one channel, so
        // Layer II mono gives 1152 * 2 = 2304.
        size_t pcm_bytes;
    } cases[] = {
        {"Layer I stereo", [] { header_fields f; f.layer = 3; f.bitrate_index = 12; f.mode = 0; return f; }(), 384 * 4},
        {"Layer II mono", [] { header_fields f = layer2_fields(); f.mode = 3; return f; }(), 1152 * 2},
        {"Layer III ID 1 stereo", [] { header_fields f; f.mode = 0; return f; }(), 1152 * 4},
        {"Layer III ID 0 stereo", [] { header_fields f; f.ID = 0; f.bitrate_index = 8; f.mode = 0; return f; }(), 576 * 4},
        {"Layer III ID 0 mono protected", [] { header_fields f; f.ID = 0; f.mode = 3; f.protection_bit = 0; return f; }(), 576 * 2},
    };
    for (const auto& c : cases) {
        bytes s = silent_frames(c.f, 4);
        decode_result r = decode_stream(s);
        EXPECT_EQ(r.stats.frames_decoded, 4u) << c.what;
        EXPECT_EQ(r.stats.frames_failed, 0u) << c.what;
        // r.pcm holds 16-bit samples, hence the factor 2; the other side covers the four frames.
        EXPECT_EQ(r.pcm.size() * 2, 4 * c.pcm_bytes) << c.what;
        for (int16_t v : r.pcm) ASSERT_EQ(v, 0) << c.what;
    }
}

// Writes `n` bits of `value` MSB first at bit offset `at` of a frame.
void put_bits(bytes& frame, size_t at, uint32_t value, int n) {
    // Clears bits as well as setting them, so the old field is fully replaced. For value 2 in 9
    // bits at offset 32, the single 1 falls on i = 7, bit 39, which is mask 0x01 of byte 4. The
    // field must lie inside the frame.
    for (int i = 0; i < n; ++i, ++at) {
        auto mask = static_cast<uint8_t>(0x80u >> (at % 8));
        if ((value >> (n - 1 - i)) & 1u) {
            frame[at / 8] = static_cast<uint8_t>(frame[at / 8] | mask);
        } else {
            frame[at / 8] = static_cast<uint8_t>(frame[at / 8] & ~mask);
        }
    }
}

// Each damaged Layer III frame fails, and the good frame behind it is decoded in the same call.
TEST(DecodeFeedFrames, FailedLayerThreeFrameThenGoodFrameInOnePush) {
    header_fields f;
    f.mode = 3;  // mono, ID 1: side information is 17 bytes
    header_fields p = f;
    p.protection_bit = 0;
    // Offsets count from the frame's start: 32 header bits, then 18 bits of main_data_begin,
    // private bits and scfsi, then the first granule. Its part2_3_length takes 12 bits, so
    // big_values is at 62; 289 pairs would need 578 of 576 lines. After big_values (9),
    // global_gain (8) and scalefac_compress (4) comes window_switching_flag at 83, where 0b1000
    // sets the flag and leaves block_type 0.
    struct {
        const char* what;
        header_fields fields;
        size_t at;  // bit offset of the damaged field
        uint32_t value;
        int bits;
    } cases[] = {
        {"main_data_begin before the stream", f, 32, 2, 9},
        {"big_values above 288", f, 32 + 18 + 12, 289, 9},
        {"window switching with block_type 0", f, 32 + 18 + 12 + 9 + 8 + 4, 0b1000, 4},
        {"CRC mismatch", p, 32, 0xBEEF, 16},
    };
    for (const auto& c : cases) {
        bytes bad = silent_frame(c.fields);
        put_bits(bad, c.at, c.value, c.bits);
        bytes good = silent_frame(f);
        bytes s = bad;
        s.insert(s.end(), good.begin(), good.end());
        s.insert(s.end(), good.begin(), good.end());
        // A new handle for each case starts the counts at zero and holds no earlier main data,
        // which the main_data_begin case depends on.
        MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
        decode_stats stats{};
        stream_init_record rec{};
        rec.stats = &stats;
        h->control(h, 0, CTRL_INIT, &rec, sizeof rec);
        std::vector<uint8_t> buf(4608);
        pcm_output_desc out{buf.data(), buf.size()};
        h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
        uint64_t used = h->feed(h, s.data(), static_cast<uint32_t>(s.size()));
        EXPECT_EQ(used, bad.size() + good.size()) << c.what;
        EXPECT_EQ(stats.frames_failed, 1u) << c.what;
        EXPECT_EQ(stats.frames_decoded, 1u) << c.what;
        EXPECT_EQ(out.count, 1152u * 2) << c.what;
        // Compares the whole flag word, so no other status bit may be set.
        EXPECT_EQ(h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0), STATUS_FRAME_READY) << c.what;
        h->destroy(h);
    }
}

TEST(DecodeFeedFrames, MissingHostBufferKeepsPcmPending) {
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    pcm_output_desc out{nullptr, 4608};
    h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
    bytes s = silent_frames(layer2_fields(), 2);
    // The frame is decoded and its input consumed even with nowhere to write; all 4608 bytes stay
    // pending and count reports 0.
    EXPECT_EQ(h->feed(h, s.data(), static_cast<uint32_t>(s.size())), 384u);
    EXPECT_EQ(out.count, 0u);
    std::vector<uint8_t> buf(4608);
    // Overwriting the registered descriptor in place is enough, because the decoder reads it
    // through the address it was given.
    out = pcm_output_desc{buf.data(), buf.size()};
    // The pending 4608 bytes fill the buffer exactly and leave nothing pending, so the next frame
    // is still read and its PCM waits in turn.
    EXPECT_EQ(h->feed(h, s.data() + 384, 384), 384u);  // the pending frame first, then the next one
    EXPECT_EQ(out.count, 4608u);
    h->destroy(h);
}

// Output must not depend on how the host splits its pushes or sizes its buffer.
TEST(DecodeFeedFrames, PushAndBufferSizesDoNotChangeThePcm) {
    MPA_REQUIRE_VECTORS();
    // The data is cut to at most 60000 bytes, so a push of 100000 offers everything left at once.
    // A one-byte buffer splits even single samples between calls.
    struct {
        size_t push, buffer;
    } splits[] = {{1, 4608}, {7, 1000}, {417, 1}, {100000, 4608}, {100000, 1000}, {7, 1}};
    for (const std::string name : {"l1-fl2", "l2-fl10", "l2-test32", "l3-compl", "l3-test46"}) {
        bytes data = read_file(vectors_dir() + "/" + name + ".bit");
        if (data.size() > 60000) data.resize(60000);
        decode_result whole = decode_stream(data);
        // Two empty results would compare equal, so the reference must contain audio before the
        // splits mean anything.
        ASSERT_FALSE(whole.pcm.empty()) << name;
        for (const auto& sp : splits) {
            decode_result r = decode_stream(data, sp.push, sp.buffer);
            EXPECT_TRUE(r.pcm == whole.pcm) << name << " push " << sp.push << " buffer " << sp.buffer;
            EXPECT_EQ(r.stats.frames_decoded, whole.stats.frames_decoded) << name;
        }
    }
}

}  // namespace
}  // namespace mpa::test
