// Luma interpolation, SSE2: the horizontal 8-tap filters into pixels and into
// intermediates, the vertical 8-tap filter from intermediates into
// intermediates, and the conversion of pixels into intermediates.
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

inline void store4Bytes(pixel* p, __m128i v)
{
    const int32_t word = _mm_cvtsi128_si32(v);
    memcpy(p, &word, 4);
}

template<int W, int H>
void horizPp(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const __m128i taps = _mm_load_si128((const __m128i*)zorv_tabw_LumaCoeff[coeffIdx]);
    const __m128i round = _mm_load_si128((const __m128i*)zorv_pw_32);
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < H; y++, src += srcStride, dst += dstStride)
    {
        ZORV_UNROLL
        for (int x = 0; x < W; x += 8)
        {
            __m128i v = _mm_srai_epi16(_mm_add_epi16(horizontalSums<W>(src, x, taps, zero), round), 6);
            v = _mm_packus_epi16(v, v);
            if (W - x >= 8)
                _mm_storel_epi64((__m128i*)(dst + x), v);
            else
                store4Bytes(dst + x, v);
        }
    }
}

template<int W, int H>
void horizPs(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx, int isRowExt)
{
    const __m128i taps = _mm_load_si128((const __m128i*)zorv_tabw_LumaCoeff[coeffIdx]);
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pw_2000);
    const __m128i zero = _mm_setzero_si128();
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
            const __m128i v = _mm_sub_epi16(horizontalSums<W>(src, x, taps, zero), offset);
            if (W - x >= 8)
                _mm_storeu_si128((__m128i*)(dst + x), v);
            else
                _mm_storel_epi64((__m128i*)(dst + x), v);
        }
    }
}

template<int W, int H>
void vertSs(const int16_t* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx)
{
    __m128i pairTaps[4];
    for (int m = 0; m < 4; m++)
        pairTaps[m] = _mm_load_si128((const __m128i*)zorv_tab_LumaCoeffV[coeffIdx][m]);
    src -= 3 * srcStride;
    for (int y = 0; y < H; y += 4, src += 4 * srcStride, dst += 4 * dstStride)
        for (int x = 0; x < W; x += 4)
        {
            __m128i rows[11], pairs[10], out[4];
            ZORV_UNROLL
            for (int k = 0; k < 11; k++)
                rows[k] = _mm_loadl_epi64((const __m128i*)(src + k * srcStride + x));
            ZORV_UNROLL
            for (int k = 0; k < 10; k++)
                pairs[k] = _mm_unpacklo_epi16(rows[k], rows[k + 1]);
            ZORV_UNROLL
            for (int j = 0; j < 4; j++)
            {
                __m128i acc = _mm_madd_epi16(pairs[j], pairTaps[0]);
                ZORV_UNROLL
                for (int m = 1; m < 4; m++)
                    acc = _mm_add_epi32(acc, _mm_madd_epi16(pairs[j + 2 * m], pairTaps[m]));
                out[j] = _mm_srai_epi32(acc, 6);
            }
            const __m128i r01 = _mm_packs_epi32(out[0], out[1]), r23 = _mm_packs_epi32(out[2], out[3]);
            _mm_storel_epi64((__m128i*)(dst + x), r01);
            _mm_storel_epi64((__m128i*)(dst + dstStride + x), _mm_unpackhi_epi64(r01, r01));
            _mm_storel_epi64((__m128i*)(dst + 2 * dstStride + x), r23);
            _mm_storel_epi64((__m128i*)(dst + 3 * dstStride + x), _mm_unpackhi_epi64(r23, r23));
        }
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

#define ZORV_DEFINE_P2S(W, H)                                                                 \
    void zorv_filterPixelToShort_##W##x##H##_sse2(const pixel* src, int srcStride, int16_t* dst, int dstStride) \
    {                                                                                         \
        pixelToShort<W, H>(src, srcStride, dst, dstStride);                                   \
    }
ZORV_FOR_EACH_P2S_SIZE(ZORV_DEFINE_P2S)
#undef ZORV_DEFINE_P2S

#define ZORV_DEFINE_LUMA_FILTERS(W, H)                                                                       \
    void zorv_interp_8tap_horiz_pp_##W##x##H##_sse2(const pixel* src, int srcStride, pixel* dst, int dstStride, \
                                                    int coeffIdx)                                            \
    {                                                                                                        \
        horizPp<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                             \
    }                                                                                                        \
    void zorv_interp_8tap_horiz_ps_##W##x##H##_sse2(const pixel* src, int srcStride, int16_t* dst,          \
                                                    int dstStride, int coeffIdx, int isRowExt)               \
    {                                                                                                        \
        horizPs<W, H>(src, srcStride, dst, dstStride, coeffIdx, isRowExt);                                   \
    }                                                                                                        \
    void zorv_interp_8tap_vert_ss_##W##x##H##_sse2(const int16_t* src, int srcStride, int16_t* dst,         \
                                                   int dstStride, int coeffIdx)                              \
    {                                                                                                        \
        vertSs<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                              \
    }
ZORV_FOR_EACH_SHAPE(ZORV_DEFINE_LUMA_FILTERS)
#undef ZORV_DEFINE_LUMA_FILTERS

} // namespace zorv
