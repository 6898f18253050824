// The SSE4.1 forward 8x8 transform. The first stage is a partial butterfly
// in 16-bit lanes: residuals lie within -255..255, so sums and differences
// of up to four samples cannot wrap, and the odd, the 2 / 6 and the 0 / 4
// rows take 2, 1 and 1 pair multiply-adds per half instead of 4. The second
// stage's inputs reach 32640, where such sums would wrap, so it multiplies
// the coefficient pairs directly as the SSE2 form does.
#include "zorv/common/x86/transform-steps.h"
#include "zorv/common/x86/transform.h"

#include <smmintrin.h>

namespace zorv {

namespace {

// Row v of the first stage from the pairs (lo, hi) of two butterfly values
// and the factors (a, b): ((a x first + b x second + 2) >> 2), packed.
inline __m128i pairRow(__m128i lo, __m128i hi, int a, int b)
{
    const __m128i f = pairVector(a, b), add = _mm_set1_epi32(2);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(lo, f), add), 2),
                           _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hi, f), add), 2));
}

// Rows 1, 3, 5, 7: the sum over k < 4 of m[v][k] x O[k] in two pairs.
inline __m128i oddRow(const __m128i (&lo)[2], const __m128i (&hi)[2], int v)
{
    const __m128i f0 = pairVector(kCore8[v][0], kCore8[v][1]), f1 = pairVector(kCore8[v][2], kCore8[v][3]);
    const __m128i add = _mm_set1_epi32(2);
    const __m128i sumLo = _mm_add_epi32(_mm_madd_epi16(lo[0], f0), _mm_madd_epi16(lo[1], f1));
    const __m128i sumHi = _mm_add_epi32(_mm_madd_epi16(hi[0], f0), _mm_madd_epi16(hi[1], f1));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(sumLo, add), 2),
                           _mm_srai_epi32(_mm_add_epi32(sumHi, add), 2));
}

// t[k] = coefficient k of rows 0..7, as forward8Rows gives it. The matrix
// rows are symmetric (even k) or antisymmetric (odd k) about the middle,
// and rows 2 and 6 antisymmetric about the middle of their first half.
inline void forward8RowsButterfly(const int16_t* src, int srcStride, __m128i (&t)[8])
{
    __m128i x[8];
    for (int y = 0; y < 8; y++)
        x[y] = _mm_loadu_si128((const __m128i*)(src + y * srcStride));
    transpose8x8(x); // x[n]: sample n of rows 0..7
    __m128i e[4], o[4];
    for (int k = 0; k < 4; k++)
    {
        e[k] = _mm_add_epi16(x[k], x[7 - k]);
        o[k] = _mm_sub_epi16(x[k], x[7 - k]);
    }
    const __m128i oLo[2] = { _mm_unpacklo_epi16(o[0], o[1]), _mm_unpacklo_epi16(o[2], o[3]) };
    const __m128i oHi[2] = { _mm_unpackhi_epi16(o[0], o[1]), _mm_unpackhi_epi16(o[2], o[3]) };
    for (int v = 1; v < 8; v += 2)
        t[v] = oddRow(oLo, oHi, v);
    const __m128i ee0 = _mm_add_epi16(e[0], e[3]), ee1 = _mm_add_epi16(e[1], e[2]);
    const __m128i eo0 = _mm_sub_epi16(e[0], e[3]), eo1 = _mm_sub_epi16(e[1], e[2]);
    const __m128i eoLo = _mm_unpacklo_epi16(eo0, eo1), eoHi = _mm_unpackhi_epi16(eo0, eo1);
    t[2] = pairRow(eoLo, eoHi, kCore8[2][0], kCore8[2][1]);
    t[6] = pairRow(eoLo, eoHi, kCore8[6][0], kCore8[6][1]);
    const __m128i eeLo = _mm_unpacklo_epi16(ee0, ee1), eeHi = _mm_unpackhi_epi16(ee0, ee1);
    t[0] = pairRow(eeLo, eeHi, 64, 64);
    t[4] = pairRow(eeLo, eeHi, 64, -64);
}

} // namespace

void zorv_dct8_sse4(const int16_t* src, int16_t* dst, int srcStride)
{
    __m128i t[8], y[8];
    forward8RowsButterfly(src, srcStride, t);
    transpose8x8(t); // t[r]: row r over the coefficients
    transformStage<8, false, 256, 9>(t, kCore8, y);
    for (int v = 0; v < 8; v++)
        _mm_storeu_si128((__m128i*)(dst + 8 * v), y[v]);
}

} // namespace zorv
