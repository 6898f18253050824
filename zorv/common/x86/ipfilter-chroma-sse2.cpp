// Chroma vertical filters, SSE2: from pixels 2 and 4 wide, from
// intermediates into pixels 8 wide and into intermediates every width but 2
// and 6.
#include "zorv/common/x86/ipfilter-chroma.h"

#include "zorv/common/x86/ipfilter-chroma-kernels.h"

namespace zorv {

// The size list passes its argument only W and H, so this wrapper supplies the third argument, the
// sse2 suffix. The SSE4 unit defines the same macro name with sse4, and the #undef after the list
// keeps each binding local to its one use.
#define ZORV_DEFINE_VERT_SP(W, H) ZORV_DEFINE_CHROMA_VERT_SP(W, H, sse2)
// At width 8, forEachColumnChunk<8, 8> gives wide = 8 / 8 * 8 = 8, so a block is one chunk at x =
// 0 and neither tail is instantiated. Four zero samples sum to 0, and (0 + 526336) >> 12 = 128, so
// a zero intermediate comes out as mid-grey.
ZORV_FOR_EACH_CHROMA_SP_SSE2_SIZE(ZORV_DEFINE_VERT_SP)
#undef ZORV_DEFINE_VERT_SP
#define ZORV_DEFINE_VERT_SS(W, H) ZORV_DEFINE_CHROMA_VERT_SS(W, H, sse2)
ZORV_FOR_EACH_CHROMA_SS_SSE2_SIZE(ZORV_DEFINE_VERT_SS)
#undef ZORV_DEFINE_VERT_SS

#define ZORV_DEFINE_NARROW(W, H)                                                                                 \
    void zorv_interp_4tap_vert_pp_##W##x##H##_sse2(const pixel* src, int srcStride, pixel* dst, int dstStride,  \
                                                   int coeffIdx)                                                 \
    {                                                                                                            \
        chromaNarrowVertPp<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                      \
    }                                                                                                            \
    void zorv_interp_4tap_vert_ps_##W##x##H##_sse2(const pixel* src, int srcStride, int16_t* dst, int dstStride,\
                                                   int coeffIdx)                                                 \
    {                                                                                                            \
        chromaNarrowVertPs<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                      \
    }
ZORV_FOR_EACH_CHROMA_NARROW_SIZE(ZORV_DEFINE_NARROW)
#undef ZORV_DEFINE_NARROW

} // namespace zorv
