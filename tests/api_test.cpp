// The library interface through the public header: creation with and without a resource lookup,
// slots, control requests and the extended API query.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv_dec_mpa.h"
#include "tests/support/frame_builder.h"

namespace {

// A resource lookup that records every question and can withhold answers or fail allocations.
struct lookup_log {
    // Names in the order the library asked for them, with repeats kept, so comparing the whole
    // vector checks both order and count.
    std::vector<std::string> asked;
    // One sequence shared by both callbacks. An allocation is entered with its size, such as
    // "malloc 10"; a release adds the bare word and leaves its pointer in freed.
    std::vector<std::string> events;  // "malloc N", "free P"
    // A switch set to false makes the lookup return null for that name; the name still lands in
    // asked.
    bool answer_malloc = true, answer_free = true, answer_logging = true;
    int fail_malloc_call = 0;  // 1-based call to fail, 0 = never
    int malloc_calls = 0;
    std::vector<void*> freed;
};
// The callbacks dereference this without a check, so counting_lookup works only while the Lookup
// fixture has it set. Blocks from counting_malloc must also be released before TearDown clears it.
lookup_log* g_log = nullptr;  // test-only: the C callbacks carry no context

// The count goes up before it is compared, so fail_malloc_call = 1 fails the first request. A
// failed request is still counted and logged, and later ones succeed again.
void* counting_malloc(size_t n) {
    ++g_log->malloc_calls;
    g_log->events.push_back("malloc " + std::to_string(n));
    if (g_log->malloc_calls == g_log->fail_malloc_call) return nullptr;
    return std::malloc(n);
}
// The address is stored for comparison only; after std::free it must not be dereferenced.
void counting_free(void* p) {
    g_log->events.push_back("free");
    g_log->freed.push_back(p);
    std::free(p);
}
// Supplies a non-null address for the three logging names. Its signature already is that of
// mpa_resource, so it is returned without a cast.
void some_logger() {}

// The question is recorded before the answer is chosen, which lets tests see withheld names too.
// Whatever is neither "malloc" nor "free" counts as a logging entry.
mpa_resource counting_lookup(const char* name) {
    g_log->asked.emplace_back(name);
    std::string n = name;
    if (n == "malloc") return g_log->answer_malloc ? reinterpret_cast<mpa_resource>(counting_malloc) : nullptr;
    if (n == "free") return g_log->answer_free ? reinterpret_cast<mpa_resource>(counting_free) : nullptr;
    return g_log->answer_logging ? some_logger : nullptr;
}

// GoogleTest builds a new fixture object for each test, so log starts empty with all answers
// enabled and no failure planned.
class Lookup : public ::testing::Test {
protected:
    void SetUp() override { g_log = &log; }
    void TearDown() override { g_log = nullptr; }
    lookup_log log;
};

const std::vector<std::string> all_names = {"malloc", "free", "err_printf", "wrn_printf", "inf_printf"};

// Pins which slots of a new handle are filled: the five numbered ones are null and the four named
// ones are callable.
void expect_slots(MPEGin_Audio_stream* h) {
    EXPECT_EQ(h->slot0, nullptr);
    EXPECT_EQ(h->slot1, nullptr);
    EXPECT_EQ(h->slot2, nullptr);
    EXPECT_EQ(h->slot4, nullptr);
    EXPECT_EQ(h->slot6, nullptr);
    EXPECT_NE(h->feed, nullptr);
    EXPECT_NE(h->control, nullptr);
    EXPECT_NE(h->noop, nullptr);
    EXPECT_NE(h->destroy, nullptr);
}

TEST(Create, PlainAndNullLookupGiveEquivalentHandles) {
    MPEGin_Audio_stream* a = open_MPEGin_Audio_stream();
    MPEGin_Audio_stream* b = open_MPEGin_Audio_stream_ex(nullptr, 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    expect_slots(a);
    expect_slots(b);
    EXPECT_EQ(a->feed, b->feed);
    EXPECT_EQ(a->control, b->control);
    EXPECT_EQ(a->control(a, 0, CTRL_GET_FLAGS, nullptr, 0), 0);
    // The flags are read as 0 on both sides of the call, so a noop that raised a status bit would
    // show up here.
    a->noop(a);
    EXPECT_EQ(a->control(a, 0, CTRL_GET_FLAGS, nullptr, 0), 0);
    a->destroy(a);
    b->destroy(b);
}

// The single malloc call is the handle itself: the one pointer released at destroy equals h, so
// creation leaves no second host block behind.
TEST_F(Lookup, HostPairIsUsedForTheHandleAndReleasedOnDestroy) {
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream_ex(counting_lookup, 0, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(log.asked, all_names);
    EXPECT_EQ(log.malloc_calls, 1);
    h->destroy(h);
    ASSERT_EQ(log.freed.size(), 1u);
    EXPECT_EQ(log.freed[0], static_cast<void*>(h));
}

// A block from one allocator must not go to another's free, so half a pair is worth nothing: the
// host malloc is dropped as well, and both counters stay at zero although all five names were
// asked.
TEST_F(Lookup, MallocWithoutFreeFallsBackToTheSystemPair) {
    log.answer_free = false;
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream_ex(counting_lookup, 0, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(log.asked, all_names);
    h->destroy(h);
    EXPECT_EQ(log.malloc_calls, 0);
    EXPECT_TRUE(log.freed.empty());
}

TEST_F(Lookup, NullLoggingEntriesAreFine) {
    log.answer_logging = false;
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream_ex(counting_lookup, 0, 0);
    ASSERT_NE(h, nullptr);
    h->destroy(h);
}

// The handle is allocated once the memory pair is known and before the logging names are looked
// up, hence a list that ends after two questions.
TEST_F(Lookup, FailingAllocationGivesNullAndAsksNoMore) {
    log.fail_malloc_call = 1;
    EXPECT_EQ(open_MPEGin_Audio_stream_ex(counting_lookup, 0, 0), nullptr);
    EXPECT_EQ(log.asked, (std::vector<std::string>{"malloc", "free"}));
    EXPECT_TRUE(log.freed.empty());
}

TEST_F(Lookup, UserDataGoesThroughTheHostPairAndIsReleasedFirst) {
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream_ex(counting_lookup, 0, 0);
    ASSERT_NE(h, nullptr);
    char data[10] = "user data";
    EXPECT_EQ(h->control(h, 0, CTRL_PUT_USER_DATA, data, 10), 0);
    EXPECT_EQ(log.malloc_calls, 2);
    EXPECT_EQ(log.events.back(), "malloc 10");
    void* got = nullptr;
    h->control(h, 0, CTRL_GET_USER_DATA, &got, 0);  // no frame decoded yet
    EXPECT_EQ(got, nullptr);
    h->destroy(h);
    ASSERT_EQ(log.freed.size(), 2u);
    EXPECT_EQ(log.freed[1], static_cast<void*>(h));  // the handle goes last
}

// The block size outlives a failed allocation. Handle and 8-byte block are calls 1 and 2, and the
// put of 16 fails as call 3. With capacity 8 remembered but no block, a put of 4 fits and
// allocates nothing, while a put of 9 exceeds 8 and makes call 4, which succeeds.
TEST_F(Lookup, UserDataPutUnderAllocationFailure) {
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream_ex(counting_lookup, 0, 0);
    ASSERT_NE(h, nullptr);
    char data[32] = {};
    EXPECT_EQ(h->control(h, 0, CTRL_PUT_USER_DATA, data, 8), 0);  // capacity 8
    log.fail_malloc_call = log.malloc_calls + 1;
    EXPECT_EQ(h->control(h, 0, CTRL_PUT_USER_DATA, data, 16), 0);  // old block released, new one fails
    int calls = log.malloc_calls;
    EXPECT_EQ(h->control(h, 0, CTRL_PUT_USER_DATA, data, 4), 0);  // no block: nothing happens
    EXPECT_EQ(log.malloc_calls, calls);
    EXPECT_EQ(h->control(h, 0, CTRL_PUT_USER_DATA, data, 9), 0);  // larger than the old capacity
    EXPECT_EQ(log.malloc_calls, calls + 1);
    h->destroy(h);
}

// Feed answers 0 and control -1 for a null handle, and destroy accepts one. Feed is tried again
// after h enters scan mode, because the null result must hold there too.
TEST(Slots, NullHandleResults) {
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    ASSERT_NE(h, nullptr);
    uint8_t byte = 0;
    EXPECT_EQ(h->feed(nullptr, &byte, 1), 0u);
    EXPECT_EQ(h->control(nullptr, 0, CTRL_GET_FLAGS, nullptr, 0), -1);
    h->destroy(nullptr);
    h->control(h, 0, CTRL_SCAN_MODE, nullptr, 0);
    EXPECT_EQ(h->feed(nullptr, &byte, 1), 0u);
    h->destroy(h);
}

class Control : public ::testing::Test {
protected:
    void SetUp() override {
        h = open_MPEGin_Audio_stream();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { h->destroy(h); }
    int64_t ctl(uint32_t code, void* arg = nullptr, uint32_t len = 0) { return h->control(h, 0, code, arg, len); }
    MPEGin_Audio_stream* h = nullptr;
};

// Unknown codes return 0, the same as an empty flag word. Reading with CTRL_GET_FLAGS leaves the
// flag standing, whereas CTRL_TAKE_FLAGS returns it and clears it.
TEST_F(Control, FlagsAndUnknownCodes) {
    EXPECT_EQ(ctl(CTRL_GET_FLAGS), 0);
    EXPECT_EQ(ctl(0x10002), 0);
    EXPECT_EQ(ctl(0xDEADBEEF), 0);
    ctl(CTRL_SCAN_MODE);
    uint8_t hdr[8] = {0xFF, 0xFB, 0x90, 0x64};
    // In scan mode the four header bytes alone are enough to report a frame; the frame's body is
    // not needed.
    EXPECT_EQ(h->feed(h, hdr, 4), 4u);
    EXPECT_EQ(ctl(CTRL_GET_FLAGS), STATUS_FRAME_READY);
    EXPECT_EQ(ctl(CTRL_TAKE_FLAGS), STATUS_FRAME_READY);
    EXPECT_EQ(ctl(CTRL_TAKE_FLAGS), 0);
    EXPECT_EQ(ctl(CTRL_GET_FLAGS), 0);
}

// Only the output and format requests report bad arguments with -1. Null user data and a null init
// record of the right length are accepted with 0.
TEST_F(Control, ArgumentChecks) {
    pcm_output_desc out{};
    EXPECT_EQ(ctl(CTRL_SET_OUTPUT, &out, 15), -1);
    EXPECT_EQ(ctl(CTRL_SET_OUTPUT, nullptr, 16), -1);
    EXPECT_EQ(ctl(CTRL_SET_OUTPUT, &out, 16), 0);
    EXPECT_EQ(ctl(CTRL_GET_FORMAT, nullptr), -1);
    EXPECT_EQ(ctl(CTRL_PUT_USER_DATA, nullptr, 10), 0);
    EXPECT_EQ(ctl(CTRL_GET_USER_DATA, nullptr), 0);
    EXPECT_EQ(ctl(CTRL_INIT, nullptr, 72), 0);
}

TEST_F(Control, FormatAfterScan) {
    ctl(CTRL_SCAN_MODE);
    uint8_t hdr[4] = {0xFF, 0xFB, 0x90, 0x64};
    ASSERT_EQ(h->feed(h, hdr, 4), 4u);
    const audio_format_info* f = nullptr;
    ASSERT_EQ(ctl(CTRL_GET_FORMAT, &f), 0);
    ASSERT_NE(f, nullptr);
    // The header bytes FF FB 90 64 read as a big-endian signed 32-bit number: 0xFFFB9064 - 2^32 =
    // -290716.
    EXPECT_EQ(f->raw_header, -290716);
    EXPECT_EQ(f->id, 1);
    EXPECT_EQ(f->layer, 1);
    // The layer field counts backwards, so the number is 4 - 1 = 3.
    EXPECT_EQ(f->layer_number, 3);
    EXPECT_EQ(f->sample_rate, 44100);
    EXPECT_EQ(f->bits_per_sample, 16);
    EXPECT_EQ(f->bitrate_kbps, 128);
    EXPECT_EQ(f->bytes_per_sample_frame, 4);
    EXPECT_EQ(f->channels, 2);
    EXPECT_EQ(f->samples_per_frame, 1152);
    // 144 * 128000 / 44100 = 417.96, cut to 417 as the padding bit is clear.
    EXPECT_EQ(f->frame_length, 417);
    EXPECT_EQ(f->mode, 1);
    EXPECT_EQ(f->mode_extension, 2);

    struct {
        uint8_t b1;
        int samples;
    } id0[] = {{0xF3, 576} /* Layer III ID 0 */, {0xF5, 1152} /* Layer II ID 0 */, {0xF7, 384} /* Layer I */};
    for (const auto& c : id0) {
        uint8_t other[4] = {0xFF, c.b1, 0x80, 0x00};
        ASSERT_EQ(h->feed(h, other, 4), 4u);
        ASSERT_EQ(ctl(CTRL_GET_FORMAT, &f), 0);
        EXPECT_EQ(f->samples_per_frame, c.samples);
    }
}

// A stream of silent Layer II frames, decoded through the public slots.
std::vector<uint8_t> silent_layer2(int frames) {
    mpa::test::header_fields f;
    f.layer = 2;
    f.bitrate_index = 8;
    f.sampling_frequency = 1;
    f.mode = 0;
    return mpa::test::silent_frames(f, frames);
}

TEST_F(Control, InitRegistersAndZeroesTheStatsBlock) {
    decode_stats stats;
    // A non-zero fill makes both outcomes visible: the rejected length 71 must leave it alone, and
    // length 72 must clear every byte.
    std::memset(&stats, 0xAA, sizeof stats);
    stream_init_record rec{};
    rec.stats = &stats;
    EXPECT_EQ(ctl(CTRL_INIT, &rec, 71), 0);  // wrong length: not registered
    EXPECT_EQ(stats.frames_decoded, 0xAAAAAAAAAAAAAAAAu);
    EXPECT_EQ(ctl(CTRL_INIT, &rec, 72), 0);
    const auto* raw = reinterpret_cast<const uint8_t*>(&stats);
    for (size_t i = 0; i < sizeof stats; ++i) ASSERT_EQ(raw[i], 0) << i;

    std::vector<int16_t> pcm(2304);
    pcm_output_desc out{pcm.data(), 0};
    ASSERT_EQ(ctl(CTRL_SET_OUTPUT, &out, 16), 0);
    std::vector<uint8_t> s = silent_layer2(3);
    // Counted in bytes: 1152 samples * 2 channels * 2 bytes = 4608, which is one frame.
    out.count = 4608;
    uint64_t used = h->feed(h, s.data(), static_cast<uint32_t>(s.size()));
    // Three frames are offered but one feed consumes only the first, 144 * 128000 / 48000 = 384
    // bytes; the caller has to offer the rest again.
    EXPECT_EQ(used, 384u);
    EXPECT_EQ(out.count, 4608u);
    EXPECT_EQ(stats.frames_decoded, 1u);
    EXPECT_EQ(stats.bytes_decoded, 384u);
    EXPECT_EQ(stats.last_ok, 1u);
    EXPECT_EQ(stats.last_channels, 2u);
    EXPECT_EQ(stats.last_bytes_per_sample, 2u);
    EXPECT_EQ(stats.last_sampling_frequency, 48000u);
    EXPECT_EQ(stats.last_samples_per_channel, 1152u);
    EXPECT_EQ(stats.last_bitrate, 128000u);
    EXPECT_EQ(stats.last_clipped, 0u);
    // Decoding a frame may touch only bytes 0 to 31 and 1024 to 1051 of the block; the two loops
    // check that the remainder is still zero.
    for (size_t i = 32; i < 1024; ++i) ASSERT_EQ(raw[i], 0) << i;
    for (size_t i = 1052; i < sizeof stats; ++i) ASSERT_EQ(raw[i], 0) << i;
}

TEST_F(Control, UserDataIsHandedOutOnceAfterAFrame) {
    std::vector<int16_t> pcm(2304);
    pcm_output_desc out{pcm.data(), 0};
    ASSERT_EQ(ctl(CTRL_SET_OUTPUT, &out, 16), 0);
    char data[10] = "123456789";
    ctl(CTRL_PUT_USER_DATA, data, 10);
    // Starts non-null so that the null seen below must have been written by the request.
    void* got = reinterpret_cast<void*>(1);
    ctl(CTRL_GET_USER_DATA, &got);
    EXPECT_EQ(got, nullptr);
    std::vector<uint8_t> s = silent_layer2(2);
    out.count = 4608;
    ASSERT_EQ(h->feed(h, s.data(), static_cast<uint32_t>(s.size())), 384u);
    ctl(CTRL_GET_USER_DATA, &got);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::memcmp(got, data, 10), 0);
    ctl(CTRL_GET_USER_DATA, &got);
    EXPECT_EQ(got, nullptr);
    // A put of 0 bytes empties the block: nothing to hand out after the next frame either.
    ctl(CTRL_PUT_USER_DATA, data, 0);
    out.count = 4608;
    // The first feed used 384 bytes, so the second frame starts there.
    h->feed(h, s.data() + 384, 384);
    ctl(CTRL_GET_USER_DATA, &got);
    EXPECT_EQ(got, nullptr);
}

TEST(ApiExt, Queries) {
    EXPECT_EQ(MPEGin_Audio_GetAPIExt(0), nullptr);
    EXPECT_EQ(MPEGin_Audio_GetAPIExt(2), nullptr);
    mpa_api_ext_query q = MPEGin_Audio_GetAPIExt(1);
    ASSERT_NE(q, nullptr);
    uint8_t buf[16];
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(q(API_QUERY_NUMBER, buf), 0);
    int32_t one = 0;
    std::memcpy(&one, buf, 4);
    EXPECT_EQ(one, 1);
    // The number query writes exactly four bytes; the fifth keeps the fill.
    EXPECT_EQ(buf[4], 0xAA);
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(q(API_QUERY_VERSION, buf), 0);
    EXPECT_EQ(std::memcmp(buf, "10.6.19.5748", 12), 0);
    const std::string numbers = std::to_string(MPA_VERSION_MAJOR) + "." + std::to_string(MPA_VERSION_MINOR) + "." +
                                std::to_string(MPA_VERSION_PATCH) + "." + std::to_string(MPA_VERSION_BUILD);
    EXPECT_EQ(numbers, MPA_VERSION_STRING) << "the version macros agree";
    EXPECT_EQ(std::memcmp(buf, MPA_VERSION_STRING, 12), 0);
    // The version is twelve characters without a terminating zero, so a caller must add its own
    // before using it as a C string.
    for (int i = 12; i < 16; ++i) EXPECT_EQ(buf[i], 0xAA);
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(q(API_QUERY_PLATFORM, buf), 0);
    EXPECT_EQ(std::memcmp(buf, "QVPLATFORM_X64", 14), 0);
    EXPECT_EQ(buf[14], 0xAA);
    // Unsupported types return 1 and leave the buffer as it was; the supported types 3, 4 and 5
    // return 1 only for the null buffer tried below.
    for (int type : {0, 1, 2, 6, -1}) {
        std::memset(buf, 0xAA, sizeof buf);
        EXPECT_EQ(q(type, buf), 1);
        for (uint8_t b : buf) EXPECT_EQ(b, 0xAA);
    }
    for (int type : {3, 4, 5}) EXPECT_EQ(q(type, nullptr), 1);
}

}  // namespace
