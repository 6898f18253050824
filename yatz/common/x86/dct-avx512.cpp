// The AVX-512 transform members, yatz only: the 256-bit 8x8 bodies
// (dct-avx2.h), the 4x4 forward transform and the DC sums on 128-bit
// registers, all in their EVEX builds.
#include "yatz/common/x86/dct-avx2.h"

#if YATZ_BIT_DEPTH == 8

namespace {

// Source minus prediction of a 4-sample row, as words (only the block's
// samples are read).
inline __m128i diff4(const pixel* a, const pixel* b)
{
    return _mm_sub_epi16(_mm_cvtepu8_epi16(load32(a)), _mm_cvtepu8_epi16(load32(b)));
}

inline void sub4x4_dct_body(dctcoef d[16], const pixel* a, const pixel* b)
{
    __m128i r0 = diff4(a, b), r1 = diff4(a + YATZ_FENC_STRIDE, b + YATZ_FDEC_STRIDE);
    __m128i r2 = diff4(a + 2 * YATZ_FENC_STRIDE, b + 2 * YATZ_FDEC_STRIDE);
    __m128i r3 = diff4(a + 3 * YATZ_FENC_STRIDE, b + 3 * YATZ_FDEC_STRIDE);
    forward4x4<Words>(r0, r1, r2, r3);
    // One store for the block: the quantiser reads it back with one 256-bit
    // load, which is forwarded only from a single store covering it.
    _mm256_storeu_si256((__m256i*)d, pair(_mm_unpacklo_epi64(r0, r1), _mm_unpacklo_epi64(r2, r3)));
}

} // namespace

extern "C" {
YATZ_X86_DCT_AVX512(YATZ_X86_DEFINE_DCT)
}

#endif
