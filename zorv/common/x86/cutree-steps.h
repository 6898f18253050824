// The propagate-amount steps shared by the SSE2 and AVX CU-tree kernels,
// compiled into each unit with its own flags (internal linkage): one or two
// blocks in double lanes, in the one order every form keeps:
// ((intra * scale, low 32 bits) * f + in) * (intra - inter) / intra + 0.5,
// truncated; inter is the masked cost, at most intra.
#ifndef ZORV_COMMON_X86_CUTREE_STEPS_H
#define ZORV_COMMON_X86_CUTREE_STEPS_H

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace zorv {
namespace {

// Lanes 0 and 1 of a and b multiplied, the low 32 bits of each product.
inline __m128i mulLow32x2(__m128i a, __m128i b)
{
    const __m128i p = _mm_mul_epu32(_mm_unpacklo_epi32(a, a), _mm_unpacklo_epi32(b, b));
    return _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 1, 2, 0));
}

// Blocks i .. i + n - 1 (n 1 or 2) of the row.
inline void propagateStep(int32_t* dst, const uint16_t* propagateIn, const int32_t* intraCosts,
                          const uint16_t* interCosts, const int32_t* invQscales, __m128d f, int n)
{
    __m128i vIntra, vInter, vScale, vIn;
    if (n == 2)
    {
        int32_t inter2, in2;
        memcpy(&inter2, interCosts, 4);
        memcpy(&in2, propagateIn, 4);
        vIntra = _mm_loadl_epi64((const __m128i*)intraCosts);
        vInter = _mm_and_si128(_mm_unpacklo_epi16(_mm_cvtsi32_si128(inter2), _mm_setzero_si128()), _mm_set1_epi32(0x3fff));
        vScale = _mm_loadl_epi64((const __m128i*)invQscales);
        vIn = _mm_unpacklo_epi16(_mm_cvtsi32_si128(in2), _mm_setzero_si128());
    }
    else
    {
        // Lane 1 idle (intra 1, so nothing divides by zero).
        vIntra = _mm_set_epi32(0, 0, 1, intraCosts[0]);
        vInter = _mm_cvtsi32_si128(interCosts[0] & 0x3fff);
        vScale = _mm_cvtsi32_si128(invQscales[0]);
        vIn = _mm_cvtsi32_si128(propagateIn[0]);
    }
    const __m128i above = _mm_cmpgt_epi32(vInter, vIntra);
    vInter = _mm_or_si128(_mm_and_si128(above, vIntra), _mm_andnot_si128(above, vInter));
    const __m128d p = _mm_cvtepi32_pd(mulLow32x2(vIntra, vScale));
    const __m128d amount = _mm_add_pd(_mm_mul_pd(p, f), _mm_cvtepi32_pd(vIn));
    const __m128d r = _mm_div_pd(_mm_mul_pd(amount, _mm_cvtepi32_pd(_mm_sub_epi32(vIntra, vInter))),
                                 _mm_cvtepi32_pd(vIntra));
    int32_t out[4];
    _mm_storeu_si128((__m128i*)out, _mm_cvttpd_epi32(_mm_add_pd(r, _mm_set1_pd(0.5))));
    memcpy(dst, out, n * sizeof(int32_t));
}

} // namespace
} // namespace zorv

#endif
