// The SSSE3 transforms: the 4x4 DST with horizontal 32-bit adds, and the 8x8
// inverse core transform as two column passes into a 16-bit scratch and two
// row passes out of it.
#include "zorv/common/x86/transform-steps.h"
#include "zorv/common/x86/transform.h"

#include <tmmintrin.h>

namespace zorv {

namespace {

// Each DST row held twice, so that one multiply-add serves two input rows.
alignas(16) const int16_t kDstRowsTwice[4][8] = {
    { 29, 55, 74, 84, 29, 55, 74, 84 },
    { 74, 74, 0, -74, 74, 74, 0, -74 },
    { 84, -29, -74, 55, 84, -29, -74, 55 },
    { 55, -84, 74, -29, 55, -84, 74, -29 },
};

// One DST stage over four rows held two per register (rows 0, 1 in r01 and
// 2, 3 in r23): t[k] lane j = (sum over i of DST[k][i] * row j lane i + Add)
// >> Shift, packed; one horizontal add joins the partial sums of all rows.
template<int Add, int Shift>
inline void dstStage(__m128i r01, __m128i r23, __m128i (&t)[4])
{
    const __m128i add = _mm_set1_epi32(Add);
    ZORV_UNROLL
    for (int k = 0; k < 4; k++)
    {
        const __m128i f = _mm_load_si128((const __m128i*)kDstRowsTwice[k]);
        const __m128i sums = _mm_hadd_epi32(_mm_madd_epi16(r01, f), _mm_madd_epi16(r23, f));
        const __m128i s = _mm_srai_epi32(_mm_add_epi32(sums, add), Shift);
        t[k] = _mm_packs_epi32(s, s);
    }
}

// Columns c0 .. c0 + 3 of the first inverse stage: scratch row y (8 int16)
// receives at c0 the four values sat16((sum over v of M[v][y] C[v] + 64) >> 7),
// by the even / odd butterfly: Z[k] = E[k] + O[k], Z[7 - k] = E[k] - O[k].
void zorv_patial_butterfly_inverse_internal_pass1_ssse3(const int16_t* src, int16_t* scratch, int c0)
{
    __m128i c[8];
    ZORV_UNROLL
    for (int v = 0; v < 8; v++)
        c[v] = _mm_loadl_epi64((const __m128i*)(src + 8 * v + c0));
    const __m128i p04 = _mm_unpacklo_epi16(c[0], c[4]), p26 = _mm_unpacklo_epi16(c[2], c[6]);
    const __m128i p13 = _mm_unpacklo_epi16(c[1], c[3]), p57 = _mm_unpacklo_epi16(c[5], c[7]);
    const __m128i add = _mm_set1_epi32(64);
    const __m128i ee0 = _mm_add_epi32(_mm_madd_epi16(p04, pairVector(64, 64)), add);
    const __m128i ee1 = _mm_add_epi32(_mm_madd_epi16(p04, pairVector(64, -64)), add);
    const __m128i eo0 = _mm_madd_epi16(p26, pairVector(83, 36)), eo1 = _mm_madd_epi16(p26, pairVector(36, -83));
    const __m128i e[4] = { _mm_add_epi32(ee0, eo0), _mm_add_epi32(ee1, eo1), _mm_sub_epi32(ee1, eo1),
                           _mm_sub_epi32(ee0, eo0) };
    // Unrolled, so that the factor pairs are constants rather than vectors
    // assembled from the matrix on every pass.
    ZORV_UNROLL
    for (int k = 0; k < 4; k++)
    {
        const __m128i o = _mm_add_epi32(_mm_madd_epi16(p13, pairVector(kCore8[1][k], kCore8[3][k])),
                                        _mm_madd_epi16(p57, pairVector(kCore8[5][k], kCore8[7][k])));
        const __m128i front = _mm_srai_epi32(_mm_add_epi32(e[k], o), 7);
        const __m128i back = _mm_srai_epi32(_mm_sub_epi32(e[k], o), 7);
        const __m128i z = _mm_packs_epi32(front, back);
        _mm_storel_epi64((__m128i*)(scratch + 8 * k + c0), z);
        _mm_storel_epi64((__m128i*)(scratch + 8 * (7 - k) + c0), _mm_srli_si128(z, 8));
    }
}

// Scratch rows r0 .. r0 + 3 through the second stage into residual rows. Per
// row, byte shuffles gather (Z0, Z4, Z2, Z6) and (Z1, Z3, Z5, Z7) twice; one
// multiply-add gives EE1, EO1, EE0, EO0, a horizontal add and subtract E1, E0
// and E2, E3; two multiply-adds joined by a horizontal add give O0 .. O3.
// Outputs 0 .. 3 are (E + O) >> 12, 7 .. 4 (E - O) >> 12.
void zorv_patial_butterfly_inverse_internal_pass2_ssse3(const int16_t* scratch, int16_t* dst, int dstStride, int r0)
{
    const __m128i evenOrder = _mm_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 0, 1, 8, 9, 4, 5, 12, 13);
    const __m128i oddOrder = _mm_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, 2, 3, 6, 7, 10, 11, 14, 15);
    const __m128i evenFactors = _mm_setr_epi16(64, -64, 36, -83, 64, 64, 83, 36);
    const __m128i odd01 = _mm_setr_epi16(89, 75, 50, 18, 75, -18, -89, -50);
    const __m128i odd23 = _mm_setr_epi16(50, -89, 18, 75, 18, -50, 75, -89);
    const __m128i add = _mm_set1_epi32(2048);
    ZORV_UNROLL
    for (int y = r0; y < r0 + 4; y++)
    {
        // The halves as the two passes of the first stage stored them: one
        // 16-byte load over two fresh 8-byte stores waits for both to retire.
        const __m128i z = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(scratch + 8 * y)),
                                             _mm_loadl_epi64((const __m128i*)(scratch + 8 * y + 4)));
        const __m128i m = _mm_madd_epi16(_mm_shuffle_epi8(z, evenOrder), evenFactors);
        const __m128i zOdd = _mm_shuffle_epi8(z, oddOrder);
        // (E1, E0, E2, E3) to (E0, E1, E2, E3).
        const __m128i e = _mm_add_epi32(
            _mm_shuffle_epi32(_mm_unpacklo_epi64(_mm_hadd_epi32(m, m), _mm_hsub_epi32(m, m)), _MM_SHUFFLE(3, 2, 0, 1)),
            add);
        const __m128i o = _mm_hadd_epi32(_mm_madd_epi16(zOdd, odd01), _mm_madd_epi16(zOdd, odd23));
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(e, o), 12);
        const __m128i hi = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(e, o), 12), _MM_SHUFFLE(0, 1, 2, 3));
        _mm_storeu_si128((__m128i*)(dst + y * dstStride), _mm_packs_epi32(lo, hi));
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
