// Layer III stereo processing: mode cases, where the intensity region starts, the factors of both
// variants, the top bands and the long, short and mixed layouts. Expected outputs are built here
// per line from the band layout, compared bit for bit.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "layer3/band_tables.h"
#include "layer3/stereo.h"
#include "tests/support/kernels.h"

namespace mpa {
namespace {

constexpr int L = -1;  // band expected to get lower processing (copy or MS)

struct granule {
    double in[2][576];
    double out[2][576];
    scalefactors sf{};
    int32_t scalefac_limit[45]{};
    granule_info gi0{};
    granule_info gi1{};
    frame_header h{};

    granule(int32_t ID, int32_t sampling_frequency, int32_t mode, int32_t mode_extension) {
        h.ID = ID;
        h.sampling_frequency = sampling_frequency;
        h.nch = mode == 3 ? 1 : 2;
        h.mode = mode;
        h.mode_extension = mode_extension;
        for (int i = 0; i < 576; ++i) {
            in[0][i] = (i % 2 ? -1.0 : 1.0) * (1.0 + i / 64.0);
            in[1][i] = 0.0;
            // Whatever the buffers held before must not survive the call.
            out[0][i] = std::numeric_limits<double>::quiet_NaN();
            out[1][i] = 12345.0;
        }
    }
    void pure_short() {
        gi0.window_switching_flag = 1;
        gi0.block_type = 2;
    }
    void mixed() {
        pure_short();
        gi0.mixed_block_flag = 1;
    }
    void run() {
        if (h.ID == 1)
            test::kernels().process_stereo(in, out, sf, gi0, h);
        else
            test::kernels().process_lsf_stereo(in, out, sf, gi0, gi1, h, scalefac_limit);
    }
};

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

struct factors {
    double k_left, k_right;
};

factors tangent(int p) {
    const double t = std::tan(p * 0.2617993877991492);
    return {t / (t + 1), 1 / (t + 1)};
}

factors power(int intensity_scale, int p) {
    const double f = intensity_scale ? 0.707106781188 : 0.840896415256;
    if (p == 0) return {1, 1};
    if (p % 2) return {std::pow(f, (p + 1) / 2), 1};
    return {1, std::pow(f, p / 2)};
}

// What each line should receive; every line must be planned exactly once.
struct plan {
    std::array<int, 576> kind{};  // 0 unplanned, 1 lower, 2 intensity
    std::array<factors, 576> k{};

