// Angular prediction with pair multiply-adds, shared by the SSE2 unit (4x4),
// the SSSE3 unit (modes 2 and 34) and the SSE4.1 unit (the other modes and
// all-angles); each has its own copy. SSSE3 and above weigh byte pairs,
// SSE2 widens them to 16-bit pairs. A mode is predicted in vertical form: main is the
// row above (vertical modes) or the left column (horizontal ones), side the
// other one. The extended main row, with the side samples projected in front
// for negative angles, is built in the kernel's own stack buffer, so the
// reference array is only read (indices 0 to 4N).
#ifndef ZORV_COMMON_X86_INTRAPRED_ANGULAR_H
#define ZORV_COMMON_X86_INTRAPRED_ANGULAR_H

#include "zorv/common/x86/simdhelpers.h"

#ifdef __SSSE3__
#include <tmmintrin.h>
#endif

namespace zorv {
namespace {

// Angle step per row in 1/32 sample of the modes 2..34, and the inverse
// angles of the negative steps -2, -5, -9, -13, -17, -21, -26, -32.
constexpr int angularStep(int mode)
{
    constexpr int8_t steps[17] = { -32, -26, -21, -17, -13, -9, -5, -2, 0, 2, 5, 9, 13, 17, 21, 26, 32 };
    return mode >= 18 ? steps[8 + mode - 26] : steps[8 + 10 - mode];
}
constexpr int inverseAngleOf(int step)
{
    return step == -2 ? 4096 : step == -5 ? 1638 : step == -9 ? 910 : step == -13 ? 630 : step == -17 ? 482
         : step == -21 ? 390 : step == -26 ? 315 : 256;
}

// N bytes from p to q (N = 4 .. 64, unaligned).
template<int N> inline void copySamples(uint8_t* q, const uint8_t* p)
{
    if (N == 4)
        memcpy(q, p, 4);
    else if (N == 8)
        _mm_storel_epi64((__m128i*)q, load8Bytes(p));
    else
        for (int i = 0; i < N; i += 16)
            _mm_storeu_si128((__m128i*)(q + i), _mm_loadu_si128((const __m128i*)(p + i)));
}

// ((32 - f) * a + f * b + 16) >> 5 of the eight byte pairs (a, b) of v, in
// 16-bit lanes.
inline __m128i interpolatePairs(__m128i v, int f)
{
#ifdef __SSSE3__
    // A rounding multiply-high by 1024 is (x + 16) >> 5.
    return _mm_mulhrs_epi16(_mm_maddubs_epi16(v, _mm_set1_epi16((int16_t)((f << 8) | (32 - f)))), _mm_set1_epi16(1024));
#else
    const __m128i zero = _mm_setzero_si128(), w = _mm_set1_epi32((f << 16) | (32 - f)), round = _mm_set1_epi32(16);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w), round), 5);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w), round), 5);
    return _mm_packs_epi32(lo, hi);
#endif
}

