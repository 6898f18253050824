// The chroma vertical 4-tap filters from intermediates into pixels and into
// intermediates, built
// into each unit that includes it with that unit's flags (SSE2 and up);
// internal linkage, as in simdhelpers.h.
//
// Column chunks of 8, 4 or 2 samples (12 is 8 + 4, 6 is 4 + 2), each read
// exactly (rows -1 .. H + 1, its columns only) and run down the rows with
// the last four source rows in registers. Rows 0 and 1, and rows 2 and 3,
// of an output are interleaved word by word and multiplied-added by the tap
// pairs (c0, c1) and (c2, c3) into int32 sums, exact for every int16 input;
// into pixels + 526336 (the intermediate offset times 64, and the rounding
// of the shift by 12), >> 12, then the signed and the unsigned saturating
// packs, which are the clip to 0..255.
#ifndef ZORV_COMMON_X86_IPFILTER_CHROMA_KERNELS_H
#define ZORV_COMMON_X86_IPFILTER_CHROMA_KERNELS_H

#include "zorv/common/ipfilter.h"
#include "zorv/common/x86/simdhelpers.h"

#include <type_traits>

namespace zorv {
namespace {

// Exactly n (2, 4 or 8) int16 samples into the low lanes.
template<int n>
inline __m128i loadShorts(const int16_t* p)
{
    if (n == 8)
        return _mm_loadu_si128((const __m128i*)p);
    if (n == 4)
        return _mm_loadl_epi64((const __m128i*)p);
    return load4Bytes((const uint8_t*)p);
}

// The pair (a, b) of int16 taps in every 32-bit lane.
inline __m128i shortTapPair(int16_t a, int16_t b)
{
    return _mm_set1_epi32((int32_t)((uint16_t)a | ((uint32_t)(uint16_t)b << 16)));
}

template<int n>
inline void storeSpPixels(pixel* p, __m128i v)
{
    if (n == 8)
        _mm_storel_epi64((__m128i*)p, v);
    else if (n == 4)
        store4Bytes(p, _mm_cvtsi128_si32(v));
    else
    {
        const uint16_t two = (uint16_t)_mm_cvtsi128_si32(v);
        memcpy(p, &two, 2);
    }
}

template<int n>
inline void storeSsShorts(int16_t* p, __m128i v)
{
    if (n == 8)
        _mm_storeu_si128((__m128i*)p, v);
    else if (n == 4)
        _mm_storel_epi64((__m128i*)p, v);
    else
        store4Bytes((uint8_t*)p, _mm_cvtsi128_si32(v));
}

// Exactly n (2 or 4) pixels widened to int16 in the low lanes.
template<int n>
inline __m128i loadShorts(const pixel* p)
{
    uint32_t bytes = 0;
    memcpy(&bytes, p, n);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128((int32_t)bytes), _mm_setzero_si128());
}

// One chunk of n columns of int16 samples (or, n <= 4, of pixels) down H
// rows: out(y, lo, hi) takes the int32 sums of output row y, columns 0..3
// and 4..7 of the chunk.
template<int n, int H, typename Sample, typename Out>
inline void verticalShortChunk(const Sample* src, int srcStride, __m128i t01, __m128i t23, Out out)
{
    __m128i r0 = loadShorts<n>(src - srcStride), r1 = loadShorts<n>(src), r2 = loadShorts<n>(src + srcStride);
    src += 2 * srcStride;
    for (int y = 0; y < H; y++, src += srcStride)
    {
        const __m128i r3 = loadShorts<n>(src);
        const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r0, r1), t01),
                                         _mm_madd_epi16(_mm_unpacklo_epi16(r2, r3), t23));
        const __m128i hi = n == 8 ? _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r0, r1), t01),
                                                  _mm_madd_epi16(_mm_unpackhi_epi16(r2, r3), t23))
                                  : lo;
        out(y, lo, hi);
        r0 = r1;
        r1 = r2;
        r2 = r3;
    }
}

