// The per-shape entry of the rounding averages, compiled into the SSE2 and
// the SSSE3 unit (internal linkage, so each unit keeps its own copy): the
// row count is the shape's height; the 8-wide shapes run their rows in the
// entry itself; widths 16, 32, 48 and 64 take their 16-byte loop when src1
// is 16-byte aligned, their 8-byte loop otherwise.
#ifndef ZORV_COMMON_X86_PIXELAVG_ENTRY_H
#define ZORV_COMMON_X86_PIXELAVG_ENTRY_H

#include "zorv/common/x86/pixelavg.h"

#include <emmintrin.h>

#include <cstdint>

namespace zorv {
namespace {

// p one row on. The empty statement keeps two steps from being folded into
// one by a doubled stride, which needs a register of its own.
template<typename T>
inline void nextRow(T*& p, int stride)
{
    p += stride;
    __asm__("" : "+r"(p));
}

// Two 8-wide rows in one 16-byte vector; the pointers move on past them.
// They step one row at a time: three pointers and three strides fit the
// general registers of i386; doubled strides beside the plain ones went to
// the stack.
inline void avgW8TwoRows(pixel*& dst, int dstStride, const pixel*& src0, int srcStride0, const pixel*& src1,
                         int srcStride1)
{
    const __m128i a0 = _mm_loadl_epi64((const __m128i*)src0), b0 = _mm_loadl_epi64((const __m128i*)src1);
    nextRow(src0, srcStride0);
    nextRow(src1, srcStride1);
    const __m128i a = _mm_unpacklo_epi64(a0, _mm_loadl_epi64((const __m128i*)src0));
    const __m128i b = _mm_unpacklo_epi64(b0, _mm_loadl_epi64((const __m128i*)src1));
    nextRow(src0, srcStride0);
    nextRow(src1, srcStride1);
    const __m128i v = _mm_avg_epu8(a, b);
    _mm_storel_epi64((__m128i*)dst, v);
    nextRow(dst, dstStride);
    _mm_storel_epi64((__m128i*)dst, _mm_unpackhi_epi64(v, v));
    nextRow(dst, dstStride);
}

// A fixed row count, unrolled: without the count the six pointers and
// strides stay in registers.
template<int H>
inline void avgW8Block(pixel* dst, int dstStride, const pixel* src0, int srcStride0, const pixel* src1, int srcStride1)
{
#pragma GCC unroll 16
    for (int r = 0; r < H; r += 2)
        avgW8TwoRows(dst, dstStride, src0, srcStride0, src1, srcStride1);
}

template<int W>
constexpr pixelavg_loop_fn* avgLoop(bool src1Aligned)
{
    static_assert(W != 8, "the 8-wide entries run their rows themselves");
    return W == 4    ? zorv_pixel_avg_w4_mmx2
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
    // The 8-wide shapes run their rows here: the call into the shared loop
    // cost as much as an 8x8 block's work.
    if constexpr (W == 8)
        avgW8Block<H>(dst, dstStride, src0, srcStride0, src1, srcStride1);
    else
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
