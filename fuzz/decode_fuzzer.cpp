// Decode mode under a host that follows the protocol: set the descriptor's count to the buffer
// size before each call, push again from the returned position. The first 8 input bytes choose
// the push sizes, the buffer sizes and the host's other habits; the rest is the stream.
//
// Checked on every call: consumed <= pushed; the bytes written stay inside the buffer and match
// a model of the PCM hand-off (pending PCM first, then at most one frame's PCM, the rest kept);
// the status flag; one decoded frame at most; the byte accounting of the statistics
// (everything consumed was skipped, failed, decoded or is retained, at most a window's worth);
// the format of a decoded frame against its header bytes in the stream; and progress: a call that
// has data and room either consumes input or delivers PCM.
//
// Config bytes:
//   0: bits 0-1 push strategy (0 all that is left, 1 fixed size, 2 random up to a size, 3 random
//      small sizes); bit 2 null-data calls; bit 3 zero-length calls; bit 4 re-registering the
//      output mid-stream; bits 5-7 the resource lookup variant.
//   1-2: push size parameter.
//   3: bits 0-1 buffer strategy (0 fixed from a table, 1 fixed from the parameter, 2 random up
//      to the parameter, 3 random from the table); bit 2 alternate two descriptors; bit 3 set
//      garbage in the count's upper 32 bits (only the low 32 are the capacity).
//   4-5: buffer size parameter.
//   6-7: seed of the random choices.

#include <vector>

#include "fuzz_support.h"

namespace {

using fuzz::choice;
using fuzz::owned_bytes;

constexpr size_t kConfigBytes = 8;
constexpr uint32_t kMaxBuffer = 12000;
constexpr uint32_t kFramePcmMax = 4608;
constexpr uint32_t kWindowBytes = 5000;
constexpr size_t kMaxCalls = 40000;
constexpr uint8_t kCanary = 0xA5;

const uint32_t kBufferSizes[] = {0,    1,    2,    3,    4,    5,    64,   383,  768,  1000, 1151, 1152, 1536,
                                 2303, 2304, 2305, 3072, 4095, 4096, 4607, 4608, 4609, 6000, 9216, 12000};
constexpr uint32_t kBufferSizeCount = sizeof(kBufferSizes) / sizeof(kBufferSizes[0]);
const uint32_t kSmallPushes[] = {1, 2, 3, 4, 5, 7, 24, 100, 417, 418, 1000, 4999, 5000, 5001};
constexpr uint32_t kSmallPushCount = sizeof(kSmallPushes) / sizeof(kSmallPushes[0]);

struct host {
    uint8_t push_mode, buffer_mode;
    uint32_t push_param, buffer_param;
    choice rng;

    uint32_t push_size(size_t left) {
        uint32_t n = 0;
        switch (push_mode & 3) {
            case 0: n = UINT32_MAX; break;
            case 1: n = 1 + push_param % 8192; break;
            case 2: n = 1 + rng.below(1 + push_param % 8192); break;
            default: n = kSmallPushes[rng.below(kSmallPushCount)]; break;
        }
        return left < n ? static_cast<uint32_t>(left) : n;
    }

