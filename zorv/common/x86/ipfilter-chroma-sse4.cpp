// Chroma horizontal 4-tap filters into pixels and intermediates, SSE4.1.
//
// Per group of 8 outputs at x: one 16-byte load from column x - 1, shuffled
// into the 4-pixel windows of outputs x .. x + 3 and x + 4 .. x + 7,
// multiplied-added as bytes by the taps (each pair sum lies in
// -1530 .. 16320, so the saturating multiply-add is exact) and pair-added
// into the eight sums (-2550 .. 18870, no wrap). A group of 2 or 4 outputs
// at the end of a row loads 8 bytes from x - 1, one of 6 the 16 bytes. So a
// row is read from column -1 through W + 6 (W a multiple of 8), W + 2
// (widths 4 and 12), W + 4 (width 2) or W + 8 (width 6); the bytes past
// W + 1 never reach a sum. Pixels are rounded by a high multiply by 512,
// which is (x + 32) >> 6 for every int16 x, and packed with unsigned
// saturation (the clip); intermediates are the sums less 8192. Every row
// gets exactly W outputs.
#include "zorv/common/x86/ipfilter-chroma.h"

#include "zorv/common/x86/simdhelpers-ssse3.h"

#include <smmintrin.h>

namespace zorv {
namespace {

// c0..c3 of a phase in every 4-byte lane.
inline __m128i chromaTaps(int coeffIdx)
{
    int32_t row;
    memcpy(&row, zorv_tab_ChromaCoeff[coeffIdx], 4);
    return _mm_set1_epi32(row);
}

inline __m128i windows(__m128i v, int r)
{
    return _mm_shuffle_epi8(v, _mm_load_si128((const __m128i*)zorv_tab_Tm[r]));
}

// The sums of the n (2, 4, 6 or 8) outputs at s, in the low lanes.
template<int n>
inline __m128i chromaSums(const pixel* s, __m128i taps)
{
    if (n <= 4)
    {
        const __m128i a = _mm_maddubs_epi16(windows(load8Bytes(s - 1), 0), taps);
        return _mm_hadd_epi16(a, a);
    }
    const __m128i v = _mm_loadu_si128((const __m128i*)(s - 1));
    return _mm_hadd_epi16(_mm_maddubs_epi16(windows(v, 0), taps), _mm_maddubs_epi16(windows(v, 1), taps));
}

inline void store2Bytes(uint8_t* p, int32_t word)
{
    const uint16_t two = (uint16_t)word;
    memcpy(p, &two, 2);
}

template<int W, int H>
void chromaHorizPp(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const __m128i taps = chromaTaps(coeffIdx);
    const __m128i round = _mm_load_si128((const __m128i*)zorv_pw_512);
    for (int y = 0; y < H; y++, src += srcStride, dst += dstStride)
    {
        ZORV_UNROLL
        for (int x = 0; x < W; x += 8)
        {
            constexpr int kTail = W % 8;
            const bool whole = W - x >= 8;
            const __m128i sums = whole ? chromaSums<8>(src + x, taps) : chromaSums<kTail ? kTail : 8>(src + x, taps);
            const __m128i v = _mm_packus_epi16(_mm_mulhrs_epi16(sums, round), _mm_setzero_si128());
            if (whole)
                _mm_storel_epi64((__m128i*)(dst + x), v);
            else if (kTail == 2)
                store2Bytes(dst + x, _mm_cvtsi128_si32(v));
            else
            {
                store4Bytes(dst + x, _mm_cvtsi128_si32(v));
                if (kTail == 6)
                    store2Bytes(dst + x + 4, _mm_extract_epi16(v, 2));
            }
        }
    }
}

// With the row extension, H + 3 rows from one above the block: the rows a
// following vertical 4-tap pass reads.
template<int W, int H>
void chromaHorizPs(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx, int isRowExt)
{
    const __m128i taps = chromaTaps(coeffIdx);
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pw_2000);
    int rows = H;
    if (isRowExt & 0xff)
    {
        src -= srcStride;
        rows += 3;
    }
    for (int y = 0; y < rows; y++, src += srcStride, dst += dstStride)
    {
        ZORV_UNROLL
        for (int x = 0; x < W; x += 8)
        {
            constexpr int kTail = W % 8;
            const bool whole = W - x >= 8;
            const __m128i sums = whole ? chromaSums<8>(src + x, taps) : chromaSums<kTail ? kTail : 8>(src + x, taps);
            const __m128i v = _mm_sub_epi16(sums, offset);
            if (whole)
                _mm_storeu_si128((__m128i*)(dst + x), v);
            else if (kTail == 2)
                store4Bytes((uint8_t*)(dst + x), _mm_cvtsi128_si32(v));
            else
            {
                _mm_storel_epi64((__m128i*)(dst + x), v);
                if (kTail == 6)
                    store4Bytes((uint8_t*)(dst + x + 4), _mm_extract_epi32(v, 2));
            }
        }
    }
}

} // namespace

#define ZORV_DEFINE_CHROMA_HORIZONTAL(W, H)                                                                       \
    void zorv_interp_4tap_horiz_pp_##W##x##H##_sse4(const pixel* src, int srcStride, pixel* dst, int dstStride,  \
                                                    int coeffIdx)                                                 \
    {                                                                                                             \
        chromaHorizPp<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                            \
    }                                                                                                             \
    void zorv_interp_4tap_horiz_ps_##W##x##H##_sse4(const pixel* src, int srcStride, int16_t* dst,               \
                                                    int dstStride, int coeffIdx, int isRowExt)                    \
    {                                                                                                             \
        chromaHorizPs<W, H>(src, srcStride, dst, dstStride, coeffIdx, isRowExt);                                  \
    }
ZORV_FOR_EACH_P2S_SIZE(ZORV_DEFINE_CHROMA_HORIZONTAL)
#undef ZORV_DEFINE_CHROMA_HORIZONTAL

} // namespace zorv
