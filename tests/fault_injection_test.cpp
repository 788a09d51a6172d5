// Allocation failures injected into every allocation a handle makes: through the host's pair (a
// resource lookup whose allocator fails on call k) and through the system allocator (this executable
// is linked with malloc, calloc and free wrapped). Checks creation, user data puts, decoding and
// destruction against a model of the user block, and that nothing leaks or is released twice.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qv_dec_mpa.h"
#include "tests/support/frame_builder.h"

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t count, size_t n);
void __real_free(void* p);
void* __wrap_malloc(size_t n);
void* __wrap_calloc(size_t count, size_t n);
void __wrap_free(void* p);
}

namespace {

// One allocator's account: live blocks with their sizes, calls, and the call numbers to fail.
struct ledger {
    std::map<void*, size_t> live;
    std::vector<size_t> sizes;   // every request, in order
    std::vector<void*> freed;    // every release, in order
    size_t calls = 0;
    size_t fail_at = 0;          // 1-based call that fails; 0 never
    bool fail_from_then_on = false;
    size_t bad_frees = 0;        // releases of blocks this allocator did not hand out

    void* allocate(size_t n) {
        ++calls;
        sizes.push_back(n);
        if (fail_at != 0 && (calls == fail_at || (fail_from_then_on && calls > fail_at))) return nullptr;
        void* p = __real_malloc(n);
        if (p != nullptr) live[p] = n;
        return p;
    }
    // Returns false when the block was not one of ours (the caller then leaves it alone).
    bool release(void* p) {
        freed.push_back(p);
        auto it = live.find(p);
        if (it == live.end()) {
            ++bad_frees;
            return false;
        }
        live.erase(it);
        return true;
    }
};

// Test-only globals: the C callbacks carry no context. `tracking` is set only around library calls,
// so the system ledger sees the library's own calls and nothing from the test or GoogleTest.
ledger* g_host = nullptr;
ledger* g_system = nullptr;
bool g_tracking = false;
int g_log_calls = 0;

void* host_malloc(size_t n) { return g_host->allocate(n); }
void host_free(void* p) {
    if (p != nullptr && g_host->release(p)) __real_free(p);
}
void logging_entry() { ++g_log_calls; }

mpa_resource host_lookup(const char* name) {
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<mpa_resource>(host_malloc);
    if (std::strcmp(name, "free") == 0) return reinterpret_cast<mpa_resource>(host_free);
    return logging_entry;
}

}  // namespace

extern "C" void* __wrap_malloc(size_t n) {
    if (!g_tracking || g_system == nullptr) return __real_malloc(n);
    return g_system->allocate(n);
}

extern "C" void* __wrap_calloc(size_t count, size_t n) {
    if (!g_tracking || g_system == nullptr) return __real_calloc(count, n);
    void* p = g_system->allocate(count * n);
    if (p != nullptr) std::memset(p, 0, count * n);
    return p;
}

extern "C" void __wrap_free(void* p) {
    if (p == nullptr) return;
    if (g_tracking && g_system != nullptr && !g_system->release(p)) return;  // reported as a bad free
    __real_free(p);
}

namespace {

constexpr size_t TABLE_COPY_BYTES = 8192;

// Runs one library call with the system allocator tracked.
template <class F>
auto tracked(F f) {
    g_tracking = true;
    auto r = f();
    g_tracking = false;
    return r;
}
void tracked_destroy(MPEGin_Audio_stream* h) {
    g_tracking = true;
    h->destroy(h);
    g_tracking = false;
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        g_host = &host;
        g_system = &system;
        g_log_calls = 0;
    }
    void TearDown() override {
        g_tracking = false;
        g_host = nullptr;
        g_system = nullptr;
    }
    ledger host, system;
};

// Silent Layer II frames (128 kbit/s, 48 kHz, stereo): each decode uses the allocation table copy.
std::vector<uint8_t> layer2_frames(int n) {
    mpa::test::header_fields f;
    f.layer = 2;
    f.bitrate_index = 8;
    f.sampling_frequency = 1;
    f.mode = 0;
    return mpa::test::silent_frames(f, n);
}

// What the user block must look like after each request, by the rules of CTRL_PUT_USER_DATA.
struct user_model {
    bool block = false;
    uint32_t capacity = 0, length = 0;
    bool ready = false;
    std::vector<uint8_t> content;

    void put(const std::vector<uint8_t>& data, bool allocation_succeeds) {
        auto n = static_cast<uint32_t>(data.size());
        if (n > capacity) {
            block = allocation_succeeds;
            if (!block) return;  // the capacity keeps its old value
            capacity = n;
        } else if (!block) {
            return;
        }
        content = data;
        ready = false;
        length = n;
    }
    void frame() {
        if (block && length != 0) ready = true;
    }
    bool get() {  // whether CTRL_GET_USER_DATA hands out the block
        if (!block || length == 0 || !ready) return false;
        length = 0;
        return true;
    }
};