    void add(int first, int count, int position, factors (*fn)(int, int), int intensity_scale) {
        for (int i = first; i < first + count; ++i) {
            ASSERT_EQ(kind[i], 0) << "line " << i << " planned twice";
            kind[i] = position == L ? 1 : 2;
            if (position != L) k[i] = fn(intensity_scale, position);
        }
    }
};

factors tangent_fn(int, int p) { return tangent(p); }
factors power_fn(int scale, int p) { return power(scale, p); }

void check(const granule& g, const plan& p) {
    const bool ms = g.h.mode_extension & 2;
    for (int i = 0; i < 576; ++i) {
        ASSERT_NE(p.kind[i], 0) << "test plan misses line " << i;
        const double a = g.in[0][i];
        const double b = g.in[1][i];
        double left = a;
        double right = b;
        if (p.kind[i] == 2) {
            left = a * p.k[i].k_left;
            right = a * p.k[i].k_right;
        } else if (ms) {
            left = (a + b) / 1.41421356;
            right = (a - b) / 1.41421356;
        }
        ASSERT_EQ(bits(g.out[0][i]), bits(left)) << "left line " << i;
        ASSERT_EQ(bits(g.out[1][i]), bits(right)) << "right line " << i;
    }
}

// Long bands 0..bands-1 with the given expectation per band.
void plan_long(plan& p, const granule& g, int bands, const int* expect) {
    const int32_t* s = sfb_long[band_row(g.h.ID, g.h.sampling_frequency)];
    const int scale = g.gi1.scalefac_compress & 1;
    for (int b = 0; b < bands; ++b)
        p.add(s[b], s[b + 1] - s[b], expect[b], g.h.ID ? tangent_fn : power_fn, scale);
}

int short_line(const granule& g, int w, int b) {
    const int32_t* s = sfb_short[band_row(g.h.ID, g.h.sampling_frequency)];
    return 3 * s[b] + w * (s[b + 1] - s[b]);
}

void plan_short(plan& p, const granule& g, int low, const std::array<std::array<int, 13>, 3>& expect) {
    const int32_t* s = sfb_short[band_row(g.h.ID, g.h.sampling_frequency)];
    const int scale = g.gi1.scalefac_compress & 1;
    for (int w = 0; w < 3; ++w)
        for (int b = low; b < 13; ++b)
            p.add(short_line(g, w, b), s[b + 1] - s[b], expect[w][b], g.h.ID ? tangent_fn : power_fn, scale);
}

// ---------------------------------------------------------------------------------------------

constexpr struct {
    int32_t mode, mode_extension;
    bool ms;
    const char* what;
} plain_cases[] = {
    {0, 3, false, "stereo: copy whatever mode_extension holds"},
    {2, 3, false, "dual channel: copy"},
    {1, 0, false, "joint stereo, neither bit: copy"},
    {1, 2, true, "joint stereo, MS only"},
};

TEST(StereoTest, PlainModesOfBothVariants) {
    for (int32_t ID : {1, 0}) {
        for (const auto& c : plain_cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(ID);
            granule g(ID, 0, c.mode, c.mode_extension);
            for (int i = 0; i < 576; ++i) g.in[1][i] = 0.75 - i / 128.0;
            g.pure_short();  // the layout must not matter without intensity stereo
            g.run();
            for (int i = 0; i < 576; ++i) {
                const double a = g.in[0][i];
                const double b = g.in[1][i];
                ASSERT_EQ(bits(g.out[0][i]), bits(c.ms ? (a + b) / 1.41421356 : a)) << i;
                ASSERT_EQ(bits(g.out[1][i]), bits(c.ms ? (a - b) / 1.41421356 : b)) << i;
            }
        }
    }
}

TEST(StereoTest, SingleChannelCopiesChannelZeroAndZeroesChannelOne) {
    for (int32_t ID : {1, 0}) {
        for (int32_t mode_extension = 0; mode_extension < 4; ++mode_extension) {
            granule g(ID, 0, 3, mode_extension);
            for (int i = 0; i < 576; ++i) g.in[1][i] = 3.0;  // must not be read or copied
            g.run();
            for (int i = 0; i < 576; ++i) {
                ASSERT_EQ(bits(g.out[0][i]), bits(g.in[0][i])) << i;
                ASSERT_EQ(bits(g.out[1][i]), 0u) << i;
            }
        }
    }
}

// ID 1 long granules, 44.1 kHz: band 20 is lines 342..417, band 21 lines 418..575.
struct long_case {
    const char* what;
    int32_t mode_extension;
    int right_line;  // the right channel's only nonzero line, -1 for none
    std::array<int32_t, 22> position;  // channel 1 scalefac_l; entry 21 must never be used
    std::array<int, 22> expect;
};
const long_case long_cases[] = {
    {"all-zero right channel: region from band 0", 1, -1,
     {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 3},
     {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 6}},
    {"right channel only at line 0: band 0 lower (MS)", 3, 0,
     {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 3},
     {L, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 6}},
    {"right channel ends at the top of band 3: bands 0..3 lower", 1, 15,
     {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 3},
     {L, L, L, L, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 6}},
    {"last nonzero in band 20: band 21 at position 0", 3, 417,
     {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 3},
     {L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, 0}},
    {"last nonzero at the bottom of band 21: all lower", 1, 418,
     {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 3},
     {L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L}},
    {"last nonzero at line 575: all lower (MS)", 3, 575,
     {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 3},
     {L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L}},
    {"position 7 in band 20: bands 20 and 21 lower", 1, -1,
     {7, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 7, 3},
     {L, 1, 2, 3, 4, 5, 6, L, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, L, L}},
    {"positions 8..15 are legal", 1, 51,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 9, 10, 11, 12, 13, 14, 15, 8, 9, 10, 0},
     {L, L, L, L, L, L, L, L, L, L, 8, 9, 10, 11, 12, 13, 14, 15, 8, 9, 10, 10}},
};

TEST(StereoTest, TangentLongGranules) {
    for (const auto& c : long_cases) {
        SCOPED_TRACE(c.what);
        granule g(1, 0, 1, c.mode_extension);
        if (c.right_line >= 0) g.in[1][c.right_line] = 0.5;
        for (int b = 0; b < 22; ++b) g.sf.ch[1].l[b] = c.position[b];
        g.sf.ch[0].l[20] = 7;  // channel 0's positions play no part
        plan p;
        plan_long(p, g, 22, c.expect.data());
        g.run();
        check(g, p);
        EXPECT_EQ(g.sf.ch[1].l[21], c.position[21]) << "the read-only record was written";
    }
}

TEST(StereoTest, TangentFactorsAtTheEnds) {
    // Position 0: nothing left, everything right. Position 6: huge but finite tangent.
    granule g(1, 1, 1, 1);
    for (int b = 0; b < 22; ++b) g.sf.ch[1].l[b] = b < 11 ? 0 : 6;
    g.run();
    const int32_t split = sfb_long[band_row(1, 1)][11];
    for (int i = 0; i < split; ++i) {
        ASSERT_EQ(g.out[0][i], 0.0) << i;
        ASSERT_EQ(bits(g.out[1][i]), bits(g.in[0][i])) << i;
    }
    for (int i = split; i < 576; ++i) {
        const double a = std::fabs(g.in[0][i]);
        ASSERT_LT(std::fabs(g.out[0][i]), a) << i;
        ASSERT_GT(std::fabs(g.out[0][i]), 0.999999 * a) << i;
        ASSERT_GT(std::fabs(g.out[1][i]), 0.0) << i;
        ASSERT_LT(std::fabs(g.out[1][i]), 1e-12 * a) << i;
    }
}

// ID 0 long granules, 22.05 kHz (band 20 is lines 464..521): every band 0..20 carries the same
// position and limit, band 21 takes them over.
constexpr struct {
    uint32_t scalefac_compress;  // channel 1's; bit 0 is intensity_scale
    int32_t position, limit;
    bool legal;
    factors k;  // written out from the base factors, for legal cases
    const char* what;
} power_cases[] = {
    {0, 1, 3, true, {0.840896415256, 1}, "scale 0, odd position 1"},
    {2, 2, 3, true, {1, 0.840896415256}, "scale 0, even position 2"},
    {1, 3, 7, true, {0.707106781188 * 0.707106781188, 1}, "scale 1, position 3"},
    {511, 4, 7, true, {1, 0.707106781188 * 0.707106781188}, "scale 1, position 4"},
    {0, 0, 1, true, {1, 1}, "position 0: left unchanged to both"},
    {1, 0, 0, false, {0, 0}, "width-0 fields: position and limit 0, illegal"},
    {1, 5, 5, false, {0, 0}, "position equal to its limit"},
    {0, 3, 1, true, {0.840896415256 * 0.840896415256, 1}, "position above its limit is still legal"},
};

TEST(StereoTest, PowerFactorsAndLimits) {
    for (const auto& c : power_cases) {
        SCOPED_TRACE(c.what);
        granule g(0, 0, 1, 3);
        g.gi1.scalefac_compress = c.scalefac_compress;
        g.gi0.scalefac_compress = c.scalefac_compress ^ 1;  // channel 0's bit must not count
        for (int b = 0; b < 21; ++b) {
            g.sf.ch[1].l[b] = c.position;
            g.scalefac_limit[b] = c.limit;
        }
        g.sf.ch[1].l[21] = 9;
        g.scalefac_limit[21] = 9;
        g.run();
        const int scale = c.scalefac_compress & 1;
        if (c.legal) {
            const factors k = power(scale, c.position);
            EXPECT_EQ(k.k_left, c.k.k_left);
            EXPECT_EQ(k.k_right, c.k.k_right);
        }
        int expect[22];
        for (int& e : expect) e = c.legal ? c.position : L;
        plan p;
        plan_long(p, g, 22, expect);
        check(g, p);
        EXPECT_EQ(g.sf.ch[1].l[21], c.position) << "top band takes over band 20's position";
        EXPECT_EQ(g.scalefac_limit[21], c.limit) << "and its limit";
    }
}

TEST(StereoTest, PowerTopBandAtTheRegionStartIsLegal) {
    // All fields of width 0 (every band illegal), right channel ending in band 20: band 21 alone
    // is intensity-coded, position 0 with limit 1.
    granule g(0, 0, 1, 1);
    g.in[1][521] = -2.0;
    for (int b = 0; b < 22; ++b) g.sf.ch[1].l[b] = 0;
    g.scalefac_limit[21] = 0;
    int expect[22];
    for (int& e : expect) e = L;
    expect[21] = 0;
    plan p;
    plan_long(p, g, 22, expect);
    g.run();
    check(g, p);
    EXPECT_EQ(g.sf.ch[1].l[21], 0);
    EXPECT_EQ(g.scalefac_limit[21], 1);

    // The same in a short window: window 0 ends at the top of band 11, windows 1 and 2 are silent
    // with every field of width 0.
    granule sh(0, 0, 1, 1);
    sh.pure_short();
    sh.in[1][short_line(sh, 0, 11) + 3] = 1.0;
    std::array<std::array<int, 13>, 3> expect_short{};
    for (auto& w : expect_short) w.fill(L);
    expect_short[0][12] = 0;
    plan q;
    plan_short(q, sh, 0, expect_short);
    sh.run();
    check(sh, q);
    EXPECT_EQ(sh.scalefac_limit[36], 1);
    EXPECT_EQ(sh.scalefac_limit[37], 0);
    EXPECT_EQ(sh.scalefac_limit[38], 0);

    // Region above the top band: nothing is taken over or written.
    granule above(0, 0, 1, 1);
    above.in[1][575] = 1.0;
    above.sf.ch[1].l[21] = 4;
    above.scalefac_limit[21] = 6;
    above.run();
    EXPECT_EQ(above.sf.ch[1].l[21], 4);
    EXPECT_EQ(above.scalefac_limit[21], 6);
}

// ID 1 pure short granule, 44.1 kHz: window 0 ends at the top of band 11, window 1 has a line
// at the bottom of band 12, window 2 is silent but has position 7 in band 11.
TEST(StereoTest, PureShortWindowsStartIndependently) {
    granule g(1, 0, 1, 3);
    g.pure_short();
    g.in[1][short_line(g, 0, 11) + (sfb_short[3][12] - sfb_short[3][11]) - 1] = 0.25;
    g.in[1][short_line(g, 1, 12)] = -0.25;
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 13; ++b) g.sf.ch[1].s[w][b] = (b + w) % 7;
    g.sf.ch[1].s[2][11] = 7;
    g.sf.ch[1].s[0][12] = 3;  // no scale factor of its own: never used
    const std::array<std::array<int, 13>, 3> expect = {{
        {L, L, L, L, L, L, L, L, L, L, L, L, 0},
        {L, L, L, L, L, L, L, L, L, L, L, L, L},
        {2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, L, L},
    }};
    plan p;
    plan_short(p, g, 0, expect);
    g.run();
    check(g, p);

