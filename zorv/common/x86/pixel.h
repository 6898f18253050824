// The SATD, SA8D, psycho-visual cost, variance, SSD, SSIM and SAD kernels of the MMX2, SSE2, SSSE3,
// SSE4.1, AVX and XOP sets, declared through their family's function type.
#ifndef ZORV_COMMON_X86_PIXEL_H
#define ZORV_COMMON_X86_PIXEL_H

#include "zorv/common/primitives.h"

// X(W, H) for the 24 luma shapes but 4x4, in ZORV_FOR_EACH_SHAPE order.
#define ZORV_FOR_EACH_SHAPE_BUT_4x4(X) \
              X(8, 8)   X(16, 16) X(32, 32) X(64, 64) \
    X(8, 4)   X(4, 8)   X(16, 8)  X(8, 16)  X(32, 16) \
    X(16, 32) X(64, 32) X(32, 64) X(16, 12) X(12, 16) \
    X(16, 4)  X(4, 16)  X(32, 24) X(24, 32) X(32, 8)  \
    X(8, 32)  X(64, 48) X(48, 64) X(64, 16) X(16, 64)

// X(W, H) for the seven 4:2:2 chroma block sizes that are no luma shape.
#define ZORV_FOR_EACH_CHROMA422_ONLY_SIZE(X) X(4, 32) X(8, 12) X(8, 64) X(12, 32) X(16, 24) X(24, 64) X(32, 48)
// X(W, H) for the square SA8D sizes and the 4:2:2 chroma ones.
#define ZORV_FOR_EACH_SA8D_SIZE(X) X(8, 8) X(16, 16) X(32, 32) X(64, 64) X(8, 16) X(16, 32) X(32, 64)

// X(W, H) for the single-candidate SAD shapes of the MMX2 members and of the
// SSE2 ones.
#define ZORV_FOR_EACH_SAD_MMX2_SHAPE(X) X(4, 4) X(4, 8) X(4, 16) X(8, 4) X(8, 8) X(8, 16)
#define ZORV_FOR_EACH_SAD_SSE2_SHAPE(X)                                          \
    X(8, 32)  X(12, 16) X(16, 4)  X(16, 8)  X(16, 12) X(16, 16) X(16, 32)      \
    X(16, 64) X(24, 32) X(32, 8)  X(32, 16) X(32, 24) X(32, 32) X(32, 64)      \
    X(48, 64) X(64, 16) X(64, 32) X(64, 48) X(64, 64)

// X(W, H) for the shapes with both SSSE3 multi-candidate members.
#define ZORV_FOR_EACH_SAD_X_SSSE3_SHAPE(X)                                       \
    X(8, 16)  X(8, 32)  X(12, 16) X(16, 8)  X(16, 12) X(16, 16) X(16, 32)      \
    X(16, 64) X(24, 32) X(32, 8)  X(32, 16) X(32, 24) X(32, 32) X(32, 64)      \
    X(48, 64) X(64, 16) X(64, 32) X(64, 48) X(64, 64)

// X(W, H) for the shapes with both AVX multi-candidate members: those wider
// than 8.
#define ZORV_FOR_EACH_SAD_X_AVX_SHAPE(X)                                         \
    X(12, 16) X(16, 4)  X(16, 8)  X(16, 12) X(16, 16) X(16, 32) X(16, 64)      \
    X(24, 32) X(32, 8)  X(32, 16) X(32, 24) X(32, 32) X(32, 64) X(48, 64)      \
    X(64, 16) X(64, 32) X(64, 48) X(64, 64)

