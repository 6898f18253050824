// The half-resolution planes, XOP: the column shift by a byte-align, the
// even / odd split by two byte permutes over the 32 bytes of a block.
#include "zorv/common/x86/xopops.h"

#include "zorv/common/x86/lowres.h"
#include "zorv/common/x86/lowres-steps.h"

namespace zorv {

namespace {

struct XopOps
{
    static __m128i shiftColumn(__m128i v, __m128i next) { return _mm_alignr_epi8(next, v, 1); }
    static __m128i evenBytes(__m128i lo, __m128i hi)
    {
        return xop::vpperm(lo, hi, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30));
    }
    static __m128i oddBytes(__m128i lo, __m128i hi)
    {
        return xop::vpperm(lo, hi, _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31));
    }
};

} // namespace

void zorv_frame_init_lowres_core_xop(const pixel* src, pixel* dst0, pixel* dstH, pixel* dstV, pixel* dstHV,
                                     int srcStride, int dstStride, int width, int height)
{
    lowresPlanes<XopOps>(src, dst0, dstH, dstV, dstHV, srcStride, dstStride, width, height);
}

} // namespace zorv
