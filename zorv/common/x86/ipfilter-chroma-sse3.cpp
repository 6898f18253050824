// Chroma horizontal 4-tap filters from pixels into intermediates and into
// pixels, SSE3.
//
// The phase's four int16 taps are duplicated into both halves of a vector
// once per call (MOVDDUP, the one SSE3 instruction here). Per group of four
// outputs at x: 4-byte loads from columns x - 1 and x interleaved into the
// windows of outputs x and x + 1, widened and multiplied-added by the taps
// into the pair sums A and B of each (-1530 .. 16320, so the saturating pack
// is exact); the same from columns x + 1 and x + 2 for outputs x + 2 and
// x + 3. The packed pair sums are added lane by lane to their swapped copy
// and the four full sums (-2550 .. 18870) gathered into the low half, less
// 8192. Widths 2 and 6 end with a group of two outputs. So a row is read
// exactly from column -1 through W + 1 and written exactly W samples.
//
// Into pixels, straight-line code per block: groups of 8 outputs from four
// 8-byte loads at columns x - 1 .. x + 2 (the windows of x, x + 1, x + 4,
// x + 5 and of x + 2, x + 3, x + 6, x + 7), a tail of 4 for width 12, two
// rows per vector for widths 2 and 4, 4 + 2 outputs for width 6; the same
// exact reads. After the pair sums every sum is taken zero-extended from 16
// bits and packed with signed saturation, which turns every negative sum
// into 32767; adding 32 wraps it negative again, so after the arithmetic
// shift by 6 the unsigned pack stores it as 0, the clip of the formula for
// every sum below 32. Sums of 0 .. 18870 round to min(255, (s + 32) >> 6).
#include "zorv/common/x86/ipfilter-chroma.h"

#include "zorv/common/ipfilter.h"
#include "zorv/common/x86/simdconst.h"
#include "zorv/common/x86/simdhelpers.h"

#include <pmmintrin.h>

namespace zorv {
namespace {

// The pair sums c0 p[x-1] + c1 p[x], c2 p[x+1] + c3 p[x+2] of outputs x and
// x + 1 (s points at column x).
inline __m128i pairSums(const pixel* s, __m128i taps)
{
    const __m128i bytes = _mm_unpacklo_epi32(load4Bytes(s - 1), load4Bytes(s));
    return _mm_madd_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), taps);
}

// Each lane plus its neighbour: A0 B0 A1 B1 ... into S0 S0 S1 S1 ...
inline __m128i fullSums(__m128i packed)
{
    const __m128i swapped = _mm_shufflehi_epi16(_mm_shufflelo_epi16(packed, 0xb1), 0xb1);
    return _mm_add_epi16(packed, swapped);
}

// The pair sums into the four sums in the 32-bit lanes, zero-extended.
inline __m128i widenedSums(__m128i lo, __m128i hi)
{
    return _mm_srli_epi32(fullSums(_mm_packs_epi32(lo, hi)), 16);
}

// Eight (or the low four) sums rounded, shifted and clipped to the low bytes.
inline __m128i roundedPixels(__m128i sums, __m128i round)
{
    return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(sums, round), 6), _mm_setzero_si128());
}

inline void store2Bytes(pixel* p, int32_t word)
{
    const uint16_t two = (uint16_t)word;
    memcpy(p, &two, 2);
}

// The taps c0 c1 c2 c3 c0 c1 c2 c3.
inline __m128i duplicatedTaps(int coeffIdx)
{
    return _mm_castpd_si128(_mm_movedup_pd(_mm_castsi128_pd(load8Bytes((const uint8_t*)g_chromaFilter[coeffIdx]))));
}

// Outputs x .. x + 7 of one row.
inline void horizPpGroup(const pixel* s, pixel* d, __m128i taps, __m128i round)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i near = _mm_unpacklo_epi32(load8Bytes(s - 1), load8Bytes(s));
    const __m128i far = _mm_unpacklo_epi32(load8Bytes(s + 1), load8Bytes(s + 2));
    const __m128i lo = widenedSums(_mm_madd_epi16(_mm_unpacklo_epi8(near, zero), taps),
                                   _mm_madd_epi16(_mm_unpacklo_epi8(far, zero), taps));
    const __m128i hi = widenedSums(_mm_madd_epi16(_mm_unpackhi_epi8(near, zero), taps),
                                   _mm_madd_epi16(_mm_unpackhi_epi8(far, zero), taps));
    _mm_storel_epi64((__m128i*)d, roundedPixels(_mm_packs_epi32(lo, hi), round));
}

