// Luma interpolation, SSE2: the horizontal 8-tap filters into pixels and into
// intermediates, the vertical 8-tap filter from intermediates into
// intermediates, the 8x8 two-dimensional filter, and the conversion of
// pixels into intermediates.
//
// Horizontal: each output's eight samples are one 8-byte load (at the
// output's column - 3) widened to int16 and pair-multiplied by the eight taps
// (PMADDWD), so a row reads exactly columns -3 .. W + 3. The four int32 pair
// sums of four outputs are added by two interleave steps; every sum is exact
// in int32 and, for 8-bit pixels, lies in -6120 .. 22440, so the signed
// narrowing to int16 keeps it. Pixels: + 32, >> 6, clip by the unsigned
// pack. Intermediates: - 8192.
//
// Vertical: tiles of 4 columns by 4 output rows; the 11 source rows of a tile
// (3 above, 4 below) are loaded once, 4 samples each, consecutive rows
// interleaved word by word and pair-multiplied by the tap pairs; >> 6, then a
// signed saturating narrowing. The portable kernel keeps the low 16 bits
// instead; the two agree for every intermediate a horizontal pass gives
// (-14312 .. 14248 in, at most 24958 out).
//
// 2-D 8x8: the horizontal pass into a stack buffer, then the vertical
// pass of intermediates to pixels.
//
// Conversion: (p << 6) - 8192 per pixel, reading and writing exactly the
// block (8-, 4- and 2-byte pieces per row).
#include "zorv/common/x86/ipfilter.h"

#include "zorv/common/x86/simdconst.h"
#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

// The full 8-tap sums (int32) of the four outputs at s .. s + 3.
inline __m128i horizontalSums4(const pixel* s, __m128i taps, __m128i zero)
{
    __m128i m[4];
    ZORV_UNROLL
    for (int k = 0; k < 4; k++)
        m[k] = _mm_madd_epi16(_mm_unpacklo_epi8(load8Bytes(s - 3 + k), zero), taps);
    const __m128i t01 = _mm_add_epi32(_mm_unpacklo_epi32(m[0], m[1]), _mm_unpackhi_epi32(m[0], m[1]));
    const __m128i t23 = _mm_add_epi32(_mm_unpacklo_epi32(m[2], m[3]), _mm_unpackhi_epi32(m[2], m[3]));
    return _mm_add_epi32(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
}

// The sums of outputs x .. x + 7 (or x .. x + 3 twice when only four are
// left) as int16.
template<int W>
inline __m128i horizontalSums(const pixel* src, int x, __m128i taps, __m128i zero)
{
    const __m128i lo = horizontalSums4(src + x, taps, zero);
    const __m128i hi = W - x >= 8 ? horizontalSums4(src + x + 4, taps, zero) : lo;
    return _mm_packs_epi32(lo, hi);
}

template<int W, int H>
void horizPp(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const __m128i taps = _mm_load_si128((const __m128i*)zorv_tabw_LumaCoeff[coeffIdx]);
    const __m128i round = _mm_load_si128((const __m128i*)zorv_pw_32);
    const __m128i zero = _mm_setzero_si128();
    horizontalFilterPp<W, H>(
        src, srcStride, dst, dstStride, [&](const pixel* row, int x) { return horizontalSums<W>(row, x, taps, zero); },
        [&](__m128i v) { return _mm_srai_epi16(_mm_add_epi16(v, round), 6); });
}

template<int W, int H>
void horizPs(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx, int isRowExt)
{
    const __m128i taps = _mm_load_si128((const __m128i*)zorv_tabw_LumaCoeff[coeffIdx]);
    const __m128i zero = _mm_setzero_si128();
    horizontalFilterPs<W, H>(src, srcStride, dst, dstStride, isRowExt,
                             [&](const pixel* row, int x) { return horizontalSums<W>(row, x, taps, zero); });
}

template<int W, int H>
void vertSs(const int16_t* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx)
{
    verticalTiles4x4<W, H>(src, srcStride, coeffIdx, [&](int y, int x, __m128i(&sums)[4]) {
        ZORV_UNROLL
        for (int t = 0; t < 4; t++)
            sums[t] = _mm_srai_epi32(sums[t], 6);
        const __m128i r01 = _mm_packs_epi32(sums[0], sums[1]), r23 = _mm_packs_epi32(sums[2], sums[3]);
        int16_t* d = dst + y * dstStride + x;
        _mm_storel_epi64((__m128i*)d, r01);
        _mm_storel_epi64((__m128i*)(d + dstStride), _mm_unpackhi_epi64(r01, r01));
        _mm_storel_epi64((__m128i*)(d + 2 * dstStride), r23);
        _mm_storel_epi64((__m128i*)(d + 3 * dstStride), _mm_unpackhi_epi64(r23, r23));
    });
}

template<int W, int H>
void pixelToShort(const pixel* src, int srcStride, int16_t* dst, int dstStride)
{
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pw_8192);
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < H; y++, src += srcStride, dst += dstStride)
    {
        // Pieces of 8, then 4, then 2 pixels (widths 2, 4, 6 and 12 end in
        // narrower ones).
        ZORV_UNROLL
        for (int x = 0; x < W; x += W - x >= 8 ? 8 : W - x >= 4 ? 4 : 2)
        {
            __m128i p;
            if (W - x >= 8)
                p = load8Bytes(src + x);
            else if (W - x >= 4)
                p = load4Bytes(src + x);
            else
            {
                uint16_t two;
                memcpy(&two, src + x, 2);
                p = _mm_cvtsi32_si128(two);
            }
            const __m128i v = _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(p, zero), 6), offset);
            if (W - x >= 8)
                _mm_storeu_si128((__m128i*)(dst + x), v);
            else if (W - x >= 4)
                _mm_storel_epi64((__m128i*)(dst + x), v);
            else
            {
                const int32_t word = _mm_cvtsi128_si32(v);
                memcpy(dst + x, &word, 4);
            }
        }
    }
}

} // namespace

