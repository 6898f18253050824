// Luma interpolation and conversion installed from SSE4.1: the horizontal
// 8-tap filters into pixels and intermediates by byte shuffles, the vertical
// 8-tap filters from pixels (into pixels and intermediates) and from
// intermediates into pixels, and the conversion of pixels into intermediates
// 2, 4 and 6 wide.
//
// Horizontal: one 16-byte load at column g - 3 per group of 8 outputs at g,
// so a row is read through column W + 4 when W is a multiple of 8; widths 4
// and 12 end in a group of 4 outputs from the same load, read through column
// W + 8. The bytes past W + 3 never reach a sum. Pixels are rounded by a
// high multiply by 512, which is (x + 32) >> 6 for every int16 x.
//
// Vertical from pixels: tiles of 8 (or 4) columns by 4 output rows, W
// columns only of the 11 rows of a tile (an 8-column tile reads them once
// for the even and once for the odd output rows), consecutive rows
// interleaved byte by byte and multiplied-added by the byte tap pairs. From
// intermediates: int32 sums, + 526336, >> 12, then the signed and the
// unsigned saturating packs, which are the clip of every sum; widths that
// are multiples of 8 by tiles of 8 columns by 4 rows, summed 4 columns and
// two rows (two apart) at a time, the others by 4 x 4 tiles. Both read
// exactly W columns of the H + 7 rows.
//
// Conversion: two 2- or 4-pixel rows per register; widths 2 and 6 read 4 and
// 8 bytes per row (2 past the block), and every width writes exactly W.
#include "zorv/common/x86/ipfilter.h"

#include "zorv/common/x86/simdhelpers-ssse3.h"

#include <smmintrin.h>

