// Small helpers of the SSE2-level kernels, compiled into each unit that
// includes them with that unit's instruction-set flags. Everything here has
// internal linkage: an external inline function would be one symbol shared
// by all units, and the linker could hand one unit's copy, built for a higher
// set, to a caller of a lower one.
#ifndef ZORV_COMMON_X86_SIMDHELPERS_H
#define ZORV_COMMON_X86_SIMDHELPERS_H

#include "zorv/common/primitives.h"
#include "zorv/common/x86/simdconst.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

// Loops over registers are unrolled whole, so their arrays live in registers.
// Not under AddressSanitizer: instrumenting the unrolled copies takes minutes
// per unit, and the loops check the same accesses rolled.
#if defined(__SANITIZE_ADDRESS__)
#define ZORV_UNROLL
#else
#define ZORV_UNROLL _Pragma("GCC unroll 64")
#endif

namespace zorv {
namespace {

// Exactly 8 / 4 bytes into the low lanes, the rest zero.
inline __m128i load8Bytes(const uint8_t* p)
{
    return _mm_loadl_epi64((const __m128i*)p);
}
inline __m128i load4Bytes(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// v, which the compiler must now keep in a register. A loaded vector used
// twice by one operation (a multiply-add of a vector with itself) is
// otherwise read from memory a second time, which doubles the loads of a
// kernel bound by them.
inline __m128i inRegister(__m128i v)
{
    __asm__("" : "+x"(v));
    return v;
}

// In place: row r lane c becomes row c lane r (8 x 8 int16).
inline void transpose8x8(__m128i (&r)[8])
{
    __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    r[0] = _mm_unpacklo_epi64(u0, u4);
    r[1] = _mm_unpackhi_epi64(u0, u4);
    r[2] = _mm_unpacklo_epi64(u1, u5);
    r[3] = _mm_unpackhi_epi64(u1, u5);
    r[4] = _mm_unpacklo_epi64(u2, u6);
    r[5] = _mm_unpackhi_epi64(u2, u6);
    r[6] = _mm_unpacklo_epi64(u3, u7);
    r[7] = _mm_unpackhi_epi64(u3, u7);
}

// The sum of the four int32 lanes.
inline int32_t sumLanes32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// The eight uint16 lanes zero-extended and added into four int32 lanes.
inline __m128i widenU16(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero));
}

// Rounds, shifts arithmetically and packs two int32 halves into int16 with
// signed saturation: the clamp to int16 of the transforms.
template<int SHIFT>
inline __m128i roundPack(__m128i lo, __m128i hi, __m128i round)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), SHIFT),
                           _mm_srai_epi32(_mm_add_epi32(hi, round), SHIFT));
}

// p advanced by `bytes`, the compiler kept from seeing where it points.
// The vertical filters read ten or eleven rows per tile; knowing each row as
// the block's start plus a multiple of the stride, GCC kept every row's
// address live across the tiles of a row group, more addresses than i386 has
// registers, and reloaded them from the stack for each load.
template<typename T>
inline const T* stepRows(const T* p, intptr_t bytes)
{
    p = (const T*)((const char*)p + bytes);
    __asm__("" : "+r"(p));
    return p;
}

// The four int16 tap-pair rows of a luma phase.
inline void loadPairTaps(int coeffIdx, __m128i (&pairTaps)[4])
{
    for (int m = 0; m < 4; m++)
        pairTaps[m] = _mm_load_si128((const __m128i*)zorv_tab_LumaCoeffV[coeffIdx][m]);
}

