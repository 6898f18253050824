// Explicit weighting on the MMX registers, in groups of four samples, and
// the MMX2 weight cache that prepares the record for these kernels and for
// the SSE2 ones.
//   8-bit: cache_a = scale, cache_b = (1 << (d - 1)) | (offset << d);
//          sample = sat((s * cache_a) +sat cache_b) >> d.
//   high depth: cache_a = 1 << d, cache_b = (scale * 2, offset * 8 + 1)
//          pairs; sample = ((s, cache_a) . cache_b) >> (d + 1), clipped.
// The offset-only kernels add or subtract cache_a with unsigned saturation.
#include "yatz/common/common.h"
#include "yatz/common/x86/mc.h"

#include "yatz/common/x86/mc-mmx.h"

#include <xmmintrin.h>

#include <cstring>

namespace {

#if YATZ_BIT_DEPTH == 8

// Weights or offsets blocks four samples at a time and prepares the record these loops read.
// yatz_weight_cache_mmx2 must run first for a record: it stores the table to call in
// weight_kernels and fills cache_a, plus cache_b when the scale is not 2^d. The templates load
// these constants once per block, so the layout must change in the cache function, here and in the
// SSE2 kernels together.
template<int W>
void weight(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int height)
{
    const __m64 a = load8(w->cache_a), b = load8(w->cache_b), zero = _mm_setzero_si64();
    const __m64 d = _mm_cvtsi32_si64(w->log2_denom);
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src)
        for (int x = 0; x < W; x += 4) {
            // The product must fit a signed word, which holds for scales from -128 to 128, as 255
            // * 128 = 32640.
            const __m64 s = _mm_mullo_pi16(_mm_unpacklo_pi8(load4(src + x), zero), a);
            // Saturation protects bright samples: with scale 127, d = 7 and offset 20, 32385 +
            // 2624 = 35009 stops at 32767, and 32767 >> 7 = 255. A wrapped sum would be negative
            // and pack to 0.
            const __m64 r = _mm_sra_pi16(_mm_adds_pi16(s, b), d);
            store4(dst + x, _mm_packs_pu16(r, r));
        }
}

// ADD picks the sign at compile time, and the byte saturation does the clipping: 250 + 10 gives
// 255, 5 - 10 gives 0.
template<int W, bool ADD>
void offset(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int height)
{
    const __m64 a = load8(w->cache_a);
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src)
        for (int x = 0; x < W; x += 4) {
            const __m64 s = load4(src + x);
            store4(dst + x, ADD ? _mm_adds_pu8(s, a) : _mm_subs_pu8(s, a));
        }
}

#else

// The shift by d + 1 removes the doubling in cache_b and rounds. With s = 400, scale 40, d = 5 and
// offset -3: 32000 - 23 * 32 = 31264, and 31264 >> 6 = 488.
template<int W>
void weight(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int height)
{
    const __m64 a = load8(w->cache_a), b = load8(w->cache_b);
    const __m64 d = _mm_cvtsi32_si64(w->log2_denom + 1), max = _mm_set1_pi16(YATZ_PIXEL_MAX);
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src)
        for (int x = 0; x < W; x += 4) {
            const __m64 s = load8(src + x);
            const __m64 lo = _mm_sra_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(s, a), b), d);
            const __m64 hi = _mm_sra_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(s, a), b), d);
            // The pack saturates to signed words, so 0 and the pixel maximum still have to be
            // enforced.
            store8(dst + x, _mm_min_pi16(_mm_max_pi16(_mm_packs_pi32(lo, hi), _mm_setzero_si64()), max));
        }
}

template<int W, bool ADD>
void offset(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int height)
{
    const __m64 a = load8(w->cache_a), max = _mm_set1_pi16(YATZ_PIXEL_MAX);
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src)
        for (int x = 0; x < W; x += 4) {
            const __m64 s = load8(src + x);
            // A sum can pass the pixel maximum long before a word saturates, hence the minimum;
            // subtraction already stops at 0.
            store8(dst + x, ADD ? _mm_min_pi16(_mm_adds_pu16(s, a), max) : _mm_subs_pu16(s, a));
        }
}

#endif

// The offset-only case: scale is 2^d.
bool offset_only(const yatz_weight* w)
{
    return w->scale == 1 << w->log2_denom;
}

} // namespace

#define KERNELS(W)                                                                                             \
    extern "C" void yatz_mc_weight_w##W##_mmx2(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src,         \
                                               const yatz_weight* w, int height)                               \
    {                                                                                                          \
        weight<W>(dst, i_dst, src, i_src, w, height);                                                          \
    }                                                                                                          \
    extern "C" void yatz_mc_offsetadd_w##W##_mmx2(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src,      \
                                                  const yatz_weight* w, int height)                            \
    {                                                                                                          \
        offset<W, true>(dst, i_dst, src, i_src, w, height);                                                    \
    }                                                                                                          \
    extern "C" void yatz_mc_offsetsub_w##W##_mmx2(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src,      \
                                                  const yatz_weight* w, int height)                            \
    {                                                                                                          \
        offset<W, false>(dst, i_dst, src, i_src, w, height);                                                   \
    }
KERNELS(4)
KERNELS(8)
KERNELS(12)
KERNELS(16)
KERNELS(20)

extern "C" void yatz_weight_cache_mmx2(yatz_encoder* h, yatz_weight* w)
{
    const int d = w->log2_denom;
    if (offset_only(w)) {
        const int mag = w->offset < 0 ? -w->offset : w->offset;
        // The tables are taken from h->mc, so they must be installed before this runs. Offset 0
        // uses the add kernels with magnitude 0, which copies the samples.
        w->weight_kernels = w->offset < 0 ? h->mc.offsetsub : h->mc.offsetadd;
#if YATZ_BIT_DEPTH == 8
        memset(w->cache_a, mag, sizeof(w->cache_a));
#else
        // The factor 4 scales the offset to 10-bit samples; offset * 8 below is the same factor,
        // doubled.
        for (int16_t& v : w->cache_a)
            v = (int16_t)(mag * 4);
#endif
        return;
    }
    w->weight_kernels = h->mc.weight;
#if YATZ_BIT_DEPTH == 8
    // The OR acts as an addition because offset << d has d zero low bits: offset -3 with d = 5
    // gives -96 | 16 = -80. With d = 0 there is nothing to round, and a shift by -1 is avoided.
    const int16_t b = (int16_t)((d ? 1 << (d - 1) : 0) | (int)((unsigned)w->offset << d));
    for (int i = 0; i < 8; i++) {
        w->cache_a[i] = (int16_t)w->scale;
        w->cache_b[i] = b;
    }
#else
    for (int i = 0; i < 8; i++) {
        w->cache_a[i] = (int16_t)(1 << d);
        // Even words meet the sample and odd words meet 2^d, matching the interleave in the
        // kernels. With d = 0 the added 1 is simply shifted out.
        w->cache_b[i] = (int16_t)(i & 1 ? w->offset * 8 + 1 : w->scale * 2);
    }
#endif
}
