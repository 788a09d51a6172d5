// Decode mode under different cuts of the same input: the frames decoded (their stream offsets)
// and their PCM do not depend on where the host's pushes end or how large its buffer is. The one
// exception is the rule that takes a frame without confirmation when a push ends before the
// header after it can be seen; a difference must be traced back to such a frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framing/frame_sync.h"
#include "qv_dec_mpa.h"
#include "tests/support/vectors.h"

namespace mpa {
namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t MAX_BUFFER = 9216;

struct decoded_frame {
    uint64_t offset;  // of its header in the stream
    uint64_t length;
};

struct decode_call {
    uint64_t front;        // stream offset of the window's first byte when the call starts
    uint64_t visible_end;  // end of the bytes the call could see: the window's and the pushed ones
};

struct decode_run {
    std::vector<decoded_frame> frames;
    std::vector<decode_call> calls;
    bytes pcm;
    bool finished = false;
};

// How the host pushes: bytes to push out of those left, and its buffer size, for each call.
struct host_cuts {
    std::function<uint32_t(uint64_t)> push;
    std::function<uint32_t()> buffer;
};

host_cuts one_piece() {
    return {[](uint64_t left) { return static_cast<uint32_t>(left); }, [] { return MAX_BUFFER; }};
}

// Push sizes 1..4096 and buffer sizes (small ones often, 0 now and then) redrawn on every call.
host_cuts random_cuts(std::mt19937& rng) {
    return {[&rng](uint64_t left) {
                const uint64_t n = 1 + rng() % 4096;
                return static_cast<uint32_t>(std::min(n, left));
            },
            [&rng] {
                const uint32_t pick = rng() % 8;
                if (pick == 0) return static_cast<uint32_t>(rng() % 5);
                if (pick == 1) return static_cast<uint32_t>(rng() % 700);
                return static_cast<uint32_t>(rng() % (MAX_BUFFER + 1));
            }};
}

// The host's rule: push again from the returned position; at the end, drain the pending PCM.
decode_run decode(const bytes& data, const host_cuts& cuts) {
    decode_run run;
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    if (h == nullptr) return run;
    decode_stats stats{};
    stream_init_record init{};
    init.stats = &stats;
    std::vector<uint8_t> buffer(MAX_BUFFER);
    pcm_output_desc out{buffer.data(), 0};
    h->control(h, 0, CTRL_INIT, &init, sizeof init);
    h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
    uint64_t pos = 0;
    int idle = 0;  // calls in a row that moved nothing
    for (size_t call = 0; call < 20 * data.size() + 10000 && idle < 1000; ++call) {
        const bool draining = pos >= data.size();
        const uint32_t n = draining ? 0 : cuts.push(data.size() - pos);
        const uint64_t front = stats.bytes_skipped + stats.frames_failed + stats.bytes_decoded;
        const uint64_t frames = stats.frames_decoded;
        const uint64_t decoded_bytes = stats.bytes_decoded;
        out.count = cuts.buffer();
        const uint64_t capacity = out.count;
        run.calls.push_back({front, pos + n});
        const uint64_t used = h->feed(h, draining ? nullptr : data.data() + pos, n);
        run.pcm.insert(run.pcm.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(out.count));
        if (stats.frames_decoded != frames) {
            // Every byte before a frame's header was skipped, dropped for a failed frame or decoded.
            const uint64_t length = stats.bytes_decoded - decoded_bytes;
            run.frames.push_back({stats.bytes_skipped + stats.frames_failed + decoded_bytes, length});
        }
        pos += used;
        idle = used == 0 && out.count == 0 ? idle + 1 : 0;
        if (draining && out.count == 0 && capacity > 0) {
            run.finished = true;
            break;
        }
    }
    h->destroy(h);
    return run;
}

// PCM bytes of the frame whose header stands at data[offset].
uint64_t pcm_bytes_of(const bytes& data, uint64_t offset) {
    const uint8_t* b = data.data() + offset;
    const int id = (b[1] >> 3) & 1;
    const int layer_number = 4 - ((b[1] >> 1) & 3);
    const int channels = (b[3] >> 6) == 3 ? 1 : 2;
    const int samples = layer_number == 1 ? 384 : (layer_number == 3 && id == 0 ? 576 : 1152);
    return uint64_t{2} * static_cast<uint64_t>(samples * channels);
}

bool header_at(const bytes& data, uint64_t offset) {
    return offset + 4 <= data.size() && check_header(data.data() + offset) == 0;
}

// A header at or after `from` and at or before `until` that some call of the run could take
// without confirmation: its frame whole among the bytes the call saw, the four bytes after the
// frame not (yet), and the stream itself not confirming it there. Returns its offset, or -1.
int64_t unconfirmed_candidate(const bytes& data, const decode_run& run, uint64_t until) {
    for (const decode_call& c : run.calls) {
        const uint64_t last = std::min<uint64_t>(until, c.visible_end);
        for (uint64_t o = c.front; o <= last && o + 4 <= data.size(); ++o) {
            if (!header_at(data, o)) continue;
            const auto length = static_cast<uint64_t>(header_frame_length(data.data() + o));
            if (length == 0 || o + length > c.visible_end || o + length + 4 <= c.visible_end) continue;
            if (!header_at(data, o + length)) return static_cast<int64_t>(o);
        }
    }
    return -1;
}

struct comparison {
    size_t inputs = 0;
    size_t cuttings = 0;
    size_t explained = 0;  // cuttings that differ, each traced to a frame taken unconfirmed
};

// The cut decode against the one-piece decode: the same frames and PCM, or a first difference
// at or after a frame that one of them may have taken without confirmation.
void expect_same_decode(const std::string& name, const bytes& data, const decode_run& whole, const decode_run& cut,
                        comparison& tally) {
    ASSERT_TRUE(whole.finished && cut.finished) << name << ": the decode does not end";
    for (const decode_run* r : {&whole, &cut}) {
        uint64_t total = 0;
        for (const decoded_frame& f : r->frames) total += pcm_bytes_of(data, f.offset);
        ASSERT_EQ(total, r->pcm.size()) << name << ": PCM does not add up to the frames decoded";
    }
    size_t i = 0;
    uint64_t at = 0;
    for (; i < whole.frames.size() && i < cut.frames.size(); ++i) {
        const decoded_frame& a = whole.frames[i];
        const decoded_frame& b = cut.frames[i];
        if (a.offset != b.offset || a.length != b.length) break;
        const uint64_t n = pcm_bytes_of(data, a.offset);
        if (std::memcmp(whole.pcm.data() + at, cut.pcm.data() + at, n) != 0) break;
        at += n;
    }
    if (i == whole.frames.size() && i == cut.frames.size()) return;
    uint64_t first = UINT64_MAX;  // the earliest offset where the two decodes part
    if (i < whole.frames.size()) first = whole.frames[i].offset;
    if (i < cut.frames.size()) first = std::min(first, cut.frames[i].offset);
    int64_t reason = unconfirmed_candidate(data, cut, first);
    if (reason < 0) reason = unconfirmed_candidate(data, whole, first);
    ASSERT_GE(reason, 0) << name << ": frame " << i << " differs (at stream offset " << first
                         << ") and no frame before it could have been taken without confirmation";
    ++tally.explained;
}

void compare_cuts(const std::string& name, const bytes& data, int cuttings, comparison& tally) {
    const decode_run whole = decode(data, one_piece());
    ++tally.inputs;
    for (int k = 0; k < cuttings; ++k) {
        std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(name)) + static_cast<uint32_t>(k));
        const decode_run cut = decode(data, random_cuts(rng));
        ++tally.cuttings;
        expect_same_decode(name + " cutting " + std::to_string(k), data, whole, cut, tally);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

bytes from_hex(const std::string& hex) {
    bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// PCM of the decode with the given push sizes (the last one repeated) into a 9216-byte buffer.
bytes decode_pushes(const bytes& data, std::vector<uint32_t> pushes) {
    size_t call = 0;
    host_cuts cuts{[&](uint64_t left) {
                       const uint32_t n = pushes[std::min(call++, pushes.size() - 1)];
                       return static_cast<uint32_t>(std::min<uint64_t>(n, left));
                   },
                   [] { return MAX_BUFFER; }};
    decode_run run = decode(data, cuts);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.frames.size(), 1u);
    return run.pcm;
}

// Frames whose fields ask for more bits than their bytes hold: what the window holds after such
// a frame depends on the cuts (the next bytes of the input, or bytes left over from earlier).
TEST(PushCuts, FrameThatOverrunsItsEndDecodesTheSameForEveryCut) {
    // A Layer I frame at offset 9 (FF FF 10 40, 32 bytes) followed by one more byte.
    const bytes layer1 = from_hex(
        "0300002507000900feffff1040fffefffffffffffffdfffffffffff314c0ffff00fffefe0100000bfff7");
    ASSERT_EQ(layer1.size(), 42u);
    const bytes pcm1 = decode_pushes(layer1, {42});
    EXPECT_EQ(pcm1.size(), 1536u);
    EXPECT_EQ(decode_pushes(layer1, {40, 2}), pcm1);

    // A Layer II frame (FF F5 14 00, 48 bytes) after 8 bytes of garbage, ending the input: with
    // one push the window holds the frame's last bytes again after it, with two it holds zeros.
    bytes layer2(56, 0xFF);
    const uint8_t head[] = {0xFF, 0xF5, 0x14, 0x00};
    std::memcpy(layer2.data() + 8, head, sizeof head);
    for (size_t i = 0; i < 8; ++i) layer2[i] = static_cast<uint8_t>(0x11 * i);
    for (size_t i = 12; i < layer2.size(); ++i) layer2[i] = static_cast<uint8_t>(0xA7 ^ (i * 29));
    const bytes pcm2 = decode_pushes(layer2, {56});
    EXPECT_EQ(pcm2.size(), 4608u);
    EXPECT_EQ(decode_pushes(layer2, {40, 16}), pcm2);
}

// Damaged copies of a stream: frames whose first fields are noise (Layer I and II allocations
// that then ask for more bits than the frame holds), flipped bytes, and cut-out pieces.
std::vector<std::pair<std::string, bytes>> damaged_copies(const std::string& name, const bytes& data) {
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(name)));
    std::vector<std::pair<std::string, bytes>> out;
    bytes noisy = data;
    for (size_t i = 0; i + 24 <= noisy.size(); ++i) {
        if (check_header(noisy.data() + i) != 0 || rng() % 3 != 0) continue;
        for (size_t k = 4; k < 24; ++k) noisy[i + k] = static_cast<uint8_t>(rng());
        i += 23;
    }
    out.emplace_back(name + " with noisy frame starts", noisy);
    bytes flipped = data;
    for (size_t k = 0; k < data.size() / 300 + 1; ++k) flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    out.emplace_back(name + " with flipped bytes", flipped);
    bytes cut = data;
    for (int k = 0; k < 8 && cut.size() > 2000; ++k) {
        const size_t at = rng() % (cut.size() - 1000);
        cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(at), cut.begin() + static_cast<std::ptrdiff_t>(at + 1 + rng() % 700));
    }
    out.emplace_back(name + " with pieces cut out", cut);
    return out;
}

