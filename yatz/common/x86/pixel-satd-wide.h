// SATD on 256- and 512-bit registers for the AVX2 and AVX-512 units. The
// transform of pixel-satd-sse.h works within 128-bit lanes, so a wider
// register holds further tile pairs side by side: a 16-sample row (two
// pairs), rows r and r + 4 of an 8-wide block, or in 512 bits two rows of a
// 16-wide band or four rows of an 8-wide one. Every member reads exactly
// its block. Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_SATD_WIDE_H
#define YATZ_COMMON_X86_PIXEL_SATD_WIDE_H

#include "yatz/common/x86/pixel-satd-sse.h"

#include <immintrin.h>

namespace {

inline __m256i vadd(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i vsub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
inline __m256i vmax_abs(__m256i a, __m256i b) { return _mm256_max_epi16(_mm256_abs_epi16(a), _mm256_abs_epi16(b)); }
inline __m256i vlo16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
inline __m256i vhi16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
inline __m256i vlo32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
inline __m256i vhi32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
inline __m256i vlo64(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
inline __m256i vhi64(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }
// The two 128-bit halves added as words.
inline __m128i vfold(__m256i v) { return _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

#if defined(__AVX512BW__)
// The 32- and 64-bit interleaves and the extract in their all-lanes masked
// forms: the plain forms of this compiler's headers read an undefined value.
inline __m512i vadd(__m512i a, __m512i b) { return _mm512_add_epi16(a, b); }
inline __m512i vsub(__m512i a, __m512i b) { return _mm512_sub_epi16(a, b); }
inline __m512i vmax_abs(__m512i a, __m512i b) { return _mm512_max_epi16(_mm512_abs_epi16(a), _mm512_abs_epi16(b)); }
inline __m512i vlo16(__m512i a, __m512i b) { return _mm512_unpacklo_epi16(a, b); }
inline __m512i vhi16(__m512i a, __m512i b) { return _mm512_unpackhi_epi16(a, b); }
inline __m512i vlo32(__m512i a, __m512i b) { return _mm512_maskz_unpacklo_epi32((__mmask16)-1, a, b); }
inline __m512i vhi32(__m512i a, __m512i b) { return _mm512_maskz_unpackhi_epi32((__mmask16)-1, a, b); }
inline __m512i vlo64(__m512i a, __m512i b) { return _mm512_maskz_unpacklo_epi64((__mmask8)-1, a, b); }
inline __m512i vhi64(__m512i a, __m512i b) { return _mm512_maskz_unpackhi_epi64((__mmask8)-1, a, b); }
inline __m128i vfold(__m512i v)
{
    return vfold(_mm256_add_epi16(_mm512_maskz_extracti64x4_epi64((__mmask8)-1, v, 0), _mm512_maskz_extracti64x4_epi64((__mmask8)-1, v, 1)));
}
#endif

// Four rows of differences, each 128-bit lane two 4x4 tiles side by side:
// the column transform, a transpose of each tile, the first row stage and
// the last folded into max(|a|, |b|). Each word gets two maxima. The
// _pairs form starts after the first column stage: s0, s1 the sum and
// difference of rows 0 and 1, s2, s3 those of rows 2 and 3.
template<class V>
inline V satd_rows_wide_pairs(V s0, V s1, V s2, V s3)
{
    const V r0 = vadd(s0, s2), r1 = vadd(s1, s3), r2 = vsub(s0, s2), r3 = vsub(s1, s3);
    V a01 = vlo16(r0, r1), b01 = vhi16(r0, r1), a23 = vlo16(r2, r3), b23 = vhi16(r2, r3);
    V ac01 = vlo32(a01, a23), ac23 = vhi32(a01, a23), bc01 = vlo32(b01, b23), bc23 = vhi32(b01, b23);
    V c0 = vlo64(ac01, bc01), c1 = vhi64(ac01, bc01), c2 = vlo64(ac23, bc23), c3 = vhi64(ac23, bc23);
    return vadd(vmax_abs(vadd(c0, c1), vadd(c2, c3)), vmax_abs(vsub(c0, c1), vsub(c2, c3)));
}

template<class V>
inline V satd_rows_wide(V r0, V r1, V r2, V r3)
{
    return satd_rows_wide_pairs(vadd(r0, r1), vsub(r0, r1), vadd(r2, r3), vsub(r2, r3));
}

inline __m128i loadu128(const void* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

// Differences of one 16-sample row (both halves of the register).
inline __m256i diff_row16(const pixel* a, const pixel* b)
{
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(loadu128(a)), _mm256_cvtepu8_epi16(loadu128(b)));
}

// Differences of rows r and r + 4 of an 8-wide block (low, high half).
inline __m256i diff_rows8(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(loadl(a), loadl(a + 4 * sa))),
                            _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(loadl(b), loadl(b + 4 * sb))));
}

// Four rows of a 16-wide block from row y.
inline __m256i satd_16x4_wide(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    return satd_rows_wide(diff_row16(a, b), diff_row16(a + sa, b + sb), diff_row16(a + 2 * sa, b + 2 * sb),
                          diff_row16(a + 3 * sa, b + 3 * sb));
}

// One 8x8 tile: rows 0-3 in the low half, 4-7 in the high half. Rows 0
// and 1 are reduced to their sum and difference before rows 2 and 3 are
// loaded: with all four rows' loads in flight the compiler spilled two of
// the eight registers.
inline __m256i satd_8x8_wide(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    const __m256i r0 = diff_rows8(a, sa, b, sb), r1 = diff_rows8(a + sa, sa, b + sb, sb);
    __m256i s0 = vadd(r0, r1), s1 = vsub(r0, r1);
    __asm__("" : "+x"(s0), "+x"(s1));
    const __m256i r2 = diff_rows8(a + 2 * sa, sa, b + 2 * sb, sb), r3 = diff_rows8(a + 3 * sa, sa, b + 3 * sb, sb);
    return satd_rows_wide_pairs(s0, s1, vadd(r2, r3), vsub(r2, r3));
}

} // namespace

#endif
