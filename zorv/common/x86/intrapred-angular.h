// Angular prediction with pair multiply-adds, shared by the SSE2 unit (4x4),
// the SSSE3 unit (modes 2 and 34) and the SSE4.1 unit (the other modes and
// all-angles); each has its own copy. SSSE3 and above weigh byte pairs,
// SSE2 widens them to 16-bit pairs. A mode is predicted in vertical form: main is the
// row above (vertical modes) or the left column (horizontal ones), side the
// other one. The reference array is only read: the extended main row of a
// negative angle is built in the kernel's own stack buffer.
#ifndef ZORV_COMMON_X86_INTRAPRED_ANGULAR_H
#define ZORV_COMMON_X86_INTRAPRED_ANGULAR_H

#include "zorv/common/x86/simdhelpers.h"

#ifdef __SSSE3__
#include <tmmintrin.h>
#endif
#ifdef __SSE4_1__
#include <smmintrin.h>
#endif

#include <utility>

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
template<int N> __attribute__((always_inline)) inline void copySamples(uint8_t* q, const uint8_t* p)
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
// 16-bit lanes: the first four pairs with f = f0, the last four with f1.
__attribute__((always_inline)) inline __m128i interpolatePairs(__m128i v, int f0, int f1)
{
#ifdef __SSSE3__
    // A rounding multiply-high by 1024 is (x + 16) >> 5.
    const int16_t w0 = (int16_t)((f0 << 8) | (32 - f0)), w1 = (int16_t)((f1 << 8) | (32 - f1));
    return _mm_mulhrs_epi16(_mm_maddubs_epi16(v, _mm_set_epi16(w1, w1, w1, w1, w0, w0, w0, w0)), _mm_set1_epi16(1024));
#else
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi32(16);
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), _mm_set1_epi32((f0 << 16) | (32 - f0)));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), _mm_set1_epi32((f1 << 16) | (32 - f1)));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 5), _mm_srai_epi32(_mm_add_epi32(hi, round), 5));
#endif
}
__attribute__((always_inline)) inline __m128i interpolatePairs(__m128i v, int f)
{
    return interpolatePairs(v, f, f);
}

// Row r of the block: (r + 1) * STEP in 1/32 sample, as offset and fraction.
template<int STEP> constexpr int rowOffset(int r)
{
    return ((r + 1) * STEP) >> 5;
}
template<int STEP> constexpr int rowFraction(int r)
{
    return ((r + 1) * STEP) & 31;
}

// Byte p of chunk `chunk` of the extended main row of a negative angle,
// main(-16 * (chunk + 1) + p) = side(i) for k = 16 * chunk + 15 - p >= 1: the
// shuffle index of i in the side samples 16 * half .. 16 * half + 15, or
// -128 (a zero byte) where the other half holds it, where k = 0 (the
// corner) or where no row reads that sample.
template<int N, int STEP> constexpr int8_t projectionIndex(int p, int chunk, int half)
{
    const int k = 16 * chunk + 15 - p;
    if (k < 1 || k > -((N * STEP) >> 5) - 1)
        return -128;
    const int i = ((k * inverseAngleOf(STEP) + 128) >> 8) - 1;
    return i >> 4 == half ? (int8_t)(i & 15) : (int8_t)-128;
}

#ifdef __SSE4_1__
template<int N, int STEP, int CHUNK, int HALF, int... P>
__attribute__((always_inline)) inline __m128i projectionShuffle(__m128i side, std::integer_sequence<int, P...>)
{
    return _mm_shuffle_epi8(side, _mm_setr_epi8(projectionIndex<N, STEP>(P, CHUNK, HALF)...));
}

// main(-16 * (CHUNK + 1)) .. main(-16 * CHUNK - 1) of a negative angle from
// the side samples in s[0] (and s[1] at 32x32) and the corner: a shuffle
// per half, no store into the reference array and no byte loop.
template<int N, int STEP, int CHUNK>
__attribute__((always_inline)) inline __m128i projectedChunk(const __m128i s[2], int corner)
{
    using Bytes = std::make_integer_sequence<int, 16>;
    __m128i v = projectionShuffle<N, STEP, CHUNK, 0>(s[0], Bytes());
    if constexpr (N == 32)
        v = _mm_or_si128(v, projectionShuffle<N, STEP, CHUNK, 1>(s[1], Bytes()));
    if constexpr (CHUNK == 0)
        v = _mm_insert_epi8(v, corner, 15);
    return v;
}
#endif

