// Explicit weighting on 128-bit registers (SSE2), with the records of the
// MMX2 weight cache (see mc-weight-mmx2.cpp): rows in chunks of 16, 8 and
// 4 samples.
#include "yatz/common/x86/mc.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// Applies weights and offsets with 128-bit registers, using the record that the MMX2 cache
// function fills, so kernels of both kinds can share a table. Small helpers move 4, 8 or 16 bytes
// without alignment demands. A Weigh object loads the constants once per block and turns samples
// into weighted ones, while the weight template walks each row with it from the widest chunk to
// the narrowest. The offset template needs one constant and a saturating add or subtract.
inline __m128i load4(const void* p)
{
    int v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void store4(void* p, __m128i v)
{
    const int x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
}

inline __m128i loadl(const void* p)
{
    return _mm_loadl_epi64((const __m128i*)p);
}

inline __m128i loadu(const void* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

#if YATZ_BIT_DEPTH == 8

// The caches are read with aligned loads here and in the offset templates, so they must lie on
// 16-byte boundaries.
struct Weigh
{
    __m128i a, b, d, zero;
    explicit Weigh(const yatz_weight* w)
        : a(_mm_load_si128((const __m128i*)w->cache_a)), b(_mm_load_si128((const __m128i*)w->cache_b)),
          d(_mm_cvtsi32_si128(w->log2_denom)), zero(_mm_setzero_si128())
    {
    }
    // Takes eight samples already widened to words. Scale 20, d = 5 and offset -3 make b = -80, so
    // a sample of 100 gives (2000 - 80) >> 5 = 60. Clipping to 0..255 is left to the caller's
    // pack.
    __m128i words(__m128i s) const { return _mm_sra_epi16(_mm_adds_epi16(_mm_mullo_epi16(s, a), b), d); }
    __m128i lo(__m128i s) const { return words(_mm_unpacklo_epi8(s, zero)); }
};

template<int W>
void weight(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int height)
{
    const Weigh k(w);
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src) {
        int x = 0;
        for (; x + 16 <= W; x += 16) {
            const __m128i s = loadu(src + x);
            _mm_storeu_si128((__m128i*)(dst + x),
                             _mm_packus_epi16(k.lo(s), k.words(_mm_unpackhi_epi8(s, k.zero))));
        }
        if (W & 8) {
            // Eight samples fill one register of words, so it is packed with itself and the low
            // half is stored.
            const __m128i r = k.lo(loadl(src + x));
            _mm_storel_epi64((__m128i*)(dst + x), _mm_packus_epi16(r, r));
            x += 8;
        }
        if (W & 4) {
            const __m128i r = k.lo(load4(src + x));
            store4(dst + x, _mm_packus_epi16(r, r));
        }
    }
}

// The first 16 samples of a row are written without a test, so W must be at least 16; this depth
// instantiates 16 and 20.
template<int W, bool ADD>
void offset(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int height)
{
    const __m128i a = _mm_load_si128((const __m128i*)w->cache_a);
    auto op = [&](__m128i s) { return ADD ? _mm_adds_epu8(s, a) : _mm_subs_epu8(s, a); };
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src) {
        _mm_storeu_si128((__m128i*)dst, op(loadu(src)));
        if (W == 20)
            store4(dst + 16, op(load4(src + 16)));
    }
}

#else

// The shift count is d + 1 because cache_b carries the scale doubled at this depth.
struct Weigh
{
    __m128i a, b, d, max;
    explicit Weigh(const yatz_weight* w)
        : a(_mm_load_si128((const __m128i*)w->cache_a)), b(_mm_load_si128((const __m128i*)w->cache_b)),
          d(_mm_cvtsi32_si128(w->log2_denom + 1)), max(_mm_set1_epi16(YATZ_PIXEL_MAX))
    {
    }
    // Weights eight samples. The products need 32 bits, so the low and high halves are computed
    // apart and packed back in order.
    __m128i operator()(__m128i s) const
    {
        const __m128i lo = _mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(s, a), b), d);
        const __m128i hi = _mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(s, a), b), d);
        // The signed pack stops at neither 0 nor the pixel maximum, so both limits are applied
        // after it.
        return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()), max);
    }
};

template<int W>
void weight(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int height)
{
    const Weigh k(w);
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src) {
        int x = 0;
        for (; x + 8 <= W; x += 8)
            _mm_storeu_si128((__m128i*)(dst + x), k(loadu(src + x)));
        // The load zeroes the upper four words, and what they turn into is not stored.
        if (W & 4)
            _mm_storel_epi64((__m128i*)(dst + x), k(loadl(src + x)));
    }
}

template<int W, bool ADD>
void offset(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int height)
{
    const __m128i a = _mm_load_si128((const __m128i*)w->cache_a), max = _mm_set1_epi16(YATZ_PIXEL_MAX);
    // The signed minimum needs sums below 32768, which a 10-bit sample plus four times an offset
    // of at most 128 stays far under.
    auto op = [&](__m128i s) { return ADD ? _mm_min_epi16(_mm_adds_epu16(s, a), max) : _mm_subs_epu16(s, a); };
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src) {
        int x = 0;
        for (; x + 8 <= W; x += 8)
            _mm_storeu_si128((__m128i*)(dst + x), op(loadu(src + x)));
        if (W & 4)
            _mm_storel_epi64((__m128i*)(dst + x), op(loadl(src + x)));
    }
}

#endif

} // namespace

#define WEIGHT(W)                                                                                         \
    extern "C" void yatz_mc_weight_w##W##_sse2(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src,    \
                                               const yatz_weight* w, int height)                          \
    {                                                                                                     \
        weight<W>(dst, i_dst, src, i_src, w, height);                                                     \
    }
#define OFFSETS(W)                                                                                        \
    extern "C" void yatz_mc_offsetadd_w##W##_sse2(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, \
                                                  const yatz_weight* w, int height)                       \
    {                                                                                                     \
        offset<W, true>(dst, i_dst, src, i_src, w, height);                                               \
    }                                                                                                     \
    extern "C" void yatz_mc_offsetsub_w##W##_sse2(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, \
                                                  const yatz_weight* w, int height)                       \
    {                                                                                                     \
        offset<W, false>(dst, i_dst, src, i_src, w, height);                                              \
    }

// 8-bit builds get no 12-sample weight kernel and no 8-sample offset kernel; the SSE2 tables in
// mc.cpp use the 16-sample and the MMX2 kernel in those slots.
WEIGHT(8)
WEIGHT(16)
WEIGHT(20)
OFFSETS(16)
OFFSETS(20)
#if YATZ_BIT_DEPTH != 8
WEIGHT(12)
OFFSETS(8)
#endif
