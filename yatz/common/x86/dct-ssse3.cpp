// The SSSE3 transform members, yatz only: the 128-bit bodies with
// pmaddubsw residuals and pmulhrsw DC rounding, and the 4x4 forward
// transform on the 64-bit MMX registers (which leaves the MMX state in use).
#include "yatz/common/x86/dct-sse.h"

#if YATZ_BIT_DEPTH == 8

#include "yatz/common/x86/dct-mmx.h"

namespace {

// Source and prediction bytes interleaved, multiplied and added with (+1, -1).
inline __m64 diff4(const pixel* a, const pixel* b)
{
    return _mm_maddubs_pi16(_mm_unpacklo_pi8(load4(a), load4(b)), _mm_set1_pi16((short)0xff01));
}

inline void sub4x4_dct_body(dctcoef d[16], const pixel* a, const pixel* b)
{
    __m64 r0 = diff4(a, b), r1 = diff4(a + YATZ_FENC_STRIDE, b + YATZ_FDEC_STRIDE);
    __m64 r2 = diff4(a + 2 * YATZ_FENC_STRIDE, b + 2 * YATZ_FDEC_STRIDE);
    __m64 r3 = diff4(a + 3 * YATZ_FENC_STRIDE, b + 3 * YATZ_FDEC_STRIDE);
    forward4x4<MmxWords>(r0, r1, r2, r3);
    mmx_store4x4(d, r0, r1, r2, r3);
}

} // namespace

extern "C" {
YATZ_X86_DCT_SSSE3(YATZ_X86_DEFINE_DCT)
}

#endif
