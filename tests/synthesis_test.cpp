// Synthesis and PCM: dct32 against direct cosine sums, the filter bank against the standard's
// matrixing with a shifted V buffer, table properties, the creation-time tables and the PCM rule.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "framing/frame_header.h"
#include "synthesis/dct32.h"
#include "synthesis/pcm_convert.h"
#include "synthesis/synthesis_filter.h"
#include "synthesis/table_setup.h"
#include "synthesis/window_sum.h"
#include "tests/support/kernels.h"

namespace mpa {
namespace {

// Checks the path from subband samples to 16-bit PCM against slow, direct formulas. The transform
// is compared with plain cosine sums, and a ring-buffer synthesis channel is run beside a model
// that really shifts its V buffer. Both keep history between calls, so the order and number of
// runs matter. Further tests pin the window, the tables built by setup_tables, and the rounding,
// clipping and interleaving of the PCM step.
const double PI = std::acos(-1.0);

// Values in [-1, 1) from the engine's raw bits: the engine is fixed by the standard library's
// definition, a distribution is not, so the same seed gives the same inputs everywhere.
std::array<double, 32> random_block(std::mt19937_64& rng) {
    std::array<double, 32> x{};
    // The shift leaves 53 bits, which a double holds exactly. Scaling by 2^-52 gives [0, 2), so
    // raw 0 becomes -1 and the largest value 1 - 2^-52.
    for (double& v : x) v = static_cast<double>(rng() >> 11) * 0x1p-52 - 1.0;
    return x;
}

// ---- dct32 ----------------------------------------------------------------------------------

void expect_dct32_matches_direct(const std::array<double, 32>& x, const char* what) {
    double X[32];
    dct32_ref(x.data(), X);
    for (std::size_t m = 0; m < 32; ++m) {
        // The cosine repeats after 128 steps of PI / 64, so the integer product can be reduced
        // without error: k = 31, m = 31 gives 1953 % 128 = 33.
        double direct = 0.0;
        // The angle is reduced exactly first, so the comparison measures the transform only.
        for (std::size_t k = 0; k < 32; ++k) direct += x[k] * std::cos(static_cast<double>((2 * k + 1) * m % 128) * PI / 64);
        // A fatal assertion leaves this helper but not the calling test, so later blocks are still
        // tried.
        ASSERT_NEAR(X[m], direct, 3e-14) << what << ", m = " << m;
    }
}

TEST(Dct32, MatchesDirectCosineSums) {
    for (std::size_t k = 0; k < 32; ++k) {  // every input position reaches the outputs with its own sign
        std::array<double, 32> unit{};
        unit[k] = -1.0;
        expect_dct32_matches_direct(unit, "unit vector");
    }
    std::mt19937_64 rng(20240611);
    for (int trial = 0; trial < 500; ++trial) expect_dct32_matches_direct(random_block(rng), "random");
}

// Input 0 alone yields cos(m * PI / 64). For a constant input the 32 cosines cancel for each m
// from 1 to 31 and add up to 32 at m = 0.
TEST(Dct32, ImpulseAndConstantValues) {
    double impulse[32] = {1.0};
    double X[32];
    dct32_ref(impulse, X);
    for (int m = 0; m < 32; ++m) EXPECT_NEAR(X[m], std::cos(m * PI / 64), 3e-14) << "m = " << m;

    double constant[32];
    for (double& v : constant) v = 1.0;
    dct32_ref(constant, X);
    EXPECT_NEAR(X[0], 32.0, 3e-14);
    for (int m = 1; m < 32; ++m) EXPECT_NEAR(X[m], 0.0, 3e-14) << "m = " << m;
}

// ---- synthesis filter bank ------------------------------------------------------------------

// One channel through the synthesis the decoder runs, one slot at a time: the slot's dct32, then
// its new vector and window sums.
struct channel_state {
    // Zero history stands for silence before the first slot; the first-impulse test depends on it.
    double v_ring[1024] = {};
    int32_t offset = 64;  // as creation leaves it

