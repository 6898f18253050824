// The XOP lowres-plane member: vpalignr for the shift, the even and odd
// samples of two vectors gathered by vpperm.
#include "yatz/common/x86/mc-lowres.h"
#include "yatz/common/x86/xopops.h"

namespace {

inline void split_perm(__m128i a, __m128i b, __m128i& even, __m128i& odd)
{
#if YATZ_BIT_DEPTH == 8
    even = xop::vpperm(a, b, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30));
    odd = xop::vpperm(a, b, _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31));
#else
    even = xop::vpperm(a, b, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25, 28, 29));
    odd = xop::vpperm(a, b, _mm_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27, 30, 31));
#endif
}

} // namespace

YATZ_XOP_BEGIN
void yatz_frame_init_lowres_core_xop(pixel* src0, pixel* dst0, pixel* dsth, pixel* dstv, pixel* dstc,
                                     intptr_t i_src, intptr_t i_dst, int width, int height)
{
    lowres_sse(YATZ_LOWRES_FN(shift_one_alignr), YATZ_LOWRES_FN(split_perm), src0, dst0, dsth, dstv, dstc,
               i_src, i_dst, width, height);
}
YATZ_XOP_END
