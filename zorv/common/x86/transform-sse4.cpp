// The SSE4.1 forward 8x8 transform: the first stage as the SSE2 form's, the
// second on 32-bit even and odd halves with the 32-bit multiply and
// horizontal adds.
#include "zorv/common/x86/transform-steps.h"
#include "zorv/common/x86/transform.h"

#include <smmintrin.h>

namespace zorv {

void zorv_dct8_sse4(const int16_t* src, int16_t* dst, int srcStride)
{
    __m128i t[8];
    forward8Rows(src, srcStride, t); // t[k]: coefficient k of rows 0..7
    __m128i m[8];
    for (int v = 0; v < 8; v++)
        m[v] = _mm_setr_epi32(kCore8[v][0], kCore8[v][1], kCore8[v][2], kCore8[v][3]);
    const __m128i add = _mm_set1_epi32(256);
    __m128i q[8];
    for (int k = 0; k < 8; k++)
    {
        // Row k over the rows: E[i] = T[i] + T[7 - i], O[i] = T[i] - T[7 - i];
        // the even basis functions are symmetric, the odd ones antisymmetric.
        const __m128i a = _mm_cvtepi16_epi32(t[k]);
        const __m128i b = _mm_shuffle_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(t[k], 8)), _MM_SHUFFLE(0, 1, 2, 3));
        const __m128i e = _mm_add_epi32(a, b), o = _mm_sub_epi32(a, b);
        __m128i p[8];
        for (int v = 0; v < 8; v++)
            p[v] = _mm_mullo_epi32(v & 1 ? o : e, m[v]);
        const __m128i lo = _mm_hadd_epi32(_mm_hadd_epi32(p[0], p[1]), _mm_hadd_epi32(p[2], p[3]));
        const __m128i hi = _mm_hadd_epi32(_mm_hadd_epi32(p[4], p[5]), _mm_hadd_epi32(p[6], p[7]));
        q[k] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, add), 9), _mm_srai_epi32(_mm_add_epi32(hi, add), 9));
    }
    transpose8x8(q); // q[v]: coefficient row v
    for (int v = 0; v < 8; v++)
        _mm_storeu_si128((__m128i*)(dst + 8 * v), q[v]);
}

} // namespace zorv