    uint32_t buffer_size() {
        switch (buffer_mode & 3) {
            case 0: return kBufferSizes[buffer_param % kBufferSizeCount];
            case 1: return buffer_param % (kMaxBuffer + 1);
            case 2: return rng.below(1 + buffer_param % (kMaxBuffer + 1));
            default: return kBufferSizes[rng.below(kBufferSizeCount)];
        }
    }
};

// The host's output buffer sits at the end of one allocation, so a write past it is caught;
// everything else in the allocation must keep the canary.
struct output_area {
    std::vector<uint8_t> canary = std::vector<uint8_t>(kMaxBuffer, kCanary);
    uint8_t* base = static_cast<uint8_t*>(std::malloc(kMaxBuffer));
    output_area() {
        FUZZ_CHECK(base != nullptr);
        std::memset(base, kCanary, kMaxBuffer);
    }
    ~output_area() { std::free(base); }
    output_area(const output_area&) = delete;
    output_area& operator=(const output_area&) = delete;
    uint8_t* buffer_of(uint32_t size) { return base + (kMaxBuffer - size); }
    // Checks that only [buffer, buffer + written) changed, then restores the canary there.
    void check_and_reset(const uint8_t* buffer, uint64_t written) {
        const auto start = static_cast<size_t>(buffer - base);
        FUZZ_CHECK(written <= kMaxBuffer - start);
        FUZZ_CHECK(std::memcmp(base, canary.data(), start) == 0);
        const size_t end = start + static_cast<size_t>(written);
        FUZZ_CHECK(std::memcmp(base + end, canary.data(), kMaxBuffer - end) == 0);
        std::memset(base + start, kCanary, static_cast<size_t>(written));
    }
};

struct model {
    uint32_t pending = 0;       // PCM bytes of the last frame not yet delivered
    uint64_t consumed = 0;      // total reported consumed
};

// Every byte reported consumed was skipped by the sync, dropped for a failed frame, part of a
// decoded frame, or is retained in the window (at most its size); returns the stream offset
// up to which the library has used the data.
uint64_t check_accounting(const decode_stats& st, const model& m) {
    FUZZ_CHECK(fuzz::stats_reserved_zero(st));
    const uint64_t accounted = st.bytes_skipped + st.frames_failed + st.bytes_decoded;
    FUZZ_CHECK(accounted <= m.consumed);
    FUZZ_CHECK(m.consumed - accounted <= kWindowBytes);
    return accounted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kConfigBytes) return 0;
    static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;  // per-call log for reproducing
    host hs{data[0], data[3], static_cast<uint32_t>(data[1] | data[2] << 8),
            static_cast<uint32_t>(data[4] | data[5] << 8), choice(static_cast<uint32_t>(data[6] | data[7] << 8))};
    const uint8_t* stream = data + kConfigBytes;
    const size_t length = size - kConfigBytes;

    fuzz::heap_reset(hs.push_mode >> 5, 0, false);
    MPEGin_Audio_stream* h = fuzz::open_handle();
    FUZZ_CHECK(h != nullptr);

    decode_stats stats;
    std::memset(&stats, 0x5A, sizeof(stats));  // registration must zero it
    stream_init_record init{};
    init.stats = &stats;
    FUZZ_CHECK(h->control(h, 0, CTRL_INIT, &init, sizeof(init)) == 0);
    decode_stats zero{};
    FUZZ_CHECK(std::memcmp(&stats, &zero, sizeof(stats)) == 0);

    output_area out;
    pcm_output_desc desc[2] = {};
    int current = 0;
    FUZZ_CHECK(h->control(h, 0, CTRL_SET_OUTPUT, &desc[0], sizeof(desc[0])) == 0);

    model m;
    size_t pos = 0;
    size_t calls = 0;
    bool need_room = false;  // the last call had no room for pending PCM
    bool draining = false;
    while (calls < kMaxCalls) {
        ++calls;
        // What this call pushes.
        bool null_data = false;
        uint32_t n = 0;
        if (pos >= length) {
            if (m.pending == 0) break;
            draining = true;
            null_data = true;  // only pending PCM is left to collect
        } else if ((hs.push_mode & 4) && hs.rng.below(8) == 0) {
            null_data = true;
        } else if ((hs.push_mode & 8) && hs.rng.below(8) == 0) {
            n = 0;
        } else {
            n = hs.push_size(length - pos);
        }
        if ((hs.push_mode & 16) && hs.rng.below(16) == 0) {
            if (hs.buffer_mode & 4) current ^= 1;
            FUZZ_CHECK(h->control(h, 0, CTRL_SET_OUTPUT, &desc[current], sizeof(desc[current])) == 0);
        }

        // Where the PCM goes.
        uint32_t capacity = hs.buffer_size();
        if (capacity == 0 && (need_room || draining)) capacity = 1 + hs.rng.below(kFramePcmMax);
        pcm_output_desc& d = desc[current];
        d.buffer = out.buffer_of(capacity);
        d.count = capacity;
        if (hs.buffer_mode & 8) d.count |= static_cast<uint64_t>(hs.rng.next() | 1) << 32;

        const uint64_t decoded_before = stats.frames_decoded, failed_before = stats.frames_failed;
        const uint64_t decoded_bytes_before = stats.bytes_decoded;
        uint64_t r = 0;
        if (null_data) {
            r = h->feed(h, nullptr, hs.rng.below(2) ? 0 : 1000);
        } else {
            owned_bytes piece(stream + pos, n);
            r = h->feed(h, piece.data(), n);
        }
        const uint64_t flags = static_cast<uint64_t>(h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0));
        if (trace)
            std::fprintf(stderr, "call %zu: pos %zu push %u%s cap %u -> consumed %llu count %llu flags %llu decoded %llu failed %llu\n",
                         calls, pos, n, null_data ? " (null)" : "", capacity, static_cast<unsigned long long>(r),
                         static_cast<unsigned long long>(d.count), static_cast<unsigned long long>(flags),
                         static_cast<unsigned long long>(stats.frames_decoded),
                         static_cast<unsigned long long>(stats.frames_failed));
        FUZZ_CHECK((flags & ~static_cast<uint64_t>(STATUS_FRAME_READY)) == 0);
        FUZZ_CHECK(r <= n);
        const uint64_t decoded = stats.frames_decoded - decoded_before;
        FUZZ_CHECK(decoded <= 1);
        FUZZ_CHECK(d.count <= capacity);
        out.check_and_reset(static_cast<const uint8_t*>(d.buffer), d.count);