// The int32 sums of an 8-tap vertical pass over int16 samples for output
// rows r, r + 2, .., r + 2(N - 1) of 4 columns: src is the first column 3
// rows above row r, pairTaps the four tap-pair rows of the phase; reads 4
// samples of each of 2N + 6 rows. The word interleaves of source rows
// (2j, 2j + 1), j = 0 .. N + 2, each formed once, feed row r + 2i by taps
// j - i. Only the sums, the rows and an interleave are live, and each sum
// is held in its register as it grows: left to itself the compiler forms
// the products first and spills them.
template<int N>
inline void verticalSumsApart(const int16_t* src, intptr_t stride, const __m128i (&pairTaps)[4], __m128i (&out)[N])
{
    const intptr_t bytes = 2 * stride * (intptr_t)sizeof(int16_t);
    ZORV_UNROLL
    for (int j = 0; j < N + 3; j++, src = stepRows(src, bytes))
    {
        const __m128i pair = _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i*)src),
                                                _mm_loadl_epi64((const __m128i*)(src + stride)));
        ZORV_UNROLL
        for (int i = 0; i < N; i++)
            if (j - i >= 0 && j - i < 4)
            {
                const __m128i p = _mm_madd_epi16(pair, pairTaps[j - i]);
                out[i] = inRegister(j > i ? _mm_add_epi32(out[i], p) : p);
            }
    }
}

// The same for a tile of 4 columns by 4 output rows, src 3 rows above
// output row 0: rows 0 and 2, then rows 1 and 3 (where all ten interleaves
// of the 11 rows formed first spilled). Reads exactly 4 samples of each of
// the 11 rows.
inline void verticalSums4x4(const int16_t* src, int stride, const __m128i (&pairTaps)[4], __m128i (&out)[4])
{
    __m128i even[2], odd[2];
    verticalSumsApart<2>(src, stride, pairTaps, even);
    verticalSumsApart<2>(src + stride, stride, pairTaps, odd);
    out[0] = even[0];
    out[1] = odd[0];
    out[2] = even[1];
    out[3] = odd[1];
}

inline void store4Bytes(uint8_t* p, int32_t word)
{
    memcpy(p, &word, 4);
}

// The first n bytes of v (n >= 16: all 16) at p, no byte after them.
inline void storeBytes(void* at, __m128i v, int n)
{
    uint8_t* p = (uint8_t*)at;
    if (n >= 16)
    {
        _mm_storeu_si128((__m128i*)p, v);
        return;
    }
    if (n & 8)
    {
        _mm_storel_epi64((__m128i*)p, v);
        v = _mm_srli_si128(v, 8);
        p += 8;
    }
    if (n & 4)
    {
        store4Bytes(p, _mm_cvtsi128_si32(v));
        v = _mm_srli_si128(v, 4);
        p += 4;
    }
    const int32_t rest = _mm_cvtsi128_si32(v);
    if (n & 2)
    {
        const uint16_t two = (uint16_t)rest;
        memcpy(p, &two, 2);
        p += 2;
    }
    if (n & 1)
        *p = (uint8_t)(n & 2 ? rest >> 16 : rest);
}

// The row loops of the horizontal luma filters: per row the groups of 8
// outputs from column 0 (widths 4 and 12 end in a group of 4), each group's
// int16 sums from sums(row, x), stored as exactly W pixels rounded by
// round(v) (pp), or as W intermediates (ps; with the row extension from 3
// rows above, H + 7 rows).
template<int W, int H, typename Sums, typename Round>
void horizontalFilterPp(const pixel* src, int srcStride, pixel* dst, int dstStride, Sums sums, Round round)
{
    for (int y = 0; y < H; y++, src += srcStride, dst += dstStride)
    {
        ZORV_UNROLL
        for (int x = 0; x < W; x += 8)
        {
            const __m128i v = _mm_packus_epi16(round(sums(src, x)), _mm_setzero_si128());
            if (W - x >= 8)
                _mm_storel_epi64((__m128i*)(dst + x), v);
            else
                store4Bytes(dst + x, _mm_cvtsi128_si32(v));
        }
    }
}

