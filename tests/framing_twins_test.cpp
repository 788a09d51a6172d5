// Every fast frame search and scan-mode feed this CPU runs against their plain twins: same results and the same
// state left behind (window bytes included) for every input, split and call sequence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/stream_handle.h"
#include "framing/frame_header.h"
#include "framing/frame_sync.h"
#include "framing/scan_feed.h"
#include "tests/support/frame_builder.h"
#include "tests/support/kernels.h"
#include "tests/support/vectors.h"

namespace mpa {
namespace {

using bytes = std::vector<uint8_t>;

// Bytes in which sync pairs, acceptable headers and chance confirmations are common.
bytes sync_rich(size_t n, std::mt19937& rng) {
    // Three bytes in ten are a plain 0xFF, two in ten have their top four bits set, and the rest
    // are uniform. An 0xFF followed by a byte of 0xF0 or more forms the twelve one bits of a sync
    // word.
    bytes d(n);
    for (auto& b : d) {
        uint32_t r = rng() % 10;
        b = r < 3 ? 0xFF : r < 5 ? static_cast<uint8_t>(0xF0 | (rng() & 15)) : static_cast<uint8_t>(rng());
    }
    return d;
}

// Frames of random formats, some with random (sync-rich) bodies, garbage between some of them
// and the odd corrupted byte.
bytes frame_sequence(size_t frames, std::mt19937& rng) {
    bytes d;
    for (size_t k = 0; k < frames; ++k) {
        test::header_fields f;
        f.ID = static_cast<int>(rng() % 2);
        f.layer = 1 + static_cast<int>(rng() % 3);
        // The index runs from 1 to 14, which leaves out free format (0) and the forbidden 15. The
        // sampling frequency likewise stops at 2 and the emphasis at 1, so no field takes a
        // reserved value before the corruption below.
        f.bitrate_index = 1 + static_cast<int>(rng() % 14);
        f.sampling_frequency = static_cast<int>(rng() % 3);
        f.padding_bit = static_cast<int>(rng() % 2);
        f.protection_bit = static_cast<int>(rng() % 2);
        f.mode = static_cast<int>(rng() % 4);
        f.mode_extension = static_cast<int>(rng() % 4);
        f.emphasis = static_cast<int>(rng() % 2);
        bytes frame = test::silent_frame(f);
        if (rng() % 3 == 0) {
            bytes body = sync_rich(frame.size(), rng);
            // The first six bytes stay: the four header bytes and the two that hold the CRC in a
            // protected frame. The copy needs a frame of at least six bytes, and even the lowest
            // bitrates give more.
            std::copy(body.begin() + 6, body.end(), frame.begin() + 6);
        }
        if (rng() % 4 == 0) {
            bytes junk = sync_rich(rng() % 40, rng);
            d.insert(d.end(), junk.begin(), junk.end());
        }
        // About one frame in eight gets a single flipped bit at a random place, which may be in
        // its header. The flip comes before the append, so it never touches the garbage.
        if (rng() % 8 == 0) frame[rng() % frame.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        d.insert(d.end(), frame.begin(), frame.end());
    }
    return d;
}

TEST(FrameSyncTwins, HeaderFrameLengthMatchesTheHeaderDerivation) {
    // Every header that passes check_header.
    for (uint32_t v = 0; v < (1u << 20); ++v) {
        // The twelve sync bits are fixed and v supplies the other twenty: its top four go to the
        // low half of the second byte. For example, v = 0xB9064 gives FF FB 90 64.
        const uint8_t b[4] = {0xFF, static_cast<uint8_t>(0xF0 | (v >> 16)), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v)};
        if (check_header(b) != 0) continue;
        frame_header h{};
        // derive_header works on the fields that parse_header_bytes has filled in, and
        // compute_frame_length is called after both, so this order matters. header_frame_length
        // gets only the four raw bytes.
        parse_header_bytes(b, h);
        derive_header(h);
        ASSERT_EQ(header_frame_length(b), compute_frame_length(h)) << std::hex << v;
    }
}

// find_frame on a window holding `fill` bytes of data from `offset`, with the rest of the data
// as the caller's pending bytes and junk beyond the fill: both twins, whole records compared.
void expect_same_find(const bytes& data, size_t offset, uint32_t fill, uint32_t remaining, std::mt19937& rng) {
    auto a = std::make_unique<input_window>();
    // Random bytes fill the whole buffer before the data is copied over its start. A search that
    // looks past fill can then meet a false sync, and a stray write there shows in the memcmp.
    for (auto& b : a->staged.buffer) b = static_cast<uint8_t>(rng());
    std::memcpy(a->staged.buffer, data.data() + offset, fill);
    a->staged.fill = fill;
    a->staged.source = data.data() + offset + fill;
    a->staged.remaining = remaining;
    // Arbitrary old values in found_offset and retained reveal a twin that leaves a field alone
    // where the reference writes it, or the reverse.
    a->staged.found_offset = static_cast<int32_t>(rng() % 100);
    a->staged.retained = static_cast<uint32_t>(rng() % 100);
    auto b = std::make_unique<input_window>();
    // The snapshot has to be taken before the reference runs, because the search changes its
    // window. Each fast routine then starts from this copy and not from what the previous one left
    // behind.
    const auto start = std::make_unique<input_window>(*a);
    int32_t ra = find_frame_ref(a->staged);
    for (const auto& [variant, find_frame] : test::fast_routines(&stage_kernels::find_frame)) {
        std::memcpy(b.get(), start.get(), sizeof(input_window));
        int32_t rb = find_frame(b->staged);
        ASSERT_EQ(ra, rb) << variant << ", offset " << offset << " fill " << fill << " remaining " << remaining;
        ASSERT_EQ(std::memcmp(a.get(), b.get(), sizeof(input_window)), 0)
            << variant << ", offset " << offset << " fill " << fill << " remaining " << remaining;
    }
}

TEST(FrameSyncTwins, FindFrameFastMatchesReference) {
    std::mt19937 rng(1234);
    // The run of 0xFF bytes is the extreme case for sync detection: every pair of neighbouring
    // bytes starts with twelve one bits, so each position is a candidate.
    std::vector<bytes> sources = {sync_rich(20000, rng), frame_sequence(60, rng), bytes(6000, 0xFF)};
    if (test::vectors_available()) {
        for (const char* name : {"l1-fl2", "l2-fl14", "l3-sin1k0db", "M2L3_compl24"})
            sources.push_back(test::read_file(test::vectors_dir() + "/" + name + ".bit"));
    }
    for (const bytes& data : sources) {
        for (int iter = 0; iter < 3000; ++iter) {
            size_t offset = rng() % data.size();
            size_t left = data.size() - offset;
            // Small fills and full windows are where the edge cases sit.
            uint32_t pick = rng() % 4;
            // A quarter of the fills are 0 to 7 bytes, around the size of one or two headers, and
            // a quarter are a full window. The others are spread over 0 to WINDOW_BYTES.
            auto fill = static_cast<uint32_t>(pick == 0 ? rng() % 8 : pick == 1 ? WINDOW_BYTES : rng() % (WINDOW_BYTES + 1));
            // The cap keeps the memcpy in expect_same_find inside the data. It also guarantees
            // that left - fill below cannot wrap.
            fill = static_cast<uint32_t>(std::min<size_t>(fill, left));
            // Half of the cases announce all of the data that follows, the others a random part of
            // it. The + 1 allows the full amount and avoids a modulo by zero when nothing follows.
            auto remaining = static_cast<uint32_t>(rng() % 2 == 0 ? left - fill : rng() % (left - fill + 1));
            expect_same_find(data, offset, fill, remaining, rng);
            // An ASSERT in a helper function returns from the helper alone, so the loop has to
            // check for itself or it would repeat the failure thousands of times.
            if (HasFatalFailure()) return;
        }
    }
}

// Scan-mode handles, the first fed by the plain routine and one by each fast routine this CPU
// runs; everything a scan may touch is compared after every call.
class ScanTwins : public ::testing::Test {
protected:
    void SetUp() override {
        // handles[0] belongs to the plain routine and handles[i + 1] to scans[i]. feed and
        // same_state both depend on this offset of one.
        handles.resize(1 + scans.size());
        for (auto*& h : handles) {
            h = open_MPEGin_Audio_stream();
            ASSERT_NE(h, nullptr);
            h->control(h, 0, CTRL_SCAN_MODE, nullptr, 0);
        }
    }
    void TearDown() override {
        for (auto* h : handles) h->destroy(h);
    }