// The 8x8 transpose of the interleaved row pairs a[k] = rows 2k and 2k + 1
// byte by byte, into dst.
__attribute__((always_inline)) inline void transposeInterleaved8(uint8_t* dst, int dstStride, const __m128i a[4])
{
    const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
    const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
    const __m128i rows[4] = { _mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                              _mm_unpackhi_epi32(b1, b3) };
    for (int k = 0; k < 4; k++)
    {
        _mm_storel_epi64((__m128i*)(dst + 2 * k * dstStride), rows[k]);
        _mm_storel_epi64((__m128i*)(dst + (2 * k + 1) * dstStride), _mm_srli_si128(rows[k], 8));
    }
}

// The four rows of 4 bytes in v into dst.
__attribute__((always_inline)) inline void storeRows4(uint8_t* dst, int dstStride, __m128i v)
{
    const int32_t w[4] = { _mm_cvtsi128_si32(v), _mm_cvtsi128_si32(_mm_srli_si128(v, 4)),
                           _mm_cvtsi128_si32(_mm_srli_si128(v, 8)), _mm_cvtsi128_si32(_mm_srli_si128(v, 12)) };
    for (int k = 0; k < 4; k++)
        memcpy(dst + k * dstStride, &w[k], 4);
}

// The four rows of 4 bytes in v, transposed, into dst.
__attribute__((always_inline)) inline void storeTransposed4(uint8_t* dst, int dstStride, __m128i v)
{
    // Two byte interleaves of the halves take row r, column c from byte 4r + c to 4c + r.
    v = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
    v = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
    storeRows4(dst, dstStride, v);
}

// Rows r and r + 1 of a 4- or 8-wide block in the low 2N bytes (row r first)
// from a0 and a1: copies for fraction 0, else the interpolation.
template<int N, int STEP> __attribute__((always_inline)) inline __m128i rowPair(const uint8_t* base, int r)
{
    const uint8_t* a0 = base + rowOffset<STEP>(r);
    const uint8_t* a1 = base + rowOffset<STEP>(r + 1);
    const int f0 = rowFraction<STEP>(r), f1 = rowFraction<STEP>(r + 1);
    if (N == 4)
    {
        if (f0 == 0 && f1 == 0)
            return _mm_unpacklo_epi32(load4Bytes(a0), load4Bytes(a1));
        const __m128i v = _mm_unpacklo_epi64(_mm_unpacklo_epi8(load4Bytes(a0), load4Bytes(a0 + 1)),
                                             _mm_unpacklo_epi8(load4Bytes(a1), load4Bytes(a1 + 1)));
        const __m128i i = interpolatePairs(v, f0, f1);
        return _mm_packus_epi16(i, i);
    }
    if (f0 == 0 && f1 == 0)
        return _mm_unpacklo_epi64(load8Bytes(a0), load8Bytes(a1));
    return _mm_packus_epi16(interpolatePairs(_mm_unpacklo_epi8(load8Bytes(a0), load8Bytes(a0 + 1)), f0),
                            interpolatePairs(_mm_unpacklo_epi8(load8Bytes(a1), load8Bytes(a1 + 1)), f1));
}

// Samples c to c + 15 of row r: a copy for fraction 0, else the interpolation.
template<int STEP> __attribute__((always_inline)) inline __m128i rowChunk(const uint8_t* base, int r, int c)
{
    const int f = rowFraction<STEP>(r);
    const uint8_t* a = base + rowOffset<STEP>(r) + c;
    const __m128i v0 = _mm_loadu_si128((const __m128i*)a);
    if (f == 0)
        return v0;
    const __m128i v1 = _mm_loadu_si128((const __m128i*)(a + 1));
    return _mm_packus_epi16(interpolatePairs(_mm_unpacklo_epi8(v0, v1), f), interpolatePairs(_mm_unpackhi_epi8(v0, v1), f));
}

#ifdef __SSE4_1__
template<int... R>
__attribute__((always_inline)) inline void storeColumn(uint8_t* q, int stride, const __m128i* column,
                                                       std::integer_sequence<int, R...>)
{
    ((q[R * stride] = (uint8_t)_mm_extract_epi8(column[R >> 4], R & 15)), ...);
}
#endif

