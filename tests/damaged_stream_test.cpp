// Damaged real streams: truncation at every byte, single-bit flips in every byte of the first frames,
// garbage runs between frames, frames cut short, pushes of 0 and 1 bytes. A host loop checks after
// every call that the call returned sensibly (consumed no more than pushed, wrote whole samples and
// exactly one frame's PCM or none, never stalls), and counts the frames after the damage that are
// decoded again at their original place, and those whose PCM is identical to the undamaged decode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qv_dec_mpa.h"
#include "tests/support/frame_builder.h"
#include "tests/support/vectors.h"

namespace mpa::test {
namespace {

using bytes = std::vector<uint8_t>;

struct decoded_frame {
    size_t start, end;  // in the pushed data
    std::vector<int16_t> pcm;
};

struct host_run {
    std::vector<decoded_frame> frames;
    uint64_t failed = 0;
    size_t calls = 0;
    std::string fault;  // the first broken invariant; empty when every call behaved
};

constexpr size_t BUFFER_BYTES = 4608;  // the largest frame's PCM: every frame is delivered whole
constexpr size_t CANARY_BYTES = 32;

// Pushes `data` `push` bytes at a time, always from the returned position on, optionally with an empty
// push after every call, and checks every call's results. Frame positions are the decoder's own: the
// bytes it has skipped, decoded and spent on failed frames before the frame's end.
host_run run_checked(const bytes& data, size_t push, bool empty_pushes = false) {
    host_run r;
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    if (h == nullptr) {
        r.fault = "creation failed";
        return r;
    }
    decode_stats stats{};
    stream_init_record init{};
    init.stats = &stats;
    h->control(h, 0, CTRL_INIT, &init, sizeof init);
    bytes buffer(BUFFER_BYTES + CANARY_BYTES, 0xA5);
    pcm_output_desc out{buffer.data(), 0};
    h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
    const size_t max_calls = (empty_pushes ? 4 : 2) * data.size() + 64;
    auto fail = [&](const std::string& what, size_t pos) {
        if (r.fault.empty())
            r.fault = what + " (call " + std::to_string(r.calls) + ", position " + std::to_string(pos) + ")";
    };
    size_t pos = 0;
    bool empty_next = false;
    for (;;) {
        const size_t n = empty_next ? 0 : std::min(push, data.size() - pos);
        const decode_stats before = stats;
        out.count = BUFFER_BYTES;
        const uint64_t used = h->feed(h, data.data() + pos, static_cast<uint32_t>(n));
        ++r.calls;
        const bool ready = (h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0;
        const uint64_t decoded = stats.frames_decoded - before.frames_decoded;
        const uint64_t decoder_pos = stats.bytes_skipped + stats.bytes_decoded + stats.frames_failed;
        if (used > n) fail("consumed " + std::to_string(used) + " of " + std::to_string(n) + " pushed", pos);
        pos += std::min<uint64_t>(used, n);
        if (decoder_pos > pos) fail("decoder past the consumed count", pos);
        if (pos - decoder_pos > 5000) fail("more kept than the window holds", pos);
        if (out.count > BUFFER_BYTES || out.count % 2 != 0) fail("wrote " + std::to_string(out.count) + " bytes", pos);
        for (size_t i = BUFFER_BYTES; i < buffer.size(); ++i) {
            if (buffer[i] != 0xA5) {
                fail("wrote past the output buffer", pos);
                break;
            }
        }
        if (decoded > 1) fail("decoded " + std::to_string(decoded) + " frames in one call", pos);
        if (decoded == 1) {
            const uint64_t length = stats.bytes_decoded - before.bytes_decoded;
            const uint64_t pcm_bytes = uint64_t{stats.last_samples_per_channel} * stats.last_channels * 2;
            if (!ready) fail("frame decoded without the ready flag", pos);
            if (out.count != pcm_bytes)
                fail("frame PCM of " + std::to_string(out.count) + " bytes, not " + std::to_string(pcm_bytes), pos);
            if (out.count <= BUFFER_BYTES && length <= decoder_pos) {
                decoded_frame f{decoder_pos - length, decoder_pos, std::vector<int16_t>(out.count / 2)};
                std::memcpy(f.pcm.data(), buffer.data(), out.count);
                r.frames.push_back(std::move(f));
            }
        } else if (out.count != 0 || ready) {
            fail("PCM or ready flag without a decoded frame", pos);
        }
        if (!r.fault.empty()) break;
        if (r.calls > max_calls) {
            fail("does not end", pos);
            break;
        }
        if (!ready && used == 0 && n != 0) {
            fail("no progress", pos);
            break;
        }
        if (empty_pushes && !empty_next) {
            empty_next = true;
            continue;
        }
        empty_next = false;
        if (!ready && pos >= data.size()) break;
    }
    if (r.fault.empty() && pos != data.size()) fail("stream not consumed to the end", pos);
    r.failed = stats.frames_failed;
    h->destroy(h);
    return r;
}

// Scan mode over the same data, header to header from the returned position on: a call consumes
// no more than pushed, either up to and including a header that passes the header test, or all but
// the last 3 bytes of data without one. Returns the first broken rule, or an empty string.
std::string scan_checked(const bytes& data) {
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    if (h == nullptr) return "creation failed";
    h->control(h, 0, CTRL_SCAN_MODE, nullptr, 0);
    std::string fault;
    size_t pos = 0, calls = 0;
    while (fault.empty() && pos < data.size()) {
        const size_t n = data.size() - pos;
        const uint64_t used = h->feed(h, data.data() + pos, static_cast<uint32_t>(n));
        const bool found = (h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0;
        const std::string where = " at " + std::to_string(pos);
        if (used > n) {
            fault = "scan consumed " + std::to_string(used) + " of " + std::to_string(n) + where;
        } else if (found) {
            const uint8_t* hd = data.data() + pos + used - 4;
            const audio_format_info* f = nullptr;
            h->control(h, 0, CTRL_GET_FORMAT, &f, 0);
            bool header = used >= 4 && hd[0] == 0xFF && hd[1] >= 0xF0 && (hd[1] & 0x06) != 0 && (hd[2] >> 4) != 0 &&
                          (hd[2] >> 4) != 15 && ((hd[2] >> 2) & 3) != 3 && (hd[3] & 3) != 2;
            if (!header || f == nullptr || f->frame_length <= 0) fault = "scan found no valid header" + where;
        } else if (used != (n >= 4 ? n - 3 : 0)) {
            fault = "scan without a header consumed " + std::to_string(used) + " of " + std::to_string(n) + where;
        }
        if (used == 0 || ++calls > data.size()) break;
        pos += used;
    }
    h->destroy(h);
    return fault;
}

// A damaged copy of a clip: bytes [0, kept) are the clip's own; from `resume` on, the damaged data
// goes on with the clip from `original` on (nothing when `original` is the clip's size).
struct damage {
    bytes data;
    size_t kept, resume, original;
};

struct tally {
    size_t cases = 0;
    size_t before = 0;     // clip frames wholly before the damage, all decoded as in the clean run
    size_t expected = 0;   // clip frames that lie wholly after the damage
    size_t recovered = 0;  // of those, decoded again at their original place
    size_t identical = 0;  // of those, with the undamaged PCM
    size_t failed_frames = 0;
    std::string pattern;  // the last case's frames after the damage: = identical, D different, L lost
    void print(const std::string& stream, const char* what) const {
        std::printf("damage %-12s %-15s %5zu cases; frames before the damage %6zu, all identical; after it "
                    "%6zu expected, %6zu recovered, %6zu identical; %zu failed frames\n",
                    stream.c_str(), what, cases, before, expected, recovered, identical, failed_frames);
    }
};

// Compares a damaged run with the clean one. Frames that end at least 4 bytes before the damage (so
// that the header confirming them is intact) must come out exactly as in the clean run. Returns the
// number of frames after the damage that were lost or differ, counting from the last mismatch: 0
// when the decoder is back in step from the first frame after the damage on.
size_t compare_runs(const host_run& clean, const host_run& got, const damage& d, tally& t, const std::string& label) {
    ++t.cases;
    t.failed_frames += got.failed;
    t.pattern.clear();
    EXPECT_EQ(got.fault, "") << label;
    std::vector<const decoded_frame*> before, after;
    // Where the damaged data ends at `kept`, frames ending there are taken without a following header.
    const bool ends_at_damage = d.data.size() == d.kept;
    for (const decoded_frame& f : clean.frames) {
        if (f.end + 4 <= d.kept || (ends_at_damage && f.end <= d.kept)) before.push_back(&f);
        if (f.start >= d.original) after.push_back(&f);
    }
    size_t i = 0;
    for (const decoded_frame* f : before) {
        bool same = i < got.frames.size() && got.frames[i].start == f->start && got.frames[i].end == f->end &&
                    got.frames[i].pcm == f->pcm;
        EXPECT_TRUE(same) << label << ": frame at " << f->start << " before the damage";
        if (!same) return after.size();
        ++t.before;
        ++i;
    }
    size_t unsettled = 0;
    for (size_t k = 0; k < after.size(); ++k) {
        const decoded_frame* f = after[k];
        ++t.expected;
        // Where the frame lies in the damaged data.
        size_t start = f->start - d.original + d.resume, end = f->end - d.original + d.resume;
        auto it = std::find_if(got.frames.begin(), got.frames.end(),
                               [&](const decoded_frame& g) { return g.start == start && g.end == end; });
        bool found = it != got.frames.end();
        bool same = found && it->pcm == f->pcm;
        t.recovered += found;
        t.identical += same;
        if (!same) unsettled = k + 1;
        t.pattern += same ? '=' : found ? 'D' : 'L';
    }
    return unsettled;
}

// One conformance stream, its clean frame grid, and how many frames damage may cost. A damaged
// header can be taken for a frame of up to 1729 bytes whose end lands on a real header, losing the
// frames it covers ("swallow"). Then the state carried between frames must settle ("layer_settle"):
// the synthesis ring remembers 16 blocks, two Layer I frames or one Layer II frame. A Layer III frame
// reads main data up to main_data_begin bytes back, and damaged side information can move the
// reservoir cursor on by up to 4095 bits per granule and channel, which fails the following frames
// until their main data lies beyond the cursor again; after the last frame so affected come the
// overlap of the hybrid filter (one granule) and the synthesis ring (16 of a granule's 18 slots).
class StreamFixture : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        MPA_REQUIRE_VECTORS();
        name = GetParam();
        stream = read_file(vectors_dir() + "/" + name + ".bit");
        ASSERT_FALSE(stream.empty()) << name;
        stream.resize(std::min<size_t>(stream.size(), 40000));
        host_run all = run_checked(stream, stream.size());
        ASSERT_EQ(all.fault, "") << name;
        ASSERT_GT(all.frames.size(), 24u) << name;
        size_t shortest = SIZE_MAX;
        for (const decoded_frame& f : all.frames) {
            starts.push_back(f.start);
            ends.push_back(f.end);
            shortest = std::min(shortest, f.end - f.start);
        }
        const uint8_t b1 = stream[starts[0] + 1], b3 = stream[starts[0] + 3];
        const int layer = 4 - ((b1 >> 1) & 3);
        const bool lsf = (b1 & 0x08) == 0;
        const size_t channels = (b3 >> 6) == 3 ? 1 : 2, granules = lsf ? 1 : 2;
        const size_t reach = (lsf ? 255 : 511) + granules * channels * 4095 / 8;
        swallow = (1729 + shortest - 1) / shortest;
        layer_settle = layer == 1 ? 2 : layer == 2 ? 1 : (reach + shortest - 1) / shortest + (lsf ? 2 : 1);
    }
    // The first n decoded frames and whatever precedes them.
    bytes clip(size_t n) const {
        return bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(ends[n - 1]));
    }

