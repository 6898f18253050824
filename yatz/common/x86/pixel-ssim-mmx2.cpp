// The 8-bit MMX2 SSIM core: the right block, then the left one, each row
// of 4 samples widened to words; column sums in 16-bit lanes, squares and
// products in 32-bit lanes of 64-bit registers; two 8-byte stores per
// record. It ends with EMMS, leaving the MMX state clear.
#include "yatz/common/x86/pixel-mmx.h"

#if YATZ_BIT_DEPTH == 8
namespace {

void block_sums(const pixel* p1, intptr_t s1, const pixel* p2, intptr_t s2, int sums[4])
{
    __m64 sa = _mm_setzero_si64(), sb = _mm_setzero_si64(), ss = _mm_setzero_si64(), s12 = _mm_setzero_si64();
    for (int y = 0; y < 4; y++) {
        const __m64 a = row4(p1 + y * s1), b = row4(p2 + y * s2);
        sa = _mm_add_pi16(sa, a);
        sb = _mm_add_pi16(sb, b);
        ss = _mm_add_pi32(ss, _mm_add_pi32(_mm_madd_pi16(a, a), _mm_madd_pi16(b, b)));
        s12 = _mm_add_pi32(s12, _mm_madd_pi16(a, b));
    }
    const __m64 ones = _mm_set1_pi16(1);
    const __m64 pa = _mm_madd_pi16(sa, ones), pb = _mm_madd_pi16(sb, ones);
    // (a0 + a1, b0 + b1) and (ss0 + ss1, p0 + p1).
    const __m64 ab = _mm_add_pi32(_mm_unpacklo_pi32(pa, pb), _mm_unpackhi_pi32(pa, pb));
    const __m64 q = _mm_add_pi32(_mm_unpacklo_pi32(ss, s12), _mm_unpackhi_pi32(ss, s12));
    store8(sums, ab);
    store8(sums + 2, q);
}

} // namespace

extern "C" void yatz_pixel_ssim_4x4x2_core_mmx2(const pixel* p1, intptr_t s1, const pixel* p2, intptr_t s2,
                                                int sums[2][4])
{
    block_sums(p1 + 4, s1, p2 + 4, s2, sums[1]);
    block_sums(p1, s1, p2, s2, sums[0]);
    _mm_empty();
}
#endif
