// One handle driven by a little program: control requests with good and bad arguments, user
// data of chosen sizes, flag and format queries, mode switches, output buffers that change, and
// feeds of bytes taken from the program. The host allocator behind the resource lookup counts
// its blocks and can fail at a chosen call; every handle must give all of them back at destroy.
//
// The harness passes only memory it owns and keeps alive while the handle may use it, and it
// keeps a model of what the requests promise: the results of control, the status word between
// feeds, the user data block (capacity, stored length, ready flag, contents), which statistics
// block and which output descriptor are registered (the others must stay untouched), and, in
// scan mode, where the next header is.
//
// Program: byte 0 the lookup variant (bits 0-2) and whether a failing allocation keeps failing
// (bit 3); byte 1 the host allocation call that fails (0: none); then operations, each an opcode
// byte followed by its operands (see the enum).

#include <vector>

#include "fuzz_support.h"

namespace {

using fuzz::input_reader;
using fuzz::owned_bytes;

enum op : uint8_t {
    OP_INIT_STATS,        // u8: which block
    OP_INIT_NULL_STATS,   //
    OP_INIT_BAD,          // u8: null record, or the length
    OP_SET_OUTPUT,        // u8: which descriptor
    OP_SET_OUTPUT_BAD,    // u8: null descriptor, or the length
    OP_GET_FLAGS,         //
    OP_GET_FORMAT,        // u8: null pointer or not
    OP_PUT_USER_DATA,     // u16 size, u8 fill byte / null pointer
    OP_GET_USER_DATA,     // u8: null pointer or not
    OP_TAKE_FLAGS,        //
    OP_SCAN_MODE,         //
    OP_UNKNOWN_CODE,      // u32 code, u8 length
    OP_FEED,              // u16 length, u8 count garbage, then that many stream bytes
    OP_FEED_ALL,          // as OP_FEED, pushed again from each returned position
    OP_FEED_NULL,         // u16 length
    OP_FEED_EMPTY,        //
    OP_NOOP,              //
    OP_RESIZE_BUFFER,     // u8 which, u16 size
    OP_RECREATE,          //
    OP_NULL_HANDLE,       // u32 code
    OP_API_EXT,           // u8 id, u8 type, u8 null out
    OP_FAIL_LATER,        // u8: calls from now, bit 7 keep failing
    OP_COUNT
};

constexpr size_t kMaxOps = 3000;
constexpr size_t kMaxFeedAllCalls = 64;
constexpr uint32_t kMaxBuffer = 12000;
constexpr uint8_t kCanary = 0xA5;

enum class mode { decode_unset, decode, scan };
enum class ready { no, yes, maybe };

// The host's output buffer: an allocation of exactly its size, filled with the canary.
struct out_buffer {
    uint8_t* p = nullptr;
    uint32_t size = 0;
    void resize(uint32_t n) {
        std::free(p);
        size = n;
        p = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
        FUZZ_CHECK(p != nullptr);
        std::memset(p, kCanary, n == 0 ? 1 : n);
    }
    // Only [0, written) may differ from the canary; restores it there.
    void check_and_reset(uint64_t written) {
        FUZZ_CHECK(written <= size);
        for (uint32_t i = static_cast<uint32_t>(written); i < size; ++i) FUZZ_CHECK(p[i] == kCanary);
        std::memset(p, kCanary, static_cast<size_t>(written));
    }
};

struct user_model {
    bool exists = false;
    uint32_t capacity = 0;
    uint32_t length = 0;
    ready state = ready::no;
    std::vector<uint8_t> content;
};

struct harness {
    MPEGin_Audio_stream* h = nullptr;
    mode m = mode::decode_unset;
    pcm_output_desc desc[2] = {};
    out_buffer buf[2];
    int output = -1;  // registered descriptor
    decode_stats stats[2] = {};
    int registered = -1;  // registered statistics block
    uint64_t flags = 0;
    user_model user;
    bool format_known = false;
    uint8_t format_header[4] = {};
    uint8_t scratch[256] = {};

    bool host_allocator() const {
        return fuzz::g_heap.variant == fuzz::LOOKUP_PAIR || fuzz::g_heap.variant == fuzz::LOOKUP_PAIR_LOGGING;
    }
    bool next_host_call_fails() const {
        const size_t call = fuzz::g_heap.calls + 1;
        return fuzz::g_heap.fail_at != 0 &&
               (call == fuzz::g_heap.fail_at || (fuzz::g_heap.fail_rest && call > fuzz::g_heap.fail_at));
    }

    void open() {
        h = fuzz::open_handle();
        if (h == nullptr) {
            fuzz::g_heap.fail_at = 0;  // creation failed as asked; the program goes on with a handle
            h = fuzz::open_handle();
            FUZZ_CHECK(h != nullptr);
        }
        m = mode::decode_unset;
        output = -1;
        registered = -1;
        flags = 0;
        user = user_model{};
        format_known = false;
    }

