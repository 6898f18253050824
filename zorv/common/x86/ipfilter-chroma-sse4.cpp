// Chroma horizontal 4-tap filters into pixels and intermediates, SSE4.1.
//
// Per group of 8 outputs at x: one 16-byte load from column x - 1, shuffled
// into the column pairs of the two tap pairs, multiplied-added as bytes by
// them (each pair sum lies in -1530 .. 16320, so the saturating
// multiply-add is exact) and added into the eight sums (-2550 .. 18870, no
// wrap). A group of 2 or 4 outputs at the
// end of a row loads 8 bytes from x - 1, shuffled into the 4-pixel windows
// of its outputs and summed by horizontal adds; one of 6 the 16 bytes. So a
// row is read from column -1 through W + 6 (W a multiple of 8), W + 2
// (widths 4 and 12), W + 4 (width 2) or W + 8 (width 6); the bytes past
// W + 1 never reach a sum. Pixels are rounded by a high multiply by 512,
// which is (x + 32) >> 6 for every int16 x, and packed with unsigned
// saturation (the clip); intermediates are the sums less 8192. Every row
// gets exactly W outputs.
//
// Vertical from pixels: the block in column chunks of 16, 8, 4 or 2 (6 is
// 4 + 2, 12 is 8 + 4, 24 is 16 + 8), each read exactly (rows -1 .. H + 1,
// its columns only) and run down the rows with the last four source rows in
// registers; rows 0 and 1, and rows 2 and 3, of an output interleaved byte
// by byte and multiplied-added by the tap pairs (c0, c1) and (c2, c3), with
// the bounds above.
#include "zorv/common/x86/ipfilter-chroma.h"

#include "zorv/common/x86/ipfilter-chroma-kernels.h"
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

// The tap pair (a, b) in every byte pair.
inline __m128i tapPair(int8_t a, int8_t b)
{
    return _mm_set1_epi16((int16_t)((uint8_t)a | ((uint8_t)b << 8)));
}

// The taps of a phase: c0..c3 in every 4-byte lane (window form), and the
// pairs (c0, c1) and (c2, c3) in every byte pair (column-pair form).
struct ChromaTaps
{
    __m128i window, t01, t23;
    explicit ChromaTaps(int coeffIdx) : window(chromaTaps(coeffIdx))
    {
        const int8_t* c = zorv_tab_ChromaCoeff[coeffIdx];
        t01 = tapPair(c[0], c[1]);
        t23 = tapPair(c[2], c[3]);
    }
};

// The sums of the n (2, 4, 6 or 8) outputs at s, in the low lanes. Six or
// eight: the pairs of columns (s - 1 + i, s + i) and (s + 1 + i, s + 2 + i),
// i = 0 .. 7, shuffled out of the load, multiplied-added by the tap pairs
// and added, which spares the horizontal add of the 4-byte windows.
template<int n>
inline __m128i chromaSums(const pixel* s, const ChromaTaps& taps)
{
    if (n <= 4)
    {
        const __m128i a = _mm_maddubs_epi16(windows(load8Bytes(s - 1), 0), taps.window);
        return _mm_hadd_epi16(a, a);
    }
    const __m128i v = _mm_loadu_si128((const __m128i*)(s - 1));
    const __m128i near = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
    const __m128i far = _mm_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10);
    return _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(v, near), taps.t01),
                         _mm_maddubs_epi16(_mm_shuffle_epi8(v, far), taps.t23));
}

inline void store2Bytes(uint8_t* p, int32_t word)
{
    const uint16_t two = (uint16_t)word;
    memcpy(p, &two, 2);
}

// The horizontal sums of `rows` rows, per group of up to 8 outputs at x:
// out(row, x, sums), with W - x outputs left in the row (8 or more, or the
// tail of 2, 4 or 6).
template<int W, typename Out>
inline void chromaHorizontalRows(const pixel* src, int srcStride, int rows, int coeffIdx, Out out)
{
    const ChromaTaps taps(coeffIdx);
    constexpr int kTail = W % 8;
    for (int y = 0; y < rows; y++, src += srcStride)
    {
        ZORV_UNROLL
        for (int x = 0; x < W; x += 8)
            out(y, x, W - x >= 8 ? chromaSums<8>(src + x, taps) : chromaSums<kTail ? kTail : 8>(src + x, taps));
    }
}