template<int W, int H, typename Sums>
void horizontalFilterPs(const pixel* src, int srcStride, int16_t* dst, int dstStride, int isRowExt, Sums sums)
{
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pw_2000);
    int rows = H;
    if (isRowExt & 0xff)
    {
        // The rows a following vertical pass reads: 3 above, 4 below.
        src -= 3 * srcStride;
        rows += 7;
    }
    for (int y = 0; y < rows; y++, src += srcStride, dst += dstStride)
    {
        ZORV_UNROLL
        for (int x = 0; x < W; x += 8)
        {
            const __m128i v = _mm_sub_epi16(sums(src, x), offset);
            if (W - x >= 8)
                _mm_storeu_si128((__m128i*)(dst + x), v);
            else
                _mm_storel_epi64((__m128i*)(dst + x), v);
        }
    }
}

// The tiles of an 8-tap vertical pass over the int16 samples of a W x H
// block, row group by row group: tile(y, x, sums) takes the int32 sums of
// the 4 x 4 tile at output row y, column x.
template<int W, int H, typename Tile>
void verticalTiles4x4(const int16_t* src, int srcStride, int coeffIdx, Tile tile)
{
    __m128i pairTaps[4];
    loadPairTaps(coeffIdx, pairTaps);
    src -= 3 * srcStride;
    for (int y = 0; y < H; y += 4, src += 4 * srcStride)
        for (int x = 0; x < W; x += 4)
        {
            __m128i sums[4];
            verticalSums4x4(src + x, srcStride, pairTaps, sums);
            tile(y, x, sums);
        }
}

// Stores the 8 bytes of the low half to p and of the high half to p + next.
inline void store8Bytes2(uint8_t* p, intptr_t next, __m128i v)
{
    _mm_storel_epi64((__m128i*)p, v);
    _mm_storel_epi64((__m128i*)(p + next), _mm_unpackhi_epi64(v, v));
}

// Output rows r, r + 2, .., r + 2(N - 1) of 8 columns from intermediates,
// (sum + 526336) >> 12, stored at dst (row r); src is 3 rows above row r.
// Four rows a pass share 7 interleaves among them where two rows share 5;
// each half is packed to words before the other is summed, so that its
// sums never leave the registers.
template<int N>
inline void verticalSpRows8(const int16_t* src, intptr_t srcStride, const __m128i (&pairTaps)[4], __m128i offset,
                            pixel* dst, intptr_t dstStride)
{
    __m128i half[2][N / 2];
    ZORV_UNROLL
    for (int h = 0; h < 2; h++)
    {
        __m128i sums[N];
        verticalSumsApart<N>(src + 4 * h, srcStride, pairTaps, sums);
        ZORV_UNROLL
        for (int g = 0; g < N / 2; g++)
            half[h][g] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(sums[2 * g], offset), 12),
                                         _mm_srai_epi32(_mm_add_epi32(sums[2 * g + 1], offset), 12));
    }
    ZORV_UNROLL
    for (int g = 0; g < N / 2; g++)
        store8Bytes2(dst + 4 * g * dstStride, 2 * dstStride,
                     _mm_packus_epi16(_mm_unpacklo_epi64(half[0][g], half[1][g]),
                                      _mm_unpackhi_epi64(half[0][g], half[1][g])));
}

// The vertical pass of the 8x8 two-dimensional luma filter: 15 rows of 8
// intermediates (the horizontal results of source rows -3 .. 11) to the 8x8
// pixels, (sum + 526336) >> 12 clipped to 0..255; the even rows, then the
// odd.
inline void hvVerticalPass8x8(const int16_t (&buffer)[15][8], pixel* dst, int dstStride, int idxY)
{
    __m128i pairTaps[4];
    loadPairTaps(idxY, pairTaps);
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pd_526336);
    for (int r = 0; r < 2; r++)
        verticalSpRows8<4>(buffer[r], 8, pairTaps, offset, dst + r * dstStride, dstStride);
}

inline __m128i pairConstant(const int32_t (&lane)[4])
{
    return _mm_load_si128((const __m128i*)lane);
}

} // namespace
} // namespace zorv

#endif
