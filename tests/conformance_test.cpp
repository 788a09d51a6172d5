// Conformance: every shared stream decodes to its reference PCM with PSNR >= 96 dB.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/decode_util.h"
#include "tests/support/vectors.h"

namespace mpa::test {
namespace {

struct comparison {
    long offset = 0;  // decoded sample instant i is compared with reference instant i - offset
    size_t common = 0;
    int max_diff = 0;
    double psnr = 0;
};

comparison compare(const std::vector<int16_t>& got, const std::vector<int16_t>& ref, int channels, long offset) {
    comparison c;
    c.offset = offset;
    long got_n = static_cast<long>(got.size()) / channels, ref_n = static_cast<long>(ref.size()) / channels;
    long first = std::max(0L, offset), last = std::min(got_n, ref_n + offset);
    double sq = 0;
    for (long i = first; i < last; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            int d = got[static_cast<size_t>(i * channels + ch)] - ref[static_cast<size_t>((i - offset) * channels + ch)];
            sq += static_cast<double>(d) * d;
            c.max_diff = std::max(c.max_diff, std::abs(d));
        }
    }
    c.common = last > first ? static_cast<size_t>(last - first) : 0;
    double mse = c.common ? sq / (static_cast<double>(c.common) * channels) : 1e30;
    c.psnr = mse == 0 ? 99.0 : 10.0 * std::log10(32767.0 * 32767.0 / mse);
    return c;
}

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, Psnr) {
    MPA_REQUIRE_VECTORS();
    const std::string base = vectors_dir() + "/" + GetParam();
    std::vector<uint8_t> bit = read_file(base + ".bit");
    std::vector<uint8_t> raw = read_file(base + ".pcm");
    if (bit.empty()) GTEST_SKIP() << GetParam() << " not found";
    std::vector<int16_t> ref(raw.size() / 2);
    std::memcpy(ref.data(), raw.data(), ref.size() * 2);
    decode_result r = decode_stream(bit);
    ASSERT_GT(r.channels, 0);
    // A reference may be shorter or longer by whole frames at the start.
    comparison best;
    best.psnr = -1;
    for (long k = -3; k <= 3; ++k) {
        comparison c = compare(r.pcm, ref, r.channels, k * r.samples_per_frame);
        if (c.common > 0 && c.psnr > best.psnr) best = c;
    }
    std::printf("%-14s decoded %zu, reference %zu samples/channel, offset %ld, compared %zu, max diff %d, "
                "PSNR %.2f dB, frames %llu ok %llu failed\n",
                GetParam().c_str(), r.pcm.size() / static_cast<size_t>(r.channels),
                ref.size() / static_cast<size_t>(r.channels), best.offset, best.common, best.max_diff, best.psnr,
                static_cast<unsigned long long>(r.stats.frames_decoded),
                static_cast<unsigned long long>(r.stats.frames_failed));
    EXPECT_GE(best.psnr, 96.0);
    // Every decoded sample but at most two frames' worth must have been compared: the shared
    // references are cut from longer recordings and may run past the streams' end.
    EXPECT_GE(best.common + 2 * static_cast<size_t>(r.samples_per_frame), r.pcm.size() / static_cast<size_t>(r.channels));
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance,
                         ::testing::Values("l1-fl2", "l1-fl4", "l1-fl8", "l2-fl10", "l2-fl13", "l2-fl14",
                                           "l2-test32", "l3-compl", "l3-si", "l3-hecommon", "l3-sin1k0db",
                                           "l3-test46", "M2L3_compl24"),
                         [](const auto& p) {
                             std::string n = p.param;
                             for (char& ch : n) if (ch == '-') ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace mpa::test