    // Feeds both; returns the common consumed count (fatal failure on any difference).
    uint64_t feed(const uint8_t* data, uint32_t length) {
        // Every handle gets the same pointer and length, and keeps its state from call to call.
        // The routines are therefore compared over whole call sequences, and same_state may
        // compare source pointers directly.
        uint64_t ra = scan_feed_ref(handles[0], data, length);
        for (size_t i = 0; i < scans.size(); ++i) {
            uint64_t rb = scans[i].second(handles[i + 1], data, length);
            EXPECT_EQ(ra, rb) << scans[i].first << ", length " << length;
            EXPECT_TRUE(same_state(i + 1)) << scans[i].first << ", length " << length;
        }
        return ra;
    }

    ::testing::AssertionResult same_state(size_t other) const {
        const stream_handle& a = *from_public(handles[0]);
        const stream_handle& b = *from_public(handles[other]);
        if (a.status_flags != b.status_flags) return ::testing::AssertionFailure() << "status_flags";
        const frame_header& x = a.header;
        const frame_header& y = b.header;
        const int64_t hx[] = {x.raw, x.ID, x.layer, x.protection_bit, x.bitrate_index, x.sampling_frequency,
                              x.padding_bit, x.private_bit, x.mode, x.mode_extension, x.copyright, x.original,
                              x.emphasis, x.frame_length, x.alloc_index, x.nch, x.output_channels, x.jsbound,
                              x.sblimit, x.sampling_rate, x.bitrate, x.layer_number, x.error_protection};
        // Both lists must name the fields in the same order. The index in the failure message is
        // the position in this list.
        const int64_t hy[] = {y.raw, y.ID, y.layer, y.protection_bit, y.bitrate_index, y.sampling_frequency,
                              y.padding_bit, y.private_bit, y.mode, y.mode_extension, y.copyright, y.original,
                              y.emphasis, y.frame_length, y.alloc_index, y.nch, y.output_channels, y.jsbound,
                              y.sblimit, y.sampling_rate, y.bitrate, y.layer_number, y.error_protection};
        for (size_t i = 0; i < std::size(hx); ++i)
            if (hx[i] != hy[i]) return ::testing::AssertionFailure() << "header field " << i;
        if (std::memcmp(x.alloc, y.alloc, sizeof(alloc_table)) != 0) return ::testing::AssertionFailure() << "alloc";
        const input_window& v = a.window;
        const input_window& u = b.window;
        // Each handle has its own buffer, so equal positions have different addresses. They are
        // compared as offsets from the buffer start, with -1 for null so that it differs from
        // offset 0.
        auto at = [](const input_window& w, const uint8_t* p) { return p == nullptr ? -1 : p - w.staged.buffer; };
        const int64_t wv[] = {at(v, v.staged.frame_start), at(v, v.reader.byte_ptr), v.staged.remaining, v.staged.fill, v.staged.exhausted, v.staged.stop,
                              v.staged.found_offset, v.staged.retained, v.handoff.output_capacity, v.handoff.pcm_pending, v.handoff.pcm_read_offset,
                              static_cast<int64_t>(v.reader.bit_acc), v.reader.bits_avail};
        const int64_t wu[] = {at(u, u.staged.frame_start), at(u, u.reader.byte_ptr), u.staged.remaining, u.staged.fill, u.staged.exhausted, u.staged.stop,
                              u.staged.found_offset, u.staged.retained, u.handoff.output_capacity, u.handoff.pcm_pending, u.handoff.pcm_read_offset,
                              static_cast<int64_t>(u.reader.bit_acc), u.reader.bits_avail};
        for (size_t i = 0; i < std::size(wv); ++i)
            if (wv[i] != wu[i]) return ::testing::AssertionFailure() << "window field " << i;
        if (v.staged.source != u.staged.source) return ::testing::AssertionFailure() << "source";
        // The comparison covers all WINDOW_BYTES and not just the filled part, so a fast routine
        // may not leave different bytes beyond fill either.
        if (std::memcmp(v.staged.buffer, u.staged.buffer, WINDOW_BYTES) != 0) return ::testing::AssertionFailure() << "buffer";
        return ::testing::AssertionSuccess();
    }

