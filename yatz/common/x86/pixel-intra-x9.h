// The 8-bit nine-mode 4x4 intra cost members on 128-bit registers, for the
// SSSE3, SSE4.1, AVX and XOP units: the 13 neighbours gathered into one edge
// vector e, the two-tap and three-tap filtered vectors a and f, and every
// mode's 16 samples picked from e, a and f by pshufb; each prediction is
// measured against the packed source (SAD by psadbw, SATD by a 4x4
// Hadamard of the differences in 16-bit lanes), its bit cost added, and the
// cheapest mode (lowest number on ties) written to the block. The XOP unit
// sums the absolute coefficients by vphaddwq. Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_INTRA_X9_H
#define YATZ_COMMON_X86_PIXEL_INTRA_X9_H

#include <tmmintrin.h>
#if defined(__XOP__)
#include "yatz/common/x86/xopops.h"
#endif

#include <cstdint>
#include <cstring>

#include "yatz/common/dct.h"
#include "yatz/common/x86/pixel-lanes.h"
#include "yatz/common/x86/pixel.h"

#if YATZ_BIT_DEPTH == 8

namespace {

// Per mode the pshufb indices into e, a and f (-1: not from that vector),
// row by row, four samples a row.
#define N -1
alignas(16) const int8_t kX9Pick[9][3][16] = {
    {{6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9}, {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
     {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}}, // V
    {{4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}, {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
     {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}}, // H
    {{N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}, {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
     {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}}, // DC (broadcast)
    {{N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}, {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
     {6, 7, 8, 9, 7, 8, 9, 10, 8, 9, 10, 11, 9, 10, 11, 12}}, // DDL
    {{N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}, {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
     {4, 5, 6, 7, 3, 4, 5, 6, 2, 3, 4, 5, 1, 2, 3, 4}}, // DDR
    {{N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}, {5, 6, 7, 8, N, N, N, N, N, 5, 6, 7, N, N, N, N},
     {N, N, N, N, 4, 5, 6, 7, 3, N, N, N, 2, 4, 5, 6}}, // VR
    {{N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}, {4, N, N, N, 3, N, 4, N, 2, N, 3, N, 1, N, 2, N},
     {N, 4, 5, 6, N, 3, N, 4, N, 2, N, 3, N, 1, N, 2}}, // HD
    {{N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}, {6, 7, 8, 9, N, N, N, N, 7, 8, 9, 10, N, N, N, N},
     {N, N, N, N, 6, 7, 8, 9, N, N, N, N, 7, 8, 9, 10}}, // VL
    {{N, N, N, N, N, N, N, N, N, N, 1, 1, 1, 1, 1, 1}, {3, N, 2, N, 2, N, 1, N, 1, N, N, N, N, N, N, N},
     {N, 2, N, 1, N, 1, N, 0, N, 0, N, N, N, N, N, N}}, // HU
};
#undef N

inline __m128i pick(const int8_t* idx, __m128i v)
{
    return _mm_shuffle_epi8(v, _mm_load_si128((const __m128i*)idx));
}

// The nine predictions of the 4x4 block at fdec (rows 32 samples apart).
// e is put together in registers: built by byte stores and read back as one
// 16-byte load, it waited for the stores to retire (the load could not be
// forwarded from them).
inline void x9_predictions(const pixel* fdec, __m128i pred[9])
{
    // e: L3, L3, L2, L1, L0, TL, T0..T7, T7, T7.
    alignas(16) static const int8_t kTopPick[16] = {-1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7};
    const pixel* top = fdec - YATZ_FDEC_STRIDE;
    const int l0 = fdec[-1], l1 = fdec[YATZ_FDEC_STRIDE - 1], l2 = fdec[2 * YATZ_FDEC_STRIDE - 1],
              l3 = fdec[3 * YATZ_FDEC_STRIDE - 1];
    const __m128i left = _mm_insert_epi16(_mm_cvtsi32_si128(l3 | l3 << 8 | l2 << 16 | l1 << 24), l0 | top[-1] << 8, 2);
    const __m128i e = _mm_or_si128(left, pick(kTopPick, _mm_loadl_epi64((const __m128i*)top)));
    const __m128i e1 = _mm_srli_si128(e, 1), e2 = _mm_srli_si128(e, 2);
    const __m128i a = _mm_avg_epu8(e, e1);
    // (x + 2y + z + 2) >> 2 exactly: avg(y, avg(x, z) - ((x ^ z) & 1)).
    const __m128i f =
        _mm_avg_epu8(e1, _mm_sub_epi8(_mm_avg_epu8(e, e2), _mm_and_si128(_mm_xor_si128(e, e2), _mm_set1_epi8(1))));
    const int s = 4 + l0 + l1 + l2 + l3 + top[0] + top[1] + top[2] + top[3];
    for (int m = 0; m < 9; m++)
        pred[m] = _mm_or_si128(_mm_or_si128(pick(kX9Pick[m][0], e), pick(kX9Pick[m][1], a)), pick(kX9Pick[m][2], f));
    pred[2] = _mm_set1_epi8((char)(s >> 3));
}

// The source's four rows packed into 16 bytes, by unpacks: set from four
// ints, the compiler stored them and read them back whole, which waited
// for the stores as the edge had.
inline __m128i packed_source(const pixel* fenc)
{
    __m128i r[4];
    for (int y = 0; y < 4; y++) {
        int v;
        memcpy(&v, fenc + y * YATZ_FENC_STRIDE, 4);
        r[y] = _mm_cvtsi32_si128(v);
    }
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(r[0], r[1]), _mm_unpacklo_epi32(r[2], r[3]));
}

inline int x9_sad(__m128i src, __m128i pred)
{
    const __m128i s = _mm_sad_epu8(src, pred);
    return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_srli_si128(s, 8)));
}

// Half the sum of |4x4 Hadamard coefficients| of src - pred.
inline int x9_satd(__m128i src, __m128i pred)
{
    const __m128i zero = _mm_setzero_si128();
    // Rows 0-1 and 2-3 as words.
    const __m128i d01 = _mm_sub_epi16(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(pred, zero));
    const __m128i d23 = _mm_sub_epi16(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(pred, zero));
    const __m128i s = _mm_add_epi16(d01, d23), t = _mm_sub_epi16(d01, d23); // rows 0+2, 1+3 / 0-2, 1-3
    const __m128i u = _mm_unpacklo_epi64(s, t), v = _mm_unpackhi_epi64(s, t);
    const __m128i w0 = _mm_add_epi16(u, v), w1 = _mm_sub_epi16(u, v); // the columns transformed
    const __m128i r0 = word_stage<2>(word_stage<1>(w0)), r1 = word_stage<2>(word_stage<1>(w1));
#if defined(__XOP__)
    // Each word sum at most 2 x 4080: the eight added by vphaddwq.
    const __m128i q = xop::vphaddwq(_mm_add_epi16(_mm_abs_epi16(r0), _mm_abs_epi16(r1)));
    return _mm_cvtsi128_si32(_mm_add_epi64(q, _mm_unpackhi_epi64(q, q))) >> 1;
#else
    const __m128i one = _mm_set1_epi16(1);
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_abs_epi16(r0), one), _mm_madd_epi16(_mm_abs_epi16(r1), one));
    return sum_epi32(sum) >> 1;
#endif
}

// The cheapest of the nine costs (distortion + bit cost, below 32768),
// the lowest mode on ties, as (mode << 16) | cost; its prediction goes to
// the block.
template<int (*MEASURE)(__m128i, __m128i)>
int x9_choose(pixel* fenc, pixel* fdec, uint16_t* bitcosts)
{
    __m128i pred[9];
    x9_predictions(fdec, pred);
    const __m128i src = packed_source(fenc);
    // Chosen by scalar compares: read back as one vector for phminposuw,
    // the word stores of the costs could not be forwarded to the load and
    // it waited for them (slower than the compares on every unit).
    uint16_t cost[8];
    const int cost0 = MEASURE(src, pred[0]) + bitcosts[0];
    for (int m = 1; m < 9; m++)
        cost[m - 1] = (uint16_t)(MEASURE(src, pred[m]) + bitcosts[m]);
    int best = cost[0], mode = 1;
    for (int m = 2; m < 9; m++)
        if (cost[m - 1] < best) {
            best = cost[m - 1];
            mode = m;
        }
    if (cost0 <= best) {
        best = cost0;
        mode = 0;
    }
    alignas(16) uint8_t rows[16];
    _mm_store_si128((__m128i*)rows, pred[mode]);
    for (int y = 0; y < 4; y++)
        memcpy(fdec + y * YATZ_FDEC_STRIDE, rows + 4 * y, 4);
    return (mode << 16) | best;
}

} // namespace

// One member (measure sad or satd) inside the linkage block of the unit;
// YATZ_X86_DEFINE_INTRA_X9_4x4 gives both with C linkage.
#define YATZ_X86_DEFINE_INTRA_X9_4x4_IN(measure, fn, sfx)                                    \
    int yatz_intra_##measure##_x9_4x4_##sfx(pixel* fenc, pixel* fdec, uint16_t* bitcosts) \
    {                                                                                    \
        return x9_choose<fn>(fenc, fdec, bitcosts);                                       \
    }
#define YATZ_X86_DEFINE_INTRA_X9_4x4(sfx)                  \
    extern "C" {                                           \
    YATZ_X86_DEFINE_INTRA_X9_4x4_IN(sad, x9_sad, sfx)      \
    YATZ_X86_DEFINE_INTRA_X9_4x4_IN(satd, x9_satd, sfx)    \
    }

#endif

#endif