    std::string name;
    bytes stream;
    std::vector<size_t> starts, ends;
    size_t swallow = 0, layer_settle = 0;
};

using Damage = StreamFixture;
using BitFlips = StreamFixture;

size_t truncated_frames(const std::string& name) { return name.rfind("l3-", 0) == 0 ? 2 : 4; }
size_t flipped_frames(const std::string& name) { return name == "l2-fl13" ? 2 : 1; }

TEST_P(Damage, TruncationAtEveryByte) {
    const size_t frames = truncated_frames(name);
    bytes full = clip(frames + 1);
    host_run clean = run_checked(full, full.size());
    ASSERT_EQ(clean.fault, "");
    tally t;
    size_t spurious = 0;
    for (size_t cut = 0; cut <= ends[frames - 1]; ++cut) {
        damage d{bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)), cut, cut, full.size()};
        host_run got = run_checked(d.data, d.data.size());
        compare_runs(clean, got, d, t, name + " cut at " + std::to_string(cut));
        EXPECT_EQ(scan_checked(d.data), "") << name << " cut at " << cut;
        // Beyond the frames that are whole before the cut, only a candidate that the end of the data
        // keeps from being confirmed can still come out.
        size_t whole = 0;
        for (const decoded_frame& f : clean.frames) whole += f.end <= cut;
        spurious += got.frames.size() > whole ? got.frames.size() - whole : 0;
        if (HasFailure()) return;
    }
    t.print(name, "truncation");
    std::printf("damage %-12s truncation: %zu frames taken from unconfirmed candidates at the cut\n", name.c_str(),
                spurious);
}

