// SIMD lane types for the stages' <folder>_<isa>.cpp sources (synthesis/synthesis_lanes.h,
// layer3/hybrid_lanes.h): 2, 4 or 8 doubles, as far as the including source is compiled for them.
// Each operator is the single IEEE instruction of its lanes, never a fused one; everything here
// has internal linkage, so no copy built for AVX escapes its source.
#pragma once

// GCC 12 warns about the deliberately undefined registers inside its own AVX-512 intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace mpa {
namespace {

// Wraps the 128, 256 and 512-bit registers of doubles in value types with the same set of
// operations, so that code written against one width can compile for another. The wider types
// exist only where the including source is compiled for AVX2 or AVX-512F. Loads and stores accept
// unaligned pointers, and the types hold nothing but their register. A transpose works in place on
// an array of as many vectors as the type has lanes. The bitwise operators and the zero test see
// raw bits, so to them -0.0 differs from 0.0.
struct f64x2 {
    static constexpr int lanes = 2;
    __m128d v;
    static f64x2 zero() { return {_mm_setzero_pd()}; }
    static f64x2 load(const double* p) { return {_mm_loadu_pd(p)}; }
    static void store(double* p, f64x2 a) { _mm_storeu_pd(p, a.v); }
    static void transpose(f64x2* r) {
        // Row 0 is overwritten before its high lane is read, hence the copy. Rows {1, 2} and {3,
        // 4} become {1, 3} and {2, 4}.
        const __m128d a = r[0].v;
        r[0].v = _mm_unpacklo_pd(a, r[1].v);
        r[1].v = _mm_unpackhi_pd(a, r[1].v);
    }
};
inline f64x2 operator+(f64x2 a, f64x2 b) { return {_mm_add_pd(a.v, b.v)}; }
inline f64x2 operator-(f64x2 a, f64x2 b) { return {_mm_sub_pd(a.v, b.v)}; }
inline f64x2 operator*(f64x2 a, f64x2 b) { return {_mm_mul_pd(a.v, b.v)}; }
inline f64x2 operator*(f64x2 a, double c) { return {_mm_mul_pd(a.v, _mm_set1_pd(c))}; }
inline f64x2 operator*(double c, f64x2 a) { return {_mm_mul_pd(_mm_set1_pd(c), a.v)}; }
// Flips the sign bit instead of subtracting from zero: 0.0 - 0.0 is +0.0, while the negative of
// +0.0 has to be -0.0 for results to agree to the bit.
inline f64x2 operator-(f64x2 a) { return {_mm_xor_pd(a.v, _mm_set1_pd(-0.0))}; }
inline f64x2 operator|(f64x2 a, f64x2 b) { return {_mm_or_pd(a.v, b.v)}; }
inline f64x2 operator^(f64x2 a, f64x2 b) { return {_mm_xor_pd(a.v, b.v)}; }
// A lane of -0.0 has its top bit set and makes this false. SSE2 has no 64-bit integer compare, so
// 32-bit pieces are compared; the mask has one bit for each of the 16 bytes, and 0xFFFF means that
// all were zero.
inline bool all_bits_zero(f64x2 a) {
    const __m128i x = _mm_castpd_si128(a.v);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(x, _mm_setzero_si128())) == 0xFFFF;
}
inline f64x2 reversed(f64x2 a) { return {_mm_shuffle_pd(a.v, a.v, 1)}; }

