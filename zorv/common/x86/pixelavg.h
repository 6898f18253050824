// The rounding averages of two pixel blocks: per-shape entries of the SSE2
// set (4-wide shapes mmx2) and of the SSSE3 set, and the per-width loops
// the shapes other than 8-wide continue into, which take the row count
// after the slot's arguments.
// Widths 16 to 64 take the 16-byte loop when src1 is 16-byte aligned, which
// then needs every row of src1 and of dst 16-byte aligned; otherwise, and for
// the other widths, no alignment. Every loop reads and writes exactly its
// block, two rows per pass; the MMX loops empty the MMX state.
#ifndef ZORV_COMMON_X86_PIXELAVG_H
#define ZORV_COMMON_X86_PIXELAVG_H

#include "zorv/common/primitives.h"

namespace zorv {

typedef void pixelavg_loop_fn(pixel* dst, int dstStride, const pixel* src0, int srcStride0, const pixel* src1,
                              int srcStride1, int weight, int rows);

pixelavg_loop_fn zorv_pixel_avg_w4_mmx2;
pixelavg_loop_fn zorv_pixel_avg_w12_mmx2;
pixelavg_loop_fn zorv_pixel_avg_w16_mmx2;
pixelavg_loop_fn zorv_pixel_avg_w24_mmx2;
pixelavg_loop_fn zorv_pixel_avg_w32_mmx2;
pixelavg_loop_fn zorv_pixel_avg_w48_mmx2;
pixelavg_loop_fn zorv_pixel_avg_w64_mmx2;
pixelavg_loop_fn zorv_pixel_avg_w16_sse2;
pixelavg_loop_fn zorv_pixel_avg_w32_sse2;
pixelavg_loop_fn zorv_pixel_avg_w48_sse2;
pixelavg_loop_fn zorv_pixel_avg_w64_sse2;

// X(W, H) for the 22 shapes wider than 4 and the three 4-wide ones.
#define ZORV_FOR_EACH_AVG_SHAPE_WIDER_THAN_4(X)                                                  \
    X(8, 8) X(16, 16) X(32, 32) X(64, 64) X(8, 4) X(16, 8) X(8, 16) X(32, 16) X(16, 32)          \
    X(64, 32) X(32, 64) X(16, 12) X(12, 16) X(16, 4) X(32, 24) X(24, 32) X(32, 8) X(8, 32)        \
    X(64, 48) X(48, 64) X(64, 16) X(16, 64)
#define ZORV_FOR_EACH_AVG_SHAPE_4_WIDE(X) X(4, 4) X(4, 8) X(4, 16)

#define ZORV_DECLARE_AVG(W, H, ISA) pixelavg_pp_fn zorv_pixel_avg_##W##x##H##_##ISA;
#define ZORV_DECLARE_AVG_SSE2(W, H) ZORV_DECLARE_AVG(W, H, sse2)
#define ZORV_DECLARE_AVG_MMX2(W, H) ZORV_DECLARE_AVG(W, H, mmx2)
#define ZORV_DECLARE_AVG_SSSE3(W, H) ZORV_DECLARE_AVG(W, H, ssse3)
ZORV_FOR_EACH_AVG_SHAPE_WIDER_THAN_4(ZORV_DECLARE_AVG_SSE2)
ZORV_FOR_EACH_AVG_SHAPE_4_WIDE(ZORV_DECLARE_AVG_MMX2)
ZORV_FOR_EACH_AVG_SHAPE_WIDER_THAN_4(ZORV_DECLARE_AVG_SSSE3)
ZORV_FOR_EACH_AVG_SHAPE_4_WIDE(ZORV_DECLARE_AVG_SSSE3)
#undef ZORV_DECLARE_AVG_SSSE3
#undef ZORV_DECLARE_AVG_MMX2
#undef ZORV_DECLARE_AVG_SSE2
#undef ZORV_DECLARE_AVG

} // namespace zorv

#endif
