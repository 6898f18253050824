// The asd8 members of the SSE2 and SSSE3 units: |sum of the first 8-wide
// block - sum of the second| over `height` rows (a multiple of 2; the
// callers pass 4 to 16), two rows per register, the row sums by psadbw
// against zero (high depth: pmaddwd with ones) and the difference kept in
// 32-bit lanes, so the result is exact at every depth. The high-depth XOP
// unit multiplies each row's word pairs by +1 (first block) or -1 (second)
// and accumulates them in one vpmadcswd. Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_ASD8_H
#define YATZ_COMMON_X86_PIXEL_ASD8_H

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include <cstdint>

#include "yatz/common/x86/pixel.h"
#include "yatz/common/x86/pixel-lanes.h"
#if defined(__XOP__)
#include "yatz/common/x86/xopops.h"
#endif

namespace {

// The sums of two 8-sample rows in 32-bit lanes.
inline __m128i row_pair_sums(const pixel* p, intptr_t stride)
{
#if YATZ_BIT_DEPTH == 8
    const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)p), _mm_loadl_epi64((const __m128i*)(p + stride)));
    return _mm_sad_epu8(v, _mm_setzero_si128());
#else
    const __m128i one = _mm_set1_epi16(1);
    return _mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128((const __m128i*)p), one),
                         _mm_madd_epi16(_mm_loadu_si128((const __m128i*)(p + stride)), one));
#endif
}

inline int asd8(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2, int height)
{
    __m128i d = _mm_setzero_si128();
#if YATZ_BIT_DEPTH != 8 && defined(__XOP__)
    const __m128i plus = _mm_set1_epi16(1), minus = _mm_set1_epi16(-1);
    for (int y = 0; y < height; y++) {
        d = xop::vpmadcswd(_mm_loadu_si128((const __m128i*)(pix1 + y * stride1)), plus, d);
        d = xop::vpmadcswd(_mm_loadu_si128((const __m128i*)(pix2 + y * stride2)), minus, d);
    }
#else
    for (int y = 0; y < height; y += 2)
        d = _mm_add_epi32(d, _mm_sub_epi32(row_pair_sums(pix1 + y * stride1, stride1),
                                           row_pair_sums(pix2 + y * stride2, stride2)));
#endif
    d = lane_total_epi32(d);
#if defined(__SSSE3__)
    return _mm_cvtsi128_si32(_mm_abs_epi32(d));
#else
    const __m128i sign = _mm_srai_epi32(d, 31);
    return _mm_cvtsi128_si32(_mm_sub_epi32(_mm_xor_si128(d, sign), sign));
#endif
}

} // namespace

// The member; YATZ_X86_DEFINE_ASD8 with C linkage, _IN inside the linkage
// block of the unit (the XOP unit's YATZ_XOP_BEGIN).
#define YATZ_X86_DEFINE_ASD8_IN(sfx)                                                                \
    int yatz_pixel_asd8_##sfx(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2, int height) \
    {                                                                                                 \
        return asd8(pix1, stride1, pix2, stride2, height);                                            \
    }
#define YATZ_X86_DEFINE_ASD8(sfx) \
    extern "C" {                  \
    YATZ_X86_DEFINE_ASD8_IN(sfx)  \
    }

#endif
