// Pieces shared by the fuzz harnesses: a check that aborts with a message, a reader over the
// fuzzer's input, a small generator for host choices, a counting host allocator reached through
// the resource lookup (with a failure at a chosen call), and the header rules of the frame sync
// written out independently of the library, to check what it reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_dec_mpa.h"

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: harness check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace fuzz {

// Reads the fuzzer's bytes front to back; past the end every read gives zeros.
class input_reader {
public:
    input_reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    size_t left() const { return n_; }
    bool empty() const { return n_ == 0; }
    uint8_t u8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    uint16_t u16() {
        uint16_t lo = u8();
        uint16_t hi = u8();
        return static_cast<uint16_t>(lo | hi << 8);
    }
    uint32_t u32() {
        uint32_t lo = u16();
        uint32_t hi = u16();
        return lo | hi << 16;
    }
    // Up to n bytes in place; n is reduced to what is left.
    const uint8_t* take(size_t& n) {
        if (n > n_) n = n_;
        const uint8_t* r = p_;
        p_ += n;
        n_ -= n;
        return r;
    }

private:
    const uint8_t* p_;
    size_t n_;
};

// Host-side choices that the input seeds but does not spell out byte by byte.
class choice {
public:
    explicit choice(uint32_t seed) : s_(seed * 2654435761u + 0x9E3779B9u) {
        if (s_ == 0) s_ = 1;
    }
    uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }

private:
    uint32_t s_;
};

// An owned copy of exactly n bytes, so that a read past the pushed piece, or a use after the
// call, is caught by the address sanitizer instead of landing in the rest of the input.
class owned_bytes {
public:
    owned_bytes(const uint8_t* src, size_t n) : n_(n), p_(static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n))) {
        FUZZ_CHECK(p_ != nullptr);
        if (n != 0) std::memcpy(p_, src, n);
    }
    ~owned_bytes() { std::free(p_); }
    owned_bytes(const owned_bytes&) = delete;
    owned_bytes& operator=(const owned_bytes&) = delete;
    uint8_t* data() { return p_; }
    size_t size() const { return n_; }

private:
    size_t n_;
    uint8_t* p_;
};

// ---------------------------------------------------------------------------------------------
// The host allocator: counts calls and live blocks, fails the chosen call, and rejects a release
// of anything it did not hand out. The harness owns this state; the library sees two functions.

struct host_heap_state {
    size_t calls = 0;       // calls of the host allocation function
    size_t fail_at = 0;     // 1-based call that returns null; 0: none
    bool fail_rest = false; // every call from fail_at on fails
    size_t live_count = 0;
    void* live[16] = {};
    int asked_malloc = 0, asked_free = 0, asked_logging = 0;
    int variant = 0;
};

inline host_heap_state g_heap;

inline void* host_malloc(size_t n) {
    ++g_heap.calls;
    if (g_heap.fail_at != 0 && (g_heap.calls == g_heap.fail_at || (g_heap.fail_rest && g_heap.calls > g_heap.fail_at)))
        return nullptr;
    FUZZ_CHECK(g_heap.live_count < 16);
    void* p = std::malloc(n == 0 ? 1 : n);
    FUZZ_CHECK(p != nullptr);
    g_heap.live[g_heap.live_count++] = p;
    return p;
}

inline void host_free(void* p) {
    FUZZ_CHECK(p != nullptr);
    for (size_t i = 0; i < g_heap.live_count; ++i) {
        if (g_heap.live[i] == p) {
            g_heap.live[i] = g_heap.live[--g_heap.live_count];
            std::free(p);
            return;
        }
    }
    FUZZ_CHECK(!"host_free of a block the host allocator did not hand out");
}

// The logging entries are stored and must never be called.
inline void trap_log() { FUZZ_CHECK(!"a logging entry was called"); }

// Lookup variants:
//   0: no lookup at all (the system pair);
//   1: the counting pair, null for the logging entries;
//   2: the counting pair and trapping logging entries;
//   3: "malloc" only, so the system pair must be used and the host's function never called;
//   4: a lookup that answers nothing.
enum { LOOKUP_NONE, LOOKUP_PAIR, LOOKUP_PAIR_LOGGING, LOOKUP_MALLOC_ONLY, LOOKUP_NOTHING, LOOKUP_VARIANTS };

