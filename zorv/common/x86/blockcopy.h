// The block copies, widening and narrowing copies and the 16-bit fill of the
// SSE2, SSE4.1 and AVX sets, declared through their family's function type.
// Every member reads and writes exactly its W x H block (no byte before or
// after a row) at any address and stride.
#ifndef ZORV_COMMON_X86_BLOCKCOPY_H
#define ZORV_COMMON_X86_BLOCKCOPY_H

#include "zorv/common/primitives.h"

// X(W, H) for the 40 pixel-copy sizes of the SSE2 set: the luma shapes and
// their 4:2:0 and 4:2:2 chroma blocks but 2x2.
#define ZORV_FOR_EACH_COPY_PP_SIZE(X)                                                        \
    X(2, 4)   X(2, 8)   X(2, 16)                                                             \
    X(4, 2)   X(4, 4)   X(4, 8)   X(4, 16)  X(4, 32)                                         \
    X(6, 8)   X(6, 16)                                                                       \
    X(8, 2)   X(8, 4)   X(8, 6)   X(8, 8)   X(8, 12)  X(8, 16)  X(8, 32)  X(8, 64)           \
    X(12, 16) X(12, 32)                                                                      \
    X(16, 4)  X(16, 8)  X(16, 12) X(16, 16) X(16, 24) X(16, 32) X(16, 64)                    \
    X(24, 32) X(24, 64)                                                                      \
    X(32, 8)  X(32, 16) X(32, 24) X(32, 32) X(32, 48) X(32, 64)                              \
    X(48, 64)                                                                                \
    X(64, 16) X(64, 32) X(64, 48) X(64, 64)

// X(W, H) for the 11 pixel-copy sizes of the AVX set (widths 32 to 64).
#define ZORV_FOR_EACH_COPY_PP_AVX_SIZE(X)                                                    \
    X(32, 8) X(32, 16) X(32, 24) X(32, 32) X(32, 48) X(32, 64) X(48, 64)                     \
    X(64, 16) X(64, 32) X(64, 48) X(64, 64)

// X(W, H) for the nine square-block sizes of the 16-bit copies and of the
// residual kernels: the luma squares and their 4:2:2 chroma blocks.
#define ZORV_FOR_EACH_SQUARE_BLOCK_SIZE(X)                                                   \
    X(4, 4) X(4, 8) X(8, 8) X(8, 16) X(16, 16) X(16, 32) X(32, 32) X(32, 64) X(64, 64)

// X(W, H) for the five 16-bit copies of the AVX set.
#define ZORV_FOR_EACH_COPY_SS_AVX_SIZE(X) X(16, 16) X(16, 32) X(32, 32) X(32, 64) X(64, 64)

namespace zorv {

#define ZORV_DECLARE_COPY_PP(W, H, ISA) copy_pp_fn zorv_blockcopy_pp_##W##x##H##_##ISA;
#define ZORV_DECLARE_COPY_PP_SSE2(W, H) ZORV_DECLARE_COPY_PP(W, H, sse2)
#define ZORV_DECLARE_COPY_PP_AVX(W, H) ZORV_DECLARE_COPY_PP(W, H, avx)
ZORV_FOR_EACH_COPY_PP_SIZE(ZORV_DECLARE_COPY_PP_SSE2)
ZORV_FOR_EACH_COPY_PP_AVX_SIZE(ZORV_DECLARE_COPY_PP_AVX)
#undef ZORV_DECLARE_COPY_PP_AVX
#undef ZORV_DECLARE_COPY_PP_SSE2
#undef ZORV_DECLARE_COPY_PP

#define ZORV_DECLARE_COPY_16(W, H)                         \
    copy_sp_fn zorv_blockcopy_sp_##W##x##H##_sse2;         \
    copy_ps_fn zorv_blockcopy_ps_##W##x##H##_sse4;         \
    copy_ss_fn zorv_blockcopy_ss_##W##x##H##_sse2;
ZORV_FOR_EACH_SQUARE_BLOCK_SIZE(ZORV_DECLARE_COPY_16)
#undef ZORV_DECLARE_COPY_16
#define ZORV_DECLARE_COPY_SS_AVX(W, H) copy_ss_fn zorv_blockcopy_ss_##W##x##H##_avx;
ZORV_FOR_EACH_COPY_SS_AVX_SIZE(ZORV_DECLARE_COPY_SS_AVX)
#undef ZORV_DECLARE_COPY_SS_AVX

blockfill_s_fn zorv_blockfill_s_4x4_sse2;
blockfill_s_fn zorv_blockfill_s_8x8_sse2;
blockfill_s_fn zorv_blockfill_s_16x16_sse2;
blockfill_s_fn zorv_blockfill_s_32x32_sse2;

// The packed transposes of the five squares, SSE2, and the 16x16 tile
// routine of the two largest (no table entry; the destination stride is the
// calling kernel's, 32 or 64).
transpose_fn zorv_transpose4_sse2;
transpose_fn zorv_transpose8_sse2;
transpose_fn zorv_transpose16_sse2;
transpose_fn zorv_transpose32_sse2;
transpose_fn zorv_transpose64_sse2;
void zorv_transpose16_internal_sse2(pixel* dst, int dstStride, const pixel* src, int srcStride);

// The coefficient-buffer copies of the 4x4 to 32x32 squares: the shift
// copies of the SSE2 set (the packed side 16-byte aligned; from 8x8 on the
// strided rows too, with strides a multiple of 8) and the counting copies of
// the SSE4.1 set (the 4x4 packed destination 16-byte aligned).
#define ZORV_DECLARE_COEF_COPY(N)                          \
    cpy2Dto1D_shift_fn zorv_cpy2Dto1D_shl_##N##_sse2;      \
    cpy2Dto1D_shift_fn zorv_cpy2Dto1D_shr_##N##_sse2;      \
    cpy1Dto2D_shift_fn zorv_cpy1Dto2D_shl_##N##_sse2;      \
    cpy1Dto2D_shift_fn zorv_cpy1Dto2D_shr_##N##_sse2;      \
    copy_count_fn zorv_copy_cnt_##N##_sse4;
ZORV_DECLARE_COEF_COPY(4)
ZORV_DECLARE_COEF_COPY(8)
ZORV_DECLARE_COEF_COPY(16)
ZORV_DECLARE_COEF_COPY(32)
#undef ZORV_DECLARE_COEF_COPY

// The depth-shift plane copy, SSE2: min(sample >> shift, 255) (the mask is
// not used). Every row but the last is converted in whole blocks of 16, so
// it reads and writes up to 15 samples past the width; the last row touches
// only its width.
planecopy_sp_fn zorv_downShift_16_sse2;

} // namespace zorv

#endif