// The N x N block in vertical form, rows of N bytes at q. STEP is the angle;
// `vertical` picks which side of the array is main.
template<int N, int STEP> inline void predictVerticalForm(uint8_t* q, const uint8_t* ref, bool vertical, int bFilter)
{
    const uint8_t* main = vertical ? ref + 1 : ref + 2 * N + 1;
    const uint8_t* side = vertical ? ref + 2 * N + 1 : ref + 1;
    // e[N + i] = ref(i), i = -N .. 2N - 1; the tail past 3N feeds lanes that
    // are computed and never stored.
    alignas(16) uint8_t e[3 * N + 32];
    memset(e + 3 * N, 0, 32);
    copySamples<N>(e + N, main);
    copySamples<N>(e + 2 * N, main + N);
    if (STEP < 0)
    {
        e[N - 1] = ref[0];
        constexpr int last = (N * STEP) >> 5;
        for (int k = 1; k <= -last - 1; k++)
            e[N - 1 - k] = side[((k * inverseAngleOf(STEP) + 128) >> 8) - 1];
    }
    ZORV_UNROLL
    for (int r = 0; r < N; r++)
    {
        const int s = (r + 1) * STEP, o = s >> 5, f = s & 31;
        const uint8_t* a = e + N + o;
        for (int c = 0; c < N; c += 16)
        {
            const __m128i v0 = _mm_loadu_si128((const __m128i*)(a + c));
            const __m128i v1 = _mm_loadu_si128((const __m128i*)(a + c + 1));
            const __m128i row = _mm_packus_epi16(interpolatePairs(_mm_unpacklo_epi8(v0, v1), f),
                                                 interpolatePairs(_mm_unpackhi_epi8(v0, v1), f));
            if (N == 4)
            {
                const int32_t w = _mm_cvtsi128_si32(row);
                memcpy(q + r * N, &w, 4);
            }
            else if (N == 8)
                _mm_storel_epi64((__m128i*)(q + r * N), row);
            else
                _mm_storeu_si128((__m128i*)(q + r * N + c), row);
        }
    }
    if (STEP == 0 && bFilter)
        for (int r = 0; r < N; r++)
        {
            const int v = main[0] + ((side[r] - ref[0]) >> 1);
            q[r * N] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

// dst (stride dstStride) = the transpose of the 8x8 tile at q (stride n).
inline void transposeTile8(uint8_t* dst, int dstStride, const uint8_t* q, int n)
{
    __m128i a[4], b[4];
    for (int k = 0; k < 4; k++)
        a[k] = _mm_unpacklo_epi8(load8Bytes(q + 2 * k * n), load8Bytes(q + (2 * k + 1) * n));
    b[0] = _mm_unpacklo_epi16(a[0], a[1]), b[1] = _mm_unpackhi_epi16(a[0], a[1]);
    b[2] = _mm_unpacklo_epi16(a[2], a[3]), b[3] = _mm_unpackhi_epi16(a[2], a[3]);
    const __m128i rows[4] = { _mm_unpacklo_epi32(b[0], b[2]), _mm_unpackhi_epi32(b[0], b[2]),
                              _mm_unpacklo_epi32(b[1], b[3]), _mm_unpackhi_epi32(b[1], b[3]) };
    for (int k = 0; k < 4; k++)
    {
        _mm_storel_epi64((__m128i*)(dst + 2 * k * dstStride), rows[k]);
        _mm_storel_epi64((__m128i*)(dst + (2 * k + 1) * dstStride), _mm_srli_si128(rows[k], 8));
    }
}

// dst = the transpose of the N x N block at q (stride N).
template<int N> inline void transposeBlock(uint8_t* dst, int dstStride, const uint8_t* q)
{
    if (N == 4)
    {
        const __m128i t = _mm_unpacklo_epi16(_mm_unpacklo_epi8(load4Bytes(q), load4Bytes(q + 4)),
                                             _mm_unpacklo_epi8(load4Bytes(q + 8), load4Bytes(q + 12)));
        alignas(16) uint8_t rows[16];
        _mm_store_si128((__m128i*)rows, t);
        for (int k = 0; k < 4; k++)
            memcpy(dst + k * dstStride, rows + 4 * k, 4);
        return;
    }
    for (int i = 0; i < N; i += 8)
        for (int j = 0; j < N; j += 8)
            transposeTile8(dst + j * dstStride + i, dstStride, q + i * N + j, N);
}

// One mode of an angle (the horizontal mode MODE below 18, or its vertical
// twin 36 - MODE, chosen by the low byte of dirMode), into dst.
template<int N, int MODE> void predictAngular(uint8_t* dst, int dstStride, const uint8_t* ref, int dirMode, int bFilter)
{
    alignas(16) uint8_t q[N * N];
    const bool vertical = (dirMode & 0xff) >= 18;
    predictVerticalForm<N, angularStep(MODE)>(q, ref, vertical, bFilter);
    if (vertical)
        for (int y = 0; y < N; y++)
            memcpy(dst + y * dstStride, q + y * N, N);
    else
        transposeBlock<N>(dst, dstStride, q);
}

// Every angular mode in vertical form, mode m at (m - 2) * N * N: the
// horizontal modes thereby stay transposed. `smoothed(m)` picks the filtered
// array; the edge filter of modes 10 and 26 applies below 32x32, as the
// callers' bLuma says.
template<int N, int M, typename Pick> inline void allAngles(uint8_t* dst, const uint8_t* refPix, const uint8_t* filtPix,
                                                            Pick smoothed)
{
    if constexpr (M <= 34)
    {
        predictVerticalForm<N, angularStep(M)>(dst + (M - 2) * N * N, smoothed(M) ? filtPix : refPix, M >= 18, N < 32);
        allAngles<N, M + 1>(dst, refPix, filtPix, smoothed);
    }
}

} // namespace
} // namespace zorv

#endif
