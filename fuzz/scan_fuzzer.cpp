// Scan mode, stepping from header to header the way a host does: push the data from the
// returned position on. Every call is checked against the header rules written out here: the
// result is the first accepted header's offset + 4 with the flag set and the format describing
// exactly those header bytes, or, without a header, all but the last 3 bytes with the flag clear.
// Scan mode decodes nothing: the statistics block stays zero.
//
// Config bytes:
//   0: bits 0-1 push strategy (0 all that is left, 1 fixed size, 2 random up to a size, 3 random
//      small sizes); bit 2 null-data calls with a length; bit 3 zero-length calls; bits 5-7 the
//      resource lookup variant.
//   1-2: push size parameter.
//   3: seed of the random choices.

#include "fuzz_support.h"

namespace {

using fuzz::choice;
using fuzz::owned_bytes;

constexpr size_t kConfigBytes = 4;
constexpr size_t kMaxCalls = 40000;

const uint32_t kSmallPushes[] = {4, 5, 7, 24, 100, 417, 1000, 1733, 4999, 5000, 5001, 12000};
constexpr uint32_t kSmallPushCount = sizeof(kSmallPushes) / sizeof(kSmallPushes[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kConfigBytes) return 0;
    const uint8_t mode = data[0];
    const uint32_t param = static_cast<uint32_t>(data[1] | data[2] << 8);
    choice rng(data[3]);
    const uint8_t* stream = data + kConfigBytes;
    const size_t length = size - kConfigBytes;

    fuzz::heap_reset(mode >> 5, 0, false);
    MPEGin_Audio_stream* h = fuzz::open_handle();
    FUZZ_CHECK(h != nullptr);
    decode_stats stats;
    stream_init_record init{};
    init.stats = &stats;
    FUZZ_CHECK(h->control(h, 0, CTRL_INIT, &init, sizeof(init)) == 0);
    FUZZ_CHECK(h->control(h, 0, CTRL_SCAN_MODE, nullptr, 0) == 0);

    size_t pos = 0;
    for (size_t calls = 0; pos < length && calls < kMaxCalls; ++calls) {
        if ((mode & 4) && rng.below(8) == 0) {
            FUZZ_CHECK(h->feed(h, nullptr, 1 + rng.below(10000)) == 0);
            FUZZ_CHECK(h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) == 0);
        }
        if ((mode & 8) && rng.below(8) == 0) {
            uint8_t byte = 0xFF;
            FUZZ_CHECK(h->feed(h, &byte, 0) == 0);
            FUZZ_CHECK(h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) == 0);
        }
        uint32_t n = 0;
        switch (mode & 3) {
            case 0: n = UINT32_MAX; break;
            case 1: n = 4 + param % 8192; break;
            case 2: n = 4 + rng.below(1 + param % 8192); break;
            default: n = kSmallPushes[rng.below(kSmallPushCount)]; break;
        }
        if (n > length - pos) n = static_cast<uint32_t>(length - pos);

        owned_bytes piece(stream + pos, n);
        const uint64_t r = h->feed(h, piece.data(), n);
        const int64_t flags = h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0);
        const long found = fuzz::first_accepted(stream + pos, n);
        if (found >= 0) {
            FUZZ_CHECK(r == static_cast<uint64_t>(found) + 4);
            FUZZ_CHECK(flags == STATUS_FRAME_READY);
            fuzz::check_format(*fuzz::get_format(h), stream + pos + found);
        } else {
            FUZZ_CHECK(r == (n >= 4 ? n - 3 : 0));
            FUZZ_CHECK(flags == 0);
        }
        if (r == 0) break;  // fewer than 4 bytes left
        pos += static_cast<size_t>(r);
    }
    decode_stats zero{};
    FUZZ_CHECK(std::memcmp(&stats, &zero, sizeof(stats)) == 0);
    fuzz::close_handle(h);
    return 0;
}