// One scenario step: put user data of a size, decode a frame, or fetch the user data.
struct step {
    enum kind { PUT, FRAME, GET } what;
    uint32_t size;
};
constexpr step scenario[] = {
    {step::PUT, 16},   {step::FRAME, 0}, {step::GET, 0},   {step::PUT, 64},  {step::PUT, 8},
    {step::FRAME, 0},  {step::GET, 0},   {step::GET, 0},   {step::PUT, 300}, {step::GET, 0},
    {step::FRAME, 0},  {step::PUT, 0},   {step::FRAME, 0}, {step::GET, 0},   {step::PUT, 200},
    {step::PUT, 1000}, {step::FRAME, 0}, {step::GET, 0},   {step::PUT, 1000}, {step::FRAME, 0},
    {step::GET, 0},
};

// Runs the scenario with host allocation call `fail_at` failing (alone, or with every later call);
// returns the number of host allocation calls made.
size_t run_scenario(ledger& host, ledger& system, size_t fail_at, bool from_then_on) {
    host.fail_at = fail_at;
    host.fail_from_then_on = from_then_on;
    const std::string label = "fail_at " + std::to_string(fail_at) + (from_then_on ? " and after" : " once");
    auto will_fail = [&] {
        size_t next = host.calls + 1;
        return fail_at != 0 && (next == fail_at || (from_then_on && next > fail_at));
    };

    const bool handle_fails = will_fail();
    MPEGin_Audio_stream* h = tracked([&] { return open_MPEGin_Audio_stream_ex(host_lookup, 0, 0); });
    if (handle_fails) {
        EXPECT_EQ(h, nullptr) << label;
        EXPECT_EQ(host.calls, 1u) << label;
        EXPECT_TRUE(host.live.empty()) << label;
        EXPECT_EQ(system.calls, 0u) << label << ": nothing else is allocated";
        return host.calls;
    }
    EXPECT_NE(h, nullptr) << label;
    if (h == nullptr) return host.calls;
    EXPECT_EQ(system.calls, 1u) << label;
    EXPECT_EQ(system.sizes.at(0), TABLE_COPY_BYTES) << label;

    std::vector<uint8_t> frames = layer2_frames(8), pcm(4608);
    size_t frame_pos = 0;
    pcm_output_desc out{pcm.data(), 0};
    EXPECT_EQ(h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out), 0);
    user_model model;
    uint8_t fill = 1;
    for (size_t i = 0; i < std::size(scenario); ++i) {
        const step& s = scenario[i];
        const std::string where = label + ", step " + std::to_string(i);
        size_t host_calls = host.calls, system_calls = system.calls;
        if (s.what == step::PUT) {
            std::vector<uint8_t> data(s.size, fill++);
            bool succeeds = !will_fail();
            bool allocates = s.size > model.capacity;
            model.put(data, succeeds);
            data.push_back(0);  // a put of 0 bytes still needs a pointer
            int64_t r = tracked([&] { return h->control(h, 0, CTRL_PUT_USER_DATA, data.data(), s.size); });
            EXPECT_EQ(r, 0) << where;
            EXPECT_EQ(host.calls, host_calls + (allocates ? 1 : 0)) << where << ": put of " << s.size;
            if (allocates) {
                EXPECT_EQ(host.sizes.back(), s.size) << where;
            }
            // At most the user block is live besides the handle.
            EXPECT_EQ(host.live.size(), model.block ? 2u : 1u) << where;
        } else if (s.what == step::FRAME) {
            out.count = pcm.size();
            uint64_t used = tracked([&] {
                return h->feed(h, frames.data() + frame_pos, static_cast<uint32_t>(frames.size() - frame_pos));
            });
            EXPECT_EQ(used, 384u) << where;
            EXPECT_EQ(out.count, 4608u) << where;
            frame_pos += used;
            model.frame();
            EXPECT_EQ(host.calls, host_calls) << where << ": no allocation while feeding";
        } else {
            void* got = reinterpret_cast<void*>(1);
            bool expect_block = model.get();
            EXPECT_EQ(tracked([&] { return h->control(h, 0, CTRL_GET_USER_DATA, &got, 0); }), 0) << where;
            if (expect_block) {
                EXPECT_NE(got, nullptr) << where;
                if (got != nullptr) {
                    EXPECT_EQ(host.live.count(got), 1u) << where << ": the block comes from the host pair";
                    EXPECT_EQ(std::memcmp(got, model.content.data(), model.content.size()), 0) << where;
                }
            } else {
                EXPECT_EQ(got, nullptr) << where;
            }
            EXPECT_EQ(host.calls, host_calls) << where;
        }
        EXPECT_EQ(system.calls, system_calls) << where << ": the system allocator is used only at creation";
    }

    tracked_destroy(h);
    EXPECT_TRUE(host.live.empty()) << label << ": " << host.live.size() << " host blocks leaked";
    EXPECT_TRUE(system.live.empty()) << label << ": the table copy leaked";
    EXPECT_EQ(host.bad_frees, 0u) << label;
    EXPECT_EQ(system.bad_frees, 0u) << label;
    EXPECT_FALSE(host.freed.empty()) << label;
    if (!host.freed.empty()) {
        EXPECT_EQ(host.freed.back(), static_cast<void*>(h)) << label << ": the handle goes last";
    }
    EXPECT_EQ(g_log_calls, 0) << label << ": nothing is logged";
    return host.calls;
}