    void run(const double* input, double* output) {
        const stage_kernels& k = test::kernels();
        double block[1][32];
        double X[1][32];
        std::memcpy(block[0], input, sizeof block[0]);
        k.dct32_rows(block, 1, X);
        // The synthesis call takes pairs of pointers. Both entries name this one channel, so
        // either index reaches valid storage.
        const double* const x[2] = {X[0], X[0]};
        double* const ring[2] = {v_ring, v_ring};
        double* const out[2] = {output, output};
        int32_t offsets[2] = {offset, offset};
        synthesize_slots(x, 32, 1, 1, ring, offsets, k.vector_windows, out);
        // The call moves the offset in its local copy. Without this write-back each slot would
        // land in the same place in the ring.
        offset = offsets[0];
    }
};

// The standard's formulation: shift V by 64, matrix with the cosine sums, build U and window.
struct direct_synthesis {
    double V[1024] = {};

    void run(const double* input, double* output) {
        // Runs downwards because each element reads the one 64 places below it. An upward loop
        // would overwrite values before they had been moved.
        for (int i = 1023; i >= 64; --i) V[i] = V[i - 64];
        for (int i = 0; i < 64; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * PI / 64) * input[k];
            V[i] = sum;
        }
        for (int j = 0; j < 32; ++j) {
            double sum = 0.0;
            // Reads U straight from V instead of building it. Each m pairs two runs of 32 window
            // values with V at 128m and 128m + 96; for m = 1 those are V[128 + j] and V[224 + j].
            // The highest index is 896 + 96 + 31 = 1023, the end of V.
            for (int m = 0; m < 8; ++m) {
                sum += synthesis_window[j + 64 * m] * V[128 * m + j];
                sum += synthesis_window[j + 64 * m + 32] * V[128 * m + 96 + j];
            }
            output[j] = sum;
        }
    }
};

TEST(Synthesis, MatchesStandardMatrixingAndWindowing) {
    std::mt19937_64 rng(7);
    channel_state fast;
    direct_synthesis direct;
    // The ring holds 1024 / 64 = 16 slots, so 40 calls make two and a half turns and cover the
    // wrap. A tolerance is used since the two sides add their terms in different ways.
    for (int call = 0; call < 40; ++call) {  // past two full turns of the ring
        const auto input = random_block(rng);
        double got[32];
        double want[32];
        fast.run(input.data(), got);
        direct.run(input.data(), want);
        for (int j = 0; j < 32; ++j) ASSERT_NEAR(got[j], want[j], 1e-12) << "call " << call << ", j = " << j;
    }
}

// With no history, the m = 0 term on V[j] is the one product left of the sixteen, so each output
// is a window value times a cosine.
TEST(Synthesis, FirstImpulseOnFreshState) {
    channel_state ch;
    double input[32] = {1.0};
    double out[32];
    ch.run(input, out);
    for (int j = 0; j < 32; ++j)
        EXPECT_NEAR(out[j], synthesis_window[j] * std::cos((16 + j) * PI / 64), 1e-16) << "j = " << j;
    EXPECT_EQ(out[0], 0.0);
    // The angle here is PI / 2, where std::cos returns a tiny non-zero value. The exact check
    // therefore asks more of the transform than the loop above does.
    EXPECT_EQ(out[16], 0.0);
    EXPECT_NEAR(out[1], -1.0247e-5, 0.00005e-5);
    EXPECT_NEAR(out[31], 2.6643e-4, 0.00005e-4);
}

TEST(Synthesis, SteadyDcResponse) {
    channel_state ch;
    double input[32] = {1.0};
    double out[32];
    for (int call = 1; call <= 48; ++call) {
        ch.run(input, out);
        // The history spans 16 slots, so the response still builds up during the first 15 calls.
        // From call 16 on, a constant 1.0 in subband 0 must come out with a gain just above one.
        if (call < 16) continue;
        for (int j = 0; j < 32; ++j) {
            EXPECT_GT(out[j], 1.00001) << "call " << call << ", j = " << j;
            EXPECT_LT(out[j], 1.00007) << "call " << call << ", j = " << j;
        }
    }
}

TEST(Synthesis, OffsetSequenceAndSilence) {
    channel_state ch;
    const double zeros[32] = {};
    double out[32];
    for (int call = 1; call <= 17; ++call) {
        ch.run(zeros, out);
        // The offset steps down by 64 modulo 1024: 0 after call 1, 960 after call 2, 64 after call
        // 16 and 0 again after call 17.
        EXPECT_EQ(ch.offset, (1088 - 64 * call) % 1024) << "call " << call;
        for (int j = 0; j < 32; ++j) {
            EXPECT_EQ(out[j], 0.0);
            // EXPECT_EQ treats -0.0 and +0.0 as equal, so the sign needs its own check.
            EXPECT_FALSE(std::signbit(out[j])) << "zero sums start from +0.0";
        }
    }
}

TEST(Synthesis, ChannelsKeepSeparateHistory) {
    std::mt19937_64 rng(99);
    channel_state alone;
    channel_state ch0;
    channel_state ch1;
    for (int call = 0; call < 20; ++call) {
        const auto in0 = random_block(rng);
        const auto in1 = random_block(rng);
        double want[32];
        double got[32];
        double other[32];
        alone.run(in0.data(), want);
        ch0.run(in0.data(), got);
        ch1.run(in1.data(), other);
        ch1.run(in1.data(), other);  // channel 1 runs ahead: its offset differs from channel 0's
        // Same routine, same inputs and same history must give identical bytes, so no tolerance is
        // allowed. Any leak from channel 1 into channel 0 would show up here or in the ring
        // comparison.
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "call " << call;
        ASSERT_EQ(ch0.offset, alone.offset);
        ASSERT_EQ(std::memcmp(ch0.v_ring, alone.v_ring, sizeof ch0.v_ring), 0);
    }
}

// ---- synthesis window -----------------------------------------------------------------------

TEST(SynthesisWindow, SymmetryAndCentre) {
    EXPECT_EQ(synthesis_window[0], 0.0);
    EXPECT_EQ(synthesis_window[256], 1.144989014);
    // The two halves mirror around 256 with opposite sign, except at multiples of 64, where the
    // sign is kept. Index 256 is its own mirror, so the loop stops before it.
    for (int i = 1; i <= 255; ++i) {
        if (i == 64 || i == 128 || i == 192)
            EXPECT_EQ(synthesis_window[512 - i], synthesis_window[i]) << "i = " << i;
        else
            EXPECT_EQ(synthesis_window[512 - i], -synthesis_window[i]) << "i = " << i;
    }
}

// ---- creation-time tables -------------------------------------------------------------------

class TableSetup : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&f, 0x5A, sizeof f);  // set-up must overwrite everything it owns
        // A fatal failure in SetUp keeps the test body from running on half-built tables.
        ASSERT_EQ(setup_tables(f), 0);
    }
    // Filled bytewise by SetUp, so the type has to stay trivially copyable.
    filter_state f;
};