        // The hand-off: pending PCM first; if some is still pending nothing else happens.
        uint32_t written = 0;
        bool blocked = false;
        if (m.pending != 0) {
            written = m.pending < capacity ? m.pending : capacity;
            m.pending -= written;
            blocked = m.pending != 0;
        }
        if (blocked || null_data) {
            FUZZ_CHECK(r == 0);
            FUZZ_CHECK(decoded == 0 && stats.frames_failed == failed_before);
            FUZZ_CHECK(d.count == written);
            FUZZ_CHECK((flags & STATUS_FRAME_READY) == (blocked ? STATUS_FRAME_READY : 0));
        } else if (decoded == 1) {
            FUZZ_CHECK(flags & STATUS_FRAME_READY);
            FUZZ_CHECK(stats.last_ok == 1 && stats.last_bytes_per_sample == 2);
            const uint32_t total = stats.last_samples_per_channel * 2 * stats.last_channels;
            FUZZ_CHECK(total > 0 && total <= kFramePcmMax);
            const uint32_t space = capacity - written;
            const uint32_t delivered = total < space ? total : space;
            m.pending = total - delivered;
            FUZZ_CHECK(d.count == written + delivered);
        } else {
            FUZZ_CHECK((flags & STATUS_FRAME_READY) == 0);
            FUZZ_CHECK(d.count == written);
        }
        // Without a decoded frame every pushed byte is consumed (skipped, failed or retained);
        // with one, the bytes after it are handed back. A call blocked by pending PCM looks at
        // nothing, and the model above has checked that as much of it as fits came out.
        if (!blocked && !null_data && decoded == 0) FUZZ_CHECK(r == n);
        need_room = blocked && d.count == 0;

        m.consumed += r;
        pos += static_cast<size_t>(r);
        const uint64_t used = check_accounting(stats, m);

        if (decoded == 1) {
            // The decoded frame ends where the accounted bytes end.
            const audio_format_info* f = fuzz::get_format(h);
            FUZZ_CHECK(f->frame_length > 0 && static_cast<uint64_t>(f->frame_length) <= used);
            const uint8_t* header = stream + used - f->frame_length;
            FUZZ_CHECK(fuzz::header_ok(header));
            fuzz::check_format(*f, header);
            FUZZ_CHECK(stats.bytes_decoded - decoded_bytes_before == static_cast<uint64_t>(f->frame_length));
            FUZZ_CHECK(static_cast<uint32_t>(f->channels) == stats.last_channels);
            FUZZ_CHECK(static_cast<uint32_t>(f->sample_rate) == stats.last_sampling_frequency);
            FUZZ_CHECK(static_cast<uint32_t>(f->samples_per_frame) == stats.last_samples_per_channel);
            FUZZ_CHECK(static_cast<uint32_t>(f->bitrate_kbps) * 1000 == stats.last_bitrate);
        }
    }
    if (calls < kMaxCalls) {
        // Everything was pushed and collected.
        FUZZ_CHECK(pos == length && m.consumed == length);
        FUZZ_CHECK(m.pending == 0);
    }
    fuzz::close_handle(h);
    return 0;
}
