// The 8-bit 4x4 predictors on the MMX registers (internal linkage: the
// MMX2 and SSSE3 units each build their own copy with their flags).
#ifndef YATZ_COMMON_X86_PREDICT_4X4_H
#define YATZ_COMMON_X86_PREDICT_4X4_H

#include "yatz/common/predict.h"

#include <cstdint>
#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

#if YATZ_BIT_DEPTH == 8
// DC, DDL and VL: the row above (columns 0 ... 7) as one 8-byte
// vector; L(a, b, c) = pavgb(b, pavgb(a, c) - ((a ^ c) & 1)), exact for all
// bytes; row y of DDL is the L vector shifted by y samples, VL's rows
// alternate the A (pavgb) and L vectors shifted by y / 2. One 4-byte store
// per row.
namespace {

inline __m64 lowpass(__m64 a, __m64 b, __m64 c)
{
    const __m64 odd = _mm_and_si64(_mm_xor_si64(a, c), _mm_set1_pi8(1));
    return _mm_avg_pu8(b, _mm_subs_pu8(_mm_avg_pu8(a, c), odd));
}

// The row above, columns 0 ... 7 (4x4 blocks are 4-byte aligned only).
inline __m64 load_top8(const pixel* src)
{
    __m64 t;
    memcpy(&t, src - YATZ_FDEC_STRIDE, 8);
    return t;
}

inline void store_row4(pixel* p, __m64 v)
{
    const int32_t w = _mm_cvtsi64_si32(v);
    memcpy(p, &w, 4);
}

// The vector one sample further on, its last sample repeated.
inline __m64 next_sample(__m64 v)
{
    const __m64 last = _mm_and_si64(v, _mm_set_pi32((int)0xff000000u, 0));
    return _mm_or_si64(_mm_srli_si64(v, 8), last);
}

inline void predict4x4_dc(pixel* src)
{
    int32_t top4;
    memcpy(&top4, src - YATZ_FDEC_STRIDE, 4);
    const __m64 top = _mm_cvtsi32_si64(top4); // columns 0 ... 3
    const int sum = _mm_cvtsi64_si32(_mm_sad_pu8(top, _mm_setzero_si64())) + src[-1] + src[YATZ_FDEC_STRIDE - 1] +
                    src[2 * YATZ_FDEC_STRIDE - 1] + src[3 * YATZ_FDEC_STRIDE - 1];
    const __m64 dc = _mm_set1_pi8((char)((sum + 4) >> 3));
    for (int y = 0; y < 4; y++)
        store_row4(src + y * YATZ_FDEC_STRIDE, dc);
}

inline void predict4x4_ddl(pixel* src)
{
    const __m64 t = load_top8(src);
    const __m64 t1 = next_sample(t), t2 = next_sample(t1);
    const __m64 l = lowpass(t, t1, t2);
    for (int y = 0; y < 4; y++)
        store_row4(src + y * YATZ_FDEC_STRIDE, _mm_srli_si64(l, 8 * y));
}

inline void predict4x4_vl(pixel* src)
{
    const __m64 t = load_top8(src);
    const __m64 t1 = _mm_srli_si64(t, 8), t2 = _mm_srli_si64(t, 16);
    const __m64 a = _mm_avg_pu8(t, t1), l = lowpass(t, t1, t2);
    store_row4(src, a);
    store_row4(src + YATZ_FDEC_STRIDE, l);
    store_row4(src + 2 * YATZ_FDEC_STRIDE, _mm_srli_si64(a, 8));
    store_row4(src + 3 * YATZ_FDEC_STRIDE, _mm_srli_si64(l, 8));
}

// The edge of a 4x4 block as three vectors a, b, c: a holds, from its first
// byte, the left column bottom to top, the corner and the row above (columns
// 0 ... 2); b and c the same one and two samples further on (b ends with
// the row above's column 3, c's last byte is 0).
struct Edge4
{
    __m64 a, b, c;
};

inline Edge4 edge4(const pixel* src)
{
    const int s = YATZ_FDEC_STRIDE;
    __m64 t;
    memcpy(&t, src - s - 4, 8); // columns -4 ... 3 of the row above
    const int lefts = src[2 * s - 1] | src[s - 1] << 8 | src[-1] << 16;
    const __m64 b = _mm_or_si64(_mm_and_si64(t, _mm_set_pi32(-1, (int)0xff000000u)), _mm_cvtsi32_si64(lefts));
    return {_mm_or_si64(_mm_slli_si64(b, 8), _mm_cvtsi32_si64(src[3 * s - 1])), b, _mm_srli_si64(b, 8)};
}

inline int byte_at(__m64 v, int k) { return _mm_cvtsi64_si32(_mm_srli_si64(v, 8 * k)) & 0xff; }

// DDR: one L vector over the edge; row y is four of its values starting y
// samples further down.
inline void predict4x4_ddr(pixel* src)
{
    const Edge4 e = edge4(src);
    const __m64 l = lowpass(e.a, e.b, e.c);
    for (int y = 0; y < 4; y++)
        store_row4(src + y * YATZ_FDEC_STRIDE, _mm_srli_si64(l, 8 * (3 - y)));
}

// VR: rows 0 and 1 are the A and L values centred on the row above; rows 2
// and 3 repeat them one sample to the right behind an L value of the left
// column.
inline void predict4x4_vr(pixel* src)
{
    const Edge4 e = edge4(src);
    const __m64 l = lowpass(e.a, e.b, e.c);
    const __m64 r0 = _mm_srli_si64(_mm_avg_pu8(e.b, e.c), 24), r1 = _mm_srli_si64(l, 24);
    store_row4(src, r0);
    store_row4(src + YATZ_FDEC_STRIDE, r1);
    store_row4(src + 2 * YATZ_FDEC_STRIDE, _mm_or_si64(_mm_slli_si64(r0, 8), _mm_cvtsi32_si64(byte_at(l, 2))));
    store_row4(src + 3 * YATZ_FDEC_STRIDE, _mm_or_si64(_mm_slli_si64(r1, 8), _mm_cvtsi32_si64(byte_at(l, 1))));
}

// HD: the A and L values along the edge interleaved; row y >= 1 starts
// 2 (3 - y) values in, row 0 continues with L values of the row above.
inline void predict4x4_hd(pixel* src)
{
    const Edge4 e = edge4(src);
    const __m64 l = lowpass(e.a, e.b, e.c);
    const __m64 q = _mm_unpacklo_pi8(_mm_avg_pu8(e.a, e.b), l);
    const __m64 r0 = _mm_or_si64(_mm_and_si64(_mm_srli_si64(q, 48), _mm_cvtsi32_si64(0xffff)),
                                 _mm_slli_si64(_mm_srli_si64(l, 32), 16));
    store_row4(src, r0);
    for (int y = 1; y < 4; y++)
        store_row4(src + y * YATZ_FDEC_STRIDE, _mm_srli_si64(q, 16 * (3 - y)));
}

// HU: the A and L values of the left column interleaved, the last left
// sample repeated past its end; row y starts 2 y values further on.
inline void predict4x4_hu(pixel* src)
{
    const int s = YATZ_FDEC_STRIDE;
    const int l3 = src[3 * s - 1];
    const __m64 fill = _mm_set1_pi8((char)l3);
    const __m64 v = _mm_or_si64(_mm_and_si64(fill, _mm_set_pi32(-1, 0)),
                                _mm_cvtsi32_si64(src[-1] | src[s - 1] << 8 | src[2 * s - 1] << 16 | l3 << 24));
    const __m64 v1 = next_sample(v), v2 = next_sample(v1);
    const __m64 seq = _mm_unpacklo_pi8(_mm_avg_pu8(v, v1), lowpass(v, v1, v2));
    for (int y = 0; y < 3; y++)
        store_row4(src + y * s, _mm_srli_si64(seq, 16 * y));
    store_row4(src + 3 * s, fill);
}

} // namespace

#endif
#endif