// Garbage of several kinds and lengths between two frames: random bytes, bytes that look like sync
// words, and a valid header followed by noise.
bytes garbage(size_t n, int kind, std::mt19937& rng) {
    static constexpr uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x64};
    bytes g(n);
    for (size_t i = 0; i < n; ++i) {
        auto v = static_cast<uint8_t>(rng());
        if (kind == 0) g[i] = v;
        if (kind == 1) g[i] = (i % 2 == 0) ? 0xFF : static_cast<uint8_t>(0xF0 | v);
        if (kind == 2) g[i] = i < 4 ? header[i] : v;
    }
    return g;
}

TEST_P(Damage, GarbageRunsBetweenFrames) {
    const size_t settle = swallow + layer_settle;
    bytes full = clip(2 + settle + 2);
    // Single-byte pushes cannot confirm a candidate, so they are compared with the clean clip pushed
    // the same way.
    const host_run clean_whole = run_checked(full, full.size()), clean_single = run_checked(full, 1, true);
    ASSERT_EQ(clean_whole.fault, "");
    ASSERT_EQ(clean_single.fault, "");
    constexpr size_t lengths[] = {1, 2, 3, 4, 5, 17, 300, 1729, 5000, 5001, 12000};
    std::mt19937 rng(20240611);
    tally t;
    size_t worst = 0;
    for (size_t boundary = 1; boundary <= 2; ++boundary) {
        for (size_t n : lengths) {
            for (int kind = 0; kind < 3; ++kind) {
                const size_t at = starts[boundary];
                damage d{bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(at)), at, at + n, at};
                bytes g = garbage(n, kind, rng);
                d.data.insert(d.data.end(), g.begin(), g.end());
                d.data.insert(d.data.end(), full.begin() + static_cast<std::ptrdiff_t>(at), full.end());
                const std::string label = name + " " + std::to_string(n) + " bytes of kind " + std::to_string(kind) +
                                          " before frame " + std::to_string(boundary);
                EXPECT_EQ(scan_checked(d.data), "") << label;
                // Whole pushes, and single bytes with an empty push after each.
                for (size_t push : {d.data.size(), size_t{1}}) {
                    host_run got = run_checked(d.data, push, push == 1);
                    const host_run& clean = push == 1 ? clean_single : clean_whole;
                    size_t unsettled = compare_runs(clean, got, d, t, label + " push " + std::to_string(push));
                    worst = std::max(worst, unsettled);
                    EXPECT_LE(unsettled, settle) << label << " push " << push << ": " << t.pattern;
                    if (HasFailure()) return;
                }
            }
        }
    }
    t.print(name, "garbage runs");
    std::printf("damage %-12s garbage runs: at most %zu frames after the damage lost or different (bound %zu)\n",
                name.c_str(), worst, settle);
}

