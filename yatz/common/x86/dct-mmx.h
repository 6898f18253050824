// What the transform units on the 64-bit MMX registers share: 8-byte loads
// and stores through memcpy (the 4-byte load is mc-mmx.h's), and the
// 16-bit-lane ops of the butterflies (one 4x4 row per register). Internal to
// each unit.
#ifndef YATZ_COMMON_X86_DCT_MMX_H
#define YATZ_COMMON_X86_DCT_MMX_H

#include "yatz/common/x86/dct-butterfly.h"
#include "yatz/common/x86/mc-mmx.h"

#include <cstring>
#include <mmintrin.h>

namespace {

inline __m64 mmx_load64(const void* p)
{
    __m64 v;
    memcpy(&v, p, 8);
    return v;
}

inline void mmx_store64(void* p, __m64 v)
{
    memcpy(p, &v, 8);
}

struct MmxWords
{
    typedef __m64 V;
    static V add(V a, V b) { return _mm_add_pi16(a, b); }
    static V sub(V a, V b) { return _mm_sub_pi16(a, b); }
    static V sar1(V a) { return _mm_srai_pi16(a, 1); }
    static V rounding() { return _mm_set1_pi16(32); }
    static void transpose4(V& r0, V& r1, V& r2, V& r3)
    {
        const V t0 = _mm_unpacklo_pi16(r0, r1), t1 = _mm_unpacklo_pi16(r2, r3);
        const V t2 = _mm_unpackhi_pi16(r0, r1), t3 = _mm_unpackhi_pi16(r2, r3);
        r0 = _mm_unpacklo_pi32(t0, t1);
        r1 = _mm_unpackhi_pi32(t0, t1);
        r2 = _mm_unpacklo_pi32(t2, t3);
        r3 = _mm_unpackhi_pi32(t2, t3);
    }
};

#if YATZ_BIT_DEPTH == 8
// Four vectors (a 4x4 block of words) stored at d[0..15].
inline void mmx_store4x4(dctcoef* d, __m64 r0, __m64 r1, __m64 r2, __m64 r3)
{
    mmx_store64(d, r0);
    mmx_store64(d + 4, r1);
    mmx_store64(d + 8, r2);
    mmx_store64(d + 12, r3);
}
#endif

} // namespace

#endif
