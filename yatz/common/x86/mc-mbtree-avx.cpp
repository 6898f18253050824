// The macroblock-tree propagate amounts in AVX, eight elements a step:
// float(scale) x float(intra) x fps + propagate-in, the refined reciprocal
// of the intra cost, intra - inter by unsigned saturating subtraction; and
// the AVX propagate-list member (the whole-block weight taken as 32767).
#include <immintrin.h>

#include "yatz/common/x86/mc-mbtree.h"

extern "C" void yatz_mbtree_propagate_cost_avx(int16_t* dst, uint16_t* propagate_in, uint16_t* intra_costs,
                                               uint16_t* inter_costs, uint16_t* inv_qscales, float* fps_factor,
                                               int len)
{
    const __m256 fps = _mm256_set1_ps(*fps_factor);
    const __m128i zero = _mm_setzero_si128();
    const __m128i cost_mask = _mm_set1_epi16(0x3fff);
    auto widen = [&](__m128i v) {
        return _mm256_cvtepi32_ps(_mm256_setr_m128i(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)));
    };
    for (int i = 0; i < len; i += 8) {
        const __m128i intra = _mm_loadu_si128((const __m128i*)(intra_costs + i));
        const __m128i inter = _mm_and_si128(_mm_loadu_si128((const __m128i*)(inter_costs + i)), cost_mask);
        const __m256 fintra = widen(intra);
        const __m256 fscale = widen(_mm_loadu_si128((const __m128i*)(inv_qscales + i)));
        const __m256 amount = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(fscale, fintra), fps),
                                            widen(_mm_loadu_si128((const __m128i*)(propagate_in + i))));
        const __m256 r = _mm256_rcp_ps(fintra);
        const __m256 recip = _mm256_sub_ps(_mm256_add_ps(r, r), _mm256_mul_ps(_mm256_mul_ps(fintra, r), r));
        const __m256 diff = widen(_mm_subs_epu16(intra, inter));
        const __m256i value = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_mul_ps(amount, diff), recip));
        _mm_storeu_si128((__m128i*)(dst + i),
                         _mm_packs_epi32(_mm256_castsi256_si128(value), _mm256_extractf128_si256(value, 1)));
    }
    _mm256_zeroupper();
}

YATZ_X86_DEFINE_MBTREE_LIST(avx, false)