TEST_P(Damage, FrameCutShortAtEveryByte) {
    const size_t settle = swallow + layer_settle;
    bytes full = clip(2 + settle + 2);
    host_run clean = run_checked(full, full.size());
    ASSERT_EQ(clean.fault, "");
    tally t;
    size_t worst = 0;
    // The second frame loses its tail from `cut` on; the third follows at once.
    for (size_t cut = starts[1]; cut < ends[1]; ++cut) {
        damage d{bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)), cut, cut, ends[1]};
        d.data.insert(d.data.end(), full.begin() + static_cast<std::ptrdiff_t>(ends[1]), full.end());
        const std::string label = name + " second frame cut at " + std::to_string(cut);
        host_run got = run_checked(d.data, d.data.size());
        size_t unsettled = compare_runs(clean, got, d, t, label);
        worst = std::max(worst, unsettled);
        EXPECT_LE(unsettled, settle) << label << ": " << t.pattern;
        EXPECT_EQ(scan_checked(d.data), "") << label;
        if (HasFailure()) return;
    }
    t.print(name, "frame cut short");
    std::printf("damage %-12s frame cut short: at most %zu frames after the damage lost or different (bound %zu)\n",
                name.c_str(), worst, settle);
}

// Single bytes with an empty push after each. Over a stream without failed frames the frames are those
// of whole pushes; where frames fail, the search goes on inside them and a candidate there cannot be
// confirmed one byte at a time, so only the per-call checks apply.
TEST_P(Damage, OneAndZeroBytePushes) {
    bytes full = clip(8);
    host_run whole = run_checked(full, full.size());
    host_run single = run_checked(full, 1, true);
    ASSERT_EQ(whole.fault, "");
    ASSERT_EQ(single.fault, "");
    if (whole.failed == 0) {
        ASSERT_EQ(single.frames.size(), whole.frames.size());
        for (size_t i = 0; i < whole.frames.size(); ++i) {
            EXPECT_EQ(single.frames[i].start, whole.frames[i].start) << i;
            EXPECT_TRUE(single.frames[i].pcm == whole.frames[i].pcm) << i;
        }
    }
    bytes noise(3000);
    std::mt19937 rng(7);
    for (auto& b : noise) b = static_cast<uint8_t>(rng() | 0xE0);
    EXPECT_EQ(run_checked(noise, 1, true).fault, "");
    EXPECT_EQ(run_checked(noise, noise.size(), true).fault, "");
}

