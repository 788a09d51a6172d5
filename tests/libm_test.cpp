// The decoder's output is bit-exact only if the few math library results it uses are the same
// everywhere: these tests check that each one this machine's library gives is the correctly
// rounded value. A failure here means this libm rounds one of them differently, so the PCM of
// some streams would differ from other machines' in the last bit.
//
// Covered: pow(2, j/4) (granule and scale factor gains, every j the side information can give),
// integer powers of the two intensity bases of the lower sampling frequencies, the sines of the
// IMDCT windows and the tangents of the intensity positions. The correctly rounded values of the
// sines and tangents were found in exact decimal arithmetic to 70 digits; the powers are checked
// against an exact product carried in two doubles.

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

constexpr double LONG_WINDOW_SIN[36] = {
    0x1.65547c4694e0bp-5, 0x1.0b5150f6da2ccp-3, 0x1.bb44b13b62569p-3,
    0x1.33ec389a5a819p-2, 0x1.87de2a6aea95cp-2, 0x1.d8d4a0e345730p-2,
    0x1.1318ef2c01a56p-1, 0x1.37af93f9513e5p-1, 0x1.59e6f5ae6a0a2p-1,
    0x1.797c6a435ce7fp-1, 0x1.963268b57248dp-1, 0x1.afd100eafc28bp-1,
    0x1.c62648af6576dp-1, 0x1.d906bcf328d42p-1, 0x1.e84d9692357ddp-1,
    0x1.f3dd11fb974b3p-1, 0x1.fb9ea92ec689ap-1, 0x1.ff833f9da45f6p-1,
    0x1.ff833f9da45f7p-1, 0x1.fb9ea92ec689dp-1, 0x1.f3dd11fb974bap-1,
    0x1.e84d9692357e6p-1, 0x1.d906bcf328d4dp-1, 0x1.c62648af65779p-1,
    0x1.afd100eafc29ap-1, 0x1.963268b57249ep-1, 0x1.797c6a435ce92p-1,
    0x1.59e6f5ae6a0b7p-1, 0x1.37af93f9513fbp-1, 0x1.1318ef2c01a6ep-1,
    0x1.d8d4a0e345763p-2, 0x1.87de2a6aea991p-2, 0x1.33ec389a5a84fp-2,
    0x1.bb44b13b625dap-3, 0x1.0b5150f6da33fp-3, 0x1.65547c4694fdbp-5,
};
constexpr double SHORT_WINDOW_SIN[12] = {
    0x1.0b5150f6da2ccp-3, 0x1.87de2a6aea95dp-2, 0x1.37af93f9513e5p-1,
    0x1.963268b57248dp-1, 0x1.d906bcf328d42p-1, 0x1.fb9ea92ec689ap-1,
    0x1.fb9ea92ec689dp-1, 0x1.d906bcf328d4dp-1, 0x1.963268b57249ep-1,
    0x1.37af93f9513fbp-1, 0x1.87de2a6aea991p-2, 0x1.0b5150f6da33fp-3,
};
constexpr double INTENSITY_TAN[7] = {
    0x0.0p+0, 0x1.126145e9ecd51p-2, 0x1.279a745903316p-1,
    0x1.ffffffffffff3p-1, 0x1.bb67ae8584c98p+0, 0x1.ddb3d742c2629p+1,
    0x1.4655acd91d123p+49,
};

// 2^0, 2^(1/4), 2^(1/2), 2^(3/4), correctly rounded.
constexpr double QUARTER_POWERS[4] = {1.0, 0x1.306fe0a31b715p+0, 0x1.6a09e667f3bcdp+0, 0x1.ae89f995ad3adp+0};

// a * b exactly as hi + lo (Dekker's product, no fused multiply-add).
struct two_double {
    double hi, lo;
};
two_double split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}
two_double exact_product(double a, double b) {
    const double p = a * b;
    const two_double x = split(a), y = split(b);
    const double e = ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
    return {p, e};
}

// f^n to about 100 bits, rounded to the nearest double: (hi, lo) is renormalised after each
// factor, so hi is the rounding of hi + lo.
double power_rounded(double f, int n) {
    two_double r{1.0, 0.0};
    for (int i = 0; i < n; ++i) {
        const two_double p = exact_product(r.hi, f);
        const double lo = p.lo + r.lo * f;
        const double hi = p.hi + lo;
        r = {hi, lo - (hi - p.hi)};
    }
    return r.hi;
}

TEST(Libm, PowersOfTwoInQuarterStepsAreCorrectlyRounded) {
    // Global gains 0..255 give j = -210..45; scale factor gains j down to -31 * 4 on top.
    for (int j = -400; j <= 100; ++j) {
        const int q = ((j % 4) + 4) % 4;
        const double want = std::ldexp(QUARTER_POWERS[q], (j - q) / 4);
        EXPECT_EQ(std::pow(2.0, j * 0.25), want) << "pow(2, " << j << " / 4)";
    }
}

TEST(Libm, PowersOfTheIntensityBasesAreCorrectlyRounded) {
    // Positions up to 31 need powers up to 16; the bases are the decoder's printed constants.
    for (const double f : {0.840896415256, 0.707106781188}) {
        for (int n = 0; n <= 64; ++n) EXPECT_EQ(std::pow(f, n), power_rounded(f, n)) << "pow(" << f << ", " << n << ")";
    }
}

TEST(Libm, WindowSinesAndIntensityTangentsAreCorrectlyRounded) {
    const double long_step = 3.14159265358979 / 36;
    const double short_step = 3.14159265358979 / 12;
    for (int i = 0; i < 36; ++i) EXPECT_EQ(std::sin((i + 0.5) * long_step), LONG_WINDOW_SIN[i]) << "long " << i;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(std::sin((i + 0.5) * short_step), SHORT_WINDOW_SIN[i]) << "short " << i;
    for (int p = 0; p < 7; ++p) EXPECT_EQ(std::tan(p * 0.2617993877991492), INTENSITY_TAN[p]) << "position " << p;
}

}  // namespace
