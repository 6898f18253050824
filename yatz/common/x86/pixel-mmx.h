// Helpers of the MMX2 pixel units (SA8D, Hadamard AC, SSIM): four samples
// of a row as words, absolute words, butterfly stages and the 4x4 word
// transpose on 64-bit registers. Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_MMX_H
#define YATZ_COMMON_X86_PIXEL_MMX_H

#include <xmmintrin.h>

#include "yatz/common/x86/mc-mmx.h"
#include "yatz/common/x86/pixel.h"

namespace {

inline __m64 row4(const pixel* p)
{
#if YATZ_BIT_DEPTH == 8
    return _mm_unpacklo_pi8(load4(p), _mm_setzero_si64());
#else
    return load8_mmx(p);
#endif
}

inline __m64 abs_pi16(__m64 v)
{
    return _mm_max_pi16(v, _mm_sub_pi16(_mm_setzero_si64(), v));
}

// (x, y) -> (x + y, x - y) over the index bit `bit` of r[0..N-1].
template<int N>
inline void stage(__m64* r, int bit)
{
    for (int i = 0; i < N; i++)
        if (!(i & bit)) {
            const __m64 x = r[i], y = r[i + bit];
            r[i] = _mm_add_pi16(x, y);
            r[i + bit] = _mm_sub_pi16(x, y);
        }
}

inline void transpose4x4(__m64* r)
{
    const __m64 a0 = _mm_unpacklo_pi16(r[0], r[1]), a1 = _mm_unpackhi_pi16(r[0], r[1]);
    const __m64 a2 = _mm_unpacklo_pi16(r[2], r[3]), a3 = _mm_unpackhi_pi16(r[2], r[3]);
    r[0] = _mm_unpacklo_pi32(a0, a2);
    r[1] = _mm_unpackhi_pi32(a0, a2);
    r[2] = _mm_unpacklo_pi32(a1, a3);
    r[3] = _mm_unpackhi_pi32(a1, a3);
}

} // namespace

#endif
