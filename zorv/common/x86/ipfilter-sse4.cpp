// Luma interpolation and conversion installed from SSE4.1: the horizontal
// 8-tap filters into pixels and intermediates by byte shuffles, the vertical
// 8-tap filters from pixels (into pixels and intermediates) and from
// intermediates into pixels, and the conversion of pixels into intermediates
// 2, 4 and 6 wide.
//
// Horizontal: one 16-byte load at column g - 3 per group of 8 outputs at g,
// shuffled into the pairs of adjacent columns of each tap pair (a last group
// of 4 into 8-byte windows summed by horizontal adds), so a row is read
// through column W + 4 when W is a multiple of 8; widths 4 and 12 end in a
// group of 4 outputs from the same load, read through column W + 8. The
// bytes past W + 3 never reach a sum. Pixels are rounded by a high multiply
// by 512, which is (x + 32) >> 6 for every int16 x.
//
// Vertical from pixels: strips of 8 columns down the block, the even and
// then the odd output rows (so each source row is read twice), and for
// widths 4 and 12 tiles of 4 columns by 4 rows (reading each of a tile's 11
// rows once); W columns only, consecutive rows interleaved byte by byte and
// multiplied-added by the byte tap pairs. From
// intermediates: int32 sums, + 526336, >> 12, then the signed and the
// unsigned saturating packs, which are the clip of every sum; widths that
// are multiples of 8 by tiles of 8 columns by 8 rows (4 for heights 4 and
// 12), summed 4 columns and four (two) rows, two apart, at a time, the
// others by 4 x 4 tiles. Both read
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
inline __m128i horizontalSums(const pixel* src, int x, const ByteTaps& windowTaps, const PixelTaps& pairTaps)
{
    return W - x < 8 ? windowSums4(src + x, windowTaps) : pairSums8(src + x, pairTaps);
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
    const ByteTaps windowTaps(coeffIdx);
    const PixelTaps pairTaps(coeffIdx);
    const __m128i round = _mm_load_si128((const __m128i*)zorv_pw_512);
    horizontalFilterPp<W, H>(
        src, srcStride, dst, dstStride,
        [&](const pixel* row, int x) { return horizontalSums<W>(row, x, windowTaps, pairTaps); },
        [&](__m128i v) { return _mm_mulhrs_epi16(v, round); });
}

template<int W, int H>
void horizPs(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx, int isRowExt)
{
    const ByteTaps windowTaps(coeffIdx);
    const PixelTaps pairTaps(coeffIdx);
    horizontalFilterPs<W, H>(src, srcStride, dst, dstStride, isRowExt, [&](const pixel* row, int x) {
        return horizontalSums<W>(row, x, windowTaps, pairTaps);
    });
}

