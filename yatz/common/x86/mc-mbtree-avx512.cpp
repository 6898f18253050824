// The macroblock-tree propagate amounts in AVX-512, sixteen elements a step,
// reassociated: (propagate-in / intra, an exact division) + scale x fps in
// one fused step, times intra - inter (unsigned saturating subtraction).
#include <immintrin.h>

#include "yatz/common/x86/mc.h"

extern "C" void yatz_mbtree_propagate_cost_avx512(int16_t* dst, uint16_t* propagate_in, uint16_t* intra_costs,
                                                  uint16_t* inter_costs, uint16_t* inv_qscales, float* fps_factor,
                                                  int len)
{
    const __m512 fps = _mm512_set1_ps(*fps_factor);
    const __m256i cost_mask = _mm256_set1_epi16(0x3fff);
    // The zero-masked forms with every lane selected: the plain ones start
    // from an undefined vector, which the compiler warns about.
    const __mmask16 all = 0xffff;
    auto widen = [&](__m256i v) { return _mm512_maskz_cvtepi32_ps(all, _mm512_maskz_cvtepu16_epi32(all, v)); };
    for (int i = 0; i < len; i += 16) {
        const __m256i intra = _mm256_loadu_si256((const __m256i*)(intra_costs + i));
        const __m256i inter = _mm256_and_si256(_mm256_loadu_si256((const __m256i*)(inter_costs + i)), cost_mask);
        const __m512 fintra = widen(intra);
        const __m512 share = _mm512_div_ps(widen(_mm256_loadu_si256((const __m256i*)(propagate_in + i))), fintra);
        const __m512 amount = _mm512_fmadd_ps(widen(_mm256_loadu_si256((const __m256i*)(inv_qscales + i))), fps, share);
        const __m512i value =
            _mm512_maskz_cvtps_epi32(all, _mm512_mul_ps(amount, widen(_mm256_subs_epu16(intra, inter))));
        _mm256_storeu_si256((__m256i*)(dst + i), _mm512_maskz_cvtsepi32_epi16(all, value));
    }
    _mm256_zeroupper();
}
