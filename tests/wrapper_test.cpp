// The C++ wrapper: decoding through it matches the C interface, moves keep the decoder's state,
// and the scanner walks a stream header by header.

#include <gtest/gtest.h>

#include <utility>

#include "qv_dec_mpa.hpp"
#include "tests/support/decode_util.h"
#include "tests/support/frame_builder.h"
#include "tests/support/vectors.h"

namespace {

using mpa::test::header_fields;

// Decodes all of `data`, moving the decoder to a new owner after `move_after` frames.
std::vector<int16_t> decode_with_move(const std::vector<uint8_t>& data, int move_after, uint64_t& frames) {
    std::vector<int16_t> pcm;
    qv_dec_mpa::decoder first;
    qv_dec_mpa::decoder second;
    qv_dec_mpa::decoder* d = &first;
    size_t pos = 0;
    int count = 0;
    for (;;) {
        qv_dec_mpa::feed_result r = d->feed(std::span<const uint8_t>(data).subspan(pos));
        pos += r.consumed;
        pcm.insert(pcm.end(), r.pcm.begin(), r.pcm.end());
        if (r.frame_ready) {
            const audio_format_info* f = d->format();
            EXPECT_EQ(r.pcm.size(), static_cast<size_t>(f->samples_per_frame * f->channels));
            if (++count == move_after) {
                second = std::move(first);  // the handle keeps its registered buffers
                d = &second;
            }
        } else if (pos >= data.size()) {
            break;
        }
    }
    frames = d->stats().frames_decoded;
    return pcm;
}

TEST(Wrapper, DecodesLikeTheCInterfaceAcrossMoves) {
    MPA_REQUIRE_VECTORS();
    for (const char* name : {"l2-fl10", "l3-hecommon"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> data = mpa::test::read_file(mpa::test::vectors_dir() + "/" + name + ".bit");
        mpa::test::decode_result ref = mpa::test::decode_stream(data);
        uint64_t frames = 0;
        std::vector<int16_t> pcm = decode_with_move(data, 5, frames);
        EXPECT_EQ(pcm, ref.pcm);
        EXPECT_EQ(frames, ref.stats.frames_decoded);
    }
}

TEST(Wrapper, MovedFromObjectsAreEmpty) {
    qv_dec_mpa::decoder a;
    ASSERT_TRUE(a);
    qv_dec_mpa::decoder b(std::move(a));
    EXPECT_TRUE(b);
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    const uint8_t bytes[4] = {0xFF, 0xFB, 0x90, 0x64};
    qv_dec_mpa::feed_result r = a.feed(bytes);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_FALSE(r.frame_ready);
    EXPECT_TRUE(r.pcm.empty());
    EXPECT_EQ(a.format(), nullptr);
    EXPECT_EQ(a.stats().frames_decoded, 0u);
    qv_dec_mpa::decoder c;
    c = std::move(b);  // releases c's own handle
    EXPECT_TRUE(c);
    EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move)

    qv_dec_mpa::scanner s;
    qv_dec_mpa::scanner t(std::move(s));
    EXPECT_FALSE(s);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(t);
    EXPECT_FALSE(s.find(bytes).found);
}

TEST(Wrapper, ScannerWalksFromHeaderToHeader) {
    // Ten bytes of garbage, then frames of two lengths (with and without padding) and a trailer.
    header_fields plain;  // Layer III, 128 kbit/s, 44.1 kHz: 417 bytes
    header_fields padded = plain;
    padded.padding_bit = 1;
    std::vector<uint8_t> stream(10, 0x55);
    std::vector<size_t> starts;
    for (const header_fields& h : {plain, padded, plain}) {
        starts.push_back(stream.size());
        std::vector<uint8_t> f = mpa::test::silent_frame(h);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    stream.insert(stream.end(), {0x00, 0x01});
    qv_dec_mpa::scanner s;
    std::vector<size_t> found;
    size_t pos = 0;
    for (;;) {
        qv_dec_mpa::scan_result r = s.find(std::span<const uint8_t>(stream).subspan(pos));
        if (!r.found) break;
        found.push_back(pos + r.header_offset);
        EXPECT_EQ(r.consumed, r.header_offset + 4);
        pos += r.header_offset + static_cast<size_t>(s.format()->frame_length);
    }
    EXPECT_EQ(found, starts);
    EXPECT_EQ(pos, stream.size() - 2);
}

}  // namespace