    // A silent short granule: every window from band 0, band 12 takes over band 11.
    granule silent(1, 0, 1, 1);
    silent.pure_short();
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 13; ++b) silent.sf.ch[1].s[w][b] = (2 * b + w) % 16;
    std::array<std::array<int, 13>, 3> all{};
    for (int w = 0; w < 3; ++w) {
        for (int b = 0; b < 13; ++b) all[w][b] = silent.sf.ch[1].s[w][b] == 7 ? L : silent.sf.ch[1].s[w][b];
        all[w][12] = all[w][11];
    }
    plan q;
    plan_short(q, silent, 0, all);
    silent.run();
    check(silent, q);
}

// Mixed granules: long part lines 0..35 (long bands 0..7 for ID 1, 0..5 for ID 0), short bands
// 3..12 above.
TEST(StereoTest, MixedRightChannelBelowLine36) {
    granule g(1, 0, 1, 3);
    g.mixed();
    g.in[1][10] = 1.0;  // long band 2 (lines 8..11): long start 3
    for (int b = 0; b < 22; ++b) g.sf.ch[1].l[b] = b % 7;
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 13; ++b) g.sf.ch[1].s[w][b] = (b + 2 * w) % 7;
    g.sf.ch[1].s[1][11] = 7;
    const int expect_long[8] = {L, L, L, 3, 4, 5, 6, 0};
    const std::array<std::array<int, 13>, 3> expect_short = {{
        {0, 0, 0, 3, 4, 5, 6, 0, 1, 2, 3, 4, 4},
        {0, 0, 0, 5, 6, 0, 1, 2, 3, 4, 5, L, L},
        {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 1, 1},
    }};
    plan p;
    plan_long(p, g, 8, expect_long);
    plan_short(p, g, 3, expect_short);
    g.run();
    check(g, p);
}