namespace zorv {

#define ZORV_DECLARE_SATD(W, H, ISA) pixelcmp_fn zorv_pixel_satd_##W##x##H##_##ISA;
#define ZORV_DECLARE_SATD_SSE2(W, H) ZORV_DECLARE_SATD(W, H, sse2)
#define ZORV_DECLARE_SATD_SSSE3(W, H) ZORV_DECLARE_SATD(W, H, ssse3)
#define ZORV_DECLARE_SATD_SSE4(W, H) ZORV_DECLARE_SATD(W, H, sse4)
#define ZORV_DECLARE_SATD_AVX(W, H) ZORV_DECLARE_SATD(W, H, avx)
#define ZORV_DECLARE_SATD_XOP(W, H) ZORV_DECLARE_SATD(W, H, xop)
#define ZORV_DECLARE_SA8D_SSE2(W, H) pixelcmp_fn zorv_pixel_sa8d_##W##x##H##_sse2;
#define ZORV_DECLARE_SA8D_SSSE3(W, H) pixelcmp_fn zorv_pixel_sa8d_##W##x##H##_ssse3;
#define ZORV_DECLARE_SA8D_SSE4(W, H) pixelcmp_fn zorv_pixel_sa8d_##W##x##H##_sse4;
#define ZORV_DECLARE_SA8D_AVX(W, H) pixelcmp_fn zorv_pixel_sa8d_##W##x##H##_avx;
#define ZORV_DECLARE_SA8D_XOP(W, H) pixelcmp_fn zorv_pixel_sa8d_##W##x##H##_xop;

pixelcmp_fn zorv_pixel_satd_4x4_mmx2;
ZORV_FOR_EACH_SHAPE_BUT_4x4(ZORV_DECLARE_SATD_SSE2)
ZORV_FOR_EACH_SHAPE(ZORV_DECLARE_SATD_SSSE3)
ZORV_FOR_EACH_SHAPE(ZORV_DECLARE_SATD_SSE4)
ZORV_FOR_EACH_SHAPE(ZORV_DECLARE_SATD_AVX)
ZORV_FOR_EACH_CHROMA422_ONLY_SIZE(ZORV_DECLARE_SATD_AVX)
ZORV_FOR_EACH_SA8D_SIZE(ZORV_DECLARE_SA8D_SSE2)
ZORV_FOR_EACH_SA8D_SIZE(ZORV_DECLARE_SA8D_SSSE3)
ZORV_FOR_EACH_SA8D_SIZE(ZORV_DECLARE_SA8D_SSE4)
ZORV_FOR_EACH_SA8D_SIZE(ZORV_DECLARE_SA8D_AVX)
ZORV_FOR_EACH_SHAPE_BUT_4x4(ZORV_DECLARE_SATD_XOP)
ZORV_FOR_EACH_SA8D_SIZE(ZORV_DECLARE_SA8D_XOP)
pixelcmp_fn zorv_psyCost_pp_4x4_sse4;
pixel_var_fn zorv_pixel_var_8x8_sse2;
pixel_var_fn zorv_pixel_var_16x16_sse2;
pixel_var_fn zorv_pixel_var_32x32_sse2;
pixel_var_fn zorv_pixel_var_64x64_sse2;
pixel_var_fn zorv_pixel_var_8x8_avx;
pixel_var_fn zorv_pixel_var_16x16_avx;
pixel_var_fn zorv_pixel_var_32x32_avx;
pixel_var_fn zorv_pixel_var_64x64_avx;

// X(N) for the square sizes of the 16-bit block differences.
#define ZORV_FOR_EACH_SSE_SS_SIZE(X) X(4) X(8) X(16) X(32) X(64)
#define ZORV_DECLARE_SSE_SS(N, ISA) pixel_sse_ss_fn zorv_pixel_ssd_ss_##N##x##N##_##ISA;
#define ZORV_DECLARE_SSE_SS_ALL(N) ZORV_DECLARE_SSE_SS(N, sse2) ZORV_DECLARE_SSE_SS(N, sse4) ZORV_DECLARE_SSE_SS(N, avx)
ZORV_FOR_EACH_SSE_SS_SIZE(ZORV_DECLARE_SSE_SS_ALL)
#undef ZORV_DECLARE_SSE_SS_ALL
#undef ZORV_DECLARE_SSE_SS
pixel_ssd_s_fn zorv_pixel_ssd_s_4_sse2;
pixel_ssd_s_fn zorv_pixel_ssd_s_8_sse2;
pixel_ssd_s_fn zorv_pixel_ssd_s_16_sse2;
pixel_ssd_s_fn zorv_pixel_ssd_s_32_sse2;

// X(W, H) for the pixel block SSD members 8 to 32 wide: each square and the
// 4:2:2 chroma block twice as tall.
#define ZORV_FOR_EACH_SSD_PP_SIZE(X) X(8, 8) X(8, 16) X(16, 16) X(16, 32) X(32, 32) X(32, 64)
#define ZORV_DECLARE_SSD_PP(W, H, ISA) pixel_sse_fn zorv_pixel_ssd_##W##x##H##_##ISA;
#define ZORV_DECLARE_SSD_PP_ALL(W, H) ZORV_DECLARE_SSD_PP(W, H, sse2) ZORV_DECLARE_SSD_PP(W, H, ssse3) ZORV_DECLARE_SSD_PP(W, H, avx)
ZORV_FOR_EACH_SSD_PP_SIZE(ZORV_DECLARE_SSD_PP_ALL)
ZORV_DECLARE_SSD_PP(4, 4, mmx)
ZORV_DECLARE_SSD_PP(4, 8, mmx)
ZORV_DECLARE_SSD_PP(4, 4, ssse3)
ZORV_DECLARE_SSD_PP(4, 8, ssse3)
ZORV_DECLARE_SSD_PP(64, 64, sse4)
ZORV_DECLARE_SSD_PP(8, 8, xop)
ZORV_DECLARE_SSD_PP(16, 16, xop)
pixel_var_fn zorv_pixel_var_8x8_xop;
pixel_var_fn zorv_pixel_var_16x16_xop;
pixel_var_fn zorv_pixel_var_32x32_xop;
pixel_var_fn zorv_pixel_var_64x64_xop;
ssim_4x4x2_core_fn zorv_pixel_ssim_4x4x2_core_sse2;
ssim_4x4x2_core_fn zorv_pixel_ssim_4x4x2_core_avx;
ssim_end4_fn zorv_pixel_ssim_end4_sse2;
ssim_end4_fn zorv_pixel_ssim_end4_avx;
#undef ZORV_DECLARE_SSD_PP_ALL
#undef ZORV_DECLARE_SSD_PP

#define ZORV_DECLARE_SAD_MMX2(W, H) pixelcmp_fn zorv_pixel_sad_##W##x##H##_mmx2;
#define ZORV_DECLARE_SAD_SSE2(W, H) pixelcmp_fn zorv_pixel_sad_##W##x##H##_sse2;
ZORV_FOR_EACH_SAD_MMX2_SHAPE(ZORV_DECLARE_SAD_MMX2)
ZORV_FOR_EACH_SAD_SSE2_SHAPE(ZORV_DECLARE_SAD_SSE2)
#define ZORV_DECLARE_SAD_X(W, H, ISA)              \
    pixelcmp_x3_fn zorv_pixel_sad_x3_##W##x##H##_##ISA; \
    pixelcmp_x4_fn zorv_pixel_sad_x4_##W##x##H##_##ISA;
#define ZORV_DECLARE_SAD_X_MMX2(W, H) ZORV_DECLARE_SAD_X(W, H, mmx2)
ZORV_FOR_EACH_SAD_MMX2_SHAPE(ZORV_DECLARE_SAD_X_MMX2)
ZORV_DECLARE_SAD_X(16, 8, sse2)
ZORV_DECLARE_SAD_X(16, 16, sse2)
#define ZORV_DECLARE_SAD_X_SSSE3(W, H) ZORV_DECLARE_SAD_X(W, H, ssse3)
ZORV_FOR_EACH_SAD_X_SSSE3_SHAPE(ZORV_DECLARE_SAD_X_SSSE3)
#undef ZORV_DECLARE_SAD_X_SSSE3
pixelcmp_x4_fn zorv_pixel_sad_x4_8x4_ssse3;
pixelcmp_x4_fn zorv_pixel_sad_x4_8x8_ssse3;
#define ZORV_DECLARE_SAD_X_AVX(W, H) ZORV_DECLARE_SAD_X(W, H, avx)
ZORV_FOR_EACH_SAD_X_AVX_SHAPE(ZORV_DECLARE_SAD_X_AVX)
#undef ZORV_DECLARE_SAD_X_AVX
#undef ZORV_DECLARE_SAD_X_MMX2
#undef ZORV_DECLARE_SAD_X
#undef ZORV_DECLARE_SAD_SSE2
#undef ZORV_DECLARE_SAD_MMX2

#undef ZORV_DECLARE_SA8D_XOP
#undef ZORV_DECLARE_SA8D_AVX
#undef ZORV_DECLARE_SA8D_SSE4
#undef ZORV_DECLARE_SA8D_SSSE3
#undef ZORV_DECLARE_SA8D_SSE2
#undef ZORV_DECLARE_SATD_XOP
#undef ZORV_DECLARE_SATD_AVX
#undef ZORV_DECLARE_SATD_SSE4
#undef ZORV_DECLARE_SATD_SSSE3
#undef ZORV_DECLARE_SATD_SSE2
#undef ZORV_DECLARE_SATD

} // namespace zorv

#endif
