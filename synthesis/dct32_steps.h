// The dct32 recursion written once for any lane type: double for the reference, a SIMD register of
// independent blocks for the fast variants. Included only by the dct32 sources, so every variant
// performs, lane by lane, the very operations of dct32_ref; only the lane type may differ.
// Each rule keeps its operation order and its stored constants exactly, since the PCM must match to
// the bit: do not rewrite a product as a division or merge two steps.
// The loops are unrolled so that the values of a block stay in registers.
// A lane type needs V + V, V - V, V * double and double * V, each one IEEE operation per lane.
#pragma once

#include <cstddef>

namespace mpa {
namespace {
namespace dct32_steps {

constexpr double COS_PI_4 = 0.7071067811865476;
// tan(3pi/16) enters negated, so the lifting steps are written as additions of this product.
constexpr double NEG_T = -0.6681786379192989;
constexpr double R = 0.9238795325112867;  // sin(3pi/8)

// 1 / (2 cos((2m + 1) pi / (4n))), stored so that scaling is a multiplication.
constexpr double G4[4] = {0.5097955791041591, 0.6013448869350453, 0.8999762231364157, 2.5629154477415064};
constexpr double G8[8] = {0.5024192861881558, 0.5224986149396889, 0.5669440348163577, 0.6468217833599903,
                          0.7881546234512503, 1.0606776859903477, 1.7224470982383342, 5.101148618689164};
constexpr double G16[16] = {0.500602998235196,  0.5054709598975434, 0.5154473099226246, 0.5310425910897844,
                            0.5531038960344445, 0.5829349682061339, 0.6225041230356646, 0.6748083414550057,
                            0.7445362710022984, 0.8393496454155273, 0.9725682378619604, 1.1694399334328849,
                            1.4841646163141662, 2.057781009953412,  3.4076084184687194, 10.190008123548058};

template <std::size_t N>
constexpr const double* g_table() {
    if constexpr (N == 4)
        return G4;
    else if constexpr (N == 8)
        return G8;
    else
        return G16;
}

template <std::size_t N, class V>
void dct4(const V* y, V* Y);

// DCT-III with undivided first term: Z[m] = u[0] + sum_{k>=1} u[k] cos(k (2m + 1) pi / (2N)).
template <std::size_t N, class V>
void dct3(const V* u, V* Z) {
    if constexpr (N == 2) {
        Z[0] = u[0] + u[1] * COS_PI_4;
        Z[1] = u[0] - u[1] * COS_PI_4;
    } else {
        V even[N / 2];
        V odd[N / 2];
#pragma GCC unroll 16
        for (std::size_t k = 0; k < N / 2; ++k) {
            even[k] = u[2 * k];
            odd[k] = u[2 * k + 1];
        }
        V E[N / 2];
        V O[N / 2];
        dct3<N / 2>(even, E);
        dct4<N / 2>(odd, O);
#pragma GCC unroll 16
        for (std::size_t m = 0; m < N / 2; ++m) {
            Z[m] = E[m] + O[m];
            Z[N - 1 - m] = E[m] - O[m];
        }
    }
}

// DCT-IV: Y[m] = sum_k y[k] cos((2k + 1)(2m + 1) pi / (4N)).
template <std::size_t N, class V>
void dct4(const V* y, V* Y) {
    if constexpr (N == 2) {
        const V p = y[0];
        const V q = y[1];
        const V p1 = p + NEG_T * q;
        Y[0] = q + R * p1;
        Y[1] = p1 + NEG_T * Y[0];
    } else {
        V u[N];
        u[0] = y[0];
#pragma GCC unroll 16
        for (std::size_t k = 1; k < N; ++k) u[k] = y[k - 1] + y[k];
        V Z[N];
        dct3<N>(u, Z);
        const double* g = g_table<N>();
#pragma GCC unroll 16
        for (std::size_t m = 0; m < N; ++m) Y[m] = Z[m] * g[m];
    }
}

// DCT-II: X[m] = sum_k x[k] cos((2k + 1) m pi / (2N)).
template <std::size_t N, class V>
void dct2(const V* x, V* X) {
    if constexpr (N == 2) {
        X[0] = x[0] + x[1];
        X[1] = (x[0] - x[1]) * COS_PI_4;
    } else {
        V s[N / 2];
        V d[N / 2];
#pragma GCC unroll 16
        for (std::size_t k = 0; k < N / 2; ++k) {
            s[k] = x[k] + x[N - 1 - k];
            d[k] = x[k] - x[N - 1 - k];
        }
        V even[N / 2];
        V odd[N / 2];
        dct2<N / 2>(s, even);
        dct4<N / 2>(d, odd);
#pragma GCC unroll 16
        for (std::size_t m = 0; m < N / 2; ++m) {
            X[2 * m] = even[m];
            X[2 * m + 1] = odd[m];
        }
    }
}

}  // namespace dct32_steps
}  // namespace
}  // namespace mpa