TEST_F(TableSetup, AliasCoefficients) {
    // One array holds both sets: eight ca values, then eight cs values.
    const double* ca = f.alias_coefficients;
    const double* cs = f.alias_coefficients + 8;
    // cs is 1 / sqrt(1 + c * c) and ca is c times that. For c = -0.6 the root is sqrt(1.36), which
    // gives 0.8575 and -0.5145.
    EXPECT_EQ(cs[0], 0.8574929257125443);
    EXPECT_EQ(ca[0], -0.5144957554275266);
    EXPECT_EQ(cs[7], 0.9999931550702803);
    EXPECT_EQ(ca[7], -0.0036999746737600373);
    for (int i = 0; i < 8; ++i) {
        EXPECT_LT(ca[i], 0.0) << "i = " << i;
        // Unit squares make each alias butterfly a rotation, which leaves the energy of the pair
        // unchanged.
        EXPECT_NEAR(cs[i] * cs[i] + ca[i] * ca[i], 1.0, 1e-15) << "i = " << i;
    }
}

TEST_F(TableSetup, ImdctWindowValuesAndRows) {
    const auto& w = f.imdct_windows;
    EXPECT_EQ(w[0][0], 0.04361938736533596);   // l(0)
    EXPECT_EQ(w[0][18], 0.9990482215818578);   // l(18)
    EXPECT_EQ(w[2][0], 0.13052619222005146);   // s(0)
    // s(5) and s(6) are equal in exact arithmetic but differ in their last digits here. Filling
    // one half of the row by mirroring the other would break these checks.
    EXPECT_EQ(w[2][5], 0.9914448613738103);    // s(5)
    EXPECT_EQ(w[2][6], 0.9914448613738106);    // s(6)

    for (int i = 0; i < 36; ++i) {
        SCOPED_TRACE(i);
        const double l = w[0][i];
        // A start row is the long rise, six ones, the falling half of the short window, then six
        // zeros: i = 24 takes w[2][6] and i = 29 takes w[2][11].
        const double start = i < 18 ? l : i < 24 ? 1.0 : i < 30 ? w[2][i - 18] : 0.0;
        // The stop row is the reverse in time: six zeros, the short rise, six ones, then the long
        // fall. At i = 6 it takes w[2][0].
        const double stop = i < 6 ? 0.0 : i < 12 ? w[2][i - 6] : i < 18 ? 1.0 : l;
        EXPECT_EQ(w[1][i], start);
        EXPECT_EQ(w[3][i], stop);
        if (i >= 12) {
            EXPECT_EQ(w[2][i], 0.0) << "short row beyond its 12 entries";
        }
    }
    for (int i = 0; i < 36; ++i) EXPECT_NEAR(w[0][i], std::sin((i + 0.5) * PI / 36), 1e-14) << i;
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(w[2][i], std::sin((i + 0.5) * PI / 12), 1e-14) << i;
}

