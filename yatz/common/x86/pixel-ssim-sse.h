// SSIM on 128-bit registers for the units of SSE2 and above. The core
// widens each 8-sample row of both blocks to words, keeps the column sums
// in 16-bit lanes and the squares and products in 32-bit lanes (two
// adjacent columns each), then folds the lanes of columns 0-3 and 4-7
// into the two records. The end step adds the five records of both rows
// row to row and neighbour to neighbour into four windows, transposes
// them to one register per sum, forms the factors of all four windows at
// once (8-bit in 32-bit integers, high depth in single precision with the
// variance term 64 ss - (s1^2 + s2^2)), clears the quotients of windows
// count to 3 and adds them as (q0 + q2) + (q1 + q3). Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_SSIM_SSE_H
#define YATZ_COMMON_X86_PIXEL_SSIM_SSE_H

#include <emmintrin.h>

#include "yatz/common/x86/pixel.h"

namespace {

inline __m128i ssim_row(const pixel* p)
{
#if YATZ_BIT_DEPTH == 8
    return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)p), _mm_setzero_si128());
#else
    return _mm_loadu_si128((const __m128i*)p);
#endif
}

void ssim_core_128(const pixel* p1, intptr_t s1, const pixel* p2, intptr_t s2, int sums[2][4])
{
    __m128i sa = _mm_setzero_si128(), sb = _mm_setzero_si128(); // 16-bit column sums
    __m128i ss = _mm_setzero_si128(), s12 = _mm_setzero_si128();
    for (int y = 0; y < 4; y++) {
        const __m128i a = ssim_row(p1 + y * s1), b = ssim_row(p2 + y * s2);
        sa = _mm_add_epi16(sa, a);
        sb = _mm_add_epi16(sb, b);
        ss = _mm_add_epi32(ss, _mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, b)));
        s12 = _mm_add_epi32(s12, _mm_madd_epi16(a, b));
    }
    // Column pairs: lanes 0, 1 hold columns 0-3, lanes 2, 3 columns 4-7.
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i pa = _mm_madd_epi16(sa, ones), pb = _mm_madd_epi16(sb, ones);
    // (s1, s2, ss, s12) pairs per lane, then the two lanes of each block.
    const __m128i ab = _mm_unpacklo_epi32(pa, pb), abHi = _mm_unpackhi_epi32(pa, pb);
    const __m128i q = _mm_unpacklo_epi32(ss, s12), qHi = _mm_unpackhi_epi32(ss, s12);
    // ab: a0 b0 a1 b1; q: ss0 p0 ss1 p1 -> record 0 = lanes 0 + 1 of each.
    const __m128i r0 = _mm_add_epi32(_mm_unpacklo_epi64(ab, q), _mm_unpackhi_epi64(ab, q));
    const __m128i r1 = _mm_add_epi32(_mm_unpacklo_epi64(abHi, qHi), _mm_unpackhi_epi64(abHi, qHi));
    _mm_store_si128((__m128i*)sums[0], r0);
    _mm_store_si128((__m128i*)sums[1], r1);
}

// Windows count to 3 cleared: four all-ones entries, then four zeros.
alignas(16) const int32_t kSsimMask[8] = {-1, -1, -1, -1, 0, 0, 0, 0};

