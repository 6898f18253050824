// The half-resolution planes, SSE2: the column shift by two byte shifts and
// an OR.
#include "zorv/common/x86/lowres.h"

#include "zorv/common/x86/lowres-steps.h"

namespace zorv {

namespace {

struct Sse2Ops : PackSplit
{
    static __m128i shiftColumn(__m128i v, __m128i next) { return _mm_or_si128(_mm_srli_si128(v, 1), _mm_slli_si128(next, 15)); }
};

} // namespace

void zorv_frame_init_lowres_core_sse2(const pixel* src, pixel* dst0, pixel* dstH, pixel* dstV, pixel* dstHV,
                                      int srcStride, int dstStride, int width, int height)
{
    lowresPlanes<Sse2Ops>(src, dst0, dstH, dstV, dstHV, srcStride, dstStride, width, height);
}

} // namespace zorv