namespace zorv {
namespace {

// The sums of outputs x .. x + 7 of a row (x .. x + 3 in the low half when
// only four are left).
template<int W>
inline __m128i horizontalSums(const pixel* src, int x, const ByteTaps& taps)
{
    if (W - x < 8)
        return windowSums4(src + x, taps);
    return W % 8 ? windowSums8(src + x, taps) : splitSums8(src + x, taps);
}

// The four dwords of v into four rows of 4 pixels.
inline void storeRows4x4(pixel* p, int stride, __m128i v)
{
    store4Bytes(p, _mm_cvtsi128_si32(v));
    store4Bytes(p + stride, _mm_extract_epi32(v, 1));
    store4Bytes(p + 2 * stride, _mm_extract_epi32(v, 2));
    store4Bytes(p + 3 * stride, _mm_extract_epi32(v, 3));
}

template<int W, int H>
void horizPp(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const ByteTaps taps(coeffIdx);
    const __m128i round = _mm_load_si128((const __m128i*)zorv_pw_512);
    horizontalFilterPp<W, H>(
        src, srcStride, dst, dstStride, [&](const pixel* row, int x) { return horizontalSums<W>(row, x, taps); },
        [&](__m128i v) { return _mm_mulhrs_epi16(v, round); });
}

template<int W, int H>
void horizPs(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx, int isRowExt)
{
    const ByteTaps taps(coeffIdx);
    horizontalFilterPs<W, H>(src, srcStride, dst, dstStride, isRowExt,
                             [&](const pixel* row, int x) { return horizontalSums<W>(row, x, taps); });
}

// The byte tap pairs of a phase, one row per pair of source rows.
struct PixelTaps
{
    __m128i pair[4];
    explicit PixelTaps(int coeffIdx)
    {
        for (int m = 0; m < 4; m++)
            pair[m] = _mm_load_si128((const __m128i*)zorv_tab_LumaCoeffVer[coeffIdx][m]);
    }
};

// The four 16-bit accumulators (output rows 0..3) of a tile of 8 columns;
// src is 3 rows above output row 0. Rows 0 and 2 are summed first, from the
// interleaves of source rows (2j, 2j + 1), then rows 1 and 3 from those of
// rows (2j + 1, 2j + 2): interleave j feeds the upper row by taps j and the
// lower by taps j - 1. Only two sums, two rows and an interleave are live,
// where forming all ten interleaves first spilled them; each sum is held in
// its register as it grows, or the compiler forms the products first and
// spills those.
__attribute__((always_inline)) inline void verticalPixelSums8(const pixel* src, int stride, const PixelTaps& taps,
                                                              __m128i (&acc)[4])
{
    ZORV_UNROLL
    for (int parity = 0; parity < 2; parity++)
    {
        const pixel* row = src + parity * stride;
        // The first products set both sums; the zeros only spare GCC's
        // maybe-uninitialized warning, which the sanitized build raises.
        __m128i upper = _mm_setzero_si128(), lower = _mm_setzero_si128();
        ZORV_UNROLL
        for (int j = 0; j < 5; j++, row += 2 * stride)
        {
            const __m128i pair = _mm_unpacklo_epi8(load8Bytes(row), load8Bytes(row + stride));
            if (j < 4)
            {
                const __m128i p = _mm_maddubs_epi16(pair, taps.pair[j]);
                upper = inRegister(j ? _mm_add_epi16(upper, p) : p);
            }
            if (j > 0)
            {
                const __m128i p = _mm_maddubs_epi16(pair, taps.pair[j - 1]);
                lower = inRegister(j > 1 ? _mm_add_epi16(lower, p) : p);
            }
        }
        acc[parity] = upper;
        acc[parity + 2] = lower;
    }
}

// For 4 columns: the two accumulators of output rows 0 and 1 and of rows 2
// and 3 (low and high halves).
inline void verticalPixelSums4(const pixel* src, int stride, const PixelTaps& taps, __m128i (&acc)[2])
{
    __m128i pairs[10], joined[5];
    __m128i previous = load4Bytes(src);
    ZORV_UNROLL
    for (int k = 0; k < 10; k++)
    {
        const __m128i row = load4Bytes(src + (k + 1) * stride);
        pairs[k] = _mm_unpacklo_epi8(previous, row);
        previous = row;
    }
    ZORV_UNROLL
    for (int m = 0; m < 5; m++)
        joined[m] = _mm_unpacklo_epi64(pairs[2 * m], pairs[2 * m + 1]);
    ZORV_UNROLL
    for (int half = 0; half < 2; half++)
    {
        acc[half] = _mm_maddubs_epi16(joined[half], taps.pair[0]);
        ZORV_UNROLL
        for (int m = 1; m < 4; m++)
            acc[half] = _mm_add_epi16(acc[half], _mm_maddubs_epi16(joined[half + m], taps.pair[m]));
    }
}

// The vertical filter from pixels over the block, row group by row group
// and tile by tile: tile8(at, acc) takes the four accumulators of an
// 8-column tile, tile4(at, acc) the two of a 4-column one, `at` being the
// destination index of the tile's top-left output.
template<int W, int H, typename Tile8, typename Tile4>
void vertFromPixels(const pixel* src, int srcStride, int dstStride, int coeffIdx, Tile8 tile8, Tile4 tile4)
{
    const PixelTaps taps(coeffIdx);
    src -= 3 * srcStride;
    for (int y = 0; y < H; y += 4, src += 4 * srcStride)
        for (int x = 0; x < W; x += 8)
        {
            if (W - x >= 8)
            {
                __m128i acc[4];
                verticalPixelSums8(src + x, srcStride, taps, acc);
                tile8(y * dstStride + x, acc);
            }
            else
            {
                __m128i acc[2];
                verticalPixelSums4(src + x, srcStride, taps, acc);
                tile4(y * dstStride + x, acc);
            }
        }
}

template<int W, int H>
void vertPp(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const __m128i round = _mm_load_si128((const __m128i*)zorv_pw_512);
    vertFromPixels<W, H>(
        src, srcStride, dstStride, coeffIdx,
        [&](int at, __m128i(&acc)[4]) {
            for (__m128i& a : acc)
                a = _mm_mulhrs_epi16(a, round);
            store8Bytes2(dst + at, dstStride, _mm_packus_epi16(acc[0], acc[1]));
            store8Bytes2(dst + at + 2 * dstStride, dstStride, _mm_packus_epi16(acc[2], acc[3]));
        },
        [&](int at, __m128i(&acc)[2]) {
            const __m128i v = _mm_packus_epi16(_mm_mulhrs_epi16(acc[0], round), _mm_mulhrs_epi16(acc[1], round));
            storeRows4x4(dst + at, dstStride, v);
        });
}

template<int W, int H>
void vertPs(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx)
{
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pw_2000);
    vertFromPixels<W, H>(
        src, srcStride, dstStride, coeffIdx,
        [&](int at, __m128i(&acc)[4]) {
            ZORV_UNROLL
            for (int t = 0; t < 4; t++)
                _mm_storeu_si128((__m128i*)(dst + at + t * dstStride), _mm_sub_epi16(acc[t], offset));
        },
        [&](int at, __m128i(&acc)[2]) {
            ZORV_UNROLL
            for (int half = 0; half < 2; half++)
            {
                const __m128i v = _mm_sub_epi16(acc[half], offset);
                _mm_storel_epi64((__m128i*)(dst + at + 2 * half * dstStride), v);
                _mm_storel_epi64((__m128i*)(dst + at + (2 * half + 1) * dstStride), _mm_unpackhi_epi64(v, v));
            }
        });
}

// Output rows r and r + 2 of 8 columns from intermediates, (sum + 526336)
// >> 12, as 16 pixels (row r in the low half); src is 3 rows above row r.
inline __m128i verticalSpRows8TwoApart(const int16_t* src, intptr_t srcStride, const __m128i (&pairTaps)[4],
                                       __m128i offset)
{
    __m128i half[2];
    ZORV_UNROLL
    for (int h = 0; h < 2; h++)
    {
        __m128i upper, lower;
        verticalSumsTwoApart(src + 4 * h, srcStride, pairTaps, upper, lower);
        half[h] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(upper, offset), 12),
                                  _mm_srai_epi32(_mm_add_epi32(lower, offset), 12));
    }
    return _mm_packus_epi16(_mm_unpacklo_epi64(half[0], half[1]), _mm_unpackhi_epi64(half[0], half[1]));
}