inline mpa_resource lookup(const char* name) {
    const int v = g_heap.variant;
    if (std::strcmp(name, "malloc") == 0) {
        ++g_heap.asked_malloc;
        if (v == LOOKUP_PAIR || v == LOOKUP_PAIR_LOGGING || v == LOOKUP_MALLOC_ONLY)
            return reinterpret_cast<mpa_resource>(host_malloc);
        return nullptr;
    }
    if (std::strcmp(name, "free") == 0) {
        ++g_heap.asked_free;
        if (v == LOOKUP_PAIR || v == LOOKUP_PAIR_LOGGING) return reinterpret_cast<mpa_resource>(host_free);
        return nullptr;
    }
    FUZZ_CHECK(std::strcmp(name, "err_printf") == 0 || std::strcmp(name, "wrn_printf") == 0 ||
               std::strcmp(name, "inf_printf") == 0);
    ++g_heap.asked_logging;
    return v == LOOKUP_PAIR_LOGGING ? trap_log : nullptr;
}

// Starts a fresh accounting for one input; the previous input must have released everything.
inline void heap_reset(int variant, size_t fail_at, bool fail_rest) {
    FUZZ_CHECK(g_heap.live_count == 0);
    g_heap = host_heap_state{};
    g_heap.variant = variant % LOOKUP_VARIANTS;
    g_heap.fail_at = fail_at;
    g_heap.fail_rest = fail_rest;
}

// Opens a handle the way the variant asks and checks what creation did with the lookup.
inline MPEGin_Audio_stream* open_handle() {
    const size_t calls_before = g_heap.calls;
    const int asked_logging_before = g_heap.asked_logging;
    MPEGin_Audio_stream* h = g_heap.variant == LOOKUP_NONE ? open_MPEGin_Audio_stream_ex(nullptr, 0, 0)
                                                           : open_MPEGin_Audio_stream_ex(lookup, 1, 2);
    if (g_heap.variant == LOOKUP_MALLOC_ONLY) FUZZ_CHECK(g_heap.calls == calls_before);
    if (h == nullptr) {
        // Only a failing host allocation may refuse a handle; it leaves nothing behind and
        // asks for the logging entries not at all.
        FUZZ_CHECK(g_heap.calls == calls_before + 1);
        FUZZ_CHECK(g_heap.live_count == 0);
        FUZZ_CHECK(g_heap.asked_logging == asked_logging_before);
        return nullptr;
    }
    FUZZ_CHECK(h->slot0 == nullptr && h->slot1 == nullptr && h->slot2 == nullptr && h->slot4 == nullptr &&
               h->slot6 == nullptr);
    FUZZ_CHECK(h->feed != nullptr && h->control != nullptr && h->noop != nullptr && h->destroy != nullptr);
    if (g_heap.variant == LOOKUP_PAIR || g_heap.variant == LOOKUP_PAIR_LOGGING) FUZZ_CHECK(g_heap.live_count == 1);
    return h;
}

// Destroys the handle; everything the host allocator handed out must be back.
inline void close_handle(MPEGin_Audio_stream* h) {
    if (h == nullptr) return;
    h->destroy(h);
    FUZZ_CHECK(g_heap.live_count == 0);
}

// ---------------------------------------------------------------------------------------------
// Header rules, independent of the library.

inline bool header_ok(const uint8_t* b) {
    const int layer = (b[1] >> 1) & 3, bitrate_index = b[2] >> 4, sampling = (b[2] >> 2) & 3;
    return b[0] == 0xFF && (b[1] & 0xF0) == 0xF0 && layer != 0 && bitrate_index != 0 && bitrate_index != 15 &&
           sampling != 3 && (b[3] & 3) != 2;
}

inline int layer_number_of(const uint8_t* b) { return 4 - ((b[1] >> 1) & 3); }
inline int id_of(const uint8_t* b) { return (b[1] >> 3) & 1; }
inline int channels_of(const uint8_t* b) { return (b[3] >> 6) == 3 ? 1 : 2; }