// A flip of each bit of every byte of the first frames. A damaged header can cost the frames a false
// length covers; damage behind the header costs at most the frames the carried state needs to settle.
TEST_P(BitFlips, EveryBitOfTheFirstFrames) {
    const size_t frames = flipped_frames(name);
    const size_t header_settle = swallow + layer_settle, body_settle = layer_settle;
    bytes header_clip = clip(frames + header_settle + 2), body_clip = clip(frames + body_settle + 2);
    host_run header_clean = run_checked(header_clip, header_clip.size());
    host_run body_clean = run_checked(body_clip, body_clip.size());
    ASSERT_EQ(header_clean.fault, "");
    ASSERT_EQ(body_clean.fault, "");
    tally t;
    size_t worst_header = 0, worst_body = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (size_t i = starts[f]; i < ends[f]; ++i) {
            const bool in_header = i < starts[f] + 4;
            const bytes& full = in_header ? header_clip : body_clip;
            const host_run& clean = in_header ? header_clean : body_clean;
            const size_t settle = in_header ? header_settle : body_settle;
            for (int bit = 0; bit < 8; ++bit) {
                damage d{full, i, i + 1, i + 1};
                d.data[i] = static_cast<uint8_t>(d.data[i] ^ (1u << bit));
                host_run got = run_checked(d.data, d.data.size());
                const std::string label = name + " byte " + std::to_string(i) + " bit " + std::to_string(bit);
                size_t unsettled = compare_runs(clean, got, d, t, label);
                EXPECT_EQ(scan_checked(d.data), "") << label;
                size_t& worst = in_header ? worst_header : worst_body;
                worst = std::max(worst, unsettled);
                EXPECT_LE(unsettled, settle) << label << ": " << t.pattern;
                if (HasFailure()) return;
            }
        }
    }
    t.print(name, "bit flips");
    std::printf("damage %-12s bit flips: at most %zu frames lost or different after a header flip (bound %zu), "
                "%zu after a flip behind the header (bound %zu)\n",
                name.c_str(), worst_header, header_settle, worst_body, body_settle);
}

