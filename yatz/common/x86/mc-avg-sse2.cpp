// Bi-prediction averages on 128-bit registers (SSE2). The 8-bit entries
// keep the MMX2 plain loops where a row is narrower than a vector, and the
// 16-wide plain loop takes source 2 as an aligned operand, so its entries
// fall back to the MMX2 loop for an unaligned source 2.
#include "yatz/common/x86/mc-avg.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// Averages two blocks, plainly or by weight, a row at a time in 128-bit registers, with separate
// code for 8-bit and for deeper samples. At 8 bits, samples are widened to words, multiplied by
// their weights and packed back with saturation. Deeper samples are interleaved and multiply-added
// in 32 bits, then clipped explicitly. The macros near the end turn the templates into C-linkage
// loops, which the entries then pair up by block size.
inline __m128i loadu(const void* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

inline void storeu(void* p, __m128i v)
{
    _mm_storeu_si128((__m128i*)p, v);
}

#if YATZ_BIT_DEPTH == 8

// Takes samples already widened to 16 bits and returns words that are not yet clipped; the
// callers' packus does that. With weight 48, samples 200 and 40 give 9600 + 640 = 10240, then 160.
inline __m128i weigh8(__m128i a, __m128i b, __m128i wa, __m128i wb)
{
    const __m128i s = _mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb));
    return _mm_srai_epi16(_mm_add_epi16(s, _mm_set1_epi16(32)), 6);
}

template<int W>
void weighted(pixel* dst, intptr_t i_dst, const pixel* a, intptr_t ia, const pixel* b, intptr_t ib, int weight,
              int height)
{
    const __m128i wa = _mm_set1_epi16((short)weight), wb = _mm_set1_epi16((short)(64 - weight));
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < height; y++, dst += i_dst, a += ia, b += ib) {
        // The else branch handles one full vector with no loop over x, so this template fits
        // widths 8 and 16 and no others.
        if (W == 8) {
            const __m128i r = weigh8(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)a), zero),
                                     _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)b), zero), wa, wb);
            // Both halves of the pack hold the same eight results, and storel writes one of them.
            _mm_storel_epi64((__m128i*)dst, _mm_packus_epi16(r, r));
        } else {
            const __m128i va = loadu(a), vb = loadu(b);
            const __m128i lo = weigh8(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), wa, wb);
            const __m128i hi = weigh8(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), wa, wb);
            storeu(dst, _mm_packus_epi16(lo, hi));
        }
    }
}

#else

// Eight samples of each source, weighted and clipped to 0 ... 1023.
inline __m128i weigh8(__m128i a, __m128i b, __m128i w)
{
    const __m128i round = _mm_set1_epi32(32);
    // Interleaving puts a in the low word and b in the high word of each pair, the order in which
    // the caller packs the weights. The sums are 32-bit because a weighted 10-bit sample can
    // exceed a signed word.
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w), round), 6);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w), round), 6);
    // packs_epi32 limits values to the signed 16-bit range, not to the sample range, so both
    // bounds are applied afterwards.
    return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()),
                         _mm_set1_epi16(YATZ_PIXEL_MAX));
}

template<int W>
void plain(pixel* dst, intptr_t i_dst, const pixel* a, intptr_t ia, const pixel* b, intptr_t ib, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, a += ia, b += ib) {
        // Four 16-bit samples are half a vector: the 64-bit load and store keep the access within
        // the row.
        if (W == 4)
            _mm_storel_epi64((__m128i*)dst, _mm_avg_epu16(_mm_loadl_epi64((const __m128i*)a),
                                                          _mm_loadl_epi64((const __m128i*)b)));
        else
            for (int x = 0; x < W; x += 8)
                storeu(dst + x, _mm_avg_epu16(loadu(a + x), loadu(b + x)));
    }
}

template<int W>
void weighted(pixel* dst, intptr_t i_dst, const pixel* a, intptr_t ia, const pixel* b, intptr_t ib, int weight,
              int height)
{
    // One 32-bit unit holds both weights, source 1 in the low word. Without the uint16_t casts a
    // negative weight would set the upper bits and spoil the weight of source 2.
    const __m128i w = _mm_set1_epi32((int)((uint32_t)(uint16_t)weight | (uint32_t)(uint16_t)(64 - weight) << 16));
    for (int y = 0; y < height; y++, dst += i_dst, a += ia, b += ib) {
        // The 64-bit loads clear the upper four lanes, which come out as (0 + 32) >> 6 = 0 and are
        // not stored.
        if (W == 4)
            _mm_storel_epi64((__m128i*)dst, weigh8(_mm_loadl_epi64((const __m128i*)a),
                                                   _mm_loadl_epi64((const __m128i*)b), w));
        else
            for (int x = 0; x < W; x += 8)
                storeu(dst + x, weigh8(loadu(a + x), loadu(b + x), w));
    }
}