    int64_t control(uint32_t code, void* arg, uint32_t length) { return h->control(h, 0, code, arg, length); }

    void check_flags() { FUZZ_CHECK(static_cast<uint64_t>(control(CTRL_GET_FLAGS, nullptr, 0)) == flags); }

    void feed(const uint8_t* bytes, uint32_t n, bool null_data, uint64_t count_garbage, uint64_t* consumed) {
        decode_stats before[2];
        std::memcpy(before, stats, sizeof(stats));
        uint64_t counts_before[2] = {desc[0].count, desc[1].count};
        if (m == mode::decode && output >= 0) desc[output].count = buf[output].size | count_garbage;

        uint64_t r = 0;
        if (null_data) {
            r = h->feed(h, nullptr, n);
        } else {
            owned_bytes piece(bytes, n);
            r = h->feed(h, piece.data(), n);
        }
        FUZZ_CHECK(r <= n);
        if (null_data) FUZZ_CHECK(r == 0);
        if (consumed != nullptr) *consumed = r;
        flags = static_cast<uint64_t>(control(CTRL_GET_FLAGS, nullptr, 0));
        FUZZ_CHECK((flags & ~static_cast<uint64_t>(STATUS_FRAME_READY)) == 0);

        for (int k = 0; k < 2; ++k) {
            if (m == mode::decode && k == output) {
                FUZZ_CHECK(desc[k].count <= buf[k].size);
                buf[k].check_and_reset(desc[k].count);
            } else {
                FUZZ_CHECK(desc[k].count == counts_before[k]);
                buf[k].check_and_reset(0);
            }
            if (m != mode::scan && k == registered) {
                FUZZ_CHECK(fuzz::stats_reserved_zero(stats[k]));
                FUZZ_CHECK(stats[k].frames_decoded - before[k].frames_decoded <= 1);
            } else {
                FUZZ_CHECK(std::memcmp(&stats[k], &before[k], sizeof(stats[k])) == 0);
            }
        }

        if (m == mode::scan) {
            if (null_data) {
                FUZZ_CHECK(flags == 0);
                return;
            }
            const long found = fuzz::first_accepted(bytes, n);
            if (found >= 0) {
                FUZZ_CHECK(r == static_cast<uint64_t>(found) + 4 && flags == STATUS_FRAME_READY);
                std::memcpy(format_header, bytes + found, 4);
                format_known = true;
                fuzz::check_format(*fuzz::get_format(h), format_header);
            } else {
                FUZZ_CHECK(r == (n >= 4 ? n - 3 : 0) && flags == 0);
            }
            return;
        }
        format_known = false;
        // The ready flag of user data follows every frame the decoder processed.
        if (user.exists && user.length != 0) {
            if (registered >= 0) {
                const decode_stats& s = stats[registered];
                const decode_stats& b = before[registered];
                if (s.frames_decoded + s.frames_failed != b.frames_decoded + b.frames_failed) user.state = ready::yes;
            } else if (user.state == ready::no) {
                user.state = ready::maybe;
            }
        }
    }

    void put_user_data(uint32_t n, uint8_t fill, bool null_arg) {
        const size_t calls_before = fuzz::g_heap.calls;
        if (null_arg) {
            FUZZ_CHECK(control(CTRL_PUT_USER_DATA, nullptr, n) == 0);
            FUZZ_CHECK(fuzz::g_heap.calls == calls_before);
            return;
        }
        std::vector<uint8_t> content(n);
        for (uint32_t i = 0; i < n; ++i) content[i] = static_cast<uint8_t>(fill + i * 7);
        const bool fails = host_allocator() && next_host_call_fails();
        {
            owned_bytes arg(content.data(), n);
            FUZZ_CHECK(control(CTRL_PUT_USER_DATA, arg.data(), n) == 0);
        }
        const size_t host_calls = fuzz::g_heap.calls - calls_before;
        if (n > user.capacity) {
            FUZZ_CHECK(host_calls == (host_allocator() ? 1u : 0u));
            if (fails) {
                user.exists = false;  // the capacity keeps its old value
                return;
            }
            user.exists = true;
            user.capacity = n;
        } else {
            FUZZ_CHECK(host_calls == 0);
            if (!user.exists) return;
        }
        user.content = std::move(content);
        user.length = n;
        user.state = ready::no;
        if (host_allocator()) FUZZ_CHECK(fuzz::g_heap.live_count == 2);
    }