// A candidate kept at the end of one push and passed over on the next (its following header turns
// out to be wrong) leaves a real frame inside bytes already reported as consumed. The call must not
// hand back a negative count: it reports 0 and keeps the bytes after the frame for the next call.
TEST(KeptCandidate, PassedOverLaterKeepsTheBytesAfterTheFrame) {
    header_fields f;
    f.layer = 2;
    f.bitrate_index = 1;
    f.sampling_frequency = 2;
    f.mode = 3;  // Layer II, 32 kbit/s, 32 kHz, mono: 144-byte frames
    const bytes frame = silent_frame(f);
    ASSERT_EQ(frame.size(), 144u);
    // FF FB 90 and the first frame's FF read as a Layer III header of a 417-byte frame.
    bytes data = {0xFF, 0xFB, 0x90};
    for (int i = 0; i < 6; ++i) data.insert(data.end(), frame.begin(), frame.end());

    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    ASSERT_NE(h, nullptr);
    decode_stats stats{};
    stream_init_record init{};
    init.stats = &stats;
    h->control(h, 0, CTRL_INIT, &init, sizeof init);
    bytes pcm(4608);
    pcm_output_desc out{pcm.data(), pcm.size()};
    h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
    auto ready = [&] { return (h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0; };

    EXPECT_EQ(h->feed(h, data.data(), 203), 203u);  // the false candidate cannot be confirmed yet
    EXPECT_FALSE(ready());
    out.count = pcm.size();
    EXPECT_EQ(h->feed(h, data.data() + 203, static_cast<uint32_t>(data.size() - 203)), 0u);
    EXPECT_TRUE(ready());
    EXPECT_EQ(out.count, 2304u);
    EXPECT_EQ(stats.frames_decoded, 1u);
    // The host goes on from its position; the frames in the kept bytes are not lost.
    size_t pos = 203;
    for (int calls = 0; calls < 20 && (pos < data.size() || ready()); ++calls) {
        out.count = pcm.size();
        uint64_t used = h->feed(h, data.data() + pos, static_cast<uint32_t>(data.size() - pos));
        ASSERT_LE(used, data.size() - pos);
        pos += used;
    }
    EXPECT_EQ(pos, data.size());
    EXPECT_EQ(stats.frames_decoded, 6u);
    EXPECT_EQ(stats.bytes_skipped, 3u);
    h->destroy(h);
}

std::string stream_test_name(const ::testing::TestParamInfo<const char*>& p) {
    std::string n = p.param;
    for (char& ch : n) if (ch == '-') ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Streams, Damage, ::testing::Values("l1-fl8", "l2-fl13", "l3-sin1k0db"), stream_test_name);
INSTANTIATE_TEST_SUITE_P(Streams, BitFlips, ::testing::Values("l1-fl8", "l2-fl13", "M2L3_compl24"), stream_test_name);

}  // namespace
}  // namespace mpa::test