#endif

} // namespace

// Shared by both bit depths: the weighted template has the same signature in either branch, so one
// wrapper serves both.
#define WEIGHTED_LOOP(W)                                                                                       \
    extern "C" void yatz_pixel_avg_weight_w##W##_sse2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, \
                                                      pixel* src2, intptr_t i_src2, int weight, int height)    \
    {                                                                                                          \
        weighted<W>(dst, i_dst, src1, i_src1, src2, i_src2, weight, height);                                   \
    }

#if YATZ_BIT_DEPTH == 8

// Source 2 must be 16-byte aligned.
extern "C" void yatz_pixel_avg_w16_sse2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, pixel* src2,
                                        intptr_t i_src2, int, int height)
{
    // The aligned load faults on an address that is not a multiple of 16. This holds for each row,
    // so i_src2 has to be a multiple of 16 as well as src2.
    for (int y = 0; y < height; y++, dst += i_dst, src1 += i_src1, src2 += i_src2)
        storeu(dst, _mm_avg_epu8(loadu(src1), _mm_load_si128((const __m128i*)src2)));
}
WEIGHTED_LOOP(8)
WEIGHTED_LOOP(16)

namespace {
// The 16-wide plain path: the SSE2 loop when source 2 is aligned.
void avg_w16_plain(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, pixel* src2, intptr_t i_src2, int w,
                   int height)
{
    // Tests the low four address bits: 0x1010 goes to the SSE2 loop, while 0x1018 leaves 8 and
    // goes to the MMX2 loop, which has no such alignment need. Both round alike, so the choice
    // does not alter the result.
    if (((uintptr_t)src2 & 15) == 0)
        yatz_pixel_avg_w16_sse2(dst, i_dst, src1, i_src1, src2, i_src2, w, height);
    else
        yatz_pixel_avg_w16_mmx2(dst, i_dst, src1, i_src1, src2, i_src2, w, height);
}
} // namespace

// Here width 16 goes through the alignment test, while width 8 uses the MMX2 plain loop directly,
// as its rows fill just half a vector.
YATZ_X86_AVG_ENTRY(16, 16, sse2, avg_w16_plain, yatz_pixel_avg_weight_w16_sse2)
YATZ_X86_AVG_ENTRY(16, 8, sse2, avg_w16_plain, yatz_pixel_avg_weight_w16_sse2)
YATZ_X86_AVG_ENTRY(8, 16, sse2, yatz_pixel_avg_w8_mmx2, yatz_pixel_avg_weight_w8_sse2)
YATZ_X86_AVG_ENTRY(8, 8, sse2, yatz_pixel_avg_w8_mmx2, yatz_pixel_avg_weight_w8_sse2)
YATZ_X86_AVG_ENTRY(8, 4, sse2, yatz_pixel_avg_w8_mmx2, yatz_pixel_avg_weight_w8_sse2)
// Used by the SSSE3 16-wide entries too.
extern "C" void yatz_pixel_avg_w16_plain_sse2_internal(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1,
                                                       pixel* src2, intptr_t i_src2, int w, int height)
{
    // avg_w16_plain has internal linkage, so this wrapper is what makes the alignment choice
    // reachable from another unit.
    avg_w16_plain(dst, i_dst, src1, i_src1, src2, i_src2, w, height);
}

#else

// Used at high depth, where the plain averages of all three widths are SSE2 loops with unaligned
// loads, so no alignment test or MMX2 fallback is needed.
#define PLAIN_LOOP(W)                                                                                       \
    extern "C" void yatz_pixel_avg_w##W##_sse2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1,   \
                                               pixel* src2, intptr_t i_src2, int, int height)              \
    {                                                                                                       \
        plain<W>(dst, i_dst, src1, i_src1, src2, i_src2, height);                                           \
    }
PLAIN_LOOP(4)
PLAIN_LOOP(8)
PLAIN_LOOP(16)
WEIGHTED_LOOP(4)
WEIGHTED_LOOP(8)
WEIGHTED_LOOP(16)

#define ENTRY(W, H) YATZ_X86_AVG_ENTRY(W, H, sse2, yatz_pixel_avg_w##W##_sse2, yatz_pixel_avg_weight_w##W##_sse2)
ENTRY(16, 16)
ENTRY(16, 8)
ENTRY(8, 16)
ENTRY(8, 8)
ENTRY(8, 4)
ENTRY(4, 16)
ENTRY(4, 8)
ENTRY(4, 4)
ENTRY(4, 2)

#endif