TEST(StereoTest, MixedRightChannelAboveLine35) {
    // Line 36 alone already takes the granule out of the long start; window 2 may start higher.
    for (bool window2 : {false, true}) {
        SCOPED_TRACE(window2);
        granule g(1, 0, 1, 1);
        g.mixed();
        g.in[1][5] = 1.0;
        g.in[1][36] = 1.0;  // window 0, bottom of short band 3: start 4
        if (window2) g.in[1][short_line(g, 2, 7) + 6] = -1.0;  // short band 7: start 8
        for (int b = 0; b < 22; ++b) g.sf.ch[1].l[b] = 2;  // long positions unused
        for (int w = 0; w < 3; ++w)
            for (int b = 0; b < 13; ++b) g.sf.ch[1].s[w][b] = (b + w) % 7;
        const int expect_long[8] = {L, L, L, L, L, L, L, L};
        std::array<std::array<int, 13>, 3> expect_short = {{
            {0, 0, 0, L, 4, 5, 6, 0, 1, 2, 3, 4, 4},
            {0, 0, 0, 4, 5, 6, 0, 1, 2, 3, 4, 5, 5},
            {0, 0, 0, 5, 6, 0, 1, 2, 3, 4, 5, 6, 6},
        }};
        if (window2) expect_short[2] = {0, 0, 0, L, L, L, L, L, 3, 4, 5, 6, 6};
        plan p;
        plan_long(p, g, 8, expect_long);
        plan_short(p, g, 3, expect_short);
        g.run();
        check(g, p);
    }
}

