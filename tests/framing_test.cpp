// Input window, frame header interpretation, frame sync and the scan-mode feed.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/stream_handle.h"
#include "framing/frame_header.h"
#include "framing/frame_sync.h"
#include "framing/input_window.h"
#include "framing/scan_feed.h"
#include "tests/support/frame_builder.h"
#include "tests/support/vectors.h"
#include "tests/support/kernels.h"

namespace mpa {
namespace {

using bytes = std::vector<uint8_t>;

TEST(InputWindow, FillsInPiecesAndTracksFlags) {
    // The 12000 bytes need three fills of 5000, 5000 and 2000, so the window is seen full, emptied
    // and partly filled in turn.
    bytes data(12000, 0x11);
    input_window w{};
    set_source(w.staged, data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(fill_window(w.staged), 5000u);
    EXPECT_EQ(w.staged.remaining, 7000u);
    EXPECT_EQ(w.staged.exhausted, 0);
    consume_window(w.staged, 5000);  // dropping everything leaves the window empty
    EXPECT_EQ(w.staged.fill, 0u);
    EXPECT_EQ(w.staged.stop, 1);
    EXPECT_EQ(fill_window(w.staged), 5000u);
    EXPECT_EQ(fill_window(w.staged), 0u);  // full window: nothing more fits
    consume_window(w.staged, 4000);
    // After dropping 4000, 1000 bytes stay and 4000 places are free, but the source has only 2000
    // left. The source is the limit here, so this is the fill that turns exhausted to 1.
    EXPECT_EQ(fill_window(w.staged), 2000u);
    EXPECT_EQ(w.staged.exhausted, 1);
    EXPECT_EQ(w.staged.fill, 3000u);
    // An oversized drop must change nothing. If it were cut down to the fill instead, the window
    // would end up empty and the next check would read 0.
    consume_window(w.staged, 3001);  // larger than the fill: ignored
    EXPECT_EQ(w.staged.fill, 3000u);
    // Dropping 0 bytes is a legal call. With 3000 bytes still in the window stop ends at 0,
    // whereas the drop that emptied it earlier left stop at 1.
    consume_window(w.staged, 0);
    EXPECT_EQ(w.staged.stop, 0);
}

// A null source of length 0 is a valid feed: nothing is copied, and both flags are 1 after the
// fill.
TEST(InputWindow, EmptyFeedSetsBothFlags) {
    input_window w{};
    set_source(w.staged, nullptr, 0);
    EXPECT_EQ(fill_window(w.staged), 0u);
    EXPECT_EQ(w.staged.exhausted, 1);
    EXPECT_EQ(w.staged.stop, 1);
}

TEST(InputWindow, DecodeCallKeepsRetainedBytesAtTheFront) {
    input_window w{};
    bytes first = {1, 2, 3, 4, 5};
    set_source(w.staged, first.data(), 5);
    fill_window(w.staged);
    // Set by hand to play the end of an earlier call that wants its first three bytes kept. The
    // other two bytes, 4 and 5, are to be given up.
    w.staged.retained = 3;
    bytes next = {9, 9};
    set_source(w.staged, next.data(), 2);
    // This has to come before the fill. It cuts the window back to the retained bytes, so the new
    // data lands at index 3 and the fill becomes 3 + 2 = 5, not 5 + 2 = 7.
    start_decode_call(w.staged);
    fill_window(w.staged);
    EXPECT_EQ(w.staged.fill, 5u);
    EXPECT_EQ(w.staged.buffer[2], 3);

    EXPECT_EQ(w.staged.buffer[3], 9);
}

// The lazy window copies the caller's bytes only when asked, and whatever is dropped or copied
// in between, the window's first fill bytes read as the stream's bytes from the front on.
TEST(InputWindow, LazyWindowHoldsTheStreamBytesWhereverTheyWereCopied) {
    bytes data(9000);
    // i * 7 alone repeats every 256 bytes, so a copy misplaced by 256 would go unseen. The i / 251
    // term breaks the repeat: data[0] is 0 and data[256] is 1792 + 1, stored as 1.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    input_window w{};
    window_bytes& b = w.staged;
    set_source(b, data.data(), static_cast<uint32_t>(data.size()));
    start_decode_call(b);
    size_t front = 0;  // stream offset of the window's first byte
    // Asks for the first upto bytes, then compares whatever has been copied with the stream from
    // front on. It holds only if front is advanced along with each consume_window_lazy call.
    auto check = [&](uint32_t upto) {
        copy_window(b, upto);
        ASSERT_LE(b.copied, b.fill);
        ASSERT_EQ(std::memcmp(b.buffer, data.data() + front, b.copied), 0) << "front " << front;
    };
    // A lazy fill counts bytes as present without moving them: fill can be 5000 while copied is 0.
    // Code that reads the buffer must call copy_window first.
    EXPECT_EQ(fill_window_lazy(b), 5000u);
    EXPECT_EQ(b.copied, 0u);
    check(4);
    check(700);
    consume_window_lazy(b, 300);  // within the copied bytes
    front += 300;
    check(1000);
    // The drop reaches beyond what was copied, so no copied byte is still wanted and copied has to
    // restart at 0. Keeping the old count would pass off stale bytes as the new front.
    consume_window_lazy(b, 2500);  // past them
    front += 2500;
    EXPECT_EQ(b.copied, 0u);
    check(10);
    // The two drops freed 300 + 2500 = 2800 places and the source still held 4000 bytes, so the
    // window is full again and 1200 bytes stay with the caller.
    EXPECT_EQ(fill_window_lazy(b), 2800u);
    check(b.fill);
    EXPECT_EQ(b.fill, 5000u);
    consume_window_lazy(b, 4997);  // the last 3 bytes kept for the next call
    front += 4997;
    b.retained = b.fill;
    // The kept bytes must be in the buffer before set_source switches to other data, because from
    // then on the window no longer refers to the old array.
    check(b.retained);
    bytes next = {0xAB, 0xCD};
    set_source(b, next.data(), 2);
    start_decode_call(b);
    fill_window_lazy(b);
    copy_window(b, b.fill);
    ASSERT_EQ(b.fill, 5u);
    EXPECT_EQ(std::memcmp(b.buffer, data.data() + front, 3), 0);
    EXPECT_EQ(b.buffer[3], 0xAB);
    EXPECT_EQ(b.buffer[4], 0xCD);
}

// The lengths are whole bytes with the fraction cut off: 144 * 128000 / 44100 is 417.96, giving
// 417. Padding adds one byte in Layers II and III, but four in Layer I, where 384 becomes 388.
constexpr struct {
    uint32_t header;
    int length;
    const char* what;
} frame_length_cases[] = {
    {0xFFFB9064, 417, "Layer III 128 kbit/s 44.1 kHz"},
    {0xFFFB9264, 418, "same, padding bit set"},
    {0xFFFFC400, 384, "Layer I 384 kbit/s 48 kHz"},
    {0xFFFFC600, 388, "same, padded"},
    {0xFFF38000, 208, "Layer III ID 0 64 kbit/s 22.05 kHz"},
    {0xFFF31400, 24, "Layer III ID 0 8 kbit/s 24 kHz"},
    {0xFFFDE8C0, 1728, "Layer II 384 kbit/s 32 kHz mono"},
    {0xFFFDEAC0, 1729, "same, padded"},
};

// Gives the header for a word, taken most significant byte first, without an input window. The
// order matters: derive_header works on the parsed fields, and the length is computed last. The
// alloc pointer stays null, also for Layer II words.
frame_header header_of(uint32_t word) {
    uint8_t b[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                    static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    frame_header h{};
    // Tables are numbered from 0, so -1 means none is loaded yet. A 0 left by the initializer
    // would look like table 0 already being in place.
    h.alloc_index = -1;
    parse_header_bytes(b, h);
    derive_header(h);
    h.frame_length = compute_frame_length(h);
    return h;
}

TEST(FrameHeader, FrameLengths) {
    for (const auto& c : frame_length_cases) EXPECT_EQ(header_of(c.header).frame_length, c.length) << c.what;
}

TEST(FrameHeader, FieldsAndDerivedValuesThroughTheBitReader) {
    input_window w{};
    const uint8_t b[4] = {0xFF, 0xFB, 0x90, 0x64};
    std::memcpy(w.staged.buffer, b, 4);
    w.staged.fill = 4;
    // measure_frame reads from frame_start rather than from the start of the buffer, so it must be
    // set before the call.
    w.staged.frame_start = w.staged.buffer;
    frame_header h{};
    EXPECT_EQ(measure_frame(w, h), 417);
    // The whole header word as a signed 32-bit number: 0xFFFB9064 is 290716 below 2^32.
    EXPECT_EQ(h.raw, -290716);
    EXPECT_EQ(h.ID, 1);
    // layer holds the two bits as coded in the header, and layer_number the real layer: code 1
    // stands for Layer III.
    EXPECT_EQ(h.layer, 1);
    EXPECT_EQ(h.layer_number, 3);
    EXPECT_EQ(h.protection_bit, 1);
    EXPECT_EQ(h.error_protection, 0);
    EXPECT_EQ(h.bitrate, 128000);
    EXPECT_EQ(h.sampling_rate, 44100);
    EXPECT_EQ(h.mode, 1);
    EXPECT_EQ(h.mode_extension, 2);
    EXPECT_EQ(h.original, 1);
    EXPECT_EQ(h.nch, 2);
    EXPECT_EQ(h.sblimit, 32);
    EXPECT_EQ(h.jsbound, 8);
    EXPECT_EQ(w.reader.byte_ptr, w.staged.buffer);  // left at the frame's first bit
    EXPECT_EQ(w.reader.bits_avail, 0);
    // The byte parser and the bit reader must agree on every field, raw included, since the whole
    // structs are compared. A field set on one path only makes this fail.
    frame_header from_bytes{};
    parse_header_bytes(b, from_bytes);
    derive_header(from_bytes);
    from_bytes.frame_length = compute_frame_length(from_bytes);
    EXPECT_EQ(std::memcmp(&from_bytes, &h, sizeof h), 0);
}

TEST(FrameHeader, LayerTwoTableChoiceAndCopy) {
    // Both the rate per channel and the sampling frequency decide the table. A rate of 64 kbit/s
    // stereo is 32 per channel, yet it gives table 2 at 48 kHz and table 3 at 32 kHz.
    struct {
        int ID, bitrate_index, sampling_frequency, mode;
        int table, sblimit;
    } cases[] = {
        {1, 8, 1, 0, 0, 27},    // 128 kbit/s 48 kHz stereo: 64 per channel
        {1, 10, 0, 0, 1, 30},   // 192 kbit/s 44.1 kHz: 96 per channel
        {1, 4, 1, 0, 2, 8},     // 64 kbit/s 48 kHz: 32 per channel
        {1, 4, 2, 0, 3, 12},    // 64 kbit/s 32 kHz
        {1, 14, 1, 3, 0, 27},   // 384 kbit/s 48 kHz mono
        {1, 1, 0, 3, 2, 8},     // 32 kbit/s 44.1 kHz mono
        {1, 8, 0, 3, 1, 30},    // 128 kbit/s 44.1 kHz mono
        {0, 8, 1, 0, 4, 30},    // lower sampling frequencies
    };
    // Shared by all the cases, so each one starts with the previous case's table, including the
    // changed entry, and has to overwrite it completely.
    alloc_table copy{};
    for (const auto& c : cases) {
        test::header_fields f;
        f.ID = c.ID;
        f.layer = 2;
        f.bitrate_index = c.bitrate_index;
        f.sampling_frequency = c.sampling_frequency;
        f.mode = c.mode;
        bytes b = test::header_bytes(f);
        frame_header h{};
        h.alloc = &copy;
        h.alloc_index = -1;
        parse_header_bytes(b.data(), h);
        derive_header(h);
        EXPECT_EQ(h.alloc_index, c.table);
        EXPECT_EQ(h.sblimit, c.sblimit);
        // The cases use only modes 0 and 3, neither of them joint stereo, so the bound equals
        // sblimit.
        EXPECT_EQ(h.jsbound, c.sblimit);
        EXPECT_EQ(std::memcmp(&copy, &allocation_tables[c.table], sizeof copy), 0);
        // The same choice again copies nothing.
        copy[0][0].bits = 99;
        // The 99 acts as a marker: a reload would replace it with the table's own value. sblimit
        // must still come out right although no table is loaded this time.
        derive_header(h);
        EXPECT_EQ(copy[0][0].bits, 99);
        EXPECT_EQ(h.sblimit, c.sblimit);
    }
    // An index beyond the tables falls back to table 0 and its limit of 27. With a null target
    // nothing is copied, but the limit is still returned.
    EXPECT_EQ(load_allocation_table(7, &copy), 27);
    EXPECT_EQ(std::memcmp(&copy, &allocation_tables[0], sizeof copy), 0);
    EXPECT_EQ(load_allocation_table(2, nullptr), 8);
}

TEST(FrameHeader, JointStereoBound) {
    // The same mode_extension can give different bounds: 0 yields 4 for layer value 3 but 0 for
    // layer value 1. In the last row mode is not joint stereo, so the extension is ignored and the
    // bound stays at 32.
    struct {
        int layer, mode, mode_extension, jsbound;
    } cases[] = {{3, 1, 3, 16}, {3, 1, 0, 4}, {2, 1, 3, 16}, {1, 1, 0, 0}, {1, 1, 3, 16}, {3, 0, 3, 32}};
    for (const auto& c : cases) {
        test::header_fields f;
        f.layer = c.layer;
        f.bitrate_index = 12;
        f.mode = c.mode;
        f.mode_extension = c.mode_extension;
        bytes b = test::header_bytes(f);
        frame_header h{};
        h.alloc_index = -1;
        parse_header_bytes(b.data(), h);
        derive_header(h);
        EXPECT_EQ(h.jsbound, c.jsbound) << c.layer << " " << c.mode << " " << c.mode_extension;
    }
}

TEST(FrameSync, CheckHeader) {
    // The rows are variations on the good word 0xFFFB9064. The result is 0 for an acceptable
    // header and -1 otherwise, and of the emphasis values tried, 2 is refused while 3 passes.
    struct {
        uint32_t word;
        int result;
    } cases[] = {
        {0xFFFB9064, 0},  {0xFFE39064, -1} /* twelfth sync bit clear */, {0xFFF99064, -1} /* layer 0 */,
        {0xFFFB0064, -1} /* free format */, {0xFFFBF064, -1} /* bitrate_index 15 */,
        {0xFFFB9C64, -1} /* sampling_frequency 3 */, {0xFFFB9066, -1} /* emphasis 2 */,
        {0xFFFB9067, 0} /* emphasis 3 */, {0xFEFB9064, -1},
    };
    for (const auto& c : cases) {
        uint8_t b[4] = {static_cast<uint8_t>(c.word >> 24), static_cast<uint8_t>(c.word >> 16),
                        static_cast<uint8_t>(c.word >> 8), static_cast<uint8_t>(c.word)};
        EXPECT_EQ(check_header(b), c.result) << std::hex << c.word;
    }
}

// The size equals the length this header encodes, so frames laid end to end confirm each other.
// Zero filler contains no 0xFF, so the body cannot produce a false sync.
bytes frame417(uint8_t fill_byte = 0x00) {
    bytes f(417, fill_byte);
    const uint8_t h[4] = {0xFF, 0xFB, 0x90, 0x64};
    std::memcpy(f.data(), h, 4);
    return f;
}

// Splits the data at a point the test picks: the first in_window bytes go into the buffer and the
// rest stays with the caller. The window keeps a pointer into data, so data must outlive it, and
// in_window must not exceed the buffer.
void load(input_window& w, const bytes& data, size_t in_window) {
    w = input_window{};
    set_source(w.staged, data.data(), static_cast<uint32_t>(data.size()));
    std::memcpy(w.staged.buffer, data.data(), in_window);
    w.staged.fill = static_cast<uint32_t>(in_window);
    w.staged.source = data.data() + in_window;
    w.staged.remaining = static_cast<uint32_t>(data.size() - in_window);
}

TEST(FrameSync, Results) {
    input_window w{};
    bytes three = {0xFF, 0xFB, 0x90};
    load(w, three, 3);
    EXPECT_EQ(test::kernels().find_frame(w.staged), SYNC_NEED_DATA);
    // A header test needs four bytes. These three may be the start of a header, so they are kept
    // for the next call.
    EXPECT_EQ(w.staged.retained, 3u);

    bytes four = {0xFF, 0xFB, 0x90, 0x64};  // no confirmation possible: accepted as it stands
    load(w, four, 4);
    EXPECT_EQ(test::kernels().find_frame(w.staged), SYNC_FOUND);
    EXPECT_EQ(w.staged.found_offset, 0);

    bytes garbage(100, 0x42);
    load(w, garbage, 100);
    EXPECT_EQ(test::kernels().find_frame(w.staged), SYNC_NOT_FOUND);
    EXPECT_EQ(w.staged.found_offset, 0);
    // The last three of the 100 bytes are kept, as a header could begin there and be completed by
    // later data.
    EXPECT_EQ(w.staged.retained, 3u);

    bytes stream = {1, 2, 3, 4, 5};
    bytes f = frame417();
    stream.insert(stream.end(), f.begin(), f.end());
    // Four bytes of a second header are enough to confirm the first, which sits at 5 and points to
    // 5 + 417 = 422.
    stream.insert(stream.end(), f.begin(), f.begin() + 4);
    load(w, stream, stream.size());
    EXPECT_EQ(test::kernels().find_frame(w.staged), SYNC_FOUND);
    EXPECT_EQ(w.staged.found_offset, 5);
}

TEST(FrameSync, UnconfirmedCandidateIsPassedOver) {
    // A false header at 0 whose successor position holds garbage; the real frame starts at 100.
    bytes stream(100, 0x00);
    stream[0] = 0xFF;
    stream[1] = 0xFB;
    stream[2] = 0x90;
    stream[3] = 0x64;
    // The false header points to 417, which is byte 317 of this frame and zero, so it fails. The
    // real one points to 100 + 417 = 517, where the four extra bytes supply a good header.
    bytes f = frame417();
    stream.insert(stream.end(), f.begin(), f.end());
    stream.insert(stream.end(), f.begin(), f.begin() + 4);
    input_window w{};
    load(w, stream, stream.size());
    EXPECT_EQ(test::kernels().find_frame(w.staged), SYNC_FOUND);
    EXPECT_EQ(w.staged.found_offset, 100);
}

TEST(FrameSync, LookAheadReadsCallerDataAndLeavesTheWindowAlone) {
    bytes f = frame417();
    bytes stream = f;
    stream.insert(stream.end(), f.begin(), f.end());
    bytes bad = stream;
    bad[417] = 0x00;  // the following header broken
    for (const bytes* data : {&stream, &bad}) {
        input_window w{};
        load(w, *data, 200);  // the candidate's frame continues in the caller's data
        // With 200 bytes in the window, the next header lies 417 - 200 = 217 bytes into the
        // caller's data. It has to be read in place, without moving source or filling the window.
        input_window before = w;
        int32_t r = test::kernels().find_frame(w.staged);
        EXPECT_EQ(w.staged.source, before.staged.source);
        EXPECT_EQ(w.staged.remaining, before.staged.remaining);
        EXPECT_EQ(w.staged.fill, before.staged.fill);
        EXPECT_EQ(std::memcmp(w.staged.buffer, before.staged.buffer, WINDOW_BYTES), 0);
        if (data == &stream) {
            EXPECT_EQ(r, SYNC_FOUND);
        } else {
            // Once the candidate at 0 is refused, the rest of the window is zeros and offers no
            // other.
            EXPECT_EQ(r, SYNC_NOT_FOUND);
        }
    }
}

TEST(FrameSync, FreeFormatAndTwelfthBitStreamsAreNeverFound) {
    bytes stream;
    for (int i = 0; i < 10; ++i) {
        bytes f(417, 0);
        f[0] = 0xFF;
        // Even frames lack the twelfth sync bit and odd ones have bitrate_index 0. Every candidate
        // therefore fails the header test itself, although the spacing of 417 is regular. The 4170
        // bytes fit in the window.
        f[1] = i % 2 ? 0xFB : 0xE3;
        f[2] = i % 2 ? 0x00 : 0x90;
        stream.insert(stream.end(), f.begin(), f.end());
    }
    input_window w{};
    load(w, stream, stream.size());
    EXPECT_EQ(test::kernels().find_frame(w.staged), SYNC_NOT_FOUND);
}

// Scan mode through the handle's feed slot.
class ScanFeed : public ::testing::Test {
protected:
    // Every test gets its own handle, switched to scan mode before the first feed.
    void SetUp() override {
        h = open_MPEGin_Audio_stream();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->control(h, 0, CTRL_SCAN_MODE, nullptr, 0), 0);
    }
    void TearDown() override { h->destroy(h); }
    // Returns the number of bytes consumed, counted from the offset from and not from the start of
    // d.
    uint64_t feed(const bytes& d, size_t from = 0) {
        return h->feed(h, d.data() + from, static_cast<uint32_t>(d.size() - from));
    }
    bool ready() { return (h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0; }
    MPEGin_Audio_stream* h = nullptr;
};

TEST_F(ScanFeed, ReturnsHeaderOffsetPlusFour) {
    bytes f = frame417(0x00);
    bytes two = f;
    two.insert(two.end(), f.begin(), f.end());
    EXPECT_EQ(feed(two), 4u);
    EXPECT_TRUE(ready());
    const audio_format_info* fmt = nullptr;
    ASSERT_EQ(h->control(h, 0, CTRL_GET_FORMAT, &fmt, 0), 0);
    EXPECT_EQ(fmt->layer_number, 3);
    EXPECT_EQ(fmt->sample_rate, 44100);
    EXPECT_EQ(fmt->bitrate_kbps, 128);
    EXPECT_EQ(fmt->frame_length, 417);
    // The second header starts at 417 and ends at 421, and 421 - 4 = 417. No third header follows,
    // so it is accepted at the end of the data without confirmation.
    EXPECT_EQ(feed(two, 4), 417u);  // from the first header's fifth byte to just past the second

    bytes garbage(10, 0x33);
    garbage.insert(garbage.end(), two.begin(), two.end());
    // The header is at 10, so 14 is returned. Nothing from the earlier pushes is added to the
    // count.
    EXPECT_EQ(feed(garbage), 14u);
}

TEST_F(ScanFeed, DataWithoutHeaders) {
    struct {
        size_t size;
        // Without a header all but the last three bytes are consumed, as 1000 gives 997 and 4
        // gives 1. Shorter pushes give 0, and the caller must offer the unconsumed bytes again.
        uint64_t consumed;
    } cases[] = {{1000, 997}, {2, 0}, {0, 0}, {4, 1}};
    for (const auto& c : cases) {
        bytes d(c.size, 0x55);
        EXPECT_EQ(feed(d), c.consumed) << c.size;
        EXPECT_FALSE(ready());
    }
    EXPECT_EQ(h->feed(h, nullptr, 100), 0u);
    EXPECT_FALSE(ready());
}

TEST_F(ScanFeed, LongPushIsWorkedThroughInOneCall) {
    bytes d(12000, 0x00);
    bytes f = frame417(0x00);
    std::memcpy(d.data() + 9000, f.data(), 4);
    // The confirming header belongs at 9000 + 417. Both lie beyond the first 5000 bytes, so a
    // single call has to refill the window several times before it can return.
    std::memcpy(d.data() + 9417, f.data(), 4);
    EXPECT_EQ(feed(d), 9004u);
    EXPECT_TRUE(ready());
}

// Every conformance stream, walked header to header: each call must land on the next frame that
// passes the header test and is confirmed by its successor (or ends the stream).
TEST_F(ScanFeed, WalksEveryConformanceStream) {
    MPA_REQUIRE_VECTORS();
    for (const std::string& name : test::vector_streams()) {
        bytes data = test::read_file(test::vectors_dir() + "/" + name + ".bit");
        auto length_at = [&](size_t p) { return static_cast<size_t>(header_of(
            (uint32_t{data[p]} << 24) | (uint32_t{data[p + 1]} << 16) | (uint32_t{data[p + 2]} << 8) | data[p + 3]).frame_length); };
        // A plain model of the search, run on the whole file without any window. It returns the
        // first header at or after from that is confirmed or too near the end to be, and
        // data.size() when there is none.
        auto expected_next = [&](size_t from) -> size_t {
            for (size_t p = from; p + 4 <= data.size(); ++p) {
                if (check_header(&data[p]) != 0) continue;
                size_t next = p + length_at(p);
                if (next + 4 > data.size() || check_header(&data[next]) == 0) return p;
            }
            return data.size();
        };
        size_t pos = 0, frames = 0;
        while (pos < data.size()) {
            size_t want = expected_next(pos);
            uint64_t r = feed(data, pos);
            // The walk is over when the model sees no further frame, and the handle must then
            // report none either.
            if (want == data.size()) {
                EXPECT_FALSE(ready()) << name << " found a frame at " << pos + r - 4 << " of " << data.size();
                break;
            }
            ASSERT_TRUE(ready()) << name << " at " << pos;
            ASSERT_EQ(pos + r - 4, want) << name << " frame " << frames;
            const audio_format_info* fmt = nullptr;
            h->control(h, 0, CTRL_GET_FORMAT, &fmt, 0);
            ASSERT_EQ(static_cast<size_t>(fmt->frame_length), length_at(want));
            // Moves by the whole frame, not by r, which ends just behind the header. Bytes in the
            // body that look like a header are thus skipped. A cut-off last frame can put pos
            // beyond the end, which also stops the loop.
            pos = want + static_cast<size_t>(fmt->frame_length);
            ++frames;
        }
        // Without this a stream in which neither side finds a frame would pass unnoticed.
        EXPECT_GT(frames, 10u) << name;
    }
}

}  // namespace
}  // namespace mpa