// The streams of the fuzzers' seeds (after their config bytes) and of the kept findings.
std::vector<std::pair<std::string, bytes>> fuzz_inputs(const std::string& dir, size_t config_bytes) {
    std::vector<std::pair<std::string, bytes>> out;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return out;
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    for (const std::string& p : paths) {
        bytes data = test::read_file(p);
        if (data.size() <= config_bytes) continue;
        data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(config_bytes));
        const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& x) { return x.second == data; });
        if (!seen) out.emplace_back(std::filesystem::path(p).filename().string(), std::move(data));
    }
    return out;
}

TEST(PushCuts, FuzzInputsDecodeTheSameFramesForEveryCut) {
    comparison tally;
    auto inputs = fuzz_inputs(std::string(MPA_FUZZ_REGRESSIONS) + "/decode", 8);
    for (auto& x : fuzz_inputs(std::string(MPA_FUZZ_REGRESSIONS) + "/control", 0)) inputs.push_back(std::move(x));
    const auto seeds = fuzz_inputs(std::string(MPA_PUSH_CORPUS) + "/decode", 8);
    for (const auto& [name, data] : seeds) inputs.push_back({name, data});
    for (const auto& [name, data] : inputs) {
        compare_cuts(name, data, 3, tally);
        if (HasFatalFailure()) return;
    }
    std::cout << "[ cuts ] " << tally.inputs << " inputs, " << tally.cuttings << " cuttings, " << tally.explained
              << " differences from frames taken unconfirmed\n";
    if (seeds.empty()) GTEST_SKIP() << "no fuzz seed corpus in " << MPA_PUSH_CORPUS << " (made by make_corpus.py)";
}

TEST(PushCuts, DamagedStreamsDecodeTheSameFramesForEveryCut) {
    MPA_REQUIRE_VECTORS();
    comparison tally;
    for (const std::string& v : test::vector_streams()) {
        const bytes data = test::read_file(test::vectors_dir() + "/" + v + ".bit");
        compare_cuts(v, data, 1, tally);
        for (const auto& [name, copy] : damaged_copies(v, data)) {
            compare_cuts(name, copy, 3, tally);
            if (HasFatalFailure()) return;
        }
    }
    std::cout << "[ cuts ] " << tally.inputs << " inputs, " << tally.cuttings << " cuttings, " << tally.explained
              << " differences from frames taken unconfirmed\n";
}

}  // namespace
}  // namespace mpa