// The column chunks of a W-wide block, left to right: chunk(x, size tag),
// sizes Widest (16 or 8) while they fit, then 8, 4 and 2 as needed.
template<int W, int Widest, typename Chunk>
inline void forEachColumnChunk(Chunk chunk)
{
    constexpr int wide = W / Widest * Widest;
    ZORV_UNROLL
    for (int x = 0; x < wide; x += Widest)
        chunk(x, std::integral_constant<int, Widest>());
    if constexpr (Widest == 16 && W % 16 >= 8)
        chunk(wide, std::integral_constant<int, 8>());
    if constexpr (W % 8 >= 4)
        chunk(W / 8 * 8, std::integral_constant<int, 4>());
    if constexpr (W % 4 == 2)
        chunk(W - 2, std::integral_constant<int, 2>());
}

template<int W, int H>
void chromaVertSp(const int16_t* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const int16_t* c = g_chromaFilter[coeffIdx];
    const __m128i t01 = shortTapPair(c[0], c[1]), t23 = shortTapPair(c[2], c[3]);
    const __m128i offset = _mm_set1_epi32(526336);
    forEachColumnChunk<W, 8>([&](int x, auto size) {
        constexpr int n = decltype(size)::value;
        verticalShortChunk<n, H>(src + x, srcStride, t01, t23, [&](int y, __m128i lo, __m128i hi) {
            const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, offset), 12),
                                                  _mm_srai_epi32(_mm_add_epi32(hi, offset), 12));
            storeSpPixels<n>(dst + y * dstStride + x, _mm_packus_epi16(words, words));
        });
    });
}

// Into intermediates: the sums >> 6, packed with signed saturation. The
// callers' inputs (-10742 .. 10678) keep every result within int16, where
// this equals the portable kernel, which keeps the low 16 bits; beyond
// +-24966 at the widest phase the two part.
template<int W, int H>
void chromaVertSs(const int16_t* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx)
{
    const int16_t* c = g_chromaFilter[coeffIdx];
    const __m128i t01 = shortTapPair(c[0], c[1]), t23 = shortTapPair(c[2], c[3]);
    forEachColumnChunk<W, 8>([&](int x, auto size) {
        constexpr int n = decltype(size)::value;
        verticalShortChunk<n, H>(src + x, srcStride, t01, t23, [&](int y, __m128i lo, __m128i hi) {
            storeSsShorts<n>(dst + y * dstStride + x, _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6)));
        });
    });
}

// From pixels, 2 and 4 wide, with word multiply-adds only: into pixels
// ((sum + 32) >> 6, clipped) or intermediates (sum - 8192).
template<int W, int H>
void chromaNarrowVertPp(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    static_assert(W == 2 || W == 4, "narrow widths only");
    const int16_t* c = g_chromaFilter[coeffIdx];
    const __m128i t01 = shortTapPair(c[0], c[1]), t23 = shortTapPair(c[2], c[3]);
    const __m128i round = _mm_set1_epi32(32);
    verticalShortChunk<W, H>(src, srcStride, t01, t23, [&](int y, __m128i lo, __m128i) {
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 6), lo);
        storeSpPixels<W>(dst + y * dstStride, _mm_packus_epi16(words, words));
    });
}

template<int W, int H>
void chromaNarrowVertPs(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx)
{
    static_assert(W == 2 || W == 4, "narrow widths only");
    const int16_t* c = g_chromaFilter[coeffIdx];
    const __m128i t01 = shortTapPair(c[0], c[1]), t23 = shortTapPair(c[2], c[3]);
    const __m128i offset = _mm_set1_epi32(8192);
    verticalShortChunk<W, H>(src, srcStride, t01, t23, [&](int y, __m128i lo, __m128i) {
        storeSsShorts<W>(dst + y * dstStride, _mm_packs_epi32(_mm_sub_epi32(lo, offset), lo));
    });
}

} // namespace
} // namespace zorv

#endif