TEST(StereoTest, MixedLsfUsesShortLimitsAndSixLongBands) {
    granule g(0, 0, 1, 3);
    g.mixed();
    g.gi1.scalefac_compress = 1;
    g.in[1][20] = 1.0;  // long band 3 (lines 18..23): long start 4
    for (int b = 0; b < 6; ++b) {
        g.sf.ch[1].l[b] = b;
        g.scalefac_limit[b] = 15;
    }
    g.scalefac_limit[5] = 5;  // long band 5 illegal
    for (int w = 0; w < 3; ++w)
        for (int b = 3; b < 12; ++b) {
            g.sf.ch[1].s[w][b] = b + w;
            g.scalefac_limit[3 * b + w] = 31;
        }
    g.scalefac_limit[3 * 11 + 2] = 13;  // short band 11 of window 2 illegal
    const int expect_long[6] = {L, L, L, L, 4, L};
    const std::array<std::array<int, 13>, 3> expect_short = {{
        {0, 0, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11},
        {0, 0, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12},
        {0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12, L, L},
    }};
    plan p;
    plan_long(p, g, 6, expect_long);
    plan_short(p, g, 3, expect_short);
    g.run();
    check(g, p);
    for (int w = 0; w < 3; ++w) {
        EXPECT_EQ(g.sf.ch[1].s[w][12], g.sf.ch[1].s[w][11]) << w;
        EXPECT_EQ(g.scalefac_limit[36 + w], g.scalefac_limit[33 + w]) << w;
    }
}

}  // namespace
}  // namespace mpa
