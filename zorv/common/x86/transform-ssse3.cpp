// The SSSE3 transforms: the 4x4 DST with horizontal 32-bit adds, and the 8x8
// inverse core transform as two column passes into a 16-bit scratch and two
// row passes out of it.
#include "zorv/common/x86/transform-steps.h"
#include "zorv/common/x86/transform.h"

#include <tmmintrin.h>

namespace zorv {

namespace {

// Lane j (0..3) of the result = sum over i of m[k][i] * row j lane i, for the
// rows 0, 1 in r01 and 2, 3 in r23 (four int16 each).
inline __m128i rowProducts4(__m128i r01, __m128i r23, const int16_t (&m)[4][4], int k)
{
    const __m128i f = _mm_setr_epi16(m[k][0], m[k][1], m[k][2], m[k][3], m[k][0], m[k][1], m[k][2], m[k][3]);
    return _mm_hadd_epi32(_mm_madd_epi16(r01, f), _mm_madd_epi16(r23, f));
}

// One DST stage over four rows held two per register: t[k] lane j =
// (sum over i of m[k][i] * row j lane i + Add) >> Shift, packed.
template<int Add, int Shift>
inline void dstStage(__m128i r01, __m128i r23, __m128i (&t)[4])
{
    const __m128i add = _mm_set1_epi32(Add);
    for (int k = 0; k < 4; k++)
    {
        const __m128i s = _mm_srai_epi32(_mm_add_epi32(rowProducts4(r01, r23, kDst4, k), add), Shift);
        t[k] = _mm_packs_epi32(s, s);
    }
}

// Columns c0 .. c0 + 3 of the first inverse stage: scratch row y (8 int16)
// receives at c0 the four values sat16((sum over v of M[v][y] C[v] + 64) >> 7).
void zorv_patial_butterfly_inverse_internal_pass1_ssse3(const int16_t* src, int16_t* scratch, int c0)
{
    __m128i c[8], z[8];
    for (int v = 0; v < 8; v++)
        c[v] = _mm_loadl_epi64((const __m128i*)(src + 8 * v + c0));
    transformStage<8, true, 64, 7>(c, kCore8, z);
    for (int y = 0; y < 8; y++)
        _mm_storel_epi64((__m128i*)(scratch + 8 * y + c0), z[y]);
}

// Scratch rows r0 .. r0 + 3 through the second stage into residual rows:
// R[x] = sat16((sum over h of M[h][x] Z[h] + 2048) >> 12), each product row
// a multiply-add with column x of the matrix, joined by horizontal adds.
void zorv_patial_butterfly_inverse_internal_pass2_ssse3(const int16_t* scratch, int16_t* dst, int dstStride, int r0)
{
    __m128i col[8];
    for (int x = 0; x < 8; x++)
        col[x] = _mm_setr_epi16(kCore8[0][x], kCore8[1][x], kCore8[2][x], kCore8[3][x], kCore8[4][x], kCore8[5][x],
                                kCore8[6][x], kCore8[7][x]);
    const __m128i add = _mm_set1_epi32(2048);
    for (int y = r0; y < r0 + 4; y++)
    {
        const __m128i z = _mm_load_si128((const __m128i*)(scratch + 8 * y));
        __m128i p[8];
        for (int x = 0; x < 8; x++)
            p[x] = _mm_madd_epi16(z, col[x]);
        const __m128i lo = _mm_hadd_epi32(_mm_hadd_epi32(p[0], p[1]), _mm_hadd_epi32(p[2], p[3]));
        const __m128i hi = _mm_hadd_epi32(_mm_hadd_epi32(p[4], p[5]), _mm_hadd_epi32(p[6], p[7]));
        const __m128i r = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, add), 12),
                                          _mm_srai_epi32(_mm_add_epi32(hi, add), 12));
        _mm_storeu_si128((__m128i*)(dst + y * dstStride), r);
    }
}

} // namespace

void zorv_dst4_ssse3(const int16_t* src, int16_t* dst, int srcStride)
{
    const __m128i r01 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)src),
                                           _mm_loadl_epi64((const __m128i*)(src + srcStride)));
    const __m128i r23 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(src + 2 * srcStride)),
                                           _mm_loadl_epi64((const __m128i*)(src + 3 * srcStride)));
    __m128i t[4], y[4];
    dstStage<1, 1>(r01, r23, t); // t[k]: coefficient k of rows 0..3
    dstStage<128, 8>(_mm_unpacklo_epi64(t[0], t[1]), _mm_unpacklo_epi64(t[2], t[3]), y);
    storePacked4(dst, y);
}

void zorv_idct8_ssse3(const int16_t* src, int16_t* dst, int dstStride)
{
    alignas(64) int16_t scratch[8 * 8];
    zorv_patial_butterfly_inverse_internal_pass1_ssse3(src, scratch, 0);
    zorv_patial_butterfly_inverse_internal_pass1_ssse3(src, scratch, 4);
    zorv_patial_butterfly_inverse_internal_pass2_ssse3(scratch, dst, dstStride, 0);
    zorv_patial_butterfly_inverse_internal_pass2_ssse3(scratch, dst, dstStride, 4);
}

} // namespace zorv