// One parity of the output rows down a strip of 8 columns: rows p, p + 2,
// .. of the block, given src at source row p (3 rows above output row p)
// and dst at output row p. Interleave k of source rows (p + 2k, p + 2k + 1)
// is the last pair of output k - 3 (taps 3) and feeds outputs k - 2, k - 1
// and k by taps 2, 1 and 0, so each interleave is formed once and three
// partial sums ride along, shifted down by one output per interleave;
// store(d, sum) writes an output row's 16-bit sums at d. Against tiles of 4
// rows this forms fewer than half the interleaves, and a rolled loop over
// plain locals leaves GCC nothing to spill.
template<int H, typename Out, typename Store>
__attribute__((always_inline)) inline void verticalPixelStrip8(const pixel* src, intptr_t stride,
                                                               const PixelTaps& taps, Out* dst,
                                                               intptr_t dstStep, Store store)
{
    const intptr_t step = 2 * stride;
    // Each partial sum is set before it is read; the zeros spare GCC's
    // maybe-uninitialized warning.
    __m128i a1 = _mm_setzero_si128(), a2 = a1, a3 = a1;
    auto next = [&](int k) __attribute__((always_inline)) {
        const __m128i pair = _mm_unpacklo_epi8(load8Bytes(src), load8Bytes(src + stride));
        src = stepRows(src, step);
        if (k >= 3)
        {
            store(dst, _mm_add_epi16(a1, _mm_maddubs_epi16(pair, taps.pair[3])));
            dst = (Out*)stepRows(dst, dstStep * (intptr_t)sizeof(Out));
        }
        if (k >= 2 && k < H / 2 + 2)
            a1 = _mm_add_epi16(a2, _mm_maddubs_epi16(pair, taps.pair[2]));
        if (k >= 1 && k < H / 2 + 1)
            a2 = _mm_add_epi16(a3, _mm_maddubs_epi16(pair, taps.pair[1]));
        if (k < H / 2)
            a3 = _mm_maddubs_epi16(pair, taps.pair[0]);
    };
    ZORV_UNROLL
    for (int k = 0; k < 3; k++)
        next(k);
    for (int k = 3; k < H / 2; k++)
        next(k);
    ZORV_UNROLL
    for (int k = H / 2 > 3 ? H / 2 : 3; k < H / 2 + 3; k++)
        next(k);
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

// The vertical filter from pixels over the block: strips of 8 columns, each
// parity of rows in turn, store8(d, sum) writing the 16-bit sums of 8
// outputs at d; then the last 4 columns of widths 4 and 12 by tiles of 4
// rows, tile4(d, acc) taking the two accumulators of the tile at d.
template<int W, int H, typename Out, typename Store8, typename Tile4>
void vertFromPixels(const pixel* src, int srcStride, Out* dst, int dstStride, int coeffIdx, Store8 store8,
                    Tile4 tile4)
{
    const PixelTaps taps(coeffIdx);
    src -= 3 * srcStride;
    for (int x = 0; x + 8 <= W; x += 8)
        for (int parity = 0; parity < 2; parity++)
            verticalPixelStrip8<H>(src + parity * srcStride + x, srcStride, taps, dst + parity * dstStride + x,
                                   2 * (intptr_t)dstStride, store8);
    if (W % 8)
        for (int y = 0; y < H; y += 4)
        {
            __m128i acc[2];
            verticalPixelSums4(src + y * srcStride + W - 4, srcStride, taps, acc);
            tile4(dst + y * dstStride + W - 4, acc);
        }
}

template<int W, int H>
void vertPp(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const __m128i round = _mm_load_si128((const __m128i*)zorv_pw_512);
    vertFromPixels<W, H>(
        src, srcStride, dst, dstStride, coeffIdx,
        [round](pixel* d, __m128i sum) __attribute__((always_inline)) {
            sum = _mm_mulhrs_epi16(sum, round);
            _mm_storel_epi64((__m128i*)d, _mm_packus_epi16(sum, sum));
        },
        [&](pixel* d, __m128i(&acc)[2]) {
            const __m128i v = _mm_packus_epi16(_mm_mulhrs_epi16(acc[0], round), _mm_mulhrs_epi16(acc[1], round));
            storeRows4x4(d, dstStride, v);
        });
}

template<int W, int H>
void vertPs(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx)
{
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pw_2000);
    vertFromPixels<W, H>(
        src, srcStride, dst, dstStride, coeffIdx,
        [offset](int16_t* d, __m128i sum)
            __attribute__((always_inline)) { _mm_storeu_si128((__m128i*)d, _mm_sub_epi16(sum, offset)); },
        [&](int16_t* d, __m128i(&acc)[2]) {
            ZORV_UNROLL
            for (int half = 0; half < 2; half++)
            {
                const __m128i v = _mm_sub_epi16(acc[half], offset);
                _mm_storel_epi64((__m128i*)(d + 2 * half * dstStride), v);
                _mm_storel_epi64((__m128i*)(d + (2 * half + 1) * dstStride), _mm_unpackhi_epi64(v, v));
            }
        });
}

template<int W, int H>
void vertSp(const int16_t* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pd_526336);
    if (W % 8 == 0 && H % 4 == 0)
    {
        // Row group by row group (of 8 rows, or 4 for heights 4 and 12):
        // the even rows, then the odd. (Down 8-column strips two
        // consecutive rows at a time each source row was interleaved once
        // per output row, and 4 x 4 tiles spill.)
        constexpr int N = H % 8 ? 2 : 4;
        __m128i pairTaps[4];
        loadPairTaps(coeffIdx, pairTaps);
        src -= 3 * srcStride;
        for (int y = 0; y < H; y += 2 * N, src += 2 * N * srcStride, dst += 2 * N * dstStride)
            for (int x = 0; x < W; x += 8)
                for (int r = 0; r < 2; r++)
                    verticalSpRows8<N>(src + r * srcStride + x, srcStride, pairTaps, offset,
                                       dst + r * dstStride + x, dstStride);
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