template<int W, int H>
void chromaHorizPp(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const __m128i round = _mm_load_si128((const __m128i*)zorv_pw_512);
    chromaHorizontalRows<W>(src, srcStride, H, coeffIdx, [&](int y, int x, __m128i sums) {
        const __m128i v = _mm_packus_epi16(_mm_mulhrs_epi16(sums, round), _mm_setzero_si128());
        pixel* d = dst + y * dstStride + x;
        if (W - x >= 8)
            _mm_storel_epi64((__m128i*)d, v);
        else if (W % 8 == 2)
            store2Bytes(d, _mm_cvtsi128_si32(v));
        else
        {
            store4Bytes(d, _mm_cvtsi128_si32(v));
            if (W % 8 == 6)
                store2Bytes(d + 4, _mm_extract_epi16(v, 2));
        }
    });
}

// With the row extension, H + 3 rows from one above the block: the rows a
// following vertical 4-tap pass reads.
template<int W, int H>
void chromaHorizPs(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx, int isRowExt)
{
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pw_2000);
    const bool extended = isRowExt & 0xff;
    chromaHorizontalRows<W>(extended ? src - srcStride : src, srcStride, extended ? H + 3 : H, coeffIdx,
                            [&](int y, int x, __m128i sums) {
                                const __m128i v = _mm_sub_epi16(sums, offset);
                                int16_t* d = dst + y * dstStride + x;
                                if (W - x >= 8)
                                    _mm_storeu_si128((__m128i*)d, v);
                                else if (W % 8 == 2)
                                    store4Bytes((uint8_t*)d, _mm_cvtsi128_si32(v));
                                else
                                {
                                    _mm_storel_epi64((__m128i*)d, v);
                                    if (W % 8 == 6)
                                        store4Bytes((uint8_t*)(d + 4), _mm_extract_epi32(v, 2));
                                }
                            });
}

// Exactly n (2, 4, 8 or 16) pixels into the low lanes.
template<int n>
inline __m128i loadPixels(const pixel* p)
{
    if (n == 16)
        return _mm_loadu_si128((const __m128i*)p);
    if (n == 8)
        return load8Bytes(p);
    if (n == 4)
        return load4Bytes(p);
    uint16_t two;
    memcpy(&two, p, 2);
    return _mm_cvtsi32_si128(two);
}

// The sums of the low 8 columns of four rows r0..r3, and of the high 8.
inline __m128i verticalSumsLow(__m128i r0, __m128i r1, __m128i r2, __m128i r3, __m128i t01, __m128i t23)
{
    return _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(r0, r1), t01),
                         _mm_maddubs_epi16(_mm_unpacklo_epi8(r2, r3), t23));
}
inline __m128i verticalSumsHigh(__m128i r0, __m128i r1, __m128i r2, __m128i r3, __m128i t01, __m128i t23)
{
    return _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(r0, r1), t01),
                         _mm_maddubs_epi16(_mm_unpackhi_epi8(r2, r3), t23));
}

// Stores exactly n outputs: pixels from the packed bytes, intermediates
// from the low (and, for 16, the high) sums.
template<int n>
inline void storePixels(pixel* p, __m128i v)
{
    if (n == 16)
        _mm_storeu_si128((__m128i*)p, v);
    else if (n == 8)
        _mm_storel_epi64((__m128i*)p, v);
    else if (n == 4)
        store4Bytes(p, _mm_cvtsi128_si32(v));
    else
        store2Bytes(p, _mm_cvtsi128_si32(v));
}
template<int n>
inline void storeShorts(int16_t* p, __m128i lo, __m128i hi)
{
    if (n == 16)
    {
        _mm_storeu_si128((__m128i*)p, lo);
        _mm_storeu_si128((__m128i*)(p + 8), hi);
    }
    else if (n == 8)
        _mm_storeu_si128((__m128i*)p, lo);
    else if (n == 4)
        _mm_storel_epi64((__m128i*)p, lo);
    else
        store4Bytes((uint8_t*)p, _mm_cvtsi128_si32(lo));
}