    // The rules decide where the next call starts and how much it gets: all the rest from where
    // the last call stopped, all the rest from where the next frame should begin, or pieces of
    // random size.
    enum walk_rule { RETURNED_POSITION, NEXT_HEADER, RANDOM_PIECES };

    // Walks the data with both twins; returns the number of headers found.
    size_t walk(const bytes& data, walk_rule rule, std::mt19937& rng) {
        size_t pos = 0, found = 0;
        // The cap on calls ends the walk even if a scan stops making progress. The extra 8 leaves
        // room for calls when the data is empty or very short.
        for (size_t calls = 0; calls < 4 * data.size() + 8; ++calls) {
            size_t left = data.size() - pos;
            size_t n = left;
            // Half of the pieces are below 600 bytes and half below 16000. A piece may be empty,
            // so calls of length 0 also occur in the middle of the data.
            if (rule == RANDOM_PIECES) n = std::min<size_t>(left, rng() % 2 == 0 ? rng() % 600 : rng() % 16000);
            uint64_t used = feed(data.data() + pos, static_cast<uint32_t>(n));
            if (HasFailure()) return found;
            // Handle 0 can speak for all of them, since feed has just compared the status flags
            // and headers and any difference has ended the walk.
            bool ready = (from_public(handles[0])->status_flags & STATUS_FRAME_READY) != 0;
            found += ready ? 1 : 0;
            pos += used;
            // This takes the consumed count as ending right behind the four header bytes. A header
            // at 10 leaves pos at 14, and with a frame length of 417 the walk goes on at 14 - 4 +
            // 417 = 427, or at the end of the data if that is nearer.
            if (ready && rule == NEXT_HEADER) pos = std::min(data.size(), pos - 4 + from_public(handles[0])->header.frame_length);
            // Consuming nothing is final only when the call was offered all that is left. A random
            // piece may be too short, or empty, and the walk must then go on.
            if (used == 0 && n == left) break;
        }
        return found;
    }

