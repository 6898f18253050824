// The four-wide propagate-cost body of the SSE2 and FMA4 units (internal
// to each): intra x scale as a signed 16-bit multiply-add, the reciprocal
// estimate of the intra cost refined once, the signed 16-bit minimum of
// intra and inter cost, rounding to nearest. The unit passes the amount's
// multiply-add a x b + c and the refinement -(a x b) + c, plain or fused.
#ifndef YATZ_COMMON_X86_MC_MBTREE_COST4_H
#define YATZ_COMMON_X86_MC_MBTREE_COST4_H

#include <emmintrin.h>

#include <cstdint>

namespace {

template<class MulAdd, class NegMulAdd>
inline void propagate_cost4(const MulAdd& mul_add_ps, const NegMulAdd& neg_mul_add_ps, int16_t* dst,
                            uint16_t* propagate_in, uint16_t* intra_costs, uint16_t* inter_costs, uint16_t* inv_qscales,
                            float* fps_factor, int len)
{
    const __m128 fps = _mm_set1_ps(*fps_factor);
    const __m128i zero = _mm_setzero_si128();
    const __m128i cost_mask = _mm_set1_epi16(0x3fff);
    for (int i = 0; i < len; i += 4) {
        const __m128i intra = _mm_loadl_epi64((const __m128i*)(intra_costs + i));
        const __m128i scale = _mm_loadl_epi64((const __m128i*)(inv_qscales + i));
        const __m128i in = _mm_loadl_epi64((const __m128i*)(propagate_in + i));
        const __m128i cost = _mm_and_si128(_mm_loadl_epi64((const __m128i*)(inter_costs + i)), cost_mask);
        const __m128i inter = _mm_min_epi16(cost, intra);
        const __m128i intra32 = _mm_unpacklo_epi16(intra, zero);
        const __m128 product = _mm_cvtepi32_ps(_mm_madd_epi16(intra32, _mm_unpacklo_epi16(scale, zero)));
        const __m128 amount = mul_add_ps(product, fps, _mm_cvtepi32_ps(_mm_unpacklo_epi16(in, zero)));
        const __m128 fintra = _mm_cvtepi32_ps(intra32);
        const __m128 r = _mm_rcp_ps(fintra);
        const __m128 recip = neg_mul_add_ps(_mm_mul_ps(fintra, r), r, _mm_add_ps(r, r));
        const __m128 diff = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_sub_epi16(intra, inter), zero));
        const __m128i value = _mm_cvtps_epi32(_mm_mul_ps(_mm_mul_ps(amount, diff), recip));
        _mm_storel_epi64((__m128i*)(dst + i), _mm_packs_epi32(value, value));
    }
}

} // namespace

#endif
