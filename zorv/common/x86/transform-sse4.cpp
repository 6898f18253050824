// The SSE4.1 forward 8x8 transform: the first stage as the SSE2 form's, the
// second in 32 bits over four columns at a time, by the even / odd butterfly
// with the 32-bit multiply (the factor 64 of the even part a shift by 6).
#include "zorv/common/x86/transform-steps.h"
#include "zorv/common/x86/transform.h"

#include <smmintrin.h>

namespace zorv {

namespace {

inline __m128i times(__m128i v, int f)
{
    return _mm_mullo_epi32(v, _mm_set1_epi32(f));
}

// Coefficient rows 0 .. 7 of four columns, t[y] holding the first-stage
// values of row y (int32), rounded and shifted.
inline void secondStage(const __m128i (&t)[8], __m128i (&d)[8])
{
    __m128i e[4], o[4];
    for (int i = 0; i < 4; i++)
    {
        e[i] = _mm_add_epi32(t[i], t[7 - i]);
        o[i] = _mm_sub_epi32(t[i], t[7 - i]);
    }
    const __m128i ee0 = _mm_add_epi32(e[0], e[3]), ee1 = _mm_add_epi32(e[1], e[2]);
    const __m128i eo0 = _mm_sub_epi32(e[0], e[3]), eo1 = _mm_sub_epi32(e[1], e[2]);
    d[0] = _mm_slli_epi32(_mm_add_epi32(ee0, ee1), 6);
    d[4] = _mm_slli_epi32(_mm_sub_epi32(ee0, ee1), 6);
    d[2] = _mm_add_epi32(times(eo0, 83), times(eo1, 36));
    d[6] = _mm_sub_epi32(times(eo0, 36), times(eo1, 83));
    for (int v = 1; v < 8; v += 2)
        d[v] = _mm_add_epi32(_mm_add_epi32(times(o[0], kCore8[v][0]), times(o[1], kCore8[v][1])),
                             _mm_add_epi32(times(o[2], kCore8[v][2]), times(o[3], kCore8[v][3])));
    const __m128i add = _mm_set1_epi32(256);
    for (int v = 0; v < 8; v++)
        d[v] = _mm_srai_epi32(_mm_add_epi32(d[v], add), 9);
}

} // namespace

void zorv_dct8_sse4(const int16_t* src, int16_t* dst, int srcStride)
{
    __m128i t[8];
    forward8Rows(src, srcStride, t); // t[k]: coefficient k of rows 0..7
    transpose8x8(t);                 // t[y]: row y over the coefficients
    __m128i lo[8], hi[8], dLo[8], dHi[8];
    for (int y = 0; y < 8; y++)
    {
        lo[y] = _mm_cvtepi16_epi32(t[y]);
        hi[y] = _mm_cvtepi16_epi32(_mm_srli_si128(t[y], 8));
    }
    secondStage(lo, dLo);
    secondStage(hi, dHi);
    for (int v = 0; v < 8; v++)
        _mm_storeu_si128((__m128i*)(dst + 8 * v), _mm_packs_epi32(dLo[v], dHi[v]));
}

} // namespace zorv