#if defined(__AVX2__)
struct f64x4 {
    static constexpr int lanes = 4;
    __m256d v;
    static f64x4 zero() { return {_mm256_setzero_pd()}; }
    static f64x4 load(const double* p) { return {_mm256_loadu_pd(p)}; }
    static void store(double* p, f64x4 a) { _mm256_storeu_pd(p, a.v); }
    static void transpose(f64x4* r) {
        // The 256-bit unpacks work within each 128-bit half, so two rows are interleaved per half
        // first and the halves are joined afterwards. All four temporaries are formed before a row
        // is overwritten.
        const __m256d t0 = _mm256_unpacklo_pd(r[0].v, r[1].v);  // r0[0] r1[0] r0[2] r1[2]
        const __m256d t1 = _mm256_unpackhi_pd(r[0].v, r[1].v);  // r0[1] r1[1] r0[3] r1[3]
        const __m256d t2 = _mm256_unpacklo_pd(r[2].v, r[3].v);
        const __m256d t3 = _mm256_unpackhi_pd(r[2].v, r[3].v);
        // 0x20 joins the two low halves and 0x31 the two high ones. Here r0[0] r1[0] from t0 meets
        // r2[0] r3[0] from t2, which is column 0.
        r[0].v = _mm256_permute2f128_pd(t0, t2, 0x20);
        r[1].v = _mm256_permute2f128_pd(t1, t3, 0x20);
        r[2].v = _mm256_permute2f128_pd(t0, t2, 0x31);
        r[3].v = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
};
inline f64x4 operator+(f64x4 a, f64x4 b) { return {_mm256_add_pd(a.v, b.v)}; }
inline f64x4 operator-(f64x4 a, f64x4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline f64x4 operator*(f64x4 a, f64x4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline f64x4 operator*(f64x4 a, double c) { return {_mm256_mul_pd(a.v, _mm256_set1_pd(c))}; }
inline f64x4 operator*(double c, f64x4 a) { return {_mm256_mul_pd(_mm256_set1_pd(c), a.v)}; }
inline f64x4 operator-(f64x4 a) { return {_mm256_xor_pd(a.v, _mm256_set1_pd(-0.0))}; }
inline f64x4 operator|(f64x4 a, f64x4 b) { return {_mm256_or_pd(a.v, b.v)}; }
inline f64x4 operator^(f64x4 a, f64x4 b) { return {_mm256_xor_pd(a.v, b.v)}; }
inline bool all_bits_zero(f64x4 a) {
    const __m256i x = _mm256_castpd_si256(a.v);
    // testz gives 1 when x & x has no bit set, so the register is tested directly, with no compare
    // against zero.
    return _mm256_testz_si256(x, x) != 0;
}
// 0x1B is 00 01 10 11 in binary, two bits per lane from the top: lane 0 takes 3, lane 1 takes 2,
// lane 2 takes 1 and lane 3 takes 0. The move crosses the 128-bit halves, which a shuffle within
// halves could not do.
inline f64x4 reversed(f64x4 a) { return {_mm256_permute4x64_pd(a.v, 0x1B)}; }
#endif

#if defined(__AVX512F__)
struct f64x8 {
    static constexpr int lanes = 8;
    __m512d v;
    static f64x8 zero() { return {_mm512_setzero_pd()}; }
    static f64x8 load(const double* p) { return {_mm512_loadu_pd(p)}; }
    static void store(double* p, f64x8 a) { _mm512_storeu_pd(p, a.v); }
    static void transpose(f64x8* r) {
        // Pairs of rows, then pairs of 128-bit quarters, then pairs of 256-bit halves.
        __m512d t[8];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            // The even t hold the even lanes of a pair of rows and the odd t the odd lanes: t[0]
            // is r0[0] r1[0] r0[2] r1[2] r0[4] r1[4] r0[6] r1[6].
            t[2 * i] = _mm512_unpacklo_pd(r[2 * i].v, r[2 * i + 1].v);
            t[2 * i + 1] = _mm512_unpackhi_pd(r[2 * i].v, r[2 * i + 1].v);
        }
        // u[0]: lanes 0 and 4 of rows 0-3; u[1]: lanes 2 and 6; u[2]: 1 and 5; u[3]: 3 and 7.
        const __m512d u[8] = {
            _mm512_shuffle_f64x2(t[0], t[2], 0x88), _mm512_shuffle_f64x2(t[0], t[2], 0xDD),
            _mm512_shuffle_f64x2(t[1], t[3], 0x88), _mm512_shuffle_f64x2(t[1], t[3], 0xDD),
            _mm512_shuffle_f64x2(t[4], t[6], 0x88), _mm512_shuffle_f64x2(t[4], t[6], 0xDD),
            _mm512_shuffle_f64x2(t[5], t[7], 0x88), _mm512_shuffle_f64x2(t[5], t[7], 0xDD),
        };
        // 0x88 takes quarters 0 and 2 of each operand, 0xDD quarters 1 and 3. u[0] is r0[0] r1[0]
        // r0[4] r1[4] followed by the same lanes of rows 2 and 3, so with u[4] the first gives
        // column 0 and the second column 4.
        r[0].v = _mm512_shuffle_f64x2(u[0], u[4], 0x88);
        r[4].v = _mm512_shuffle_f64x2(u[0], u[4], 0xDD);
        r[2].v = _mm512_shuffle_f64x2(u[1], u[5], 0x88);
        r[6].v = _mm512_shuffle_f64x2(u[1], u[5], 0xDD);
        r[1].v = _mm512_shuffle_f64x2(u[2], u[6], 0x88);
        r[5].v = _mm512_shuffle_f64x2(u[2], u[6], 0xDD);
        r[3].v = _mm512_shuffle_f64x2(u[3], u[7], 0x88);
        r[7].v = _mm512_shuffle_f64x2(u[3], u[7], 0xDD);
    }
};
inline f64x8 operator+(f64x8 a, f64x8 b) { return {_mm512_add_pd(a.v, b.v)}; }
inline f64x8 operator-(f64x8 a, f64x8 b) { return {_mm512_sub_pd(a.v, b.v)}; }
inline f64x8 operator*(f64x8 a, f64x8 b) { return {_mm512_mul_pd(a.v, b.v)}; }
inline f64x8 operator*(f64x8 a, double c) { return {_mm512_mul_pd(a.v, _mm512_set1_pd(c))}; }
inline f64x8 operator*(double c, f64x8 a) { return {_mm512_mul_pd(_mm512_set1_pd(c), a.v)}; }
// The bitwise operations on doubles need AVX512DQ; their integer forms are in AVX512F.
inline f64x8 operator^(f64x8 a, f64x8 b) {
    // The casts only reinterpret the register; no value is converted.
    return {_mm512_castsi512_pd(_mm512_xor_epi64(_mm512_castpd_si512(a.v), _mm512_castpd_si512(b.v)))};
}
inline f64x8 operator-(f64x8 a) {
    const f64x8 sign = {_mm512_set1_pd(-0.0)};
    // Uses the operator^ above, which therefore has to be declared before this function.
    return a ^ sign;
}
inline f64x8 operator|(f64x8 a, f64x8 b) {
    return {_mm512_castsi512_pd(_mm512_or_epi64(_mm512_castpd_si512(a.v), _mm512_castpd_si512(b.v)))};
}
inline bool all_bits_zero(f64x8 a) {
    const __m512i x = _mm512_castpd_si512(a.v);
    // The mask has a bit for each lane with a nonzero bit pattern, so 0 means that all eight are
    // +0.0.
    return _mm512_test_epi64_mask(x, x) == 0;
}
// _mm512_set_epi64 takes lane 7 first, so the index is 7 in lane 0 and 0 in lane 7.
inline f64x8 reversed(f64x8 a) { return {_mm512_permutexvar_pd(_mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7), a.v)}; }
#endif

}  // namespace
}  // namespace mpa