// One column chunk of n columns down H rows; out(y, lo, hi) takes the sums
// of output row y (hi only for n = 16).
template<int n, int H, typename Out>
inline void verticalChunk(const pixel* src, int srcStride, __m128i t01, __m128i t23, Out out)
{
    __m128i r0 = loadPixels<n>(src - srcStride), r1 = loadPixels<n>(src), r2 = loadPixels<n>(src + srcStride);
    src += 2 * srcStride;
    for (int y = 0; y < H; y++, src += srcStride)
    {
        const __m128i r3 = loadPixels<n>(src);
        const __m128i lo = verticalSumsLow(r0, r1, r2, r3, t01, t23);
        const __m128i hi = n == 16 ? verticalSumsHigh(r0, r1, r2, r3, t01, t23) : lo;
        out(y, lo, hi);
        r0 = r1;
        r1 = r2;
        r2 = r3;
    }
}

template<int W, int H>
void chromaVertPp(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const int8_t* c = zorv_tab_ChromaCoeff[coeffIdx];
    const __m128i t01 = tapPair(c[0], c[1]), t23 = tapPair(c[2], c[3]);
    const __m128i round = _mm_load_si128((const __m128i*)zorv_pw_512);
    forEachColumnChunk<W, 16>([&](int x, auto size) {
        constexpr int n = decltype(size)::value;
        verticalChunk<n, H>(src + x, srcStride, t01, t23, [&](int y, __m128i lo, __m128i hi) {
            const __m128i v = _mm_packus_epi16(_mm_mulhrs_epi16(lo, round), _mm_mulhrs_epi16(hi, round));
            storePixels<n>(dst + y * dstStride + x, v);
        });
    });
}

template<int W, int H>
void chromaVertPs(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx)
{
    const int8_t* c = zorv_tab_ChromaCoeff[coeffIdx];
    const __m128i t01 = tapPair(c[0], c[1]), t23 = tapPair(c[2], c[3]);
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pw_2000);
    forEachColumnChunk<W, 16>([&](int x, auto size) {
        constexpr int n = decltype(size)::value;
        verticalChunk<n, H>(src + x, srcStride, t01, t23, [&](int y, __m128i lo, __m128i hi) {
            storeShorts<n>(dst + y * dstStride + x, _mm_sub_epi16(lo, offset), _mm_sub_epi16(hi, offset));
        });
    });
}

} // namespace

#define ZORV_DEFINE_CHROMA_VERTICAL(W, H)                                                                         \
    void zorv_interp_4tap_vert_pp_##W##x##H##_sse4(const pixel* src, int srcStride, pixel* dst, int dstStride,   \
                                                   int coeffIdx)                                                  \
    {                                                                                                             \
        chromaVertPp<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                             \
    }                                                                                                             \
    void zorv_interp_4tap_vert_ps_##W##x##H##_sse4(const pixel* src, int srcStride, int16_t* dst, int dstStride, \
                                                   int coeffIdx)                                                  \
    {                                                                                                             \
        chromaVertPs<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                             \
    }
ZORV_FOR_EACH_P2S_SIZE(ZORV_DEFINE_CHROMA_VERTICAL)
#undef ZORV_DEFINE_CHROMA_VERTICAL

#define ZORV_DEFINE_VERT_SP(W, H) ZORV_DEFINE_CHROMA_VERT_SP(W, H, sse4)
ZORV_FOR_EACH_CHROMA_SP_SSE4_SIZE(ZORV_DEFINE_VERT_SP)
#undef ZORV_DEFINE_VERT_SP
#define ZORV_DEFINE_VERT_SS(W, H) ZORV_DEFINE_CHROMA_VERT_SS(W, H, sse4)
ZORV_FOR_EACH_CHROMA_SS_SSE4_SIZE(ZORV_DEFINE_VERT_SS)
#undef ZORV_DEFINE_VERT_SS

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
