// Bodies of the chroma motion-compensation members, shared by the units of
// the sets that build them. The source is the interleaved plane (U at even,
// V at odd samples); each output is the bilinear
// (cA*A + cB*B + cC*C + cD*D + 32) >> 6 of its component.
#ifndef YATZ_COMMON_X86_MC_CHROMA_H
#define YATZ_COMMON_X86_MC_CHROMA_H

#include "yatz/common/x86/mc.h"

#include <cstring>

namespace {

struct ChromaWeights
{
    int ca, cb, cc, cd;
};

// Moves src to the vector's full-sample position and returns the weights.
inline ChromaWeights chroma_setup(pixel*& src, intptr_t i_src, int mvx, int mvy)
{
    src += (mvy >> 3) * i_src + 2 * (mvx >> 3);
    const int dx = mvx & 7, dy = mvy & 7;
    return {(8 - dx) * (8 - dy), dx * (8 - dy), (8 - dx) * dy, dx * dy};
}

#ifdef __SSE2__

// 128-bit form for both widths: interleaved words, products in unsigned
// 16 bits (the sum stays below 2^16 at 10 bits), eight lanes (four sample
// pairs) per step.
inline __m128i chroma_words(const pixel* p)
{
#if YATZ_BIT_DEPTH == 8
    return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)p), _mm_setzero_si128());
#else
    return _mm_loadu_si128((const __m128i*)p);
#endif
}

// The horizontal step of one source row: (8 - dx)*A + dx*B per lane, the
// weights in wl and wr. The bilinear sum is (8 - dy) times the step of a
// row plus dy times the step of the row below, so each row's step serves
// two output rows. The weighted step stays below 2^16 at 10 bits
// (8 * 8 * 1023 + 32), in unsigned words as the direct sum was.
inline __m128i chroma_hstep(const pixel* p, __m128i wl, __m128i wr)
{
    return _mm_add_epi16(_mm_mullo_epi16(chroma_words(p), wl), _mm_mullo_epi16(chroma_words(p + 2), wr));
}

inline __m128i chroma_vstep(__m128i above, __m128i below, __m128i wt, __m128i wb)
{
    const __m128i s = _mm_add_epi16(_mm_mullo_epi16(above, wt), _mm_mullo_epi16(below, wb));
    return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(32)), 6);
}

// Splits interleaved result lanes into U and V words (values fit 15 bits).
inline void chroma_split(__m128i a, __m128i b, __m128i& u, __m128i& v)
{
    u = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
    v = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
}

// The low n (2 or 4) bytes of x. Each size is its own constant copy: a
// copy of a run-time length is a call to the C library's memcpy.
inline void store_low_bytes(void* dst, int x, int n)
{
    if (n == 4)
        memcpy(dst, &x, 4);
    else
        memcpy(dst, &x, 2);
}

// Stores n (2, 4 or 8) samples of the words.
inline void chroma_store(pixel* dst, __m128i words, int n)
{
#if YATZ_BIT_DEPTH == 8
    const __m128i bytes = _mm_packus_epi16(words, words);
    if (n == 8)
        _mm_storel_epi64((__m128i*)dst, bytes);
    else
        store_low_bytes(dst, _mm_cvtsi128_si32(bytes), n);
#else
    if (n == 8)
        _mm_storeu_si128((__m128i*)dst, words);
    else if (n == 4)
        _mm_storel_epi64((__m128i*)dst, words);
    else {
        const int x = _mm_cvtsi128_si32(words);
        memcpy(dst, &x, 4);
    }
#endif
}