TEST_F(Faults, HostAllocationFailsOnEachCallInTurn) {
    size_t total = run_scenario(host, system, 0, false);
    ASSERT_GE(total, 5u);  // the handle and four user blocks
    for (bool from_then_on : {false, true}) {
        for (size_t k = 1; k <= total + 1; ++k) {
            host = ledger{};
            system = ledger{};
            g_log_calls = 0;
            run_scenario(host, system, k, from_then_on);
            if (HasFailure()) return;
        }
    }
}

// A failed put releases the old block and forgets it: nothing is handed out, puts that fit the old
// capacity do nothing, and only a larger one asks again.
TEST_F(Faults, FailedPutLeavesNoBlockUntilALargerPut) {
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream_ex(host_lookup, 0, 0);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> frames = layer2_frames(4), pcm(4608), data(64, 0x33);
    pcm_output_desc out{pcm.data(), 0};
    h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
    size_t pos = 0;
    auto frame = [&] {
        out.count = pcm.size();
        pos += h->feed(h, frames.data() + pos, static_cast<uint32_t>(frames.size() - pos));
    };
    auto get = [&] {
        void* got = reinterpret_cast<void*>(1);
        h->control(h, 0, CTRL_GET_USER_DATA, &got, 0);
        return got;
    };
    h->control(h, 0, CTRL_PUT_USER_DATA, data.data(), 32);
    host.fail_at = host.calls + 1;
    EXPECT_EQ(h->control(h, 0, CTRL_PUT_USER_DATA, data.data(), 48), 0);
    EXPECT_EQ(host.live.size(), 1u) << "the old block is released";
    frame();
    EXPECT_EQ(get(), nullptr);
    size_t calls = host.calls;
    for (uint32_t n : {1u, 16u, 32u}) EXPECT_EQ(h->control(h, 0, CTRL_PUT_USER_DATA, data.data(), n), 0);
    frame();
    EXPECT_EQ(get(), nullptr);
    EXPECT_EQ(host.calls, calls) << "puts within the old capacity do not allocate";
    EXPECT_EQ(h->control(h, 0, CTRL_PUT_USER_DATA, data.data(), 33), 0);
    EXPECT_EQ(host.calls, calls + 1);
    frame();
    void* got = get();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::memcmp(got, data.data(), 33), 0);
    h->destroy(h);
    EXPECT_TRUE(host.live.empty());
    EXPECT_EQ(host.bad_frees, 0u);
}

// The system allocator: the table copy with a host pair, and both blocks without one.
TEST_F(Faults, SystemAllocationFailuresAtCreation) {
    struct {
        bool host_pair;
        size_t fail_at;  // system call to fail
        bool created;
        const char* what;
    } cases[] = {
        {true, 1, false, "host pair, table copy fails"},
        {true, 0, true, "host pair, nothing fails"},
        {false, 1, false, "system pair, handle fails"},
        {false, 2, false, "system pair, table copy fails"},
        {false, 0, true, "system pair, nothing fails"},
    };
    for (const auto& c : cases) {
        host = ledger{};
        system = ledger{};
        system.fail_at = c.fail_at;
        MPEGin_Audio_stream* h = tracked([&] {
            return c.host_pair ? open_MPEGin_Audio_stream_ex(host_lookup, 0, 0) : open_MPEGin_Audio_stream();
        });
        EXPECT_EQ(h != nullptr, c.created) << c.what;
        EXPECT_EQ(system.calls, c.host_pair ? 1u : std::min<size_t>(2, c.fail_at == 0 ? 2 : c.fail_at)) << c.what;
        EXPECT_EQ(host.calls, c.host_pair ? 1u : 0u) << c.what;
        if (h != nullptr) {
            // A Layer II frame uses the table copy.
            std::vector<uint8_t> frames = layer2_frames(2), pcm(4608);
            pcm_output_desc out{pcm.data(), pcm.size()};
            h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
            EXPECT_EQ(tracked([&] { return h->feed(h, frames.data(), static_cast<uint32_t>(frames.size())); }), 384u)
                << c.what;
            tracked_destroy(h);
        }
        EXPECT_TRUE(host.live.empty()) << c.what;
        EXPECT_TRUE(system.live.empty()) << c.what;
        EXPECT_EQ(host.bad_frees + system.bad_frees, 0u) << c.what;
    }
}

}  // namespace