    // The in-class initializer runs when the fixture is constructed, before SetUp needs the number
    // of routines to size the handles.
    const std::vector<std::pair<const char*, decltype(&scan_feed_ref)>> scans =
        test::fast_routines(&stage_kernels::scan_feed);
    std::vector<MPEGin_Audio_stream*> handles;
};

TEST_F(ScanTwins, RandomDataAndFrameSequences) {
    std::mt19937 rng(99);
    for (int round = 0; round < 6; ++round) {
        // The zero bytes contain no sync at all. The handles are not reset between walks, so each
        // input also meets the state that the one before it left.
        const bytes inputs[] = {sync_rich(3000 + rng() % 30000, rng), frame_sequence(40, rng), bytes(12000, 0x00)};
        for (const bytes& data : inputs) {
            for (auto rule : {RETURNED_POSITION, NEXT_HEADER, RANDOM_PIECES}) {
                walk(data, rule, rng);
                ASSERT_FALSE(HasFailure()) << "round " << round << " rule " << rule;
            }
        }
    }
}

TEST_F(ScanTwins, EveryTruncationOfASmallStream) {
    std::mt19937 rng(5);
    bytes stream = sync_rich(7, rng);
    bytes frames = frame_sequence(4, rng);
    stream.insert(stream.end(), frames.begin(), frames.end());
    for (size_t n = 0; n <= stream.size(); ++n) {
        // Each prefix gets its own vector, so the bytes after the cut are not simply the
        // continuation of the stream. Length 0 is included and leads to one empty call.
        bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
        walk(cut, RETURNED_POSITION, rng);
        ASSERT_FALSE(HasFailure()) << "length " << n;
    }
}

TEST_F(ScanTwins, HeadersAroundWindowBoundaries) {
    // A confirmed header, an unconfirmable one and a header whose successor lies past the data,
    // placed across the offsets where one window's search ends and the next one's begins.
    bytes frame = test::silent_frame(test::header_fields{});
    // A four-byte header cannot start in the last three bytes of a window, so one search covers
    // WINDOW_BYTES - 3 starting positions.
    const size_t step = WINDOW_BYTES - 3;
    for (size_t window = 1; window <= 3; ++window) {
        for (size_t delta = 0; delta < 9; ++delta) {
            // delta runs from 0 to 8, which puts the header from 4 bytes before the boundary to 4
            // bytes after it.
            size_t at = window * step + delta - 4;
            for (int variant = 0; variant < 3; ++variant) {
                bytes data(at + frame.size() + 4 + 20, 0x11);
                std::copy(frame.begin(), frame.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
                // Variant 1 leaves the filler 0x11 where the next header should be, so nothing
                // confirms the frame. Variant 2 writes the second header, but the resize below
                // cuts the data in the middle of the first frame.
                if (variant != 1) std::copy(frame.begin(), frame.begin() + 4, data.begin() + static_cast<std::ptrdiff_t>(at + frame.size()));
                if (variant == 2) data.resize(at + frame.size() / 2);
                std::mt19937 rng(static_cast<uint32_t>(at));
                for (auto rule : {RETURNED_POSITION, NEXT_HEADER, RANDOM_PIECES}) walk(data, rule, rng);
                ASSERT_FALSE(HasFailure()) << "header at " << at << " variant " << variant;
            }
        }
    }
}

TEST_F(ScanTwins, ConformanceStreams) {
    MPA_REQUIRE_VECTORS();
    std::mt19937 rng(3);
    for (const std::string& name : test::vector_streams()) {
        bytes data = test::read_file(test::vectors_dir() + "/" + name + ".bit");
        for (auto rule : {RETURNED_POSITION, NEXT_HEADER, RANDOM_PIECES}) {
            // Equal results alone would also be met by routines that all find nothing, so a real
            // stream has to yield at least one header.
            EXPECT_GT(walk(data, rule, rng), 0u) << name;
            ASSERT_FALSE(HasFailure()) << name << " rule " << rule;
        }
    }
}

}  // namespace
}  // namespace mpa
