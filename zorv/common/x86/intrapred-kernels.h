// DC and planar prediction in 16-bit lanes, shared by the SSE2 and SSE4.1
// units (each has its own copy, built with its own flags; the SSE4.1 copy
// widens and broadcasts with that set's instructions).
#ifndef ZORV_COMMON_X86_INTRAPRED_KERNELS_H
#define ZORV_COMMON_X86_INTRAPRED_KERNELS_H

#include "zorv/common/x86/simdhelpers.h"

#ifdef __SSE4_1__
#include <smmintrin.h>
#endif

#include <utility>

namespace zorv {
namespace {

template<int N> constexpr int intraLog2() { return N == 4 ? 2 : N == 8 ? 3 : N == 16 ? 4 : 5; }

// The low eight bytes widened to 16-bit lanes.
inline __m128i widenLow(__m128i v)
{
#ifdef __SSE4_1__
    return _mm_cvtepu8_epi16(v);
#else
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
#endif
}

// A byte value in every byte.
inline __m128i broadcastByte(int v)
{
#ifdef __SSE4_1__
    return _mm_shuffle_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
#else
    return _mm_set1_epi16((int16_t)(v * 257));
#endif
}

// The low n bytes of v into row memory (n = 4, 8 or 16).
template<int n> inline void storeRow(uint8_t* dst, __m128i v)
{
    if (n == 4)
    {
        const int32_t w = _mm_cvtsi128_si32(v);
        memcpy(dst, &w, 4);
    }
    else if (n == 8)
        _mm_storel_epi64((__m128i*)dst, v);
    else
        _mm_storeu_si128((__m128i*)dst, v);
}

// The sum of the N samples from p: byte sums of 8-byte halves.
template<int N> inline __m128i sumOf(const uint8_t* p)
{
    const __m128i zero = _mm_setzero_si128();
    if (N == 4)
        return _mm_sad_epu8(load4Bytes(p), zero);
    if (N == 8)
        return _mm_sad_epu8(load8Bytes(p), zero);
    __m128i s = zero;
    for (int i = 0; i < N; i += 16)
        s = _mm_add_epi32(s, _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(p + i)), zero));
    return _mm_add_epi32(s, _mm_srli_si128(s, 8));
}

// The smoothed edge samples (v + 3 * dc + 2) >> 2 of the first N bytes
// from p, as bytes in register order.
template<int N> inline __m128i smoothedEdge(const uint8_t* p, __m128i c3)
{
    auto smooth = [c3](__m128i v) { return _mm_srli_epi16(_mm_add_epi16(v, c3), 2); };
    if (N == 4)
        return _mm_packus_epi16(smooth(widenLow(load4Bytes(p))), _mm_setzero_si128());
    if (N == 8)
        return _mm_packus_epi16(smooth(widenLow(load8Bytes(p))), _mm_setzero_si128());
    const __m128i v = _mm_loadu_si128((const __m128i*)p);
    return _mm_packus_epi16(smooth(widenLow(v)), smooth(_mm_unpackhi_epi8(v, _mm_setzero_si128())));
}

// Rows 1 .. N - 1 of the filtered block: `tail` is the mean in bytes 1 and
// up with byte 0 clear, and row y takes byte y of `column` into byte 0.
// The rows are unrolled so that every byte shift is an immediate.
template<int N, int... Y>
inline void storeFilteredRows(uint8_t* dst, int dstStride, __m128i tail, __m128i column,
                              std::integer_sequence<int, Y...>)
{
    const __m128i low = _mm_cvtsi32_si128(0xff);
    (storeRow<N>(dst + (Y + 1) * dstStride, _mm_or_si128(tail, _mm_and_si128(_mm_srli_si128(column, Y + 1), low))),
     ...);
}