    void get_user_data(bool null_arg) {
        if (null_arg) {
            FUZZ_CHECK(control(CTRL_GET_USER_DATA, nullptr, 0) == 0);
            return;
        }
        void* p = reinterpret_cast<void*>(&scratch);  // must be overwritten
        FUZZ_CHECK(control(CTRL_GET_USER_DATA, &p, sizeof(p)) == 0);
        const bool available = user.exists && user.length != 0;
        if (!available || user.state == ready::no) FUZZ_CHECK(p == nullptr);
        if (available && user.state == ready::yes) FUZZ_CHECK(p != nullptr);
        if (p != nullptr) {
            FUZZ_CHECK(std::memcmp(p, user.content.data(), user.length) == 0);
            user.length = 0;
        }
    }

    void close() {
        fuzz::close_handle(h);
        h = nullptr;
    }
};

// Bits the host may leave above the low 32 bits of the descriptor's count.
uint64_t count_garbage(uint8_t a) { return (a & 1) ? static_cast<uint64_t>(a) << 32 : 0; }

bool known_code(uint32_t code) {
    switch (code) {
        case CTRL_INIT:
        case CTRL_SET_OUTPUT:
        case CTRL_GET_FLAGS:
        case CTRL_GET_FORMAT:
        case CTRL_PUT_USER_DATA:
        case CTRL_GET_USER_DATA:
        case CTRL_TAKE_FLAGS:
        case CTRL_SCAN_MODE: return true;
        default: return false;
    }
}

void api_ext(uint8_t id, uint8_t type, bool null_out) {
    const mpa_api_ext_query q = MPEGin_Audio_GetAPIExt(static_cast<int32_t>(id) - 2);
    if (id != 3) {
        FUZZ_CHECK(q == nullptr);
        return;
    }
    FUZZ_CHECK(q != nullptr);
    uint8_t out[32];
    std::memset(out, 0xAA, sizeof(out));
    const int32_t t = static_cast<int32_t>(type % 8);
    const int32_t r = q(t, null_out ? nullptr : out);
    size_t written = 0;
    if (null_out || t < 3 || t > 5) {
        FUZZ_CHECK(r == 1);
    } else {
        FUZZ_CHECK(r == 0);
        if (t == API_QUERY_NUMBER) {
            int32_t v = 0;
            std::memcpy(&v, out, 4);
            FUZZ_CHECK(v == 1);
            written = 4;
        } else if (t == API_QUERY_VERSION) {
            FUZZ_CHECK(std::memcmp(out, "10.6.19.5748", 12) == 0);
            written = 12;
        } else {
            FUZZ_CHECK(std::memcmp(out, "QVPLATFORM_X64", 14) == 0);
            written = 14;
        }
    }
    for (size_t i = written; i < sizeof(out); ++i) FUZZ_CHECK(out[i] == 0xAA);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in(data, size);
    const uint8_t setup = in.u8();
    const uint8_t fail_at = in.u8();
    fuzz::heap_reset(setup & 7, fail_at, (setup & 8) != 0);

    harness t;
    t.buf[0].resize(4608);
    t.buf[1].resize(1000);
    t.desc[0].buffer = t.buf[0].p;
    t.desc[1].buffer = t.buf[1].p;
    t.open();

    for (size_t ops = 0; ops < kMaxOps && !in.empty(); ++ops) {
        switch (static_cast<op>(in.u8() % OP_COUNT)) {
            case OP_INIT_STATS: {
                const int k = in.u8() & 1;
                std::memset(&t.stats[k], 0x5A, sizeof(t.stats[k]));
                stream_init_record rec{};
                std::memset(rec.reserved_8, 0xEE, sizeof(rec.reserved_8));
                rec.stats = &t.stats[k];
                FUZZ_CHECK(t.control(CTRL_INIT, &rec, sizeof(rec)) == 0);
                decode_stats zero{};
                FUZZ_CHECK(std::memcmp(&t.stats[k], &zero, sizeof(zero)) == 0);
                t.registered = k;
                t.user.length = 0;
                t.user.state = ready::no;
                break;
            }
            case OP_INIT_NULL_STATS: {
                stream_init_record rec{};
                FUZZ_CHECK(t.control(CTRL_INIT, &rec, sizeof(rec)) == 0);
                t.registered = -1;
                t.user.length = 0;
                t.user.state = ready::no;
                break;
            }
            case OP_INIT_BAD: {
                const uint8_t a = in.u8();
                stream_init_record rec{};
                rec.stats = &t.stats[0];
                decode_stats copy = t.stats[0];
                if (a == 0) {
                    FUZZ_CHECK(t.control(CTRL_INIT, nullptr, sizeof(rec)) == 0);
                } else {
                    const uint32_t length = a == sizeof(rec) ? a + 1u : a;
                    FUZZ_CHECK(t.control(CTRL_INIT, &rec, length) == 0);
                }
                FUZZ_CHECK(std::memcmp(&copy, &t.stats[0], sizeof(copy)) == 0);  // not registered
                t.user.length = 0;
                t.user.state = ready::no;
                break;
            }
            case OP_SET_OUTPUT: {
                const int k = in.u8() & 1;
                FUZZ_CHECK(t.control(CTRL_SET_OUTPUT, &t.desc[k], sizeof(t.desc[k])) == 0);
                t.output = k;
                t.m = mode::decode;
                break;
            }
            case OP_SET_OUTPUT_BAD: {
                const uint8_t a = in.u8();
                if (a == 0) {
                    FUZZ_CHECK(t.control(CTRL_SET_OUTPUT, nullptr, sizeof(pcm_output_desc)) == -1);
                } else {
                    const uint32_t length = a == sizeof(pcm_output_desc) ? a + 1u : a;
                    FUZZ_CHECK(t.control(CTRL_SET_OUTPUT, t.scratch, length) == -1);
                }
                break;
            }
            case OP_GET_FLAGS: t.check_flags(); break;
            case OP_GET_FORMAT: {
                if (in.u8() & 1) {
                    FUZZ_CHECK(t.control(CTRL_GET_FORMAT, nullptr, 0) == -1);
                } else {
                    const audio_format_info* f = fuzz::get_format(t.h);
                    if (t.format_known) fuzz::check_format(*f, t.format_header);
                    volatile int64_t sink = f->raw_header + f->frame_length + f->samples_per_frame;
                    (void)sink;
                }
                break;
            }
            case OP_PUT_USER_DATA: {
                const uint32_t n = in.u16() % 6000;
                const uint8_t fill = in.u8();
                t.put_user_data(n, fill, fill == 0xFF);
                break;
            }
            case OP_GET_USER_DATA: t.get_user_data((in.u8() & 1) != 0); break;
            case OP_TAKE_FLAGS: {
                FUZZ_CHECK(static_cast<uint64_t>(t.control(CTRL_TAKE_FLAGS, nullptr, 0)) == t.flags);
                t.flags = 0;
                t.check_flags();
                break;
            }
            case OP_SCAN_MODE:
                FUZZ_CHECK(t.control(CTRL_SCAN_MODE, nullptr, 0) == 0);
                t.m = mode::scan;
                t.output = -1;
                break;
            case OP_UNKNOWN_CODE: {
                uint32_t code = in.u32();
                if (known_code(code)) code ^= 0x100000;
                FUZZ_CHECK(t.control(code, t.scratch, in.u8()) == 0);
                t.check_flags();
                break;
            }
            case OP_FEED: {
                size_t n = in.u16();
                const uint64_t garbage = count_garbage(in.u8());
                const uint8_t* bytes = in.take(n);
                t.feed(bytes, static_cast<uint32_t>(n), false, garbage, nullptr);
                break;
            }
            case OP_FEED_ALL: {
                size_t n = in.u16();
                const uint64_t garbage = count_garbage(in.u8());
                const uint8_t* bytes = in.take(n);
                size_t pos = 0;
                for (size_t calls = 0; calls < kMaxFeedAllCalls && pos < n; ++calls) {
                    uint64_t r = 0;
                    t.feed(bytes + pos, static_cast<uint32_t>(n - pos), false, garbage, &r);
                    pos += static_cast<size_t>(r);
                }
                break;
            }
            case OP_FEED_NULL: t.feed(nullptr, in.u16(), true, 0, nullptr); break;
            case OP_FEED_EMPTY: {
                const uint8_t byte = 0xFF;
                t.feed(&byte, 0, false, 0, nullptr);
                break;
            }
            case OP_NOOP:
                t.h->noop(t.h);
                t.check_flags();
                break;
            case OP_RESIZE_BUFFER: {
                const int k = in.u8() & 1;
                t.buf[k].resize(in.u16() % (kMaxBuffer + 1));
                t.desc[k].buffer = t.buf[k].p;
                break;
            }
            case OP_RECREATE:
                t.close();
                t.open();
                break;
            case OP_NULL_HANDLE: {
                const uint32_t code = in.u32();
                FUZZ_CHECK(t.h->control(nullptr, 0, code, t.scratch, sizeof(t.scratch)) == -1);
                FUZZ_CHECK(t.h->feed(nullptr, t.scratch, sizeof(t.scratch)) == 0);
                t.h->destroy(nullptr);
                t.check_flags();
                break;
            }
            case OP_API_EXT: {
                const uint8_t id = in.u8(), type = in.u8();
                api_ext(id, type, (in.u8() & 1) != 0);
                break;
            }
            case OP_FAIL_LATER: {
                const uint8_t a = in.u8();
                fuzz::g_heap.fail_at = fuzz::g_heap.calls + 1 + (a & 3);
                fuzz::g_heap.fail_rest = (a & 0x80) != 0;
                break;
            }
            case OP_COUNT: break;
        }
    }
    t.close();
    std::free(t.buf[0].p);
    std::free(t.buf[1].p);
    return 0;
}