inline int bitrate_of(const uint8_t* b) {
    static const int kbps[2][3][15] = {
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}};
    return 1000 * kbps[id_of(b)][layer_number_of(b) - 1][b[2] >> 4];
}

inline int sample_rate_of(const uint8_t* b) {
    static const int hz[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    return hz[id_of(b)][(b[2] >> 2) & 3];
}

inline int samples_per_frame_of(const uint8_t* b) {
    const int layer = layer_number_of(b);
    return layer == 1 ? 384 : (layer == 3 && id_of(b) == 0 ? 576 : 1152);
}

// Frame length in bytes of a header that passes header_ok.
inline int frame_length_of(const uint8_t* b) {
    const int layer = layer_number_of(b), padding = (b[2] >> 1) & 1;
    const int bitrate = bitrate_of(b), fs = sample_rate_of(b);
    if (layer == 1) return (12 * bitrate / fs + padding) * 4;
    if (layer == 3 && id_of(b) == 0) return 72 * bitrate / fs + padding;
    return 144 * bitrate / fs + padding;
}

// Offset of the first header the frame sync accepts in d[0..n): it passes the header rules and
// either the header one frame length later passes them too or lies beyond the data; -1 if none.
inline long first_accepted(const uint8_t* d, size_t n) {
    for (size_t i = 0; i + 4 <= n; ++i) {
        if (!header_ok(d + i)) continue;
        const auto next = i + static_cast<size_t>(frame_length_of(d + i));
        if (next + 4 > n || header_ok(d + next)) return static_cast<long>(i);
    }
    return -1;
}

// The format record must describe the four header bytes b.
inline void check_format(const audio_format_info& f, const uint8_t* b) {
    const uint32_t raw = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                         static_cast<uint32_t>(b[2]) << 8 | b[3];
    FUZZ_CHECK(f.raw_header == static_cast<int64_t>(static_cast<int32_t>(raw)));
    FUZZ_CHECK(f.id == id_of(b));
    FUZZ_CHECK(f.layer == ((b[1] >> 1) & 3));
    FUZZ_CHECK(f.protection_bit == (b[1] & 1));
    FUZZ_CHECK(f.bitrate_index == (b[2] >> 4));
    FUZZ_CHECK(f.sampling_frequency == ((b[2] >> 2) & 3));
    FUZZ_CHECK(f.padding_bit == ((b[2] >> 1) & 1));
    FUZZ_CHECK(f.private_bit == (b[2] & 1));
    FUZZ_CHECK(f.mode == (b[3] >> 6));
    FUZZ_CHECK(f.mode_extension == ((b[3] >> 4) & 3));
    FUZZ_CHECK(f.copyright == ((b[3] >> 3) & 1));
    FUZZ_CHECK(f.original == ((b[3] >> 2) & 1));
    FUZZ_CHECK(f.emphasis == (b[3] & 3));
    FUZZ_CHECK(f.sample_rate == sample_rate_of(b));
    FUZZ_CHECK(f.bits_per_sample == 16);
    FUZZ_CHECK(f.bitrate_kbps == bitrate_of(b) / 1000);
    FUZZ_CHECK(f.bytes_per_sample_frame == 2 * channels_of(b));
    FUZZ_CHECK(f.layer_number == layer_number_of(b));
    FUZZ_CHECK(f.channels == channels_of(b));
    FUZZ_CHECK(f.samples_per_frame == samples_per_frame_of(b));
    FUZZ_CHECK(f.frame_length == frame_length_of(b));
}

inline const audio_format_info* get_format(MPEGin_Audio_stream* h) {
    const audio_format_info* f = nullptr;
    FUZZ_CHECK(h->control(h, 0, CTRL_GET_FORMAT, &f, sizeof(f)) == 0);
    FUZZ_CHECK(f != nullptr);
    return f;
}

inline bool stats_reserved_zero(const decode_stats& s) {
    static const uint8_t zeros[sizeof(s.reserved_1052)] = {};
    return std::memcmp(s.reserved_32, zeros, sizeof(s.reserved_32)) == 0 &&
           std::memcmp(s.reserved_1052, zeros, sizeof(s.reserved_1052)) == 0;
}

}  // namespace fuzz
