// Reordering, alias reduction, the two IMDCTs (against their direct cosine sums) and the
// hybrid filter's windowing and overlap-add.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "layer3/hybrid_filter.h"
#include "layer3/reorder_alias.h"
#include "tests/support/kernels.h"

namespace mpa {
namespace {

// Pushes known or seeded random spectra through the layer 3 kernels and compares the results with
// references worked out here in plain double arithmetic. The alias and window tables are rebuilt
// here and also handed to the kernels, so both sides of a comparison use the same coefficients.
// Lines that must pass untouched are compared bit for bit, while transform outputs get a tolerance
// scaled to the largest reference value. The HybridFilter fixture keeps the overlap between calls
// of filter, so the order of granules within a test decides what the next call returns.
granule_info granule(uint32_t window_switching_flag, uint32_t block_type, uint32_t mixed_block_flag)
{
    granule_info gi{};
    gi.window_switching_flag = window_switching_flag;
    gi.block_type = block_type;
    gi.mixed_block_flag = mixed_block_flag;
    return gi;
}

// sampling_frequency is the header's index, not a rate in Hz: the tests use 0 to 2, and header(1,
// 0) is the 44.1 kHz case.
frame_header header(int32_t ID, int32_t sampling_frequency)
{
    frame_header h{};
    h.ID = ID;
    h.sampling_frequency = sampling_frequency;
    return h;
}

// Both halves sit in one flat array so that c can go straight to the butterfly kernel, which takes
// 16 coefficients by pointer. Swapping the halves would need the accessors and make_alias_table
// changed together.
struct alias_table {
    double c[16];  // ca[0..7], then cs[0..7]
    double ca(int i) const { return c[i]; }
    double cs(int i) const { return c[8 + i]; }
};

alias_table make_alias_table()
{
    constexpr double ci[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    alias_table t{};
    for (int i = 0; i < 8; ++i) {
        // Dividing by root makes cs * cs + ca * ca equal 1, which is what lets a butterfly keep
        // the energy of its pair. For i = 0, root is sqrt(1.36), giving cs of about 0.8575 and ca
        // of about -0.5145.
        const double root = std::sqrt(1.0 + ci[i] * ci[i]);
        t.c[8 + i] = 1.0 / root;
        t.c[i] = ci[i] / root;
    }
    return t;
}

struct window_table {
    // Indexed by block type, then sample. Type 2 uses just its first 12 entries, since each short
    // window is applied to a 12-point output before the three are staggered.
    double w[4][36];
};

// The window rule with pi shortened to 3.14159265358979.
window_table make_windows()
{
    constexpr double pi = 3.14159265358979;
    const double long_step = pi / 36;
    const double short_step = pi / 12;
    // l is a half sine over 36 samples and s one over 12; both are symmetric, so l(i) equals l(35
    // - i) and s(i) equals s(11 - i) up to rounding.
    auto l = [&](int i) { return std::sin((i + 0.5) * long_step); };
    auto s = [&](int i) { return std::sin((i + 0.5) * short_step); };
    window_table t{};
    for (int i = 0; i < 36; ++i) {
        t.w[0][i] = l(i);
        // Start window: the long rise, a flat part, then the falling half of the short sine, as i
        // = 24..29 maps to s(6)..s(11). It ends in zeros so that its tail fits a short block in
        // the next granule.
        t.w[1][i] = i < 18 ? l(i) : i < 24 ? 1.0 : i < 30 ? s(i - 18) : 0.0;
        t.w[2][i] = i < 12 ? s(i) : 0.0;
        // Stop window, the start window reversed in time: i = 6..11 maps to s(0)..s(5), the rising
        // half of the short sine, and the long fall begins at 18.
        t.w[3][i] = i < 6 ? 0.0 : i < 12 ? s(i - 6) : i < 18 ? 1.0 : l(i);
    }
    return t;
}

// Direct cosine sums with pi at full precision; the integer angle is reduced first so the cosine
// argument stays small and exact.
void imdct_36_direct(const double X[18], double z[36])
{
    for (int i = 0; i < 36; ++i) {
        double sum = 0.0;
        // The cosine repeats after 144 steps of pi / 72, so the remainder changes nothing but the
        // size of the argument. For i = 35 and k = 17 the product is 89 * 35 = 3115, which reduces
        // to 91.
        for (int k = 0; k < 18; ++k)
            sum += X[k] * std::cos(std::numbers::pi / 72 * (((2 * i + 19) * (2 * k + 1)) % 144));
        z[i] = sum;
    }
}

void imdct_12_direct(const double X[6], double y[12])
{
    for (int i = 0; i < 12; ++i) {
        double sum = 0.0;
        // Here a full turn is 48 steps of pi / 24. For i = 11 and k = 5 the product 29 * 11 = 319
        // reduces to 31.
        for (int k = 0; k < 6; ++k)
            sum += X[k] * std::cos(std::numbers::pi / 24 * (((2 * i + 7) * (2 * k + 1)) % 48));
        y[i] = sum;
    }
}

// Values spread over many magnitudes and both signs, some exactly zero.
std::vector<double> random_values(std::mt19937_64& rng, int n)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-20, 20);
    std::vector<double> v(static_cast<size_t>(n));
    // Drawn once per vector, so whole vectors differ in level as well as their values. The integer
    // division by 4 turns each draw into -5..5, so the combined power of two lies in -10..10.
    const int spread = exponent(rng);
    for (double& x : v)
        x = rng() % 8 == 0 ? 0.0 : std::ldexp(unit(rng), spread / 4 + exponent(rng) / 4);
    return v;
}

// Unlike ==, this tells +0 from -0, and it accepts a NaN that matches itself bit for bit.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------------------------
// reorder_spectrum

TEST(ReorderSpectrum, PureShortMovesEveryLineOnceInEachBandRow)
{
    // Each line holds its own index, so an output value names the input line it came from.
    double in[576];
    for (int i = 0; i < 576; ++i)
        in[i] = i;
    for (int32_t ID = 0; ID < 2; ++ID) {
        for (int32_t sf = 0; sf < 3; ++sf) {
            double out[576];
            std::fill(out, out + 576, -1.0);  // every line must be written
            test::kernels().reorder_spectrum(in, out, granule(1, 2, 0), header(ID, sf));
            // A correct reordering is a permutation, so the sorted output must be exactly 0..575.
            // A line copied twice, lost or left at -1 breaks the sequence.
            std::vector<double> sorted(out, out + 576);
            std::sort(sorted.begin(), sorted.end());
            for (int i = 0; i < 576; ++i)
                ASSERT_EQ(sorted[static_cast<size_t>(i)], i) << "ID " << ID << " sf " << sf;
        }
    }
}

TEST(ReorderSpectrum, PureShortAt44100PlacesWindowsSideBySide)
{
    double in[576];
    for (int i = 0; i < 576; ++i)
        in[i] = i;
    double out[576];
    test::kernels().reorder_spectrum(in, out, granule(1, 2, 0), header(1, 0));

    // Input holds a band window by window, output holds it line by line with the three windows
    // interleaved. For a band with start s and width w, out[3 * s + 3 * j + k] comes from in[3 * s
    // + w * k + j].
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 4);  // window 1, line 0 of band 0 (w = 4)
    EXPECT_EQ(out[2], 8);  // window 2, line 0
    EXPECT_EQ(out[3], 1);  // window 0, line 1
    // Band 12 (s = 136, w = 56) is reordered too and fills lines 408..575.
    for (int j = 0; j < 56; ++j)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(out[408 + 3 * j + k], 408 + 56 * k + j) << "j " << j << " k " << k;
}