template<int W, int H>
void vertSp(const int16_t* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pd_526336);
    if (W % 8 == 0 && H % 4 == 0)
    {
        // Row group by row group: rows y and y + 2, then y + 1 and y + 3.
        // (Down 8-column strips two consecutive rows at a time each source
        // row was interleaved once per output row, and 4 x 4 tiles spill.)
        __m128i pairTaps[4];
        loadPairTaps(coeffIdx, pairTaps);
        src -= 3 * srcStride;
        for (int y = 0; y < H; y += 4, src += 4 * srcStride, dst += 4 * dstStride)
            for (int x = 0; x < W; x += 8)
                for (int r = 0; r < 2; r++)
                    store8Bytes2(dst + r * dstStride + x, 2 * (intptr_t)dstStride,
                                 verticalSpRows8TwoApart(src + r * srcStride + x, srcStride, pairTaps, offset));
        return;
    }
    verticalTiles4x4<W, H>(src, srcStride, coeffIdx, [&](int y, int x, __m128i(&sums)[4]) {
        ZORV_UNROLL
        for (int t = 0; t < 4; t++)
            sums[t] = _mm_srai_epi32(_mm_add_epi32(sums[t], offset), 12);
        storeRows4x4(dst + y * dstStride + x, dstStride,
                     _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3])));
    });
}

inline int32_t load4(const pixel* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Widths 2 and 4: rows y and y + 1 in the low and high halves of one
// register (4 bytes of each read, pixels in the low W of them).
template<int W, int H>
void pixelToShortNarrow(const pixel* src, int srcStride, int16_t* dst, int dstStride)
{
    ZORV_UNROLL
    for (int y = 0; y < H; y += 2)
    {
        const __m128i p = _mm_insert_epi32(_mm_cvtsi32_si128(load4(src + y * srcStride)),
                                           load4(src + (y + 1) * srcStride), 1);
        const __m128i v = pixelsToShort8(p);
        if (W == 4)
            store8Bytes2((uint8_t*)(dst + y * dstStride), 2 * (intptr_t)dstStride, v);
        else
        {
            const int32_t first = _mm_cvtsi128_si32(v), second = _mm_extract_epi32(v, 2);
            memcpy(dst + y * dstStride, &first, 4);
            memcpy(dst + (y + 1) * dstStride, &second, 4);
        }
    }
}

template<int W, int H>
void pixelToShort6(const pixel* src, int srcStride, int16_t* dst, int dstStride)
{
    for (int y = 0; y < H; y++, src += srcStride, dst += dstStride)
    {
        const __m128i v = pixelsToShort8(load8Bytes(src));
        _mm_storel_epi64((__m128i*)dst, v);
        const int32_t last = _mm_extract_epi32(v, 2);
        memcpy(dst + 4, &last, 4);
    }
}

} // namespace

#define ZORV_DEFINE_LUMA_FILTERS(W, H)                                                                       \
    ZORV_DEFINE_HORIZONTAL_MEMBERS(W, H, sse4)                                                               \
    void zorv_interp_8tap_vert_pp_##W##x##H##_sse4(const pixel* src, int srcStride, pixel* dst, int dstStride,  \
                                                   int coeffIdx)                                             \
    {                                                                                                        \
        vertPp<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                              \
    }                                                                                                        \
    void zorv_interp_8tap_vert_ps_##W##x##H##_sse4(const pixel* src, int srcStride, int16_t* dst,           \
                                                   int dstStride, int coeffIdx)                              \
    {                                                                                                        \
        vertPs<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                              \
    }                                                                                                        \
    void zorv_interp_8tap_vert_sp_##W##x##H##_sse4(const int16_t* src, int srcStride, pixel* dst,           \
                                                   int dstStride, int coeffIdx)                              \
    {                                                                                                        \
        vertSp<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                              \
    }
ZORV_FOR_EACH_SHAPE(ZORV_DEFINE_LUMA_FILTERS)
#undef ZORV_DEFINE_LUMA_FILTERS

#define ZORV_DEFINE_P2S(W, H, IMPL) ZORV_DEFINE_P2S_MEMBER(W, H, sse4, IMPL)
ZORV_DEFINE_P2S(2, 4, pixelToShortNarrow)
ZORV_DEFINE_P2S(2, 8, pixelToShortNarrow)
ZORV_DEFINE_P2S(2, 16, pixelToShortNarrow)
ZORV_DEFINE_P2S(4, 2, pixelToShortNarrow)
ZORV_DEFINE_P2S(4, 4, pixelToShortNarrow)
ZORV_DEFINE_P2S(4, 8, pixelToShortNarrow)
ZORV_DEFINE_P2S(4, 16, pixelToShortNarrow)
ZORV_DEFINE_P2S(4, 32, pixelToShortNarrow)
ZORV_DEFINE_P2S(6, 8, pixelToShort6)
ZORV_DEFINE_P2S(6, 16, pixelToShort6)
#undef ZORV_DEFINE_P2S

} // namespace zorv
