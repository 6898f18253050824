// The AVX2 SATD members (8-bit; 16x16, 16x8, 8x16, 8x8): a 16-sample row in
// both halves of a register, or one 8x8 tile with rows 0-3 in the low half
// and rows 4-7 in the high half. The compiler clears the upper vector state
// before returning.
#define YATZ_SATD_KERNEL satd_avx2
#include "yatz/common/x86/pixel-cmp.h"

#if YATZ_BIT_DEPTH == 8

#include "yatz/common/x86/pixel-satd-wide.h"

namespace {

// At most 8 maxima a word before the halves are added (16 after): below
// 32768 for every size here.
template<int W, int H>
int satd_avx2(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    static_assert(W == 16 || W == 8, "8- and 16-wide blocks only");
    __m256i acc = _mm256_setzero_si256();
    #pragma GCC unroll 4
    for (int y = 0; y < H; y += W == 16 ? 4 : 8)
        acc = _mm256_add_epi16(acc, W == 16 ? satd_16x4_wide(a + y * sa, sa, b + y * sb, sb)
                                            : satd_8x8_wide(a + y * sa, sa, b + y * sb, sb));
    return sum_i16(vfold(acc));
}

} // namespace

extern "C" {
YATZ_X86_PIXEL_SATD_AVX2(YATZ_X86_DEFINE_SATD)
}

#endif
