// The 128-bit plane cores, built with each set's flags (SSE2, AVX, AVX2).
// 8-bit samples: the ramp in signed 16-bit lanes (eight columns a vector,
// every value well inside the range), shifted by 5 and packed to bytes with
// unsigned saturation, which is the clip. 10-bit samples: 32-bit lanes (the
// ramp leaves 16 bits there), packed to 16 bits with signed saturation and
// clipped with 16-bit minimum and maximum.
#ifndef YATZ_COMMON_X86_PREDICT_PLANE_SSE_H
#define YATZ_COMMON_X86_PREDICT_PLANE_SSE_H

#include "yatz/common/x86/predict-plane.h"

#include <immintrin.h>

namespace {

#if YATZ_BIT_DEPTH == 8

// Rows of `w` (8 or 16) samples, `h` rows.
template <int w, int h>
inline void plane_core(pixel* src, int i00, int b, int c)
{
    const __m128i cols = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i vb = _mm_set1_epi16((short)b), vc = _mm_set1_epi16((short)c);
    __m128i lo = _mm_add_epi16(_mm_set1_epi16((short)i00), _mm_mullo_epi16(vb, cols));
    __m128i hi = _mm_add_epi16(lo, _mm_slli_epi16(vb, 3));
#pragma GCC unroll 16
    for (int y = 0; y < h; y++) {
        const __m128i a = _mm_srai_epi16(lo, 5);
        if (w == 16)
            _mm_store_si128((__m128i*)(src + y * YATZ_FDEC_STRIDE), _mm_packus_epi16(a, _mm_srai_epi16(hi, 5)));
        else
            _mm_storel_epi64((__m128i*)(src + y * YATZ_FDEC_STRIDE), _mm_packus_epi16(a, a));
        lo = _mm_adds_epi16(lo, vc);
        hi = _mm_adds_epi16(hi, vc);
    }
}

#else

template <int w, int h>
inline void plane_core(pixel* src, int i00, int b, int c)
{
    const __m128i vb4 = _mm_set1_epi32(4 * b), vc = _mm_set1_epi32(c);
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(YATZ_PIXEL_MAX);
    __m128i row[w / 4];
    row[0] = _mm_setr_epi32(i00, i00 + b, i00 + 2 * b, i00 + 3 * b);
    for (int k = 1; k < w / 4; k++)
        row[k] = _mm_add_epi32(row[k - 1], vb4);
#pragma GCC unroll 16
    for (int y = 0; y < h; y++) {
        for (int k = 0; k < w / 4; k += 2) {
            __m128i s = _mm_packs_epi32(_mm_srai_epi32(row[k], 5), _mm_srai_epi32(row[k + 1], 5));
            s = _mm_min_epi16(_mm_max_epi16(s, zero), top);
            _mm_storeu_si128((__m128i*)(src + y * YATZ_FDEC_STRIDE + 4 * k), s);
        }
        for (int k = 0; k < w / 4; k++)
            row[k] = _mm_add_epi32(row[k], vc);
    }
}

#endif

} // namespace

// yatz_predict_<size>_p_core_<sfx> over rows of w samples, h rows.
#define YATZ_X86_DEFINE_PLANE_CORE(size, w, h, sfx) \
    void yatz_predict_##size##_p_core_##sfx(pixel* src, int i00, int b, int c) { plane_core<w, h>(src, i00, b, c); }

#endif