TEST_F(TableSetup, ZeroesOverlapAndLeavesRings) {
    for (const auto& channel : f.overlap_buffer)
        for (const auto& row : channel)
            for (double v : row) ASSERT_EQ(v, 0.0);
    // The rings must still hold the fill pattern, so a caller cannot count on setup_tables for
    // zeroed synthesis history.
    unsigned char expected[sizeof f.v_ring];
    std::memset(expected, 0x5A, sizeof expected);
    EXPECT_EQ(std::memcmp(f.v_ring, expected, sizeof expected), 0);
}

// ---- PCM conversion -------------------------------------------------------------------------

TEST(PcmSample, RoundingSaturationAndSpecialValues) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Values are scaled by 32768, rounded with halves away from zero, then limited to 16 bits. The
    // clip test applies to the rounded number: 32767.49 fits, while 32767.5 becomes 32768 and
    // counts as clipped. The 1e300 and NaN rows have no usable 64-bit integer value, so converting
    // first and clamping afterwards would not satisfy them.
    const struct {
        double v;
        int16_t pcm;
        bool clipped;
        const char* what;
    } cases[] = {
        {1.0, 32767, true, "full scale positive saturates"},
        {-1.0, -32768, false, "full scale negative fits"},
        {0.5 / 32768, 1, false, "half rounds away from zero"},
        {-0.5 / 32768, -1, false, "negative half rounds away from zero"},
        {0.49 / 32768, 0, false, "below half rounds to zero"},
        {0.0, 0, false, "zero"},
        {-0.0, 0, false, "negative zero"},
        {32767.49 / 32768, 32767, false, "largest value without clip"},
        {32767.5 / 32768, 32767, true, "rounds to 32768, saturates"},
        {-32768.49 / 32768, -32768, false, "smallest value without clip"},
        {-32768.5 / 32768, -32768, true, "rounds to -32769, saturates"},
        {1e300, 32767, true, "beyond the 64-bit range"},
        {-1e300, -32768, true, "beyond the 64-bit range, negative"},
        {inf, 32767, true, "+infinity"},
        {-inf, -32768, true, "-infinity"},
        {std::numeric_limits<double>::quiet_NaN(), 0, true, "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), 0, true, "NaN with sign bit"},
    };
    for (const auto& c : cases) {
        // Starting at 7 tells an increment from a plain assignment.
        uint16_t clips = 7;
        EXPECT_EQ(pcm_sample(c.v, clips), c.pcm) << c.what;
        EXPECT_EQ(clips, c.clipped ? 8 : 7) << c.what;
    }
    uint16_t clips = 65535;
    pcm_sample(2.0, clips);
    EXPECT_EQ(clips, 0) << "the count wraps modulo 65536";
}