// Every sample the rounded mean of the N samples above and the N on the left;
// below 32x32, with bFilter, the first row and column are smoothed towards
// their neighbours. The 32x32 kernels never smooth (their callers pass 0).
template<int N> void predictDc(uint8_t* dst, int dstStride, const uint8_t* ref, int bFilter)
{
    const uint8_t* above = ref + 1;
    const uint8_t* left = ref + 2 * N + 1;
    const int sum = _mm_cvtsi128_si32(_mm_add_epi32(sumOf<N>(above), sumOf<N>(left)));
    const int dc = (sum + N) >> (intraLog2<N>() + 1);
    const __m128i fill = broadcastByte(dc);
    if constexpr (N == 32)
    {
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x += 16)
                storeRow<16>(dst + y * dstStride + x, fill);
    }
    else
    {
        if (!bFilter)
        {
            for (int y = 0; y < N; y++)
                storeRow<N>(dst + y * dstStride, fill);
            return;
        }
        // Every row is built whole in a register and stored once: row 0 is
        // the smoothed row above with the corner in byte 0, the others the
        // mean with their smoothed left sample in byte 0.
        const __m128i c3 = _mm_set1_epi16((int16_t)(3 * dc + 2));
        const __m128i low = _mm_cvtsi32_si128(0xff);
        const int corner = (above[0] + left[0] + 2 * dc + 2) >> 2;
        storeRow<N>(dst, _mm_or_si128(_mm_andnot_si128(low, smoothedEdge<N>(above, c3)), _mm_cvtsi32_si128(corner)));
        storeFilteredRows<N>(dst, dstStride, _mm_slli_si128(fill, 1), smoothedEdge<N>(left, c3),
                             std::make_integer_sequence<int, N - 1>());
    }
}

// Planar in groups of eight columns: base(x) starts at
// (x + 1) * topRight + bottomLeft + N + (N - 1) * above(x) and grows by
// bottomLeft - above(x) per row, so each row costs one multiply of the left
// sample by N - 1 - x and one add. The largest lane is 2N * 255 + N.
template<int N> void predictPlanar(uint8_t* dst, int dstStride, const uint8_t* ref)
{
    constexpr int G = N < 8 ? 1 : N / 8;
    const uint8_t* above = ref + 1;
    const uint8_t* left = ref + 2 * N + 1;
    const __m128i topRight = _mm_set1_epi16(above[N]);
    const __m128i bottomLeft = _mm_set1_epi16(left[N]);
    __m128i base[G], step[G], weight[G];
    for (int g = 0; g < G; g++)
    {
        const int x0 = 8 * g;
        const __m128i col = _mm_set_epi16(8 + x0, 7 + x0, 6 + x0, 5 + x0, 4 + x0, 3 + x0, 2 + x0, 1 + x0);
        // N = 4 loads above(0..7); lanes 4..7 are computed and not stored.
        const __m128i a = widenLow(load8Bytes(above + x0));
        base[g] = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(col, topRight), bottomLeft),
                                _mm_add_epi16(_mm_set1_epi16(N), _mm_mullo_epi16(_mm_set1_epi16(N - 1), a)));
        step[g] = _mm_sub_epi16(bottomLeft, a);
        weight[g] = _mm_sub_epi16(_mm_set1_epi16(N), col);
    }
    for (int y = 0; y < N; y++)
    {
        const __m128i l = _mm_set1_epi16(left[y]);
        for (int g = 0; g < G; g += 2)
        {
            const __m128i p0 = _mm_srai_epi16(_mm_add_epi16(base[g], _mm_mullo_epi16(weight[g], l)), intraLog2<N>() + 1);
            base[g] = _mm_add_epi16(base[g], step[g]);
            __m128i p1 = p0;
            if (g + 1 < G)
            {
                p1 = _mm_srai_epi16(_mm_add_epi16(base[g + 1], _mm_mullo_epi16(weight[g + 1], l)), intraLog2<N>() + 1);
                base[g + 1] = _mm_add_epi16(base[g + 1], step[g + 1]);
            }
            storeRow<(N < 16 ? N : 16)>(dst + y * dstStride + 8 * g, _mm_packus_epi16(p0, p1));
        }
    }
}

} // namespace
} // namespace zorv

#define ZORV_DEFINE_DC_PLANAR(N, ISA)                                                                    \
    void zorv_intra_pred_dc##N##_##ISA(pixel* dst, int dstStride, const pixel* refPix, int, int bFilter) \
    {                                                                                                    \
        predictDc<N>(dst, dstStride, refPix, bFilter);                                                   \
    }                                                                                                    \
    void zorv_intra_pred_planar##N##_##ISA(pixel* dst, int dstStride, const pixel* refPix, int, int)     \
    {                                                                                                    \
        predictPlanar<N>(dst, dstStride, refPix);                                                        \
    }

#endif
