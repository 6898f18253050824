// The 8x8 transform bodies on 256-bit registers for the AVX2 and AVX-512
// units, yatz only: a register holds a row of the upper two 4x4 blocks of
// an 8x8 block in its low half and the matching row of the lower two in its
// high half, so one pass transforms all four. The 16x16 forward transform
// has its own body on whole 16-sample rows (YATZ_DCT_SUB16X16_BODY tells
// the member-defining macros). Internal to each unit.
#ifndef YATZ_COMMON_X86_DCT_AVX2_H
#define YATZ_COMMON_X86_DCT_AVX2_H

#if YATZ_BIT_DEPTH == 8
#define YATZ_DCT_SUB16X16_BODY 1
#endif
#include "yatz/common/x86/dct-sse.h"

#if YATZ_BIT_DEPTH == 8

#include <immintrin.h>

namespace {

struct Words256
{
    typedef __m256i V;
    static V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V sar1(V a) { return _mm256_srai_epi16(a, 1); }
    static V rounding() { return _mm256_set1_epi16(32); }
    // Transposes each 64-bit quarter's 4x4 block on its own (the unpacks
    // work within 128-bit halves).
    static void transpose4(V& r0, V& r1, V& r2, V& r3)
    {
        const V t0 = _mm256_unpacklo_epi16(r0, r1), t1 = _mm256_unpacklo_epi16(r2, r3);
        const V t2 = _mm256_unpackhi_epi16(r0, r1), t3 = _mm256_unpackhi_epi16(r2, r3);
        const V u0 = _mm256_unpacklo_epi32(t0, t1), u1 = _mm256_unpackhi_epi32(t0, t1);
        const V u2 = _mm256_unpacklo_epi32(t2, t3), u3 = _mm256_unpackhi_epi32(t2, t3);
        r0 = _mm256_unpacklo_epi64(u0, u2);
        r1 = _mm256_unpackhi_epi64(u0, u2);
        r2 = _mm256_unpacklo_epi64(u1, u3);
        r3 = _mm256_unpackhi_epi64(u1, u3);
    }
};

inline __m256i pair(__m128i low, __m128i high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Rows y and y + 4 of the residual.
inline __m256i diff_rows(const pixel* a, const pixel* b, int y)
{
    return pair(diff8(a + y * YATZ_FENC_STRIDE, b + y * YATZ_FDEC_STRIDE),
                diff8(a + (y + 4) * YATZ_FENC_STRIDE, b + (y + 4) * YATZ_FDEC_STRIDE));
}

inline void sub8x8_dct_body(dctcoef d[4][16], const pixel* a, const pixel* b)
{
    __m256i r0 = diff_rows(a, b, 0), r1 = diff_rows(a, b, 1), r2 = diff_rows(a, b, 2), r3 = diff_rows(a, b, 3);
    forward4x4<Words256>(r0, r1, r2, r3);
    // b01 holds rows 0-1 of blocks 0 (low half) and 2 (high half), b23 rows
    // 2-3 of the same blocks; c01 and c23 those of blocks 1 and 3. Each block
    // is written with one 256-bit store: the quantisers read a block with one
    // 256-bit load right after, which the processor can forward only from a
    // single store covering it.
    const __m256i b01 = _mm256_unpacklo_epi64(r0, r1), b23 = _mm256_unpacklo_epi64(r2, r3);
    const __m256i c01 = _mm256_unpackhi_epi64(r0, r1), c23 = _mm256_unpackhi_epi64(r2, r3);
    _mm256_storeu_si256((__m256i*)d[0], _mm256_permute2x128_si256(b01, b23, 0x20));
    _mm256_storeu_si256((__m256i*)d[1], _mm256_permute2x128_si256(c01, c23, 0x20));
    _mm256_storeu_si256((__m256i*)d[2], _mm256_permute2x128_si256(b01, b23, 0x31));
    _mm256_storeu_si256((__m256i*)d[3], _mm256_permute2x128_si256(c01, c23, 0x31));
}

// The 16x16 residual a 16-sample row per register, four rows per pass: the
// four 64-bit quarters are the four blocks of a block row, so a row is two
// widening loads and a subtraction, without the 8x8 body's pairing of rows
// y and y + 4. Quarter c of block row g is block 8 (g >> 1) + 2 (g & 1) +
// 4 (c >> 1) + (c & 1); each is written with one 256-bit store, for the
// reason given at the 8x8 body.
inline __m256i diff16(const pixel* a, const pixel* b)
{
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(loadu(a)), _mm256_cvtepu8_epi16(loadu(b)));
}

inline void sub16x16_dct_body(dctcoef d[16][16], const pixel* a, const pixel* b)
{
#pragma GCC unroll 4
    for (int g = 0; g < 4; g++) {
        const pixel* pa = a + 4 * g * YATZ_FENC_STRIDE;
        const pixel* pb = b + 4 * g * YATZ_FDEC_STRIDE;
        __m256i r0 = diff16(pa, pb), r1 = diff16(pa + YATZ_FENC_STRIDE, pb + YATZ_FDEC_STRIDE);
        __m256i r2 = diff16(pa + 2 * YATZ_FENC_STRIDE, pb + 2 * YATZ_FDEC_STRIDE);
        __m256i r3 = diff16(pa + 3 * YATZ_FENC_STRIDE, pb + 3 * YATZ_FDEC_STRIDE);
        forward4x4<Words256>(r0, r1, r2, r3);
        const __m256i b01 = _mm256_unpacklo_epi64(r0, r1), b23 = _mm256_unpacklo_epi64(r2, r3);
        const __m256i c01 = _mm256_unpackhi_epi64(r0, r1), c23 = _mm256_unpackhi_epi64(r2, r3);
        dctcoef (*blk)[16] = d + 8 * (g >> 1) + 2 * (g & 1);
        _mm256_storeu_si256((__m256i*)blk[0], _mm256_permute2x128_si256(b01, b23, 0x20));
        _mm256_storeu_si256((__m256i*)blk[1], _mm256_permute2x128_si256(c01, c23, 0x20));
        _mm256_storeu_si256((__m256i*)blk[4], _mm256_permute2x128_si256(b01, b23, 0x31));
        _mm256_storeu_si256((__m256i*)blk[5], _mm256_permute2x128_si256(c01, c23, 0x31));
    }
}

// Row u of coefficients of blocks (0, 1) low and (2, 3) high.
inline __m256i coef_rows(const dctcoef d[4][16], int u)
{
    return pair(_mm_unpacklo_epi64(loadl(d[0] + 4 * u), loadl(d[1] + 4 * u)),
                _mm_unpacklo_epi64(loadl(d[2] + 4 * u), loadl(d[3] + 4 * u)));
}

inline void add8x8_idct_body(pixel* p, const dctcoef d[4][16])
{
    __m256i c0 = coef_rows(d, 0), c1 = coef_rows(d, 1), c2 = coef_rows(d, 2), c3 = coef_rows(d, 3);
    inverse4x4<Words256>(c0, c1, c2, c3);
    const __m256i rows[4] = {c0, c1, c2, c3};
    for (int y = 0; y < 4; y++) {
        add_row8(p + y * YATZ_FDEC_STRIDE, _mm256_castsi256_si128(rows[y]));
        add_row8(p + (y + 4) * YATZ_FDEC_STRIDE, _mm256_extracti128_si256(rows[y], 1));
    }
}

} // namespace

#endif

#endif