template<int W, int H>
void chromaHorizPpSse3(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const __m128i taps = duplicatedTaps(coeffIdx);
    const __m128i round = _mm_load_si128((const __m128i*)zorv_pw_32);
    if (W <= 4)
    {
        // Two rows per vector.
        ZORV_UNROLL
        for (int y = 0; y < H; y += 2, src += 2 * srcStride, dst += 2 * dstStride)
        {
            const pixel* s1 = src + srcStride;
            const __m128i sums = W == 2 ? widenedSums(pairSums(src, taps), pairSums(s1, taps))
                                        : _mm_packs_epi32(widenedSums(pairSums(src, taps), pairSums(src + 2, taps)),
                                                          widenedSums(pairSums(s1, taps), pairSums(s1 + 2, taps)));
            const __m128i v = roundedPixels(W == 2 ? _mm_packs_epi32(sums, sums) : sums, round);
            if (W == 2)
            {
                const int32_t both = _mm_cvtsi128_si32(v);
                store2Bytes(dst, both);
                store2Bytes(dst + dstStride, both >> 16);
            }
            else
            {
                store4Bytes(dst, _mm_cvtsi128_si32(v));
                store4Bytes(dst + dstStride, _mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
            }
        }
        return;
    }
    ZORV_UNROLL
    for (int y = 0; y < H; y++, src += srcStride, dst += dstStride)
    {
        if (W == 6)
        {
            const __m128i zero = _mm_setzero_si128();
            const __m128i near = _mm_unpacklo_epi32(load8Bytes(src - 1), load8Bytes(src));
            const __m128i lo = widenedSums(_mm_madd_epi16(_mm_unpacklo_epi8(near, zero), taps), pairSums(src + 2, taps));
            const __m128i m45 = _mm_madd_epi16(_mm_unpackhi_epi8(near, zero), taps);
            const __m128i v = roundedPixels(_mm_packs_epi32(lo, widenedSums(m45, m45)), round);
            store4Bytes(dst, _mm_cvtsi128_si32(v));
            store2Bytes(dst + 4, _mm_extract_epi16(v, 2));
            continue;
        }
        ZORV_UNROLL
        for (int x = 0; x + 8 <= W; x += 8)
            horizPpGroup(src + x, dst + x, taps, round);
        if (W % 8)
        {
            const __m128i sums = widenedSums(pairSums(src + W - 4, taps), pairSums(src + W - 2, taps));
            store4Bytes(dst + W - 4, _mm_cvtsi128_si32(roundedPixels(_mm_packs_epi32(sums, sums), round)));
        }
    }
}

template<int W, int H>
void chromaHorizPsSse3(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx, int isRowExt)
{
    const __m128i taps = duplicatedTaps(coeffIdx);
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pw_2000);
    int rows = H;
    if (isRowExt & 0xff)
    {
        src -= srcStride;
        rows += 3;
    }
    for (; rows > 0; rows--, src += srcStride, dst += dstStride)
    {
        ZORV_UNROLL
        for (int x = 0; x + 4 <= W; x += 4)
        {
            const __m128i packed = _mm_packs_epi32(pairSums(src + x, taps), pairSums(src + x + 2, taps));
            // S0 S1 S1 S2 S2 S3 S3 0, then S0 S1 S2 S3 in the low half.
            const __m128i sums = _mm_shuffle_epi32(_mm_srli_si128(fullSums(packed), 2), 0xd8);
            _mm_storel_epi64((__m128i*)(dst + x), _mm_sub_epi16(sums, offset));
        }
        if (W % 4)
        {
            const __m128i a = pairSums(src + W - 2, taps);
            const __m128i sums = _mm_srli_si128(fullSums(_mm_packs_epi32(a, a)), 2);
            store4Bytes((uint8_t*)(dst + W - 2), _mm_cvtsi128_si32(_mm_sub_epi16(sums, offset)));
        }
    }
}

} // namespace

#define ZORV_DEFINE_CHROMA_HORIZ_PS(W, H)                                                                      \
    void zorv_interp_4tap_horiz_ps_##W##x##H##_sse3(const pixel* src, int srcStride, int16_t* dst,            \
                                                    int dstStride, int coeffIdx, int isRowExt)                 \
    {                                                                                                          \
        chromaHorizPsSse3<W, H>(src, srcStride, dst, dstStride, coeffIdx, isRowExt);                           \
    }
ZORV_FOR_EACH_P2S_SIZE(ZORV_DEFINE_CHROMA_HORIZ_PS)
#undef ZORV_DEFINE_CHROMA_HORIZ_PS

#define ZORV_DEFINE_CHROMA_HORIZ_PP(W, H)                                                                      \
    void zorv_interp_4tap_horiz_pp_##W##x##H##_sse3(const pixel* src, int srcStride, pixel* dst,              \
                                                    int dstStride, int coeffIdx)                               \
    {                                                                                                          \
        chromaHorizPpSse3<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                     \
    }
ZORV_FOR_EACH_P2S_SIZE(ZORV_DEFINE_CHROMA_HORIZ_PP)
#undef ZORV_DEFINE_CHROMA_HORIZ_PP

} // namespace zorv