float ssim_end4_128(int sum0[5][4], int sum1[5][4], int count)
{
    __m128i rows[5];
    for (int j = 0; j < 5; j++)
        rows[j] = _mm_add_epi32(_mm_load_si128((const __m128i*)sum0[j]), _mm_load_si128((const __m128i*)sum1[j]));
    __m128i w[4]; // window i: (s1, s2, ss, s12)
    for (int i = 0; i < 4; i++)
        w[i] = _mm_add_epi32(rows[i], rows[i + 1]);
    // Transpose: one register per sum, lane i = window i.
    const __m128i t0 = _mm_unpacklo_epi32(w[0], w[1]), t1 = _mm_unpacklo_epi32(w[2], w[3]);
    const __m128i t2 = _mm_unpackhi_epi32(w[0], w[1]), t3 = _mm_unpackhi_epi32(w[2], w[3]);
    const __m128i vs1 = _mm_unpacklo_epi64(t0, t1), vs2 = _mm_unpackhi_epi64(t0, t1);
    const __m128i vss = _mm_unpacklo_epi64(t2, t3), vs12 = _mm_unpackhi_epi64(t2, t3);
    __m128 n1, n2, d1, d2;
#if YATZ_BIT_DEPTH == 8
    // s1, s2 < 2^15: the word multiply-add gives s1 s2 and s1^2 + s2^2.
    const __m128i c1 = _mm_set1_epi32(416), c2 = _mm_set1_epi32(235963);
    const __m128i s1s2 = _mm_madd_epi16(vs1, vs2);
    const __m128i both = _mm_or_si128(vs1, _mm_slli_epi32(vs2, 16));
    const __m128i sq = _mm_madd_epi16(both, both);
    const __m128i s1s2x2 = _mm_add_epi32(s1s2, s1s2);
    n1 = _mm_cvtepi32_ps(_mm_add_epi32(s1s2x2, c1));
    n2 = _mm_cvtepi32_ps(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(vs12, 7), s1s2x2), c2));
    d1 = _mm_cvtepi32_ps(_mm_add_epi32(sq, c1));
    d2 = _mm_cvtepi32_ps(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(vss, 6), sq), c2));
#else
    const __m128 c1 = _mm_set1_ps((float)(0.01 * 0.01 * YATZ_PIXEL_MAX * YATZ_PIXEL_MAX * 64));
    const __m128 c2 = _mm_set1_ps((float)(0.03 * 0.03 * YATZ_PIXEL_MAX * YATZ_PIXEL_MAX * 64 * 63));
    const __m128 f1 = _mm_cvtepi32_ps(vs1), f2 = _mm_cvtepi32_ps(vs2);
    const __m128 fss = _mm_cvtepi32_ps(vss), f12 = _mm_cvtepi32_ps(vs12);
    const __m128 p12 = _mm_mul_ps(f1, f2);
    const __m128 sq = _mm_add_ps(_mm_mul_ps(f1, f1), _mm_mul_ps(f2, f2));
    const __m128 sixtyFour = _mm_set1_ps(64.0f);
    n1 = _mm_add_ps(_mm_add_ps(p12, p12), c1);
    const __m128 covar = _mm_sub_ps(_mm_mul_ps(f12, sixtyFour), p12);
    n2 = _mm_add_ps(_mm_add_ps(covar, covar), c2);
    d1 = _mm_add_ps(sq, c1);
    d2 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(fss, sixtyFour), sq), c2);
#endif
    __m128 q = _mm_div_ps(_mm_mul_ps(n1, n2), _mm_mul_ps(d1, d2));
    q = _mm_and_ps(q, _mm_loadu_ps((const float*)(kSsimMask + 4 - count)));
    const __m128 pairs = _mm_add_ps(q, _mm_movehl_ps(q, q)); // q0 + q2, q1 + q3
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 1, 1, 1))));
}

} // namespace

#define YATZ_X86_DEFINE_SSIM(sfx)                                                                          \
    extern "C" void yatz_pixel_ssim_4x4x2_core_##sfx(const pixel* p1, intptr_t s1, const pixel* p2,       \
                                                     intptr_t s2, int sums[2][4])                         \
    {                                                                                                     \
        ssim_core_128(p1, s1, p2, s2, sums);                                                              \
    }                                                                                                     \
    extern "C" float yatz_pixel_ssim_end4_##sfx(int sum0[5][4], int sum1[5][4], int count)                \
    {                                                                                                     \
        return ssim_end4_128(sum0, sum1, count);                                                          \
    }

#endif
