// The CU-tree propagate amounts, AVX: four blocks per step in 256-bit double
// lanes, the remainder as a pair and/or a single block with the SSE2 form's
// sequence (VEX-encoded here); the compiler clears the upper register halves
// on return.
#include "zorv/common/x86/cutree.h"

#include "zorv/common/x86/cutree-steps.h"

#include <immintrin.h>

namespace zorv {

void zorv_mbtree_propagate_cost_avx(int32_t* dst, const uint16_t* propagateIn, const int32_t* intraCosts,
                                    const uint16_t* interCosts, const int32_t* invQscales, const double* fpsFactor,
                                    int count)
{
    const double factor = *fpsFactor * (1.0 / 256);
    const __m256d f4 = _mm256_set1_pd(factor);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m128i mask = _mm_set1_epi32(0x3fff);
    // Loads held in a register before they are widened: widening
    // conversions straight from memory (to doubles, to 32-bit lanes) are read
    // with the width of their result by some emulators, past the end of the
    // row.
    auto held = [](__m128i v) {
        __asm__("" : "+x"(v));
        return v;
    };
    auto words4 = [&held](const uint16_t* p) { return _mm_cvtepu16_epi32(held(_mm_loadl_epi64((const __m128i*)p))); };
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m128i intra = held(_mm_loadu_si128((const __m128i*)(intraCosts + i)));
        const __m128i inter =
            _mm_min_epi32(intra, _mm_and_si128(words4(interCosts + i), mask));
        const __m256d p = _mm256_cvtepi32_pd(_mm_mullo_epi32(intra, _mm_loadu_si128((const __m128i*)(invQscales + i))));
        const __m256d in = _mm256_cvtepi32_pd(words4(propagateIn + i));
        const __m256d amount = _mm256_add_pd(_mm256_mul_pd(p, f4), in);
        const __m256d r = _mm256_div_pd(_mm256_mul_pd(amount, _mm256_cvtepi32_pd(_mm_sub_epi32(intra, inter))),
                                        _mm256_cvtepi32_pd(intra));
        _mm_storeu_si128((__m128i*)(dst + i), _mm256_cvttpd_epi32(_mm256_add_pd(r, half)));
    }
    const __m128d f = _mm_set1_pd(factor);
    if (i + 2 <= count)
    {
        propagateStep(dst + i, propagateIn + i, intraCosts + i, interCosts + i, invQscales + i, f, 2);
        i += 2;
    }
    if (i < count)
        propagateStep(dst + i, propagateIn + i, intraCosts + i, interCosts + i, invQscales + i, f, 1);
}

} // namespace zorv