// The edge filter of the straight modes over column 0 (row 0 when
// TRANSPOSED): main(0) + ((side(r) - corner) >> 1), clipped to 0 .. 255.
// SSE4.1 computes the N samples in 16-bit lanes (the saturating pack
// clips) and stores each with one byte extract.
template<int N, bool TRANSPOSED>
__attribute__((always_inline)) inline void filterEdge(uint8_t* q, int stride, const uint8_t* main, const uint8_t* side,
                                                      int corner)
{
#ifdef __SSE4_1__
    if constexpr (N >= 8)
    {
        const __m128i c = _mm_set1_epi16((int16_t)corner), m = _mm_set1_epi16(main[0]);
        auto filtered = [&](__m128i s) { return _mm_add_epi16(_mm_srai_epi16(_mm_sub_epi16(s, c), 1), m); };
        __m128i column[N < 16 ? 1 : N / 16];
        if constexpr (N == 8)
        {
            const __m128i v = filtered(_mm_cvtepu8_epi16(load8Bytes(side)));
            column[0] = _mm_packus_epi16(v, v);
        }
        else
            for (int k = 0; k < N / 16; k++)
            {
                const __m128i s = _mm_loadu_si128((const __m128i*)(side + 16 * k));
                column[k] = _mm_packus_epi16(filtered(_mm_cvtepu8_epi16(s)),
                                             filtered(_mm_unpackhi_epi8(s, _mm_setzero_si128())));
            }
        if constexpr (!TRANSPOSED)
            storeColumn(q, stride, column, std::make_integer_sequence<int, N>());
        else if constexpr (N == 8)
            _mm_storel_epi64((__m128i*)q, column[0]);
        else
            for (int k = 0; k < N / 16; k++)
                _mm_storeu_si128((__m128i*)(q + 16 * k), column[k]);
        return;
    }
#endif
    for (int r = 0; r < N; r++)
    {
        const int v = main[0] + ((side[r] - corner) >> 1);
        q[TRANSPOSED ? r : r * stride] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// The N x N block in vertical form into q (stride `stride`), or with
// TRANSPOSED its transpose (transposed in registers, 8x8 tiles).
// STEP is the angle; `vertical` picks which side of the array is main. A row
// reads main(o) to main(o + N) at most, so non-negative angles read the array
// in place (up to index 4N + 1, inside the margin); negative ones read the
// extended row, with the side samples projected in front, from a stack buffer.
// Rows of fraction 0 are copies.
template<int N, int STEP, bool TRANSPOSED = false>
__attribute__((always_inline)) inline void predictBlock(uint8_t* q, int stride, const uint8_t* ref, bool vertical,
                                                        int bFilter)
{
    const uint8_t* main = vertical ? ref + 1 : ref + 2 * N + 1;
    const uint8_t* side = vertical ? ref + 2 * N + 1 : ref + 1;
    // base[i] = main(i); the buffer holds i = -N .. N - 1.
    [[maybe_unused]] alignas(16) uint8_t e[STEP < 0 ? 2 * N : 1];
    const uint8_t* base = main;
    if constexpr (STEP < 0)
    {
        copySamples<N>(e + N, main);
        base = e + N;
#ifdef __SSE4_1__
        if constexpr (N >= 8)
        {
            // The projected side and the corner, one shuffle per 16 bytes;
            // side samples 0 .. 2N - 1 at most are loaded (up to index 4N).
            const __m128i s[2] = { _mm_loadu_si128((const __m128i*)side),
                                   N == 32 ? _mm_loadu_si128((const __m128i*)(side + 16)) : _mm_setzero_si128() };
            const __m128i low = projectedChunk<N, STEP, 0>(s, ref[0]);
            if constexpr (N == 8)
                _mm_storel_epi64((__m128i*)e, _mm_srli_si128(low, 8));
            else
                _mm_store_si128((__m128i*)(e + N - 16), low);
            if constexpr (N == 32)
                _mm_store_si128((__m128i*)e, projectedChunk<N, STEP, 1>(s, ref[0]));
        }
        else
#endif
        {
            e[N - 1] = ref[0];
            constexpr int last = (N * STEP) >> 5;
            for (int k = 1; k <= -last - 1; k++)
                e[N - 1 - k] = side[((k * inverseAngleOf(STEP) + 128) >> 8) - 1];
        }
    }
    if constexpr (N == 4)
    {
        const __m128i v = _mm_unpacklo_epi64(rowPair<4, STEP>(base, 0), rowPair<4, STEP>(base, 2));
        if (TRANSPOSED)
            storeTransposed4(q, stride, v);
        else if (stride == 4)
            _mm_storeu_si128((__m128i*)q, v);
        else
            storeRows4(q, stride, v);
    }
    else if constexpr (N == 8)
    {
        __m128i pairs[4];
        ZORV_UNROLL
        for (int k = 0; k < 4; k++)
            pairs[k] = rowPair<8, STEP>(base, 2 * k);
        if (TRANSPOSED)
        {
            for (int k = 0; k < 4; k++)
                pairs[k] = _mm_unpacklo_epi8(pairs[k], _mm_srli_si128(pairs[k], 8));
            transposeInterleaved8(q, stride, pairs);
        }
        else if (stride == 8)
            for (int k = 0; k < 4; k++)
                _mm_storeu_si128((__m128i*)(q + 16 * k), pairs[k]);
        else
            for (int k = 0; k < 4; k++)
            {
                _mm_storel_epi64((__m128i*)(q + 2 * k * stride), pairs[k]);
                _mm_storel_epi64((__m128i*)(q + (2 * k + 1) * stride), _mm_srli_si128(pairs[k], 8));
            }
    }
    else if constexpr (TRANSPOSED)
    {
        // Eight rows at a time, byte-interleaved in pairs: 8x8 tiles of dst.
        ZORV_UNROLL
        for (int r = 0; r < N; r += 8)
        {
            ZORV_UNROLL
            for (int c = 0; c < N; c += 16)
            {
                __m128i lo[4], hi[4];
                ZORV_UNROLL
                for (int k = 0; k < 4; k++)
                {
                    const __m128i x = rowChunk<STEP>(base, r + 2 * k, c), y = rowChunk<STEP>(base, r + 2 * k + 1, c);
                    lo[k] = _mm_unpacklo_epi8(x, y);
                    hi[k] = _mm_unpackhi_epi8(x, y);
                }
                transposeInterleaved8(q + c * stride + r, stride, lo);
                transposeInterleaved8(q + (c + 8) * stride + r, stride, hi);
            }
        }
    }
    else if constexpr (STEP == 0)
    {
        // Every row is main(0 .. N - 1): loaded once, ahead of the stores
        // (the compiler would reload it after each store into dst).
        __m128i row[N / 16];
        for (int c = 0; c < N / 16; c++)
            row[c] = _mm_loadu_si128((const __m128i*)(main + 16 * c));
        ZORV_UNROLL
        for (int r = 0; r < N; r++)
            for (int c = 0; c < N / 16; c++)
                _mm_storeu_si128((__m128i*)(q + r * stride + 16 * c), row[c]);
    }
    else
    {
        ZORV_UNROLL
        for (int r = 0; r < N; r++)
        {
            ZORV_UNROLL
            for (int c = 0; c < N; c += 16)
                _mm_storeu_si128((__m128i*)(q + r * stride + c), rowChunk<STEP>(base, r, c));
        }
    }
    if (STEP == 0 && bFilter)
        filterEdge<N, TRANSPOSED>(q, stride, main, side, ref[0]);
}

// The same, inlined where the compiler finds it pays.
template<int N, int STEP, bool TRANSPOSED = false>
inline void predictVerticalForm(uint8_t* q, int stride, const uint8_t* ref, bool vertical, int bFilter)
{
    predictBlock<N, STEP, TRANSPOSED>(q, stride, ref, vertical, bFilter);
}

// One mode of an angle into dst, the block body inlined (as calls, the 8x8
// transposes went through the stack). A horizontal MODE below 18 also
// serves its vertical twin 36 - MODE, chosen by the low byte of dirMode
// (4x4 and 8x8 install it in both slots); a vertical MODE is only ever its
// own slot's kernel (16x16 and 32x32), so it holds the vertical body alone.
template<int N, int MODE>
__attribute__((always_inline)) inline void predictAngular(uint8_t* dst, int dstStride, const uint8_t* ref, int dirMode,
                                                          int bFilter)
{
    if constexpr (MODE >= 18)
        predictBlock<N, angularStep(MODE)>(dst, dstStride, ref, true, bFilter);
    else if ((dirMode & 0xff) < 18)
        predictBlock<N, angularStep(MODE), true>(dst, dstStride, ref, false, bFilter);
    else
        predictBlock<N, angularStep(MODE)>(dst, dstStride, ref, true, bFilter);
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
        predictVerticalForm<N, angularStep(M)>(dst + (M - 2) * N * N, N, smoothed(M) ? filtPix : refPix, M >= 18, N < 32);
        allAngles<N, M + 1>(dst, refPix, filtPix, smoothed);
    }
}

} // namespace
} // namespace zorv

#endif
