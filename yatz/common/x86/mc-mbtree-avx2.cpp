// The macroblock-tree propagate amounts in AVX2 with fused multiply-add
// (installed only where FMA3 is reported too), eight elements a step:
// intra x scale as a signed 16-bit multiply-add, fused into x fps +
// propagate-in, the reciprocal refined by a fused step, intra - inter by
// unsigned saturating subtraction.
#include <immintrin.h>

#include "yatz/common/x86/mc.h"

extern "C" void yatz_mbtree_propagate_cost_avx2(int16_t* dst, uint16_t* propagate_in, uint16_t* intra_costs,
                                                uint16_t* inter_costs, uint16_t* inv_qscales, float* fps_factor,
                                                int len)
{
    const __m256 fps = _mm256_set1_ps(*fps_factor);
    const __m128i cost_mask = _mm_set1_epi16(0x3fff);
    auto load32 = [](const uint16_t* p) { return _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)p)); };
    for (int i = 0; i < len; i += 8) {
        const __m128i intra16 = _mm_loadu_si128((const __m128i*)(intra_costs + i));
        const __m128i inter16 = _mm_and_si128(_mm_loadu_si128((const __m128i*)(inter_costs + i)), cost_mask);
        const __m256i intra = _mm256_cvtepu16_epi32(intra16);
        const __m256 product = _mm256_cvtepi32_ps(_mm256_madd_epi16(intra, load32(inv_qscales + i)));
        const __m256 amount = _mm256_fmadd_ps(product, fps, _mm256_cvtepi32_ps(load32(propagate_in + i)));
        const __m256 fintra = _mm256_cvtepi32_ps(intra);
        const __m256 r = _mm256_rcp_ps(fintra);
        const __m256 recip = _mm256_fnmadd_ps(_mm256_mul_ps(fintra, r), r, _mm256_add_ps(r, r));
        const __m256 diff = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_subs_epu16(intra16, inter16)));
        const __m256i value = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_mul_ps(amount, diff), recip));
        _mm_storeu_si128((__m128i*)(dst + i),
                         _mm_packs_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1)));
    }
    _mm256_zeroupper();
}
