// SATD on 128-bit registers for the units of SSE2 and above: the same
// straight code built with each set's flags (SSSE3 and above take pabsw for
// the absolute values, AVX its three-operand forms, XOP vphaddwq for the
// sums). Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_SATD_SSE_H
#define YATZ_COMMON_X86_PIXEL_SATD_SSE_H

#include "yatz/common/x86/pixel-lanes.h"
#include "yatz/common/x86/pixel.h"

#include <cstring>
#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__XOP__)
#include "yatz/common/x86/xopops.h"
#endif

namespace {

inline __m128i load32(const void* p)
{
    int v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline __m128i loadl(const void* p)
{
    return _mm_loadl_epi64((const __m128i*)p);
}

inline __m128i abs16(__m128i v)
{
#if defined(__SSSE3__)
    return _mm_abs_epi16(v);
#else
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
#endif
}

// The eight 16-bit lanes as signed values (each below 32768), added: by
// pmaddwd and 32-bit adds, in the XOP units by vphaddwq and a 64-bit add.
inline int sum_i16(__m128i v)
{
#if defined(__XOP__)
    const __m128i q = xop::vphaddwq(v);
    return _mm_cvtsi128_si32(_mm_add_epi64(q, _mm_unpackhi_epi64(q, q)));
#else
    return sum_epi32(_mm_madd_epi16(v, _mm_set1_epi16(1)));
#endif
}

// Eight samples of a row, or four samples of two rows side by side, as
// 16-bit words.
inline __m128i row8(const pixel* p)
{
#if YATZ_BIT_DEPTH == 8
    return _mm_unpacklo_epi8(loadl(p), _mm_setzero_si128());
#else
    return _mm_loadu_si128((const __m128i*)p);
#endif
}

inline __m128i row4x2(const pixel* p, const pixel* q)
{
#if YATZ_BIT_DEPTH == 8
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(load32(p), load32(q)), _mm_setzero_si128());
#else
    return _mm_unpacklo_epi64(loadl(p), loadl(q));
#endif
}

// Two 4x4 tiles side by side in four rows of differences: the column
// transform, a transpose of each tile, the first row stage and the last one
// folded into max(|a|, |b|) (half of |a + b| + |a - b|). Each lane gets two
// maxima. The _pairs form starts after the first column stage: s0, s1 the
// sum and difference of rows 0 and 1, s2, s3 those of rows 2 and 3.
inline __m128i satd_8x4_pairs(__m128i s0, __m128i s1, __m128i s2, __m128i s3)
{
    const __m128i r0 = _mm_add_epi16(s0, s2), r1 = _mm_add_epi16(s1, s3);
    const __m128i r2 = _mm_sub_epi16(s0, s2), r3 = _mm_sub_epi16(s1, s3);
    __m128i a01 = _mm_unpacklo_epi16(r0, r1), b01 = _mm_unpackhi_epi16(r0, r1);
    __m128i a23 = _mm_unpacklo_epi16(r2, r3), b23 = _mm_unpackhi_epi16(r2, r3);
    __m128i ac01 = _mm_unpacklo_epi32(a01, a23), ac23 = _mm_unpackhi_epi32(a01, a23);
    __m128i bc01 = _mm_unpacklo_epi32(b01, b23), bc23 = _mm_unpackhi_epi32(b01, b23);
    __m128i c0 = _mm_unpacklo_epi64(ac01, bc01), c1 = _mm_unpackhi_epi64(ac01, bc01);
    __m128i c2 = _mm_unpacklo_epi64(ac23, bc23), c3 = _mm_unpackhi_epi64(ac23, bc23);
    s0 = _mm_add_epi16(c0, c1);
    s1 = _mm_sub_epi16(c0, c1);
    s2 = _mm_add_epi16(c2, c3);
    s3 = _mm_sub_epi16(c2, c3);
    return _mm_add_epi16(_mm_max_epi16(abs16(s0), abs16(s2)), _mm_max_epi16(abs16(s1), abs16(s3)));
}

inline __m128i satd_8x4_rows(__m128i r0, __m128i r1, __m128i r2, __m128i r3)
{
    return satd_8x4_pairs(_mm_add_epi16(r0, r1), _mm_sub_epi16(r0, r1), _mm_add_epi16(r2, r3),
                          _mm_sub_epi16(r2, r3));
}

inline __m128i row4(const pixel* p)
{
#if YATZ_BIT_DEPTH == 8
    return _mm_unpacklo_epi8(load32(p), _mm_setzero_si128());
#else
    return loadl(p);
#endif
}

// Four rows of differences, each read by Row. Rows 0 and 1 are reduced to
// their sum and difference before rows 2 and 3 are loaded, which keeps the
// step in the eight vector registers (with all four rows' loads hoisted,
// the compiler spilled three of them).
template <__m128i (*Row)(const pixel*)>
inline __m128i satd_4rows(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    const __m128i r0 = _mm_sub_epi16(Row(a), Row(b)), r1 = _mm_sub_epi16(Row(a + sa), Row(b + sb));
    __m128i s0 = _mm_add_epi16(r0, r1), s1 = _mm_sub_epi16(r0, r1);
    __asm__("" : "+x"(s0), "+x"(s1));
    const __m128i r2 = _mm_sub_epi16(Row(a + 2 * sa), Row(b + 2 * sb));
    const __m128i r3 = _mm_sub_epi16(Row(a + 3 * sa), Row(b + 3 * sb));
    return satd_8x4_pairs(s0, s1, _mm_add_epi16(r2, r3), _mm_sub_epi16(r2, r3));
}

inline __m128i satd_8x4(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    return satd_4rows<row8>(a, sa, b, sb);
}

// Rows r and r + 4 of a 4-wide block side by side.
inline __m128i satd_4x8(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    __m128i r[4];
    #pragma GCC unroll 16
    for (int i = 0; i < 4; i++)
        r[i] = _mm_sub_epi16(row4x2(a + i * sa, a + (i + 4) * sa), row4x2(b + i * sb, b + (i + 4) * sb));
    return satd_8x4_rows(r[0], r[1], r[2], r[3]);
}

// A lane holds the maxima of 8 steps of 8-bit samples (32640) or 2 of
// 10-bit ones (32736) before it is widened.
constexpr int STEPS_PER_SUM = YATZ_BIT_DEPTH == 8 ? 8 : 2;


// A 4x4 block: the second tile of the step is all zero differences.
inline __m128i satd_4x4(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    return satd_4rows<row4>(a, sa, b, sb);
}

// A block of more steps than a lane holds widens its lanes to 32 bits
// every STEPS_PER_SUM steps (a multiply-add and an add) and reduces once:
// a reduction per group cost three times that.
template<int W, int H>
int satd(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    if (W == 4 && H == 4)
        return sum_i16(satd_4x4(a, sa, b, sb));
    constexpr bool widened = (W / 8 + (W == 4)) * (H / (W == 4 ? 8 : 4)) > STEPS_PER_SUM;
    const __m128i ones = _mm_set1_epi16(1);
    int steps = 0;
    __m128i acc = _mm_setzero_si128(), wide = _mm_setzero_si128();
    constexpr int rows = W == 4 ? 8 : 4;
    #pragma GCC unroll 16
    for (int y = 0; y < H; y += rows) {
        #pragma GCC unroll 16
        for (int x = 0; x < W; x += 8) {
            __m128i step = W == 4 ? satd_4x8(a + y * sa, sa, b + y * sb, sb) : satd_8x4(a + x, sa, b + x, sb);
            acc = _mm_add_epi16(acc, step);
            // Left free, the compiler kept each step's two maxima apart
            // until the end and spilled them (8 registers).
            if (W * H > 32)
                __asm__("" : "+x"(acc));
            if (widened && ++steps == STEPS_PER_SUM) {
                wide = _mm_add_epi32(wide, _mm_madd_epi16(acc, ones));
                __asm__("" : "+x"(wide));
                acc = _mm_setzero_si128();
                steps = 0;
            }
        }
        // 8-wide steps move the pointers: left to index from the block's
        // start, the compiler kept an address per row in the few integer
        // registers and spilled them. (4 wide it did better unaided.)
        if (W != 4) {
            a += rows * sa;
            b += rows * sb;
            __asm__("" : "+r"(a), "+r"(b));
        }
    }
    if (!widened)
        return sum_i16(acc);
    return sum_epi32(_mm_add_epi32(wide, _mm_madd_epi16(acc, ones)));
}

} // namespace

#endif