TEST(ReorderSpectrum, MixedKeepsLongPartAndStartsShortBandsAtLine36)
{
    double in[576];
    for (int i = 0; i < 576; ++i)
        in[i] = i;
    double out[576];
    std::fill(out, out + 576, -1.0);
    test::kernels().reorder_spectrum(in, out, granule(1, 2, 1), header(1, 0));

    for (int i = 0; i < 36; ++i)
        ASSERT_EQ(out[i], i);
    // Band 3 at 44.1 kHz: s = 12, w = 4.
    EXPECT_EQ(out[36], 36);
    // The short part starts at 3 * 12 = 36, where the windows of this band begin at 36, 40 and 44.
    // The interleaving therefore reads 36, 40, 44 and then 37.
    EXPECT_EQ(out[37], 40);
    EXPECT_EQ(out[38], 44);
    EXPECT_EQ(out[39], 37);
    // Covers the join as well: the short bands must neither overwrite nor skip lines next to the
    // long part.
    std::vector<double> sorted(out, out + 576);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 576; ++i)
        ASSERT_EQ(sorted[static_cast<size_t>(i)], i);
}

TEST(ReorderSpectrum, LongStartAndStopPassThrough)
{
    // None of these granules is short, so the spectrum must come out in its input order. In the
    // last case window switching is off, so mixed_block_flag must have no effect.
    constexpr struct {
        uint32_t window_switching_flag, block_type, mixed_block_flag;
        const char* what;
    } cases[] = {
        {0, 0, 0, "long"},
        {1, 1, 0, "start"},
        {1, 3, 0, "stop"},
        {0, 0, 1, "long with a stray mixed_block_flag"},
    };
    std::mt19937_64 rng(11);
    const std::vector<double> in = random_values(rng, 576);
    for (const auto& c : cases) {
        double out[576];
        test::kernels().reorder_spectrum(in.data(), out, granule(c.window_switching_flag, c.block_type, c.mixed_block_flag),
                         header(1, 0));
        for (int i = 0; i < 576; ++i)
            ASSERT_TRUE(same_bits(out[i], in[static_cast<size_t>(i)])) << c.what << " line " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// alias reduction

// The alias butterflies the decoder runs, on a copy of in, for the boundaries of gi.
void reduce_aliasing(const double in[576], double out[576], const granule_info& gi, const double coefficients[16])
{
    std::copy(in, in + 576, out);
    // The boundaries are derived from gi here, so the tests below check that choice along with the
    // butterfly arithmetic.
    test::kernels().alias_butterflies(out, alias_boundaries(gi), coefficients);
}

TEST(ReduceAliasing, ImpulseAtTopOfSubbandZero)
{
    const alias_table t = make_alias_table();
    double in[576] = {};
    in[17] = 1.0;
    double out[576];
    reduce_aliasing(in, out, granule(0, 0, 0), t.c);
    for (int i = 0; i < 576; ++i) {
        const double expected = i == 17 ? t.cs(0) : i == 18 ? t.ca(0) : 0.0;
        ASSERT_EQ(out[i], expected) << "line " << i;
    }
}

TEST(ReduceAliasing, ButterflyReadsBothOperandsFromTheInput)
{
    const alias_table t = make_alias_table();
    double in[576] = {};
    in[18 * 4 + 10] = 2.0;  // upper partner, i = 7
    in[18 * 5 + 7] = 3.0;   // lower partner
    double out[576];
    reduce_aliasing(in, out, granule(0, 0, 0), t.c);
    EXPECT_EQ(out[18 * 4 + 10], 2.0 * t.cs(7) - 3.0 * t.ca(7));
    EXPECT_EQ(out[18 * 5 + 7], 3.0 * t.cs(7) + 2.0 * t.ca(7));
}

// Which boundaries each kind of granule treats; every other line must come through bit for bit,
// and each butterfly is a rotation, so the energy of a boundary's pair is kept.
TEST(ReduceAliasing, TreatedBoundariesByBlockKind)
{
    constexpr struct {
        uint32_t window_switching_flag, block_type, mixed_block_flag;
        int boundaries;
        const char* what;
    } cases[] = {
        {0, 0, 0, 31, "long"},
        {1, 1, 0, 31, "start"},
        {1, 3, 0, 31, "stop"},
        {1, 2, 0, 0, "pure short"},
        {1, 2, 1, 1, "mixed: only the boundary between its long subbands 0 and 1"},
    };
    const alias_table t = make_alias_table();
    std::mt19937_64 rng(5);
    // Magnitudes from 0.5 to 1 ensure that a treated line really changes. For pair 0 the cs factor
    // takes away at most 0.143, while the ca term contributes at least 0.257, so the two cannot
    // cancel.
    std::uniform_real_distribution<double> nonzero(0.5, 1.0);
    double in[576];
    for (double& v : in)
        v = rng() % 2 ? nonzero(rng) : -nonzero(rng);

    for (const auto& c : cases) {
        double out[576];
        reduce_aliasing(in, out, granule(c.window_switching_flag, c.block_type, c.mixed_block_flag), t.c);
        for (int sb = 0; sb < 32; ++sb) {
            for (int ss = 0; ss < 18; ++ss) {
                const int line = 18 * sb + ss;
                const bool upper = ss >= 10 && sb < c.boundaries;
                const bool lower = ss <= 7 && sb >= 1 && sb - 1 < c.boundaries;
                if (upper || lower)
                    EXPECT_NE(out[line], in[line]) << c.what << " line " << line;
                else
                    EXPECT_TRUE(same_bits(out[line], in[line])) << c.what << " line " << line;
            }
        }
        for (int sb = 0; sb < c.boundaries; ++sb) {
            for (int i = 0; i < 8; ++i) {
                const int up = 18 * sb + 17 - i;
                const int down = 18 * (sb + 1) + i;
                EXPECT_NEAR(out[up] * out[up] + out[down] * out[down], in[up] * in[up] + in[down] * in[down],
                            1e-15)
                    << c.what << " sb " << sb << " i " << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// imdct_36 and imdct_12 against the direct sums

// Each output within 1e-13 of the largest reference output (or of 1 for a tiny reference).
void expect_close(const double* got, const double* ref, int n, const char* what, int trial)
{
    // Rounding error follows the size of the terms summed, not of the single result, so one
    // tolerance serves the whole block. An output that nearly cancels to zero would fail a test
    // relative to itself. The fallback to 1 applies when the reference is entirely zero.
    double scale = 0.0;
    for (int i = 0; i < n; ++i)
        scale = std::max(scale, std::fabs(ref[i]));
    const double tolerance = 1e-13 * (scale > 0.0 ? scale : 1.0);
    // A failed ASSERT returns from this helper, not from the calling test, so later trials still
    // run; the trial number tells the failures apart.
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(got[i], ref[i], tolerance) << what << " trial " << trial << " output " << i;
}

TEST(Imdct, AgreesWithDirectSumsOnImpulses)
{
    // The transforms are linear, so the responses to single lines determine them fully. The
    // position of the impulse is passed as the trial number and so appears in a failure message.
    for (int k = 0; k < 18; ++k) {
        double X[18] = {};
        X[k] = 1.0;
        double z[36];
        double ref[36];
        imdct_36(X, z);
        imdct_36_direct(X, ref);
        expect_close(z, ref, 36, "imdct_36 impulse", k);
    }
    for (int k = 0; k < 6; ++k) {
        double X[6] = {};
        X[k] = -1.0;
        double y[12];
        double ref[12];
        imdct_12(X, y);
        imdct_12_direct(X, ref);
        expect_close(y, ref, 12, "imdct_12 impulse", k);
    }
}

TEST(Imdct, AgreesWithDirectSumsOnRandomInputs)
{
    std::mt19937_64 rng(20240601);
    for (int trial = 0; trial < 2000; ++trial) {
        const std::vector<double> X = random_values(rng, 18);
        double z[36];
        double ref36[36];
        imdct_36(X.data(), z);
        imdct_36_direct(X.data(), ref36);
        expect_close(z, ref36, 36, "imdct_36", trial);

        double y[12];
        double ref12[12];
        // The 12-point transform takes the first six values of the same vector.
        imdct_12(X.data(), y);
        imdct_12_direct(X.data(), ref12);
        expect_close(y, ref12, 12, "imdct_12", trial);
    }
}

// ---------------------------------------------------------------------------------------------
// the hybrid filter bank, one subband at a time

class HybridFilter : public ::testing::Test {
protected:
    window_table windows = make_windows();
    // Indexed by channel, subband and sample. GoogleTest builds a new fixture for each test, so
    // each begins with zero overlap and a freshly seeded rng.
    double overlap[2][32][18] = {};
    std::mt19937_64 rng{77};

    // Expected z of a long block: direct sums times the window.
    void windowed_long(const double X[18], int t, double z[36]) const
    {
        imdct_36_direct(X, z);
        for (int i = 0; i < 36; ++i)
            z[i] *= windows.w[t][i];
    }

    // Expected z of a short block: three windowed 12-point sums, staggered by 6.
    void windowed_short(const double X[18], double z[36]) const
    {
        std::fill(z, z + 36, 0.0);
        // Window w lands on z[6 + 6 * w] to z[17 + 6 * w], that is 6..17, 12..23 and 18..29.
        // Neighbours share six samples, hence the +=, and z[0..5] and z[30..35] stay zero.
        for (int w = 0; w < 3; ++w) {
            // Frequency j of window w is at X[3 * j + w], the interleaved order that
            // reorder_spectrum produces.
            const double in[6] = {X[w], X[3 + w], X[6 + w], X[9 + w], X[12 + w], X[15 + w]};
            double y[12];
            imdct_12_direct(in, y);
            for (int i = 0; i < 12; ++i)
                z[6 + 6 * w + i] += y[i] * windows.w[2][i];
        }
    }

    // One subband through the hybrid bank the decoder runs: X as subband sb of an otherwise +0
    // granule with the block types of gi, ov[ch] as the channel's tails by subband; out takes
    // subband sb's samples without the bank's frequency inversion.
    void filter(const double X[18], double out[18], int sb, int ch, const granule_info& gi, double (&ov)[2][32][18])
    {
        double lines[576] = {};
        std::copy(X, X + 18, lines + 18 * sb);
        double tails[18][32];
        // The bank wants tails by sample and then subband, the reverse of the fixture's order. All
        // 32 subbands go in and come back, so a change to a neighbour's tail is visible to the
        // tests.
        for (int i = 0; i < 18; ++i)
            for (int b = 0; b < 32; ++b)
                tails[i][b] = ov[ch][b][i];
        // Two types are needed because a mixed granule runs subbands 0 and 1 as normal long blocks
        // and the rest as short ones.
        uint32_t type_low = 0;
        uint32_t type_high = 0;
        hybrid_bank_types(gi, type_low, type_high);
        double bank[18][32];
        test::kernels().hybrid_bank(lines, type_low, type_high, windows.w, tails, bank);
        for (int i = 0; i < 18; ++i) {
            for (int b = 0; b < 32; ++b)
                ov[ch][b][i] = tails[i][b];
            // The bank negates odd samples of odd subbands, so negating them again restores the
            // plain overlap-add result: sample 5 of subband 3 is flipped, sample 4 is not.
            // Negation is exact, so bitwise comparisons still hold.
            out[i] = sb % 2 != 0 && i % 2 != 0 ? -bank[i][sb] : bank[i][sb];
        }
    }
};

TEST_F(HybridFilter, TwoGranulesOverlapAddForEveryBlockType)
{
    for (uint32_t t = 0; t < 4; ++t) {
        const granule_info gi = granule(t == 0 ? 0 : 1, t, 0);
        const std::vector<double> X1 = random_values(rng, 18);
        const std::vector<double> X2 = random_values(rng, 18);
        double z1[36];
        double z2[36];
        if (t == 2) {
            windowed_short(X1.data(), z1);
            windowed_short(X2.data(), z2);
        } else {
            windowed_long(X1.data(), static_cast<int>(t), z1);
            windowed_long(X2.data(), static_cast<int>(t), z2);
        }
        double scale = 0.0;
        for (int i = 0; i < 36; ++i)
            scale = std::max({scale, std::fabs(z1[i]), std::fabs(z2[i])});
        const double tolerance = 1e-13 * scale;

        // Gives the slots (0, 3), (1, 4), (0, 5) and (1, 6), so each block type starts on an
        // overlap that is still zero.
        const int ch = static_cast<int>(t % 2);
        const int sb = 3 + static_cast<int>(t);
        double out[18];
        filter(X1.data(), out, sb, ch, gi, overlap);
        // With no earlier overlap the output is the first half of z1, and the second half must be
        // kept for the next granule.
        for (int i = 0; i < 18; ++i) {
            ASSERT_NEAR(out[i], z1[i], tolerance) << "type " << t << " first granule, sample " << i;
            ASSERT_NEAR(overlap[ch][sb][i], z1[18 + i], tolerance) << "type " << t << " overlap " << i;
        }
        // Must follow the first call directly: its output is the first half of z2 plus the tail
        // that call left behind.
        filter(X2.data(), out, sb, ch, gi, overlap);
        for (int i = 0; i < 18; ++i)
            ASSERT_NEAR(out[i], z2[i] + z1[18 + i], tolerance) << "type " << t << " second granule, sample " << i;
    }
    // Only the four (channel, subband) slots used above were written.
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            if (sb >= 3 && sb <= 6 && ch == (sb - 3) % 2)
                continue;
            for (int i = 0; i < 18; ++i)
                ASSERT_EQ(overlap[ch][sb][i], 0.0) << "ch " << ch << " sb " << sb;
        }
    }
}

// With a stored overlap of random values, which output samples are the overlap alone and which
// new overlap entries are zero, by block type.
TEST_F(HybridFilter, ZeroWindowPartsByBlockType)
{
    constexpr struct {
        uint32_t block_type;
        int overlap_only_samples;  // output samples 0 .. n-1 equal the stored overlap bit for bit
        int zero_tail_from;        // new overlap entries from here to 17 are zero
        const char* what;
    } cases[] = {
        {0, 0, 18, "normal"},
        {1, 0, 12, "start: window entries 30..35 are 0"},
        {2, 6, 12, "short: z[0..5] and z[30..35] are 0"},
        {3, 6, 18, "stop: window entries 0..5 are 0"},
    };
    for (const auto& c : cases) {
        const std::vector<double> stored = random_values(rng, 18);
        // Overwrites whatever the previous case left, so the cases do not depend on each other.
        // Subband 9 is odd, so the frequency inversion is exercised too.
        std::copy(stored.begin(), stored.end(), overlap[1][9]);
        std::vector<double> X;
        // Draws again until no line is exactly zero, because zero lines could make a windowed part
        // vanish and defeat the EXPECT_NE checks. A vector passes about one time in eleven.
        do
            X = random_values(rng, 18);
        while (std::count(X.begin(), X.end(), 0.0) > 0);
        double out[18];
        filter(X.data(), out, 9, 1, granule(c.block_type == 0 ? 0 : 1, c.block_type, 0), overlap);
        for (int i = 0; i < 18; ++i) {
            if (i < c.overlap_only_samples)
                EXPECT_TRUE(same_bits(out[i], stored[static_cast<size_t>(i)])) << c.what << " sample " << i;
            else
                EXPECT_NE(out[i], stored[static_cast<size_t>(i)]) << c.what << " sample " << i;
            // Overlap entry i is z[18 + i], so a limit of 12 means z[30] onwards, and 18 means
            // that no entry has to be zero.
            if (i >= c.zero_tail_from)
                EXPECT_EQ(overlap[1][9][i], 0.0) << c.what << " overlap " << i;
            else
                EXPECT_NE(overlap[1][9][i], 0.0) << c.what << " overlap " << i;
        }
    }
}

TEST_F(HybridFilter, ZeroGranuleReleasesTheStoredOverlap)
{
    for (uint32_t t = 0; t < 4; ++t) {
        const granule_info gi = granule(t == 0 ? 0 : 1, t, 0);
        const std::vector<double> X = random_values(rng, 18);
        double out[18];
        filter(X.data(), out, 0, 0, gi, overlap);
        double stored[18];
        // Saved before the next call, which replaces the tail.
        std::copy(overlap[0][0], overlap[0][0] + 18, stored);

        const double zeros[18] = {};
        // A zero spectrum adds nothing, so the output is the saved tail itself and the new tail is
        // zero. That also leaves the slot empty for the next block type.
        filter(zeros, out, 0, 0, gi, overlap);
        for (int i = 0; i < 18; ++i) {
            ASSERT_TRUE(same_bits(out[i], stored[i])) << "type " << t << " sample " << i;
            ASSERT_EQ(overlap[0][0][i], 0.0) << "type " << t << " overlap " << i;
        }
    }
}

TEST_F(HybridFilter, ShortImpulseLandsInTheSecondWindowOnly)
{
    double X[18] = {};
    X[4] = 1.0;  // frequency 1 of window 1
    double out[18];
    filter(X, out, 7, 0, granule(1, 2, 0), overlap);
    double z[36];
    windowed_short(X, z);
    for (int i = 0; i < 18; ++i) {
        // Window 1 covers z[12..23], which is samples 12..17 and overlap entries 0..5. Inside it
        // no value vanishes: (2 * i + 7) * 3 is odd, so the angle never hits the cosine's zeros at
        // 12 and 36 steps of pi / 24.
        ASSERT_EQ(out[i] == 0.0, i < 12) << "sample " << i;
        ASSERT_EQ(overlap[0][7][i] == 0.0, i >= 6) << "overlap " << i;
        ASSERT_NEAR(out[i], z[i], 1e-13);
        ASSERT_NEAR(overlap[0][7][i], z[18 + i], 1e-13);
    }
}

// Subbands 0 and 1 of a mixed granule run exactly as a normal long block, the rest exactly as a
// pure short block.
TEST_F(HybridFilter, MixedGranuleUsesLongWindowInSubbandsZeroAndOne)
{
    const std::vector<double> X = random_values(rng, 18);
    // Subbands 0 to 3 take in both sides of the switch from long to short.
    for (int sb = 0; sb < 4; ++sb) {
        // Fresh zero overlaps for each subband and each run, so a difference can come only from
        // the block type used.
        double mixed_overlap[2][32][18] = {};
        double plain_overlap[2][32][18] = {};
        double mixed_out[18];
        double plain_out[18];
        filter(X.data(), mixed_out, sb, 0, granule(1, 2, 1), mixed_overlap);
        filter(X.data(), plain_out, sb, 0, sb < 2 ? granule(0, 0, 0) : granule(1, 2, 0), plain_overlap);
        // Compared by bytes, since the two runs should do the same arithmetic and no tolerance is
        // needed.
        EXPECT_EQ(std::memcmp(mixed_out, plain_out, sizeof mixed_out), 0) << "sb " << sb;
        EXPECT_EQ(std::memcmp(mixed_overlap[0][sb], plain_overlap[0][sb], sizeof mixed_overlap[0][sb]), 0)
            << "sb " << sb;
    }
}

}  // namespace
}  // namespace mpa