// Both passes in one call through a 15 x 8 stack buffer: the SSE2
// horizontal sums of source rows -3 .. 11 (columns -3 .. 11 exactly), then
// the vertical pass of the buffer.
void zorv_interp_8tap_hv_pp_8x8_sse3(const pixel* src, int srcStride, pixel* dst, int dstStride, int idxX, int idxY)
{
    const __m128i taps = _mm_load_si128((const __m128i*)zorv_tabw_LumaCoeff[idxX]);
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pw_2000);
    const __m128i zero = _mm_setzero_si128();
    alignas(16) int16_t buffer[15][8];
    src -= 3 * srcStride;
    ZORV_UNROLL
    for (int r = 0; r < 15; r++, src += srcStride)
        _mm_store_si128((__m128i*)buffer[r], _mm_sub_epi16(horizontalSums<8>(src, 0, taps, zero), offset));
    hvVerticalPass8x8(buffer, dst, dstStride, idxY);
}

#define ZORV_DEFINE_P2S(W, H) ZORV_DEFINE_P2S_MEMBER(W, H, sse2, pixelToShort)
ZORV_FOR_EACH_P2S_SIZE(ZORV_DEFINE_P2S)
#undef ZORV_DEFINE_P2S

#define ZORV_DEFINE_LUMA_FILTERS(W, H)                                                                       \
    ZORV_DEFINE_HORIZONTAL_MEMBERS(W, H, sse2)                                                               \
    void zorv_interp_8tap_vert_ss_##W##x##H##_sse2(const int16_t* src, int srcStride, int16_t* dst,         \
                                                   int dstStride, int coeffIdx)                              \
    {                                                                                                        \
        vertSs<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                              \
    }
ZORV_FOR_EACH_SHAPE(ZORV_DEFINE_LUMA_FILTERS)
#undef ZORV_DEFINE_LUMA_FILTERS

} // namespace zorv
