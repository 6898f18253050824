// Explicit weighting on 256-bit registers (AVX2), with the records of the
// SSSE3 weight cache (see mc-weight-ssse3.cpp): 16 samples widened into one
// register, 8- and 4-sample tails on 128-bit ones.
#include "yatz/common/x86/mc.h"

#if YATZ_BIT_DEPTH == 8

#include <immintrin.h>

#include <cstring>

namespace {

// Weights blocks of 8, 16 or 20 samples per row: multiply by a scale, round, add an offset and
// clip to 0..255. The template loads both constants once per block and decides there whether the
// multiplier or the samples get the 7-bit shift. It then runs a 256-bit step for 16 samples and
// 128-bit steps for the rest of the row. The record must come from yatz_weight_cache_ssse3, as the
// MMX2 one is laid out differently.
template<int W>
void weight(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int height)
{
    const bool wide = (w->cache_a[0] >> 8) != 0;
    __m128i a = _mm_load_si128((const __m128i*)w->cache_a);
    // A multiplier below 256 still fits a signed word after the shift, at most 255 << 7 = 32640,
    // and this spares the shift of each sample group.
    if (!wide)
        a = _mm_slli_epi16(a, 7);
    const __m128i b = _mm_load_si128((const __m128i*)w->cache_b);
    const __m256i a2 = _mm256_broadcastsi128_si256(a), b2 = _mm256_broadcastsi128_si256(b);
    auto words = [&](__m128i bytes) {
        const __m128i s = _mm_cvtepu8_epi16(bytes);
        return _mm_add_epi16(_mm_mulhrs_epi16(wide ? _mm_slli_epi16(s, 7) : s, a), b);
    };
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src) {
        int x = 0;
        if (W >= 16) {
            __m256i s = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)src));
            if (wide)
                s = _mm256_slli_epi16(s, 7);
            const __m256i r = _mm256_add_epi16(_mm256_mulhrs_epi16(s, a2), b2);
            // Packing the two halves with the 128-bit instruction keeps the samples in order; the
            // 256-bit pack works within lanes and would interleave them.
            _mm_storeu_si128((__m128i*)dst, _mm_packus_epi16(_mm256_castsi256_si128(r),
                                                             _mm256_extracti128_si256(r, 1)));
            x = 16;
        }
        // x is not advanced after this step, which suits 8, 16 and 20: none of these widths has
        // both an 8- and a 4-sample tail.
        if (W & 8) {
            const __m128i r = words(_mm_loadl_epi64((const __m128i*)(src + x)));
            _mm_storel_epi64((__m128i*)(dst + x), _mm_packus_epi16(r, r));
        }
        if (W & 4) {
            int v;
            memcpy(&v, src + x, 4);
            const __m128i r = words(_mm_cvtsi32_si128(v));
            v = _mm_cvtsi128_si32(_mm_packus_epi16(r, r));
            memcpy(dst + x, &v, 4);
        }
    }
}

} // namespace

#define WEIGHT(W)                                                                                        \
    extern "C" void yatz_mc_weight_w##W##_avx2(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src,   \
                                               const yatz_weight* w, int height)                         \
    {                                                                                                    \
        weight<W>(dst, i_dst, src, i_src, w, height);                                                    \
    }
WEIGHT(8)
WEIGHT(16)
WEIGHT(20)

#endif
