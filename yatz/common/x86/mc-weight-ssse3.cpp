// Explicit weighting by rounding multiplies (SSSE3) and the SSSE3 weight
// cache: cache_a = scale << (8 - d), cache_b = offset, so that
// pmulhrsw(s << 7, cache_a) = (s * scale + 2^(d - 1)) >> d; when cache_a
// fits in a byte the shift goes to the constant once instead.
#include "yatz/common/common.h"
#include "yatz/common/x86/mc.h"

#if YATZ_BIT_DEPTH == 8

#include <tmmintrin.h>

#include <cstring>

namespace {

// Weights 8-bit samples with one rounding multiply and prepares the record for it.
// yatz_weight_cache_ssse3 sends records whose scale is 2^d to the offset tables and otherwise
// stores the multiplier and the offset. Weigh loads them and decides once per block where the
// 7-bit shift goes; the weight template applies it to chunks of 16, 8 and 4 samples. The AVX2
// kernels read the same record, so a new layout must reach them too.
struct Weigh
{
    __m128i a, b, zero;
    // A negative multiplier counts as wide too, since its arithmetic shift by 8 is negative.
    bool wide; // cache_a has a non-zero high byte: the samples are shifted
    explicit Weigh(const yatz_weight* w)
        : a(_mm_load_si128((const __m128i*)w->cache_a)), b(_mm_load_si128((const __m128i*)w->cache_b)),
          zero(_mm_setzero_si128()), wide((w->cache_a[0] >> 8) != 0)
    {
        // From 256 up this shift would leave the signed range. Scale 20 with d = 5 is stored as
        // 160 and becomes 20480, so a sample of 100 gives (2048000 + 16384) >> 15 = 63.
        if (!wide)
            a = _mm_slli_epi16(a, 7);
    }
    __m128i words(__m128i s) const
    {
        return _mm_add_epi16(_mm_mulhrs_epi16(wide ? _mm_slli_epi16(s, 7) : s, a), b);
    }
};

template<int W>
void weight(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int height)
{
    const Weigh k(w);
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src) {
        int x = 0;
        for (; x + 16 <= W; x += 16) {
            const __m128i s = _mm_loadu_si128((const __m128i*)(src + x));
            _mm_storeu_si128((__m128i*)(dst + x), _mm_packus_epi16(k.words(_mm_unpacklo_epi8(s, k.zero)),
                                                                   k.words(_mm_unpackhi_epi8(s, k.zero))));
        }
        if (W & 8) {
            const __m128i r = k.words(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(src + x)), k.zero));
            _mm_storel_epi64((__m128i*)(dst + x), _mm_packus_epi16(r, r));
            x += 8;
        }
        if (W & 4) {
            int v;
            memcpy(&v, src + x, 4);
            const __m128i r = k.words(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), k.zero));
            v = _mm_cvtsi128_si32(_mm_packus_epi16(r, r));
            memcpy(dst + x, &v, 4);
        }
    }
}

} // namespace

#define WEIGHT(W)                                                                                         \
    extern "C" void yatz_mc_weight_w##W##_ssse3(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src,   \
                                                const yatz_weight* w, int height)                         \
    {                                                                                                     \
        weight<W>(dst, i_dst, src, i_src, w, height);                                                     \
    }
WEIGHT(4)
WEIGHT(8)
WEIGHT(16)
WEIGHT(20)

extern "C" void yatz_weight_cache_ssse3(yatz_encoder* h, yatz_weight* w)
{
    const int d = w->log2_denom;
    if (w->scale == 1 << d) {
        const int mag = w->offset < 0 ? -w->offset : w->offset;
        w->weight_kernels = w->offset < 0 ? h->mc.offsetsub : h->mc.offsetadd;
        // These are the bytes the MMX2 cache function writes as well, so the MMX2 and SSE2 offset
        // kernels work after either.
        memset(w->cache_a, mag, sizeof(w->cache_a));
        return;
    }
    w->weight_kernels = h->mc.weight;
    for (int i = 0; i < 8; i++) {
        // d may be at most 8. Scale 40 with d = 5 gives 320, which takes the wide path.
        w->cache_a[i] = (int16_t)(int)((unsigned)w->scale << (8 - d));
        w->cache_b[i] = (int16_t)w->offset;
    }
}

#endif
