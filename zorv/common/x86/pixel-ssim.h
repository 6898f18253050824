// The SSIM sums of two adjacent 4x4 block pairs and the SSIM of four 8x8
// windows, shared by the SSE2 and the AVX unit (internal linkage, one copy
// per unit). The window terms are integers (nothing wraps for 8-bit input);
// the SSIM itself is formed in single precision, four windows at once, and
// summed as (window 0 + window 2) + (window 1 + window 3).
#ifndef ZORV_COMMON_X86_PIXEL_SSIM_H
#define ZORV_COMMON_X86_PIXEL_SSIM_H

#include "zorv/common/primitives.h"
#include "zorv/common/x86/simdhelpers.h"

#if defined(__AVX__)
#include <pmmintrin.h>
#endif

namespace zorv {
namespace {

// Records {s1, s2, ss, s12} of the blocks at columns 0..3 and 4..7.
inline void ssimCore(const pixel* pix1, int stride1, const pixel* pix2, int stride2, int32_t sums[2][4])
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_load_si128((const __m128i*)zorv_pw_1);
    __m128i sum1 = zero, sum2 = zero, squares = zero, products = zero;
    ZORV_UNROLL for (int y = 0; y < 4; y++, pix1 += stride1, pix2 += stride2)
    {
        const __m128i a = _mm_unpacklo_epi8(load8Bytes(pix1), zero), b = _mm_unpacklo_epi8(load8Bytes(pix2), zero);
        sum1 = _mm_add_epi16(sum1, a);
        sum2 = _mm_add_epi16(sum2, b);
        products = _mm_add_epi32(products, _mm_madd_epi16(a, b));
        squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, b)));
    }
    // Lanes 0, 1 block 0 and lanes 2, 3 block 1, each pair then its total.
    squares = _mm_add_epi32(squares, _mm_shuffle_epi32(squares, _MM_SHUFFLE(2, 3, 0, 1)));
    products = _mm_add_epi32(products, _mm_shuffle_epi32(products, _MM_SHUFFLE(2, 3, 0, 1)));
    // Column-pair sums (at most 2040) as words: pix1 pairs 0..3, pix2 pairs
    // 0..3; reordered into block 0 pix1, block 0 pix2, block 1 pix1, block 1
    // pix2 and added pairwise: s1, s2 of block 0, then of block 1.
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(sum1, ones), _mm_madd_epi16(sum2, ones));
    const __m128i s = _mm_madd_epi16(_mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 1, 2, 0)), ones);
    _mm_storel_epi64((__m128i*)sums[0], s);
    _mm_storel_epi64((__m128i*)(sums[0] + 2), _mm_unpacklo_epi32(squares, products));
    _mm_storel_epi64((__m128i*)sums[1], _mm_unpackhi_epi64(s, s));
    _mm_storel_epi64((__m128i*)(sums[1] + 2), _mm_unpackhi_epi32(squares, products));
}

// sum0 and sum1 16-byte aligned, all five records read; width 1..4.
inline float ssimEnd4(const int32_t sum0[5][4], const int32_t sum1[5][4], int width)
{
    __m128i x[5];
    ZORV_UNROLL for (int k = 0; k < 5; k++)
        x[k] = _mm_add_epi32(_mm_load_si128((const __m128i*)sum0[k]), _mm_load_si128((const __m128i*)sum1[k]));
    __m128i w[4];
    ZORV_UNROLL for (int i = 0; i < 4; i++)
        w[i] = _mm_add_epi32(x[i], x[i + 1]);
    // One lane per window.
    const __m128i t0 = _mm_unpacklo_epi32(w[0], w[1]), t1 = _mm_unpacklo_epi32(w[2], w[3]);
    const __m128i t2 = _mm_unpackhi_epi32(w[0], w[1]), t3 = _mm_unpackhi_epi32(w[2], w[3]);
    const __m128i s1 = _mm_unpacklo_epi64(t0, t1), s2 = _mm_unpackhi_epi64(t0, t1);
    const __m128i ss = _mm_unpacklo_epi64(t2, t3), s12 = _mm_unpackhi_epi64(t2, t3);
    const __m128i c1 = _mm_set1_epi32(416), c2 = _mm_set1_epi32(235963);
    // s1, s2 below 32768: the 16-bit multiply-adds give s1 s2 and s1^2 + s2^2.
    const __m128i p = _mm_madd_epi16(s2, s1);
    const __m128i both = _mm_or_si128(s1, _mm_slli_epi32(s2, 16));
    const __m128i q = _mm_madd_epi16(both, both);
    const __m128i p2 = _mm_add_epi32(p, p);
    const __m128 a = _mm_cvtepi32_ps(_mm_add_epi32(p2, c1));
    const __m128 b = _mm_cvtepi32_ps(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(s12, 7), p2), c2));
    const __m128 c = _mm_cvtepi32_ps(_mm_add_epi32(q, c1));
    const __m128 d = _mm_cvtepi32_ps(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(ss, 6), q), c2));
    __m128 ssim = _mm_div_ps(_mm_mul_ps(a, b), _mm_mul_ps(c, d));
    // Windows from `width` on count +0.0, whatever their lanes hold.
    const __m128i used = _mm_cmpgt_epi32(_mm_set1_epi32(width), _mm_setr_epi32(0, 1, 2, 3));
    ssim = _mm_and_ps(ssim, _mm_castsi128_ps(used));
    const __m128 half = _mm_add_ps(ssim, _mm_movehl_ps(ssim, ssim));
#if defined(__AVX__)
    const __m128 second = _mm_movehdup_ps(half);
#else
    const __m128 second = _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(half), _MM_SHUFFLE(1, 1, 1, 1)));
#endif
    return _mm_cvtss_f32(_mm_add_ss(half, second));
}

} // namespace
} // namespace zorv

#define ZORV_DEFINE_SSIM(ISA)                                                                             \
    void zorv_pixel_ssim_4x4x2_core_##ISA(const pixel* pix1, int stride1, const pixel* pix2, int stride2, \
                                          int32_t sums[2][4])                                             \
    {                                                                                                     \
        ssimCore(pix1, stride1, pix2, stride2, sums);                                                     \
    }                                                                                                     \
    float zorv_pixel_ssim_end4_##ISA(const int32_t sum0[5][4], const int32_t sum1[5][4], int width)      \
    {                                                                                                     \
        return ssimEnd4(sum0, sum1, width);                                                               \
    }

#endif
