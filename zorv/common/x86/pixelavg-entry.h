// The per-shape entry of the rounding averages, compiled into the SSE2 and
// the SSSE3 unit (internal linkage, so each unit keeps its own copy): the
// row count is the shape's height; widths 16, 32, 48 and 64 take their
// 16-byte loop when src1 is 16-byte aligned, their 8-byte loop otherwise.
#ifndef ZORV_COMMON_X86_PIXELAVG_ENTRY_H
#define ZORV_COMMON_X86_PIXELAVG_ENTRY_H

#include "zorv/common/x86/pixelavg.h"

#include <cstdint>

namespace zorv {
namespace {

template<int W>
constexpr pixelavg_loop_fn* avgLoop(bool src1Aligned)
{
    return W == 4    ? zorv_pixel_avg_w4_mmx2
           : W == 8  ? zorv_pixel_avg_w8_unaligned_sse2
           : W == 12 ? zorv_pixel_avg_w12_mmx2
           : W == 24 ? zorv_pixel_avg_w24_mmx2
           : W == 16 ? (src1Aligned ? zorv_pixel_avg_w16_sse2 : zorv_pixel_avg_w16_mmx2)
           : W == 32 ? (src1Aligned ? zorv_pixel_avg_w32_sse2 : zorv_pixel_avg_w32_mmx2)
           : W == 48 ? (src1Aligned ? zorv_pixel_avg_w48_sse2 : zorv_pixel_avg_w48_mmx2)
                     : (src1Aligned ? zorv_pixel_avg_w64_sse2 : zorv_pixel_avg_w64_mmx2);
}

template<int W, int H>
inline void avgEntry(pixel* dst, int dstStride, const pixel* src0, int srcStride0, const pixel* src1, int srcStride1,
                     int weight)
{
    avgLoop<W>(((uintptr_t)src1 & 15) == 0)(dst, dstStride, src0, srcStride0, src1, srcStride1, weight, H);
}

} // namespace
} // namespace zorv

#define ZORV_DEFINE_AVG_ENTRY(W, H, ISA)                                                                  \
    void zorv_pixel_avg_##W##x##H##_##ISA(pixel* dst, int dstStride, const pixel* src0, int srcStride0,   \
                                          const pixel* src1, int srcStride1, int weight)                  \
    {                                                                                                     \
        avgEntry<W, H>(dst, dstStride, src0, srcStride0, src1, srcStride1, weight);                       \
    }

#endif