class ConvertPcm : public ::testing::Test {
protected:
    void SetUp() override {
        // Sample n of channel ch converts to ch * 1000 + n, so order and channel are visible.
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < 576; ++n) source[ch][n] = (ch * 1000 + n) / 32768.0;
        // Marks untouched samples. The fixture's source converts to 0 through 1575, so no
        // converted sample can equal the marker.
        for (int16_t& s : dest) s = -12345;
    }
    // Counts the samples before the first marker, so it measures output written without gaps from
    // the front.
    int written() const {
        int n = 0;
        while (n < static_cast<int>(std::size(dest)) && dest[n] != -12345) ++n;
        return n;
    }
    double source[2][576];
    // Larger than the biggest case, 1152 samples, so a marker remains behind the output and
    // writing too much is noticed.
    int16_t dest[2400];
    frame_header h{};
};

TEST_F(ConvertPcm, InterleavesAndCountsInstants) {
    const struct {
        int nch, output_channels, blocks, samples;
        const char* what;
    } cases[] = {
        {2, 2, 3, 192, "stereo, three blocks"},
        {1, 1, 3, 96, "mono, three blocks"},
        {2, 2, 18, 1152, "stereo granule"},
        {1, 2, 1, 64, "mono repeated into two outputs"},
        {2, 0, 1, 0, "no output channels"},
    };
    for (const auto& c : cases) {
        // Restores the markers; otherwise a long earlier case would inflate written() for a
        // shorter one.
        SetUp();
        h.nch = c.nch;
        h.output_channels = c.output_channels;
        uint64_t instants = 5;
        uint16_t clips = 0;
        ASSERT_EQ(convert_pcm(source, c.blocks, h, dest, instants, clips), 0) << c.what;
        // Time advances by 32 instants per block whatever the channel count, even when no samples
        // are written.
        EXPECT_EQ(instants, 5u + 32u * static_cast<unsigned>(c.blocks)) << c.what;
        EXPECT_EQ(clips, 0) << c.what;
        ASSERT_EQ(written(), c.samples) << c.what;
        const int per_instant = c.output_channels == 0 ? 1 : c.output_channels;
        for (int i = 0; i < c.samples; ++i) {
            const int instant = i / per_instant;
            // Stereo sample 5 is instant 2 of channel 1 and must be 1002. Mono sent to two outputs
            // has 2 there, since both outputs read channel 0.
            const int ch = c.nch == 2 ? i % 2 : 0;
            ASSERT_EQ(dest[i], ch * 1000 + instant) << c.what << ", sample " << i;
        }
    }
}

TEST_F(ConvertPcm, CountsClipsAcrossChannels) {
    h.nch = 2;
    h.output_channels = 2;
    source[0][3] = 1.5;
    // Two blocks cover 64 instants, so instant 40 lies in the second one and its right sample is
    // at 2 * 40 + 1 = 81.
    source[1][40] = -2.0;
    uint64_t instants = 0;
    uint16_t clips = 0;
    ASSERT_EQ(convert_pcm(source, 2, h, dest, instants, clips), 0);
    EXPECT_EQ(clips, 2);
    EXPECT_EQ(dest[2 * 3], 32767);
    EXPECT_EQ(dest[2 * 40 + 1], -32768);
}

TEST_F(ConvertPcm, RefusesImpossibleLayouts) {
    const struct {
        int nch, output_channels, blocks;
        const char* what;
    } cases[] = {
        {0, 2, 1, "nch 0 would never end the repetition"},
        {3, 3, 1, "nch 3 reads past the source"},
        {2, 2, 19, "more blocks than the source holds"},
        {2, 2, -1, "negative block count"},
        {1, 3, 1, "more output channels than a frame's buffer holds"},
    };
    for (const auto& c : cases) {
        SetUp();
        h.nch = c.nch;
        h.output_channels = c.output_channels;
        uint64_t instants = 0;
        uint16_t clips = 0;
        // A refusal must come before any side effect: the instant count stays 0 and the first
        // output sample keeps its marker.
        EXPECT_NE(convert_pcm(source, c.blocks, h, dest, instants, clips), 0) << c.what;
        EXPECT_EQ(instants, 0u) << c.what;
        EXPECT_EQ(written(), 0) << c.what;
    }
}

}  // namespace
}  // namespace mpa
