// The half-resolution planes, SSSE3: the column shift by a byte-align of
// the pair (next, block).
#include "zorv/common/x86/lowres.h"

#include "zorv/common/x86/lowres-steps.h"

#include <tmmintrin.h>

namespace zorv {

namespace {

struct AlignOps : PackSplit
{
    static __m128i shiftColumn(__m128i v, __m128i next) { return _mm_alignr_epi8(next, v, 1); }
};

} // namespace

void zorv_frame_init_lowres_core_ssse3(const pixel* src, pixel* dst0, pixel* dstH, pixel* dstV, pixel* dstHV,
                                      int srcStride, int dstStride, int width, int height)
{
    lowresPlanes<AlignOps>(src, dst0, dstH, dstV, dstHV, srcStride, dstStride, width, height);
}

} // namespace zorv
