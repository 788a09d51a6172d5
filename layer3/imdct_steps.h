// The two IMDCTs of the hybrid filter bank written once for any lane type: double for the scalar
// routines, a SIMD register of independent subbands for the fast variants. Every lane performs
// the very operations of the scalar routine in the same order with the same stored constants, so
// the results match to the bit. A lane type needs V + V, V - V, -V (a sign flip), V * double and
// double * V, each one IEEE operation per lane.
//
// Constants that the decoder's reference arithmetic prints (cos 10, sin 10, cos 50, sin 50,
// cos(pi/4), cos(pi/6), sqrt(3/8) and the 1 / (2 cos) scales) are written exactly as printed, even
// where the last digit differs from the correctly rounded value: output must match to the bit.
#pragma once

namespace mpa {
namespace {
namespace imdct_steps {

// 9-point DCT-III, out[j] = sum_p a[p] cos(p (2j+1) pi/18). Output j and 8 - j share the
// even-p and odd-p partial sums with opposite signs; j = 1, 4 (angles 30 and 90 degrees) are
// special, and j = 0, 2, 3 form a cyclic pattern in cos 20/40/80 (even p) and cos 10/50/70 (odd p).
// The outputs go to put(j, value) as they are ready, those of j and 8 - j together.
template <class V, class Put>
[[gnu::always_inline]] inline void dct3_9_each(const V a[9], Put&& put) {
    constexpr double c10 = 0.984807753012208;
    constexpr double c20 = 0.93969262078590843;
    constexpr double c30 = 0.8660254037844386;
    constexpr double c40 = 0.7660444431189781;
    constexpr double c50 = 0.6427876096865393;
    constexpr double c70 = 0.34202014332566871;
    constexpr double c80 = 0.17364817766693033;

    const V base = a[0] + 0.5 * a[6];
    const V even0 = ((base + c20 * a[2]) + c40 * a[4]) + c80 * a[8];
    const V even2 = ((base - c80 * a[2]) - c20 * a[4]) + c40 * a[8];
    const V even3 = ((base - c40 * a[2]) + c80 * a[4]) - c20 * a[8];
    const V even1 = (a[0] - a[6]) + 0.5 * ((a[2] - a[4]) - a[8]);

    const V odd0 = ((c10 * a[1] + c30 * a[3]) + c50 * a[5]) + c70 * a[7];
    const V odd2 = ((c50 * a[1] - c30 * a[3]) - c70 * a[5]) + c10 * a[7];
    const V odd3 = ((c70 * a[1] - c30 * a[3]) + c10 * a[5]) - c50 * a[7];
    const V odd1 = c30 * ((a[1] - a[5]) - a[7]);

    put(0, even0 + odd0);
    put(8, even0 - odd0);
    put(1, even1 + odd1);
    put(7, even1 - odd1);
    put(2, even2 + odd2);
    put(6, even2 - odd2);
    put(3, even3 + odd3);
    put(5, even3 - odd3);
    put(4, (((a[0] - a[2]) + a[4]) - a[6]) + a[8]);
}

template <class V>
[[gnu::always_inline]] inline void dct3_9(const V a[9], V out[9]) {
    dct3_9_each(a, [&](int j, V v) { out[j] = v; });
}

// The 18-point DCT-IV Y of X, put(k, Y[k], Y[17 - k]) for k = 0..8 as they are ready
// (imdct36 unfolds Y into 36 outputs). Since
// 2 cos(t) cos((2k+1) t) = cos(2k t) + cos((2k+2) t), adjacent input sums u[m] = X[m] + X[m-1]
// turn it into an 18-point DCT-III of u, to be scaled by 1 / (2 cos((2j+1) pi/72)). That DCT-III
// splits into a 9-point DCT-III of the even u (outputs j and 17 - j take its value with the same
// sign) and a 9-point DCT-IV of the odd u (opposite signs), which the same identity turns into
// another 9-point DCT-III, scaled by 1 / (2 cos((2j+1) pi/36)).
template <class V, class Put>
[[gnu::always_inline]] inline void dct4_18_each(const V X[18], Put&& put) {
    const V even[9] = {X[0],         X[2] + X[1],   X[4] + X[3],   X[6] + X[5],  X[8] + X[7],
                       X[10] + X[9], X[12] + X[11], X[14] + X[13], X[16] + X[15]};
    const V u1 = X[1] + X[0];
    const V u3 = X[3] + X[2];
    const V u5 = X[5] + X[4];
    const V u7 = X[7] + X[6];
    const V u9 = X[9] + X[8];
    const V u11 = X[11] + X[10];
    const V u13 = X[13] + X[12];
    const V u15 = X[15] + X[14];
    const V u17 = X[17] + X[16];
    const V odd[9] = {u1, u3 + u1, u5 + u3, u7 + u5, u9 + u7, u11 + u9, u13 + u11, u15 + u13, u17 + u15};

    constexpr double odd_scale[9] = {0.50190991877167368, 0.51763809020504148, 0.55168895948124586,
                                     0.61038729438072803, 0.7071067811865476,  0.87172339781054897,
                                     1.1831007915762493,  1.9318516525781366,  5.7368566228349271};
    constexpr double low_scale[9] = {0.50047634258166,    0.5043144802900763, 0.51213975715725457,
                                     0.52426456257040532, 0.5411961001461969, 0.56369097343317121,
                                     0.5928445237170803,  0.6302362070051322, 0.67817085245462838};
    constexpr double high_scale[9] = {11.462792813026672,  3.8306487877701945, 2.3101131576726495,
                                      1.6627547617115208,  1.3065629648763766, 1.0828402851001002,
                                      0.93057949835178899, 0.821339815852291,  0.74009361646113048};
    V e[9];
    dct3_9(even, e);
    dct3_9_each(odd, [&](int k, V ok) {
        const V o = ok * odd_scale[k];
        put(k, (e[k] + o) * low_scale[k], (e[k] - o) * high_scale[k]);
    });
}

// dct4_18_each into an array.
template <class V>
[[gnu::always_inline]] inline void dct4_18(const V X[18], V Y[18]) {
    dct4_18_each(X, [&](int k, V low, V high) {
        Y[k] = low;
        Y[17 - k] = high;
    });
}

// The 36 IMDCT outputs unfold Y: z[i] = Y[i + 9] for i = 0..8, -Y[26 - i] for 9..26 and
// -Y[i - 27] for 27..35.
template <class V>
[[gnu::always_inline]] inline void imdct36(const V X[18], V z[36]) {
    V Y[18];
    dct4_18(X, Y);
    z[0] = Y[9];
    z[1] = Y[10];
    z[2] = Y[11];
    z[3] = Y[12];
    z[4] = Y[13];
    z[5] = Y[14];
    z[6] = Y[15];
    z[7] = Y[16];
    z[8] = Y[17];
    z[9] = -Y[17];
    z[10] = -Y[16];
    z[11] = -Y[15];
    z[12] = -Y[14];
    z[13] = -Y[13];
    z[14] = -Y[12];
    z[15] = -Y[11];
    z[16] = -Y[10];
    z[17] = -Y[9];
    z[18] = -Y[8];
    z[19] = -Y[7];
    z[20] = -Y[6];
    z[21] = -Y[5];
    z[22] = -Y[4];
    z[23] = -Y[3];
    z[24] = -Y[2];
    z[25] = -Y[1];
    z[26] = -Y[0];
    z[27] = -Y[0];
    z[28] = -Y[1];
    z[29] = -Y[2];
    z[30] = -Y[3];
    z[31] = -Y[4];
    z[32] = -Y[5];
    z[33] = -Y[6];
    z[34] = -Y[7];
    z[35] = -Y[8];
}

// The 6-point DCT-IV Y, unfolded into 12 outputs. Scaling input k by 1 / (2 cos((2k+1) pi/24))
// makes Y[j] = T[j] + T[j+1] for the 6-point DCT-II T of the scaled inputs (T[6] = 0), and T
// splits by the parity of its index into a 3-point DCT-II of a[k] + a[5-k] and a 3-point DCT-IV
// of a[k] - a[5-k]; the latter uses cos 15 = sqrt(3/8) + cos 45 / 2 and cos 75 = sqrt(3/8) - cos 45 / 2.
template <class V>
[[gnu::always_inline]] inline void imdct12(const V X[6], V y[12]) {
    constexpr double c30 = 0.8660254037844386;
    constexpr double c45 = 0.7071067811865476;
    constexpr double sqrt3_8 = 0.6123724356957945;

    const V a0 = X[0] * 0.5043144802900763;
    const V a1 = X[1] * 0.5411961001461969;
    const V a2 = X[2] * 0.6302362070051322;
    const V a3 = X[3] * 0.821339815852291;
    const V a4 = X[4] * 1.3065629648763766;
    const V a5 = X[5] * 3.8306487877701945;

    const V s0 = a0 + a5;
    const V s1 = a1 + a4;
    const V s2 = a2 + a3;
    const V d0 = a0 - a5;
    const V d1 = a1 - a4;
    const V d2 = a2 - a3;

    const V T0 = (s0 + s1) + s2;
    const V T2 = c30 * (s0 - s2);
    const V T4 = 0.5 * (s0 + s2) - s1;
    const V p = sqrt3_8 * (d0 + d2);
    const V q = c45 * (0.5 * (d0 - d2) + d1);
    const V T1 = p + q;
    const V T5 = p - q;
    const V T3 = c45 * ((d0 - d1) - d2);

    const V Y0 = T0 + T1;
    const V Y1 = T1 + T2;
    const V Y2 = T2 + T3;
    const V Y3 = T3 + T4;
    const V Y4 = T4 + T5;
    const V Y5 = T5;

    y[0] = Y3;
    y[1] = Y4;
    y[2] = Y5;
    y[3] = -Y5;
    y[4] = -Y4;
    y[5] = -Y3;
    y[6] = -Y2;
    y[7] = -Y1;
    y[8] = -Y0;
    y[9] = -Y0;
    y[10] = -Y1;
    y[11] = -Y2;
}

}  // namespace imdct_steps
}  // namespace
}  // namespace mpa