inline void mc_chroma_sse_body(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                               int mvy, int width, int height)
{
    src += (mvy >> 3) * i_src + 2 * (mvx >> 3);
    const int dx = mvx & 7, dy = mvy & 7;
    const __m128i wl = _mm_set1_epi16((short)(8 - dx)), wr = _mm_set1_epi16((short)dx);
    const __m128i wt = _mm_set1_epi16((short)(8 - dy)), wb = _mm_set1_epi16((short)dy);
    __m128i lo = chroma_hstep(src, wl, wr);
    if (width == 8) {
        __m128i hi = chroma_hstep(src + 8, wl, wr);
        for (int y = 0; y < height; y++, dstu += i_dst, dstv += i_dst) {
            src += i_src;
            const __m128i lo1 = chroma_hstep(src, wl, wr), hi1 = chroma_hstep(src + 8, wl, wr);
            __m128i u, v;
            chroma_split(chroma_vstep(lo, lo1, wt, wb), chroma_vstep(hi, hi1, wt, wb), u, v);
            chroma_store(dstu, u, 8);
            chroma_store(dstv, v, 8);
            lo = lo1, hi = hi1;
        }
        return;
    }
    for (int y = 0; y < height; y++, dstu += i_dst, dstv += i_dst) {
        src += i_src;
        const __m128i lo1 = chroma_hstep(src, wl, wr);
        const __m128i r = chroma_vstep(lo, lo1, wt, wb);
        __m128i u, v;
        chroma_split(r, r, u, v);
        chroma_store(dstu, u, width);
        chroma_store(dstv, v, width);
        lo = lo1;
    }
}

#endif

#if defined(__SSSE3__) && YATZ_BIT_DEPTH == 8

// Byte multiply-add form (8-bit): a shuffle makes (A, B) byte pairs of four
// U then four V outputs from 16 source bytes; the weight byte pairs are
// (cA, cB) for the row and (cC, cD) for the row below; pmulhrsw by 512
// rounds. CACHE64: loads start at the source rounded down to 8 bytes and
// the shuffle skips the remainder.
template<bool CACHE64>
inline __m128i chroma_pairs(const pixel* p, const __m128i& order)
{
    if (!CACHE64)
        return _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)p), order);
    const uintptr_t r = (uintptr_t)p & 7;
    const __m128i shifted = _mm_add_epi8(order, _mm_set1_epi8((char)r));
    return _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p - r)), shifted);
}

// An 8-wide row's results as packed bytes, U0-3 V0-3 U4-7 V4-7, reordered
// to U0-7 V0-7.
inline __m128i uv_rows(__m128i b)
{
    return _mm_shuffle_epi8(b, _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15));
}

// Each source row's byte pairs serve two output rows: with the (cA, cB)
// weights as the upper row of one, with (cC, cD) as the lower row of the
// one above, so every row is loaded and shuffled once.
template<bool CACHE64>
inline void mc_chroma_pshufb_body(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                                  int mvy, int width, int height)
{
    const ChromaWeights c = chroma_setup(src, i_src, mvx, mvy);
    const __m128i order = _mm_setr_epi8(0, 2, 2, 4, 4, 6, 6, 8, 1, 3, 3, 5, 5, 7, 7, 9);
    const __m128i top = _mm_set1_epi16((short)(c.ca | c.cb << 8)), bottom = _mm_set1_epi16((short)(c.cc | c.cd << 8));
    const __m128i round = _mm_set1_epi16(512);
    // four U then four V results as words
    auto blend = [&](__m128i above, __m128i below) {
        return _mm_mulhrs_epi16(_mm_add_epi16(_mm_maddubs_epi16(above, top), _mm_maddubs_epi16(below, bottom)),
                                round);
    };
    __m128i lo = chroma_pairs<CACHE64>(src, order);
    if (width == 8) {
        __m128i hi = chroma_pairs<CACHE64>(src + 8, order);
        for (int y = 0; y < height; y++, dstu += i_dst, dstv += i_dst) {
            src += i_src;
            const __m128i lo1 = chroma_pairs<CACHE64>(src, order), hi1 = chroma_pairs<CACHE64>(src + 8, order);
            const __m128i b = uv_rows(_mm_packus_epi16(blend(lo, lo1), blend(hi, hi1)));
            _mm_storel_epi64((__m128i*)dstu, b);
            _mm_storel_epi64((__m128i*)dstv, _mm_unpackhi_epi64(b, b));
            lo = lo1, hi = hi1;
        }
        return;
    }
    for (int y = 0; y < height; y++, dstu += i_dst, dstv += i_dst) {
        src += i_src;
        const __m128i lo1 = chroma_pairs<CACHE64>(src, order);
        const __m128i r = blend(lo, lo1);
        const __m128i b = _mm_packus_epi16(r, r);
        store_low_bytes(dstu, _mm_cvtsi128_si32(b), width);
        store_low_bytes(dstv, _mm_cvtsi128_si32(_mm_srli_si128(b, 4)), width);
        lo = lo1;
    }
}

#endif

} // namespace

#endif
