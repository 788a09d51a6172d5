// Many threads at once, each decoding conformance streams on handles of its own, must give exactly the
// PCM of single-threaded decoding. Some threads create their handles through a host allocator and
// carry user data through every frame, so the allocation pair and the user block are exercised in
// parallel too. Built with ThreadSanitizer by the tsan preset.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "qv_dec_mpa.h"
#include "tests/support/decode_util.h"
#include "tests/support/vectors.h"

namespace mpa::test {
namespace {

using bytes = std::vector<uint8_t>;

// The host pair shared by every thread: counts only, so it is safe to call from all of them.
std::atomic<long> g_live_blocks{0};
std::atomic<long> g_host_calls{0};

void* shared_malloc(size_t n) {
    ++g_host_calls;
    void* p = std::malloc(n);
    if (p != nullptr) ++g_live_blocks;
    return p;
}
void shared_free(void* p) {
    if (p == nullptr) return;
    --g_live_blocks;
    std::free(p);
}
mpa_resource shared_lookup(const char* name) {
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<mpa_resource>(shared_malloc);
    if (std::strcmp(name, "free") == 0) return reinterpret_cast<mpa_resource>(shared_free);
    return nullptr;
}

struct thread_decode {
    std::vector<int16_t> pcm;
    uint64_t frames = 0;
    uint64_t user_data_seen = 0;  // calls after which our own user data came back intact
    uint64_t user_data_wrong = 0; // calls that handed back something else, or nothing after a frame
    bool created = false;
};

// The host loop of decode_stream, on a handle made with or without the shared lookup; with the
// lookup, a thread-specific piece of user data is put before every push and fetched after it.
thread_decode decode_on_own_handle(const bytes& data, size_t push, size_t buffer_bytes, bool host_pair,
                                   uint32_t tag) {
    thread_decode r;
    MPEGin_Audio_stream* h = host_pair ? open_MPEGin_Audio_stream_ex(shared_lookup, 0, 0) : open_MPEGin_Audio_stream();
    if (h == nullptr) return r;
    r.created = true;
    decode_stats stats{};
    stream_init_record init{};
    init.stats = &stats;
    h->control(h, 0, CTRL_INIT, &init, sizeof init);
    bytes buffer(buffer_bytes), raw;
    pcm_output_desc out{buffer.data(), 0};
    h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
    uint32_t user[4] = {tag, ~tag, tag * 2654435761u, 0};
    size_t pos = 0;
    for (;;) {
        size_t n = std::min(push, data.size() - pos);
        if (host_pair) {
            user[3] = static_cast<uint32_t>(pos);
            h->control(h, 0, CTRL_PUT_USER_DATA, user, sizeof user);
        }
        out.count = buffer_bytes;
        uint64_t processed = stats.frames_decoded + stats.frames_failed;
        uint64_t used = h->feed(h, data.data() + pos, static_cast<uint32_t>(n));
        raw.insert(raw.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(out.count));
        pos += used;
        if (host_pair) {
            void* got = nullptr;
            h->control(h, 0, CTRL_GET_USER_DATA, &got, 0);
            bool expected = stats.frames_decoded + stats.frames_failed != processed;
            if (expected && got != nullptr && std::memcmp(got, user, sizeof user) == 0) {
                ++r.user_data_seen;
            } else if (expected || got != nullptr) {
                ++r.user_data_wrong;
            }
        }
        bool ready = (h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0;
        if (!ready && (pos >= data.size() || (used == 0 && n != 0))) break;
    }
    r.frames = stats.frames_decoded;
    h->destroy(h);
    r.pcm.resize(raw.size() / 2);
    std::memcpy(r.pcm.data(), raw.data(), r.pcm.size() * 2);
    return r;
}

TEST(Concurrency, ThreadsOnTheirOwnHandlesMatchSingleThreadedDecoding) {
    MPA_REQUIRE_VECTORS();
    constexpr int THREADS = 12, ROUNDS = 2;
    // Push and buffer sizes do not change the PCM, so varying them per thread varies the timing.
    constexpr struct {
        size_t push, buffer;
    } splits[] = {{1 << 20, 4608}, {4096, 4608}, {417, 1000}, {1000, 4096}, {1 << 20, 1152}};

    std::vector<std::string> names = vector_streams();
    std::vector<bytes> streams;
    std::vector<std::vector<int16_t>> reference;
    for (const std::string& name : names) {
        bytes data = read_file(vectors_dir() + "/" + name + ".bit");
        data.resize(std::min<size_t>(data.size(), 32000));  // keeps the run short under ThreadSanitizer
        decode_result single = decode_stream(data);
        ASSERT_FALSE(single.pcm.empty()) << name;
        streams.push_back(std::move(data));
        reference.push_back(std::move(single.pcm));
    }
    const size_t count = streams.size();

    struct outcome {
        int thread, round;
        size_t stream;
        bool created, identical;
        uint64_t frames, user_data_seen, user_data_wrong;
    };
    std::vector<std::vector<outcome>> outcomes(THREADS);
    long host_calls_before = g_host_calls.load();
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();  // all threads decode at once
            for (int round = 0; round < ROUNDS; ++round) {
                for (size_t i = 0; i < count; ++i) {
                    size_t s = (i + static_cast<size_t>(t) * 5 + static_cast<size_t>(round) * 3) % count;
                    const auto& sp = splits[(static_cast<size_t>(t) + i) % std::size(splits)];
                    bool host_pair = (t % 2) == 1;
                    auto tag = static_cast<uint32_t>(t * 1000 + round * 100) + static_cast<uint32_t>(s);
                    thread_decode d = decode_on_own_handle(streams[s], sp.push, sp.buffer, host_pair, tag);
                    outcomes[static_cast<size_t>(t)].push_back(
                        {t, round, s, d.created, d.pcm == reference[s], d.frames, d.user_data_seen, d.user_data_wrong});
                }
            }
        });
    }
    for (auto& th : threads) th.join();

    size_t decodes = 0;
    uint64_t frames = 0, user_data = 0;
    for (const auto& per_thread : outcomes) {
        for (const outcome& o : per_thread) {
            ++decodes;
            frames += o.frames;
            user_data += o.user_data_seen;
            ASSERT_TRUE(o.created) << "thread " << o.thread;
            EXPECT_TRUE(o.identical) << "thread " << o.thread << " round " << o.round << " " << names[o.stream];
            EXPECT_EQ(o.user_data_wrong, 0u) << "thread " << o.thread << " " << names[o.stream];
            if (o.thread % 2 == 1) {
                EXPECT_GE(o.user_data_seen, o.frames) << "thread " << o.thread;
            }
        }
    }
    EXPECT_EQ(decodes, static_cast<size_t>(THREADS * ROUNDS) * count);
    EXPECT_EQ(g_live_blocks.load(), 0) << "host blocks leaked";
    EXPECT_GT(g_host_calls.load(), host_calls_before);
    std::printf("concurrency: %d threads x %d rounds x %zu streams = %zu decodes, %llu frames, "
                "%llu user data round trips\n",
                THREADS, ROUNDS, count, decodes, static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(user_data));
}

}  // namespace
}  // namespace mpa::test
