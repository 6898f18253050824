// The DC transforms on the 64-bit MMX registers with the SSE integer
// extensions (psadbw, pavgw, pshufw), yatz only; yatz10 has no MMX2
// transforms. The members leave the MMX state in use.
#include "yatz/common/x86/dct-mmx.h"

#if YATZ_BIT_DEPTH == 8

#include <xmmintrin.h>

namespace {

// (a + b + 1) >> 1 for signed words without losing the carry: both biased
// by 0x8000 into the unsigned range, the rounding average, the bias back.
inline __m64 halve_sum(__m64 a, __m64 b)
{
    const __m64 bias = _mm_set1_pi16(-0x8000);
    return _mm_xor_si64(_mm_avg_pu16(_mm_xor_si64(a, bias), _mm_xor_si64(b, bias)), bias);
}

// The column sums across the four groups, a transpose, then the last
// Hadamard stage halved with rounding.
inline void dct4x4dc_body(dctcoef d[16])
{
    __m64 c0 = mmx_load64(d), c1 = mmx_load64(d + 4), c2 = mmx_load64(d + 8), c3 = mmx_load64(d + 12);
    hadamard4<MmxWords>(c0, c1, c2, c3);
    MmxWords::transpose4(c0, c1, c2, c3);
    const __m64 a = _mm_add_pi16(c0, c1), b = _mm_add_pi16(c2, c3);
    const __m64 c = _mm_sub_pi16(c0, c1), e = _mm_sub_pi16(c2, c3);
    const __m64 z = _mm_setzero_si64();
    mmx_store64(d, halve_sum(a, b));
    mmx_store64(d + 4, halve_sum(a, _mm_sub_pi16(z, b)));
    mmx_store64(d + 8, halve_sum(c, _mm_sub_pi16(z, e)));
    mmx_store64(d + 12, halve_sum(c, e));
}

// v with the lanes where m is all ones negated.
inline __m64 negate_where(__m64 v, __m64 m)
{
    return _mm_sub_pi16(_mm_xor_si64(v, m), m);
}

// The 2x4 Hadamard of l = (b0, b2, b4, b6) and r = (b1, b3, b5, b7) into
// out[0..7] (2 v + u).
inline void hadamard2x4(dctcoef out[8], __m64 l, __m64 r)
{
    const __m64 s = _mm_add_pi16(l, r), t = _mm_sub_pi16(l, r);
    const __m64 p = _mm_unpacklo_pi16(s, t), q = _mm_unpackhi_pi16(s, t); // s0 t0 s1 t1, s2 t2 s3 t3
    const __m64 low_neg = _mm_set_pi16(-1, -1, 0, 0), high_neg = _mm_set_pi16(0, 0, -1, -1);
    // e = (s0 + s1, t0 + t1, s0 - s1, t0 - t1), f the same of rows 2 and 3.
    const __m64 e = _mm_add_pi16(_mm_shuffle_pi16(p, 0x44), negate_where(_mm_shuffle_pi16(p, 0xee), low_neg));
    const __m64 f = _mm_add_pi16(_mm_shuffle_pi16(q, 0x44), negate_where(_mm_shuffle_pi16(q, 0xee), low_neg));
    mmx_store64(out, _mm_add_pi16(_mm_shuffle_pi16(e, 0x44), negate_where(_mm_shuffle_pi16(f, 0x44), low_neg)));
    mmx_store64(out + 4, _mm_add_pi16(_mm_shuffle_pi16(e, 0xee), negate_where(_mm_shuffle_pi16(f, 0xee), high_neg)));
}

inline void dct2x4dc_body(dctcoef d[8], dctcoef b[8][16])
{
    const __m64 l = _mm_set_pi16(b[6][0], b[4][0], b[2][0], b[0][0]);
    const __m64 r = _mm_set_pi16(b[7][0], b[5][0], b[3][0], b[1][0]);
    for (int i = 0; i < 8; i++)
        b[i][0] = 0;
    hadamard2x4(d, l, r);
}

// Sums of the left and right 4x4 blocks of four 8-sample rows p0..p3 with
// psadbw against zero (rows paired into 8-byte groups), in lanes 0 and 2.
inline __m64 block_sums(const pixel* p, intptr_t stride)
{
    const __m64 r0 = mmx_load64(p), r1 = mmx_load64(p + stride), r2 = mmx_load64(p + 2 * stride), r3 = mmx_load64(p + 3 * stride);
    const __m64 z = _mm_setzero_si64();
    const __m64 left = _mm_add_pi16(_mm_sad_pu8(_mm_unpacklo_pi32(r0, r1), z), _mm_sad_pu8(_mm_unpacklo_pi32(r2, r3), z));
    const __m64 right = _mm_add_pi16(_mm_sad_pu8(_mm_unpackhi_pi32(r0, r1), z), _mm_sad_pu8(_mm_unpackhi_pi32(r2, r3), z));
    return _mm_unpacklo_pi32(left, right);
}

inline void sub8x8_dct_dc_body(dctcoef d[4], const pixel* a, const pixel* b)
{
    // Residual sums s0 s1 (top) and s2 s3 (bottom) in lanes 0 and 2.
    const __m64 top = _mm_sub_pi16(block_sums(a, YATZ_FENC_STRIDE), block_sums(b, YATZ_FDEC_STRIDE));
    const __m64 bottom = _mm_sub_pi16(block_sums(a + 4 * YATZ_FENC_STRIDE, YATZ_FENC_STRIDE),
                                      block_sums(b + 4 * YATZ_FDEC_STRIDE, YATZ_FDEC_STRIDE));
    // (s0 + s2, s0 - s2, s1 + s3, s1 - s3) in lanes 0 to 3, then the left
    // and right halves combined.
    const __m64 s = _mm_add_pi16(top, bottom), t = _mm_sub_pi16(top, bottom);
    const __m64 v = _mm_unpacklo_pi16(_mm_unpacklo_pi16(s, t), _mm_unpackhi_pi16(s, t)); // s0+s2 s1+s3 s0-s2 s1-s3
    const __m64 x = _mm_shuffle_pi16(v, 0x88), y = _mm_shuffle_pi16(v, 0xdd);        // (v0 v2 v0 v2), (v1 v3 v1 v3)
    // v0 + v1, v2 + v3, v0 - v1, v2 - v3: s0+s1+s2+s3, s0+s1-s2-s3,
    // s0-s1+s2-s3, s0-s1-s2+s3.
    mmx_store64(d, _mm_add_pi16(x, negate_where(y, _mm_set_pi16(-1, -1, 0, 0))));
}

// The rounded DCs (dc + 32) >> 6 of four words, wrapping in 16 bits, as
// their positive and negative parts in bytes 0 to 3.
inline void dc_parts(const dctcoef* dc, __m64& plus, __m64& minus)
{
    const __m64 a = _mm_srai_pi16(_mm_add_pi16(mmx_load64(dc), _mm_set1_pi16(32)), 6);
    plus = _mm_packs_pu16(a, a);
    minus = _mm_packs_pu16(_mm_sub_pi16(_mm_setzero_si64(), a), _mm_sub_pi16(_mm_setzero_si64(), a));
}

inline void apply8(pixel* p, __m64 plus, __m64 minus)
{
    mmx_store64(p, _mm_subs_pu8(_mm_adds_pu8(mmx_load64(p), plus), minus));
}

// Four rows of 8 samples get bytes 0 (left block) and 1 (right block) of
// plus and minus.
inline void apply_rows(pixel* p, __m64 plus, __m64 minus)
{
    plus = _mm_unpacklo_pi16(_mm_unpacklo_pi8(plus, plus), _mm_unpacklo_pi8(plus, plus));
    minus = _mm_unpacklo_pi16(_mm_unpacklo_pi8(minus, minus), _mm_unpacklo_pi8(minus, minus));
    for (int y = 0; y < 4; y++)
        apply8(p + y * YATZ_FDEC_STRIDE, plus, minus);
}

inline void add8x8_idct_dc_body(pixel* p, const dctcoef dc[4])
{
    __m64 plus, minus;
    dc_parts(dc, plus, minus);
    apply_rows(p, plus, minus);
    apply_rows(p + 4 * YATZ_FDEC_STRIDE, _mm_srli_si64(plus, 16), _mm_srli_si64(minus, 16));
}

inline void add16x16_idct_dc_body(pixel* p, const dctcoef dc[16])
{
    for (int by = 0; by < 4; by++) {
        __m64 plus, minus;
        dc_parts(dc + 4 * by, plus, minus);
        pixel* row = p + 4 * by * YATZ_FDEC_STRIDE;
        apply_rows(row, plus, minus);
        apply_rows(row + 8, _mm_srli_si64(plus, 16), _mm_srli_si64(minus, 16));
    }
}

} // namespace

extern "C" {
YATZ_X86_DCT_MMX2(YATZ_X86_DEFINE_DCT)
}

#endif
