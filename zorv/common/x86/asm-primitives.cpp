// The SIMD blocks of the kernel table: one per instruction set, in a fixed
// order, each run when its one bit is set. A later block's store replaces an
// earlier one's; nothing is cleared and no null is stored. A block's kernels
// may also use the sets of the blocks before it.
#include "zorv/common/cpu.h"
#include "zorv/common/primitives.h"
#include "zorv/common/x86/intrapred.h"
#include "zorv/common/x86/blockcopy.h"
#include "zorv/common/x86/coeffscan.h"
#include "zorv/common/x86/cutree.h"
#include "zorv/common/x86/ipfilter.h"
#include "zorv/common/x86/ipfilter-chroma.h"
#include "zorv/common/x86/loopfilter.h"
#include "zorv/common/x86/pixel.h"
#include "zorv/common/x86/pixelavg.h"
#include "zorv/common/x86/quant.h"
#include "zorv/common/x86/transform.h"
#include "zorv/common/x86/lowres.h"
#include "zorv/common/x86/residual.h"

namespace zorv {

namespace {

// The 2-D luma filter of shape S composed of the table's horizontal
// pixel-to-intermediate and vertical intermediate-to-pixel filters, both read
// at call time: H + 7 rows from 3 above the block into a stack buffer of 64
// columns, then the vertical pass from its fourth row.
template<int S>
void interp_8tap_hv_pp_cpu(const pixel* src, int srcStride, pixel* dst, int dstStride, int idxX, int idxY)
{
    const int pitch = 64;
    alignas(32) int16_t immed[pitch * (64 + 7)];
    primitives.partition[S].interp_horiz_ps(src, srcStride, immed, pitch, idxX, 1);
    primitives.partition[S].interp_vert_sp(immed + 3 * pitch, pitch, dst, dstStride, idxY);
}

// The SA8D members of one set: the luma squares and the 4:2:2 chroma blocks.
#define ZORV_SETUP_SA8D(ISA)                                                                   \
    p.block[Square8x8].sa8d = zorv_pixel_sa8d_8x8_##ISA;                                       \
    p.block[Square16x16].sa8d = zorv_pixel_sa8d_16x16_##ISA;                                   \
    p.block[Square32x32].sa8d = zorv_pixel_sa8d_32x32_##ISA;                                   \
    p.block[Square64x64].sa8d = zorv_pixel_sa8d_64x64_##ISA;                                   \
    p.chromaFormat[Chroma422].block[Square16x16].sa8d = zorv_pixel_sa8d_8x16_##ISA;            \
    p.chromaFormat[Chroma422].block[Square32x32].sa8d = zorv_pixel_sa8d_16x32_##ISA;           \
    p.chromaFormat[Chroma422].block[Square64x64].sa8d = zorv_pixel_sa8d_32x64_##ISA;
// The SATD members above 4x4 and the SA8D members of one set.
#define ZORV_SETUP_HADAMARD(ISA)                                                               \
    ZORV_FOR_EACH_SHAPE_BUT_4x4(ZORV_SATD_##ISA)                                               \
    ZORV_SETUP_SA8D(ISA)
#define ZORV_SATD_sse2(W, H) p.partition[Shape##W##x##H].satd = zorv_pixel_satd_##W##x##H##_sse2;
#define ZORV_SATD_ssse3(W, H) p.partition[Shape##W##x##H].satd = zorv_pixel_satd_##W##x##H##_ssse3;

// The luma horizontal filters into pixels and intermediates and the vertical
// one from intermediates into intermediates.
#define ZORV_LUMA_FILTERS_sse2(W, H)                                                           \
    p.partition[Shape##W##x##H].interp_horiz_pp = zorv_interp_8tap_horiz_pp_##W##x##H##_sse2;  \
    p.partition[Shape##W##x##H].interp_horiz_ps = zorv_interp_8tap_horiz_ps_##W##x##H##_sse2;  \
    p.partition[Shape##W##x##H].interp_vert_ss = zorv_interp_8tap_vert_ss_##W##x##H##_sse2;

// The pixel-to-intermediate conversion of the luma block and of the 4:2:0
// and 4:2:2 chroma blocks of every shape but 4x4 (whose luma and 4:2:2 blocks
// keep the portable kernel, and whose 4:2:0 block has none); 4:4:4 follows
// luma in the alias pass. X(W, H, 4:2:0 size, 4:2:2 size).
#define ZORV_FOR_EACH_P2S_ENTRY(X) \
    X(8, 8, 4x4, 4x8) X(16, 16, 8x8, 8x16) X(32, 32, 16x16, 16x32) X(64, 64, 32x32, 32x64) \
    X(8, 4, 4x2, 4x4) X(4, 8, 2x4, 2x8) X(16, 8, 8x4, 8x8) X(8, 16, 4x8, 4x16) \
    X(32, 16, 16x8, 16x16) X(16, 32, 8x16, 8x32) X(64, 32, 32x16, 32x32) X(32, 64, 16x32, 16x64) \
    X(16, 12, 8x6, 8x12) X(12, 16, 6x8, 6x16) X(16, 4, 8x2, 8x4) X(4, 16, 2x8, 2x16) \
    X(32, 24, 16x12, 16x24) X(24, 32, 12x16, 12x32) X(32, 8, 16x4, 16x8) X(8, 32, 4x16, 4x32) \
    X(64, 48, 32x24, 32x48) X(48, 64, 24x32, 24x64) X(64, 16, 32x8, 32x16) X(16, 64, 8x32, 8x64)
// The luma, 4:2:0 and 4:2:2 entries of one partition row: SLOT takes
// zorv_NAME_<size>_ISA of each.
#define ZORV_PARTITION_ROWS(SLOT, NAME, ISA, W, H, C420, C422)                                    \
    p.partition[Shape##W##x##H].SLOT = zorv_##NAME##_##W##x##H##_##ISA;                            \
    p.chromaFormat[Chroma420].partition[Shape##W##x##H].SLOT = zorv_##NAME##_##C420##_##ISA;       \
    p.chromaFormat[Chroma422].partition[Shape##W##x##H].SLOT = zorv_##NAME##_##C422##_##ISA;
#define ZORV_P2S_sse2(W, H, C420, C422) \
    ZORV_PARTITION_ROWS(filterPixelToShort, filterPixelToShort, sse2, W, H, C420, C422)

// One conversion entry: luma (L), 4:2:0 or 4:2:2 of luma shape S gets the
// member of block size SIZE.
#define ZORV_P2S_AT_L(S) p.partition[Shape##S]
#define ZORV_P2S_AT_C420(S) p.chromaFormat[Chroma420].partition[Shape##S]
#define ZORV_P2S_AT_C422(S) p.chromaFormat[Chroma422].partition[Shape##S]
#define ZORV_P2S(AT, S, SIZE, ISA) ZORV_P2S_AT_##AT(S).filterPixelToShort = zorv_filterPixelToShort_##SIZE##_##ISA;
#define ZORV_P2S_LUMA(W, H, ISA) ZORV_P2S(L, W##x##H, W##x##H, ISA)

// A pixel block SSD member of an N x N square and of the N x 2N block.
#define ZORV_SSE_PP(N, N2, ISA)                                                                      \
    p.block[Square##N##x##N].sse_pp = zorv_pixel_ssd_##N##x##N##_##ISA;                              \
    p.chromaFormat[Chroma422].block[Square##N2##x##N2].sse_pp = zorv_pixel_ssd_##N##x##N2##_##ISA;

// Also the MMX2 4x4 SATD and narrow single- and multi-candidate SADs.
void setupSse2(EncoderPrimitives& p)
{
    p.partition[Shape4x4].satd = zorv_pixel_satd_4x4_mmx2;
    p.block[Square4x4].sa8d = zorv_pixel_satd_4x4_mmx2;
    ZORV_SETUP_HADAMARD(sse2)
    ZORV_FOR_EACH_SHAPE(ZORV_LUMA_FILTERS_sse2)
    ZORV_FOR_EACH_P2S_ENTRY(ZORV_P2S_sse2)
    p.block[Square8x8].var = zorv_pixel_var_8x8_sse2;
    p.block[Square16x16].var = zorv_pixel_var_16x16_sse2;
    p.block[Square32x32].var = zorv_pixel_var_32x32_sse2;
    p.block[Square64x64].var = zorv_pixel_var_64x64_sse2;
#define ZORV_SSE_SS(N, ISA) p.block[Square##N##x##N].sse_ss = zorv_pixel_ssd_ss_##N##x##N##_##ISA;
#define ZORV_SSE_SS_sse2(N) ZORV_SSE_SS(N, sse2)
    ZORV_FOR_EACH_SSE_SS_SIZE(ZORV_SSE_SS_sse2)
#undef ZORV_SSE_SS_sse2
    // Energy of a 16-bit block: no later block replaces these; 64x64 stays portable.
    p.block[Square4x4].ssd_s = zorv_pixel_ssd_s_4_sse2;
    p.block[Square8x8].ssd_s = zorv_pixel_ssd_s_8_sse2;
    p.block[Square16x16].ssd_s = zorv_pixel_ssd_s_16_sse2;
    p.block[Square32x32].ssd_s = zorv_pixel_ssd_s_32_sse2;
    // Pixel block SSD: each square's member into its luma entry and the one
    // twice as tall into the 4:2:2 entry of that luma size; 64x64 waits for
    // the SSE4.1 block.
    ZORV_SSE_PP(4, 8, mmx) ZORV_SSE_PP(8, 16, sse2) ZORV_SSE_PP(16, 32, sse2) ZORV_SSE_PP(32, 64, sse2)
    p.ssim_4x4x2_core = zorv_pixel_ssim_4x4x2_core_sse2;
    p.ssim_end_4 = zorv_pixel_ssim_end4_sse2;
    p.partition[Shape8x8].interp_hv_pp = zorv_interp_8tap_hv_pp_8x8_sse3;
    // Single-candidate SAD: no later block replaces these.
#define ZORV_SAD_MMX2(W, H) p.partition[Shape##W##x##H].sad = zorv_pixel_sad_##W##x##H##_mmx2;
#define ZORV_SAD_SSE2(W, H) p.partition[Shape##W##x##H].sad = zorv_pixel_sad_##W##x##H##_sse2;
    ZORV_FOR_EACH_SAD_MMX2_SHAPE(ZORV_SAD_MMX2)
    ZORV_FOR_EACH_SAD_SSE2_SHAPE(ZORV_SAD_SSE2)
#undef ZORV_SAD_SSE2
#undef ZORV_SAD_MMX2
    // Multi-candidate SAD.
#define ZORV_SAD_X(W, H, ISA)                                                  \
    p.partition[Shape##W##x##H].sad_x3 = zorv_pixel_sad_x3_##W##x##H##_##ISA; \
    p.partition[Shape##W##x##H].sad_x4 = zorv_pixel_sad_x4_##W##x##H##_##ISA;
#define ZORV_SAD_X_MMX2(W, H) ZORV_SAD_X(W, H, mmx2)
    ZORV_FOR_EACH_SAD_MMX2_SHAPE(ZORV_SAD_X_MMX2)
    ZORV_SAD_X(16, 8, sse2)
    ZORV_SAD_X(16, 16, sse2)
#undef ZORV_SAD_X_MMX2
    // Intra: planar and DC.
#define ZORV_DC_PLANAR(N, ISA)                                                             \
    p.block[Square##N##x##N].intra_pred[0] = zorv_intra_pred_planar##N##_##ISA;            \
    p.block[Square##N##x##N].intra_pred[1] = zorv_intra_pred_dc##N##_##ISA;
#define ZORV_DC_PLANAR_SSE2(N) ZORV_DC_PLANAR(N, sse2)
    ZORV_FOR_EACH_INTRA_SIZE(ZORV_DC_PLANAR_SSE2)
#undef ZORV_DC_PLANAR_SSE2
    // 4x4 angular 2..33 and all angles.
#define ZORV_ANGULAR4(M) p.block[Square4x4].intra_pred[M] = zorv_intra_pred_ang4_##M##_sse2;
    ZORV_FOR_EACH_ANGULAR4_SSE2_MODE(ZORV_ANGULAR4)
#undef ZORV_ANGULAR4
    p.block[Square4x4].all_angs_pred = zorv_all_angs_pred_4x4_sse2;
}

void setupSsse3(EncoderPrimitives& p)
{
    p.partition[Shape4x4].satd = zorv_pixel_satd_4x4_ssse3;
    p.block[Square4x4].sa8d = zorv_pixel_satd_4x4_ssse3;
    ZORV_SETUP_HADAMARD(ssse3)
    // Multi-candidate SAD 8 to 64 wide.
#define ZORV_SAD_X_SSSE3(W, H) ZORV_SAD_X(W, H, ssse3)
    ZORV_FOR_EACH_SAD_X_SSSE3_SHAPE(ZORV_SAD_X_SSSE3)
#undef ZORV_SAD_X_SSSE3
    ZORV_SSE_PP(4, 8, ssse3) ZORV_SSE_PP(8, 16, ssse3) ZORV_SSE_PP(16, 32, ssse3) ZORV_SSE_PP(32, 64, ssse3)
    p.partition[Shape8x4].sad_x4 = zorv_pixel_sad_x4_8x4_ssse3;
    p.partition[Shape8x8].sad_x4 = zorv_pixel_sad_x4_8x8_ssse3;
    p.partition[Shape8x8].interp_hv_pp = zorv_interp_8tap_hv_pp_8x8_ssse3;
    // Conversion 8 to 64 wide: 22 luma entries (4:4:4 follows in the alias
    // pass), 15 of 4:2:0 (its 12x16 and 24x32 blocks keep the SSE2 form),
    // 17 of 4:2:2.
#define ZORV_P2S_LUMA_ssse3(W, H) ZORV_P2S_LUMA(W, H, ssse3)
    ZORV_P2S_LUMA_ssse3(8, 4)   ZORV_P2S_LUMA_ssse3(8, 8)   ZORV_P2S_LUMA_ssse3(8, 16)  ZORV_P2S_LUMA_ssse3(8, 32)
    ZORV_P2S_LUMA_ssse3(12, 16) ZORV_P2S_LUMA_ssse3(16, 4)  ZORV_P2S_LUMA_ssse3(16, 8)  ZORV_P2S_LUMA_ssse3(16, 12)
    ZORV_P2S_LUMA_ssse3(16, 16) ZORV_P2S_LUMA_ssse3(16, 32) ZORV_P2S_LUMA_ssse3(16, 64) ZORV_P2S_LUMA_ssse3(24, 32)
    ZORV_P2S_LUMA_ssse3(32, 8)  ZORV_P2S_LUMA_ssse3(32, 16) ZORV_P2S_LUMA_ssse3(32, 24) ZORV_P2S_LUMA_ssse3(32, 32)
    ZORV_P2S_LUMA_ssse3(32, 64) ZORV_P2S_LUMA_ssse3(48, 64) ZORV_P2S_LUMA_ssse3(64, 16) ZORV_P2S_LUMA_ssse3(64, 32)
    ZORV_P2S_LUMA_ssse3(64, 48) ZORV_P2S_LUMA_ssse3(64, 64)
#undef ZORV_P2S_LUMA_ssse3
    ZORV_P2S(C420, 16x4, 8x2, ssse3)    ZORV_P2S(C420, 16x8, 8x4, ssse3)    ZORV_P2S(C420, 16x12, 8x6, ssse3)
    ZORV_P2S(C420, 16x16, 8x8, ssse3)   ZORV_P2S(C420, 16x32, 8x16, ssse3)  ZORV_P2S(C420, 16x64, 8x32, ssse3)
    ZORV_P2S(C420, 32x8, 16x4, ssse3)   ZORV_P2S(C420, 32x16, 16x8, ssse3)  ZORV_P2S(C420, 32x24, 16x12, ssse3)
    ZORV_P2S(C420, 32x32, 16x16, ssse3) ZORV_P2S(C420, 32x64, 16x32, ssse3) ZORV_P2S(C420, 64x16, 32x8, ssse3)
    ZORV_P2S(C420, 64x32, 32x16, ssse3) ZORV_P2S(C420, 64x48, 32x24, ssse3) ZORV_P2S(C420, 64x64, 32x32, ssse3)
    ZORV_P2S(C422, 16x4, 8x4, ssse3)    ZORV_P2S(C422, 16x8, 8x8, ssse3)    ZORV_P2S(C422, 16x12, 8x12, ssse3)
    ZORV_P2S(C422, 16x16, 8x16, ssse3)  ZORV_P2S(C422, 16x32, 8x32, ssse3)  ZORV_P2S(C422, 16x64, 8x64, ssse3)
    ZORV_P2S(C422, 24x32, 12x32, ssse3) ZORV_P2S(C422, 32x8, 16x8, ssse3)   ZORV_P2S(C422, 32x16, 16x16, ssse3)
    ZORV_P2S(C422, 32x24, 16x24, ssse3) ZORV_P2S(C422, 32x32, 16x32, ssse3) ZORV_P2S(C422, 32x64, 16x64, ssse3)
    ZORV_P2S(C422, 48x64, 24x64, ssse3) ZORV_P2S(C422, 64x16, 32x16, ssse3) ZORV_P2S(C422, 64x32, 32x32, ssse3)
    ZORV_P2S(C422, 64x48, 32x48, ssse3) ZORV_P2S(C422, 64x64, 32x64, ssse3)
    // The halving of a 64x64 unit for the 32x32 intra search.
    p.scale1D_128to64 = zorv_scale1D_128to64_ssse3;
    p.scale2D_64to32 = zorv_scale2D_64to32_ssse3;
    // Intra mode 2 and its twin 34 share one kernel per size.
#define ZORV_ANGULAR_2(N)                                                                  \
    p.block[Square##N##x##N].intra_pred[2] = zorv_intra_pred_ang##N##_2_ssse3;             \
    p.block[Square##N##x##N].intra_pred[34] = zorv_intra_pred_ang##N##_2_ssse3;
    ZORV_FOR_EACH_INTRA_SIZE(ZORV_ANGULAR_2)
#undef ZORV_ANGULAR_2
}

#undef ZORV_SAD_X

// The residual-path rows: copies, fills, residuals and reconstruction.
// X(SquareSize, luma W, H, 4:2:0 block, 4:2:2 block) for the squares with
// chroma members (4x4's 2x2 and 2x4 chroma blocks keep the portable kernels).
#define ZORV_FOR_EACH_CHROMA_SQUARE(X) \
    X(8, 8, 4x4, 4x8) X(16, 16, 8x8, 8x16) X(32, 32, 16x16, 16x32) X(64, 64, 32x32, 32x64)
#define ZORV_SQUARE_ROWS(SLOT, NAME, ISA, W, H, C420, C422)                                                   \
    p.block[Square##W##x##H].SLOT = zorv_##NAME##_##W##x##H##_##ISA;                                         \
    p.chromaFormat[Chroma420].block[Square##W##x##H].SLOT = zorv_##NAME##_##C420##_##ISA;                    \
    p.chromaFormat[Chroma422].block[Square##W##x##H].SLOT = zorv_##NAME##_##C422##_##ISA;

void setupResidualPathSse2(EncoderPrimitives& p)
{
    // Pixel copies of the luma, 4:2:0 and 4:2:2 partitions; 4:4:4 and the
    // square block entries follow in the alias pass.
    p.partition[Shape4x4].blockcopy_pp = zorv_blockcopy_pp_4x4_sse2;
#define ZORV_COPY_PP(W, H, C420, C422) ZORV_PARTITION_ROWS(blockcopy_pp, blockcopy_pp, sse2, W, H, C420, C422)
    ZORV_FOR_EACH_P2S_ENTRY(ZORV_COPY_PP)
#undef ZORV_COPY_PP
    p.block[Square4x4].blockcopy_sp = zorv_blockcopy_sp_4x4_sse2;
    p.block[Square4x4].blockcopy_ss = zorv_blockcopy_ss_4x4_sse2;
#define ZORV_COPY_16(W, H, C420, C422)                                       \
    ZORV_SQUARE_ROWS(blockcopy_sp, blockcopy_sp, sse2, W, H, C420, C422)     \
    ZORV_SQUARE_ROWS(blockcopy_ss, blockcopy_ss, sse2, W, H, C420, C422)
    ZORV_FOR_EACH_CHROMA_SQUARE(ZORV_COPY_16)
#undef ZORV_COPY_16
    p.block[Square4x4].blockfill_s = zorv_blockfill_s_4x4_sse2;
    p.block[Square8x8].blockfill_s = zorv_blockfill_s_8x8_sse2;
    p.block[Square16x16].blockfill_s = zorv_blockfill_s_16x16_sse2;
    p.block[Square32x32].blockfill_s = zorv_blockfill_s_32x32_sse2;
    p.block[Square4x4].getResidual = zorv_getResidual4_sse2;
    p.block[Square8x8].getResidual = zorv_getResidual8_sse2;
    p.block[Square4x4].transpose = zorv_transpose4_sse2;
    p.block[Square8x8].transpose = zorv_transpose8_sse2;
    p.block[Square16x16].transpose = zorv_transpose16_sse2;
    p.block[Square32x32].transpose = zorv_transpose32_sse2;
    p.block[Square64x64].transpose = zorv_transpose64_sse2;
    // The shift copies of the transform-skip and lossless paths; 64x64 keeps
    // the portable kernels (transform units stop at 32x32).
#define ZORV_SHIFT_COPIES(Q, N)                                   \
    p.block[Q].cpy2Dto1D_shl = zorv_cpy2Dto1D_shl_##N##_sse2;     \
    p.block[Q].cpy2Dto1D_shr = zorv_cpy2Dto1D_shr_##N##_sse2;     \
    p.block[Q].cpy1Dto2D_shl = zorv_cpy1Dto2D_shl_##N##_sse2;     \
    p.block[Q].cpy1Dto2D_shr = zorv_cpy1Dto2D_shr_##N##_sse2;
    ZORV_SHIFT_COPIES(Square4x4, 4)
    ZORV_SHIFT_COPIES(Square8x8, 8)
    ZORV_SHIFT_COPIES(Square16x16, 16)
    ZORV_SHIFT_COPIES(Square32x32, 32)
#undef ZORV_SHIFT_COPIES
    p.planecopy_sp = zorv_downShift_16_sse2;
    p.block[Square4x4].count_nonzero = zorv_count_nonzero_4x4_sse2;
    p.block[Square8x8].count_nonzero = zorv_count_nonzero_8x8_sse2;
    p.block[Square16x16].count_nonzero = zorv_count_nonzero_16x16_sse2;
    p.block[Square32x32].count_nonzero = zorv_count_nonzero_32x32_sse2;
#define ZORV_AVG(W, H, ISA) p.partition[Shape##W##x##H].pixelavg_pp = zorv_pixel_avg_##W##x##H##_##ISA;
#define ZORV_AVG_SSE2(W, H) ZORV_AVG(W, H, sse2)
#define ZORV_AVG_MMX2(W, H) ZORV_AVG(W, H, mmx2)
    ZORV_FOR_EACH_AVG_SHAPE_WIDER_THAN_4(ZORV_AVG_SSE2)
    ZORV_FOR_EACH_AVG_SHAPE_4_WIDE(ZORV_AVG_MMX2)
#undef ZORV_AVG_MMX2
#undef ZORV_AVG_SSE2
    p.estimateCUPropagateCost = zorv_mbtree_propagate_cost_sse2;
    // The 4x4 and 8x8 transforms; the 8x8 inverse stays portable until SSE3.
    p.block[Square4x4].dct = zorv_dct4_sse2;
    p.block[Square4x4].idct = zorv_idct4_sse2;
    p.dst4 = zorv_dst4_sse2;
    p.idst4 = zorv_idst4_sse2;
    p.block[Square8x8].dct = zorv_dct8_sse2;
    p.frame_init_lowres_core = zorv_frame_init_lowres_core_sse2;
}

void setupResidualPathSsse3(EncoderPrimitives& p)
{
#define ZORV_AVG_SSSE3(W, H) ZORV_AVG(W, H, ssse3)
    ZORV_FOR_EACH_SHAPE(ZORV_AVG_SSSE3)
#undef ZORV_AVG_SSSE3
#undef ZORV_AVG
    p.cuTreeFix8Pack = zorv_cutree_fix8_pack_ssse3;
    p.cuTreeFix8Unpack = zorv_cutree_fix8_unpack_ssse3;
    p.findPosFirstLast = zorv_findPosFirstLast_ssse3;
    p.dst4 = zorv_dst4_ssse3;
    p.block[Square8x8].idct = zorv_idct8_ssse3;
    p.frame_init_lowres_core = zorv_frame_init_lowres_core_ssse3;
}

void setupResidualPathSse4(EncoderPrimitives& p)
{
    // Bi-prediction averages of the luma, 4:2:0 and 4:2:2 partitions (4:4:4
    // follows luma in the alias pass).
    p.partition[Shape4x4].addAvg = zorv_addAvg_4x4_sse4;
#define ZORV_ADD_AVG(W, H, C420, C422) ZORV_PARTITION_ROWS(addAvg, addAvg, sse4, W, H, C420, C422)
    ZORV_FOR_EACH_P2S_ENTRY(ZORV_ADD_AVG)
#undef ZORV_ADD_AVG
    p.block[Square16x16].getResidual = zorv_getResidual16_sse4;
    p.block[Square32x32].getResidual = zorv_getResidual32_sse4;
    p.block[Square4x4].sub_ps = zorv_pixel_sub_ps_4x4_sse4;
    p.block[Square4x4].add_ps = zorv_pixel_add_ps_4x4_sse4;
    p.block[Square4x4].blockcopy_ps = zorv_blockcopy_ps_4x4_sse4;
#define ZORV_SSE4_ROWS(W, H, C420, C422)                                   \
    ZORV_SQUARE_ROWS(sub_ps, pixel_sub_ps, sse4, W, H, C420, C422)         \
    ZORV_SQUARE_ROWS(add_ps, pixel_add_ps, sse4, W, H, C420, C422)         \
    ZORV_SQUARE_ROWS(blockcopy_ps, blockcopy_ps, sse4, W, H, C420, C422)
    ZORV_FOR_EACH_CHROMA_SQUARE(ZORV_SSE4_ROWS)
#undef ZORV_SSE4_ROWS
    p.block[Square4x4].copy_count = zorv_copy_cnt_4_sse4;
    p.block[Square8x8].copy_count = zorv_copy_cnt_8_sse4;
    p.block[Square16x16].copy_count = zorv_copy_cnt_16_sse4;
    p.block[Square32x32].copy_count = zorv_copy_cnt_32_sse4;
    p.quant = zorv_quant_sse4;
    p.nquant = zorv_nquant_sse4;
    p.dequant_normal = zorv_dequant_normal_sse4;
    p.dequant_scaling = zorv_dequant_scaling_sse4;
    p.weight_pp = zorv_weight_pp_sse4;
    p.weight_sp = zorv_weight_sp_sse4;
    p.denoiseDct = zorv_denoise_dct_sse4;
    p.costCoeffRemain = zorv_costCoeffRemain_sse4;
    p.block[Square8x8].dct = zorv_dct8_sse4;
}

void setupResidualPathAvx(EncoderPrimitives& p)
{
#define ZORV_PP(CSP, SHAPE, SIZE) p.CSP partition[Shape##SHAPE].blockcopy_pp = zorv_blockcopy_pp_##SIZE##_avx;
    ZORV_PP(, 32x32, 32x32) ZORV_PP(, 64x64, 64x64) ZORV_PP(, 32x16, 32x16) ZORV_PP(, 64x32, 64x32)
    ZORV_PP(, 32x64, 32x64) ZORV_PP(, 32x24, 32x24) ZORV_PP(, 32x8, 32x8)   ZORV_PP(, 64x48, 64x48)
    ZORV_PP(, 48x64, 48x64) ZORV_PP(, 64x16, 64x16)
    ZORV_PP(chromaFormat[Chroma420]., 64x64, 32x32) ZORV_PP(chromaFormat[Chroma420]., 64x32, 32x16)
    ZORV_PP(chromaFormat[Chroma420]., 64x48, 32x24) ZORV_PP(chromaFormat[Chroma420]., 64x16, 32x8)
    ZORV_PP(chromaFormat[Chroma422]., 64x64, 32x64) ZORV_PP(chromaFormat[Chroma422]., 64x32, 32x32)
    ZORV_PP(chromaFormat[Chroma422]., 64x48, 32x48) ZORV_PP(chromaFormat[Chroma422]., 64x16, 32x16)
#undef ZORV_PP
    p.block[Square16x16].blockcopy_ss = zorv_blockcopy_ss_16x16_avx;
    p.block[Square32x32].blockcopy_ss = zorv_blockcopy_ss_32x32_avx;
    p.block[Square64x64].blockcopy_ss = zorv_blockcopy_ss_64x64_avx;
    p.chromaFormat[Chroma420].block[Square32x32].blockcopy_ss = zorv_blockcopy_ss_16x16_avx;
    p.chromaFormat[Chroma420].block[Square64x64].blockcopy_ss = zorv_blockcopy_ss_32x32_avx;
    p.chromaFormat[Chroma422].block[Square32x32].blockcopy_ss = zorv_blockcopy_ss_16x32_avx;
    p.chromaFormat[Chroma422].block[Square64x64].blockcopy_ss = zorv_blockcopy_ss_32x64_avx;
    p.estimateCUPropagateCost = zorv_mbtree_propagate_cost_avx;
    p.frame_init_lowres_core = zorv_frame_init_lowres_core_avx;
}

#undef ZORV_SQUARE_ROWS
#undef ZORV_FOR_EACH_CHROMA_SQUARE

#undef ZORV_P2S_sse2
#undef ZORV_PARTITION_ROWS
#undef ZORV_LUMA_FILTERS_sse2
#undef ZORV_SATD_ssse3
#undef ZORV_SATD_sse2
#undef ZORV_SETUP_HADAMARD

// The luma horizontal filters into pixels and intermediates and the vertical
// ones from pixels into pixels and intermediates and from intermediates into
// pixels.
#define ZORV_LUMA_FILTERS_sse4(W, H)                                                           \
    p.partition[Shape##W##x##H].interp_horiz_pp = zorv_interp_8tap_horiz_pp_##W##x##H##_sse4;  \
    p.partition[Shape##W##x##H].interp_horiz_ps = zorv_interp_8tap_horiz_ps_##W##x##H##_sse4;  \
    p.partition[Shape##W##x##H].interp_vert_pp = zorv_interp_8tap_vert_pp_##W##x##H##_sse4;    \
    p.partition[Shape##W##x##H].interp_vert_ps = zorv_interp_8tap_vert_ps_##W##x##H##_sse4;    \
    p.partition[Shape##W##x##H].interp_vert_sp = zorv_interp_8tap_vert_sp_##W##x##H##_sse4;

void setupSse4(EncoderPrimitives& p)
{
#define ZORV_SATD_sse4(W, H) p.partition[Shape##W##x##H].satd = zorv_pixel_satd_##W##x##H##_sse4;
    ZORV_FOR_EACH_SHAPE(ZORV_SATD_sse4)
#undef ZORV_SATD_sse4
    p.block[Square4x4].sa8d = zorv_pixel_satd_4x4_sse4;
    ZORV_SETUP_SA8D(sse4)
    p.block[Square4x4].psyCost_pp = zorv_psyCost_pp_4x4_sse4;
#define ZORV_SSE_SS_sse4(N) ZORV_SSE_SS(N, sse4)
    ZORV_FOR_EACH_SSE_SS_SIZE(ZORV_SSE_SS_sse4)
#undef ZORV_SSE_SS_sse4
    p.block[Square64x64].sse_pp = zorv_pixel_ssd_64x64_sse4;
    ZORV_FOR_EACH_SHAPE(ZORV_LUMA_FILTERS_sse4)
    p.partition[Shape8x8].interp_hv_pp = zorv_interp_8tap_hv_pp_8x8_ssse3;
    // Every shape but 8x8, which has a kernel of its own.
#define ZORV_HV(W, H) p.partition[Shape##W##x##H].interp_hv_pp = interp_8tap_hv_pp_cpu<Shape##W##x##H>;
    ZORV_HV(4, 4)
    ZORV_HV(16, 16) ZORV_HV(32, 32) ZORV_HV(64, 64) ZORV_HV(8, 4)   ZORV_HV(4, 8)
    ZORV_HV(16, 8)  ZORV_HV(8, 16)  ZORV_HV(32, 16) ZORV_HV(16, 32) ZORV_HV(64, 32)
    ZORV_HV(32, 64) ZORV_HV(16, 12) ZORV_HV(12, 16) ZORV_HV(16, 4)  ZORV_HV(4, 16)
    ZORV_HV(32, 24) ZORV_HV(24, 32) ZORV_HV(32, 8)  ZORV_HV(8, 32)  ZORV_HV(64, 48)
    ZORV_HV(48, 64) ZORV_HV(64, 16) ZORV_HV(16, 64)
#undef ZORV_HV
    // Conversion 2 to 6 wide: 3 luma entries (4:4:4 follows in the alias
    // pass), 7 of 4:2:0, 7 of 4:2:2.
    ZORV_P2S_LUMA(4, 4, sse4) ZORV_P2S_LUMA(4, 8, sse4) ZORV_P2S_LUMA(4, 16, sse4)
    ZORV_P2S(C420, 4x8, 2x4, sse4)   ZORV_P2S(C420, 4x16, 2x8, sse4)  ZORV_P2S(C420, 8x4, 4x2, sse4)
    ZORV_P2S(C420, 8x8, 4x4, sse4)   ZORV_P2S(C420, 8x16, 4x8, sse4)  ZORV_P2S(C420, 8x32, 4x16, sse4)
    ZORV_P2S(C420, 12x16, 6x8, sse4)
    ZORV_P2S(C422, 4x8, 2x8, sse4)   ZORV_P2S(C422, 4x16, 2x16, sse4) ZORV_P2S(C422, 8x4, 4x4, sse4)
    ZORV_P2S(C422, 8x8, 4x8, sse4)   ZORV_P2S(C422, 8x16, 4x16, sse4) ZORV_P2S(C422, 8x32, 4x32, sse4)
    ZORV_P2S(C422, 12x16, 6x16, sse4)
    // Intra: planar, DC and the reference smoothing.
#define ZORV_DC_PLANAR_SSE4(N) ZORV_DC_PLANAR(N, sse4)
#define ZORV_INTRA_FILTER(N) p.block[Square##N##x##N].intraFilter = zorv_intra_filter_##N##x##N##_sse4;
    ZORV_FOR_EACH_INTRA_SIZE(ZORV_DC_PLANAR_SSE4)
    ZORV_FOR_EACH_INTRA_SIZE(ZORV_INTRA_FILTER)
#undef ZORV_INTRA_FILTER
    // Angular 3..33: at 4x4 and 8x8 the kernel of horizontal mode M also
    // fills slot 36 - M (its vertical twin, same angle) but for 26, which
    // has its own; 16x16 and 32x32 have one kernel per mode.
#define ZORV_ANGULAR(N, M) p.block[Square##N##x##N].intra_pred[M] = zorv_intra_pred_ang##N##_##M##_sse4;
#define ZORV_ANGULAR_NARROW(M)                                                             \
    ZORV_ANGULAR(4, M) ZORV_ANGULAR(8, M) ZORV_ANGULAR(16, M) ZORV_ANGULAR(32, M)          \
    if (M < 18 && M != 10)                                                                 \
    {                                                                                      \
        p.block[Square4x4].intra_pred[36 - M] = zorv_intra_pred_ang4_##M##_sse4;           \
        p.block[Square8x8].intra_pred[36 - M] = zorv_intra_pred_ang8_##M##_sse4;           \
    }
#define ZORV_ANGULAR_WIDE(M) ZORV_ANGULAR(16, M) ZORV_ANGULAR(32, M)
    ZORV_FOR_EACH_PAIRED_ANGULAR_MODE(ZORV_ANGULAR_NARROW)
    ZORV_FOR_EACH_VERTICAL_TWIN_MODE(ZORV_ANGULAR_WIDE)
#undef ZORV_ANGULAR_WIDE
#undef ZORV_ANGULAR_NARROW
#undef ZORV_ANGULAR
#define ZORV_ALL_ANGS(N) p.block[Square##N##x##N].all_angs_pred = zorv_all_angs_pred_##N##x##N##_sse4;
    ZORV_FOR_EACH_INTRA_SIZE(ZORV_ALL_ANGS)
#undef ZORV_ALL_ANGS
#undef ZORV_DC_PLANAR_SSE4
#undef ZORV_DC_PLANAR
}

#undef ZORV_LUMA_FILTERS_sse4
#undef ZORV_P2S_LUMA
#undef ZORV_P2S
#undef ZORV_P2S_AT_C422
#undef ZORV_P2S_AT_C420
#undef ZORV_P2S_AT_L

// SATD, SA8D, the variance sums, the SSDs, SSIM and the multi-candidate SADs
// in three-operand form; the seven 4:2:2
// chroma sizes that are no luma shape go straight into their 4:2:2 entries.
void setupAvx(EncoderPrimitives& p)
{
#define ZORV_SATD_avx(W, H) p.partition[Shape##W##x##H].satd = zorv_pixel_satd_##W##x##H##_avx;
    ZORV_FOR_EACH_SHAPE(ZORV_SATD_avx)
#undef ZORV_SATD_avx
    p.block[Square4x4].sa8d = zorv_pixel_satd_4x4_avx;
#define ZORV_SATD_422(S, SIZE) p.chromaFormat[Chroma422].partition[Shape##S].satd = zorv_pixel_satd_##SIZE##_avx;
    ZORV_SATD_422(8x32, 4x32)   ZORV_SATD_422(16x12, 8x12)  ZORV_SATD_422(16x64, 8x64)
    ZORV_SATD_422(24x32, 12x32) ZORV_SATD_422(32x24, 16x24) ZORV_SATD_422(48x64, 24x64)
    ZORV_SATD_422(64x48, 32x48)
#undef ZORV_SATD_422
    ZORV_SETUP_SA8D(avx)
    p.block[Square8x8].var = zorv_pixel_var_8x8_avx;
    p.block[Square16x16].var = zorv_pixel_var_16x16_avx;
    p.block[Square32x32].var = zorv_pixel_var_32x32_avx;
    p.block[Square64x64].var = zorv_pixel_var_64x64_avx;
#define ZORV_SSE_SS_avx(N) ZORV_SSE_SS(N, avx)
    ZORV_FOR_EACH_SSE_SS_SIZE(ZORV_SSE_SS_avx)
#undef ZORV_SSE_SS_avx
#undef ZORV_SSE_SS
    ZORV_SSE_PP(8, 16, avx) ZORV_SSE_PP(16, 32, avx) ZORV_SSE_PP(32, 64, avx)
    p.ssim_4x4x2_core = zorv_pixel_ssim_4x4x2_core_avx;
    p.ssim_end_4 = zorv_pixel_ssim_end4_avx;
    // Multi-candidate SAD wider than 8: replaces the SSSE3 members and
    // fills 16x4.
#define ZORV_SAD_X_AVX(W, H)                                                   \
    p.partition[Shape##W##x##H].sad_x3 = zorv_pixel_sad_x3_##W##x##H##_avx; \
    p.partition[Shape##W##x##H].sad_x4 = zorv_pixel_sad_x4_##W##x##H##_avx;
    ZORV_FOR_EACH_SAD_X_AVX_SHAPE(ZORV_SAD_X_AVX)
#undef ZORV_SAD_X_AVX
}

#undef ZORV_SSE_PP

// The AVX forms of SATD above 4x4, SA8D, the pixel block SSDs and the
// variance sums with byte permutes and XOP horizontal adds; the 4x4 SATD
// slots and the 4:2:2-only SATD entries keep the AVX members; 4:4:4 and
// 4:2:0 follow luma in the alias pass.
void setupXop(EncoderPrimitives& p)
{
#define ZORV_SATD_xop(W, H) p.partition[Shape##W##x##H].satd = zorv_pixel_satd_##W##x##H##_xop;
    ZORV_FOR_EACH_SHAPE_BUT_4x4(ZORV_SATD_xop)
#undef ZORV_SATD_xop
    ZORV_SETUP_SA8D(xop)
    p.block[Square8x8].sse_pp = zorv_pixel_ssd_8x8_xop;
    p.block[Square16x16].sse_pp = zorv_pixel_ssd_16x16_xop;
    p.block[Square8x8].var = zorv_pixel_var_8x8_xop;
    p.block[Square16x16].var = zorv_pixel_var_16x16_xop;
    p.block[Square32x32].var = zorv_pixel_var_32x32_xop;
    p.block[Square64x64].var = zorv_pixel_var_64x64_xop;
    p.frame_init_lowres_core = zorv_frame_init_lowres_core_xop;
}

#undef ZORV_SETUP_SA8D

// ZORV_CHROMA_AT(format, shape, chroma size) of the 73 entries of the 40
// chroma sizes: 24 of 4:2:0, 24 of 4:2:2, all 25 of 4:4:4.
#define ZORV_CHROMA_420_422(W, H, C420, C422) \
    ZORV_CHROMA_AT(Chroma420, Shape##W##x##H, C420) ZORV_CHROMA_AT(Chroma422, Shape##W##x##H, C422)
#define ZORV_CHROMA_444(W, H) ZORV_CHROMA_AT(Chroma444, Shape##W##x##H, W##x##H)
#define ZORV_FOR_EACH_CHROMA_ENTRY ZORV_FOR_EACH_P2S_ENTRY(ZORV_CHROMA_420_422) ZORV_FOR_EACH_SHAPE(ZORV_CHROMA_444)

// The chroma horizontal filters into pixels and intermediates and the
// vertical ones from pixels into pixels and intermediates: 24 entries
// of 4:2:0 and of 4:2:2 (the 4x4 shape has no 4:2:0 block and keeps the
// portable 2x4 filter in 4:2:2), all 25 of 4:4:4.
void setupChromaFiltersSse4(EncoderPrimitives& p)
{
#define ZORV_CHROMA_AT(CSP, S, SIZE)                                                                      \
    p.chromaFormat[CSP].partition[S].interp_horiz_pp = zorv_interp_4tap_horiz_pp_##SIZE##_sse4;           \
    p.chromaFormat[CSP].partition[S].interp_horiz_ps = zorv_interp_4tap_horiz_ps_##SIZE##_sse4;           \
    p.chromaFormat[CSP].partition[S].interp_vert_pp = zorv_interp_4tap_vert_pp_##SIZE##_sse4;             \
    p.chromaFormat[CSP].partition[S].interp_vert_ps = zorv_interp_4tap_vert_ps_##SIZE##_sse4;
    ZORV_FOR_EACH_CHROMA_ENTRY
#undef ZORV_CHROMA_AT
}

// The chroma horizontal filters into intermediates and into pixels from
// SSE3 (the SSE4.1 block replaces all 73 entries of each).
void setupChromaHorizontalSse3(EncoderPrimitives& p)
{
#define ZORV_CHROMA_AT(CSP, S, SIZE)                                                            \
    p.chromaFormat[CSP].partition[S].interp_horiz_ps = zorv_interp_4tap_horiz_ps_##SIZE##_sse3; \
    p.chromaFormat[CSP].partition[S].interp_horiz_pp = zorv_interp_4tap_horiz_pp_##SIZE##_sse3;
    ZORV_FOR_EACH_CHROMA_ENTRY
#undef ZORV_CHROMA_AT
}

// The chroma vertical filters from intermediates into pixels: the 8-wide
// ones from SSE2 (16 entries), the others from SSE4.1 (57); 4:2:0 4x4 has
// no block, 4:2:2 4x4 keeps the portable 2x4 filter.
#define ZORV_VSP(CSP, S, SIZE, ISA) \
    p.chromaFormat[Chroma##CSP].partition[S].interp_vert_sp = zorv_interp_4tap_vert_sp_##SIZE##_##ISA;
void setupChromaVertSpSse2(EncoderPrimitives& p)
{
    ZORV_VSP(420, Shape16x16, 8x8, sse2) ZORV_VSP(422, Shape16x16, 8x16, sse2)
    ZORV_VSP(420, Shape16x8, 8x4, sse2) ZORV_VSP(422, Shape16x8, 8x8, sse2) ZORV_VSP(420, Shape16x32, 8x16, sse2)
    ZORV_VSP(422, Shape16x32, 8x32, sse2) ZORV_VSP(420, Shape16x12, 8x6, sse2)
    ZORV_VSP(422, Shape16x12, 8x12, sse2) ZORV_VSP(420, Shape16x4, 8x2, sse2) ZORV_VSP(422, Shape16x4, 8x4, sse2)
    ZORV_VSP(420, Shape16x64, 8x32, sse2) ZORV_VSP(422, Shape16x64, 8x64, sse2)
    ZORV_VSP(444, Shape8x8, 8x8, sse2) ZORV_VSP(444, Shape8x4, 8x4, sse2) ZORV_VSP(444, Shape8x16, 8x16, sse2)
    ZORV_VSP(444, Shape8x32, 8x32, sse2)
}

void setupChromaVertSpSse4(EncoderPrimitives& p)
{
    ZORV_VSP(420, Shape8x8, 4x4, sse4) ZORV_VSP(422, Shape8x8, 4x8, sse4) ZORV_VSP(420, Shape32x32, 16x16, sse4)
    ZORV_VSP(422, Shape32x32, 16x32, sse4) ZORV_VSP(420, Shape64x64, 32x32, sse4)
    ZORV_VSP(422, Shape64x64, 32x64, sse4) ZORV_VSP(420, Shape8x4, 4x2, sse4) ZORV_VSP(422, Shape8x4, 4x4, sse4)
    ZORV_VSP(420, Shape4x8, 2x4, sse4) ZORV_VSP(422, Shape4x8, 2x8, sse4) ZORV_VSP(420, Shape8x16, 4x8, sse4)
    ZORV_VSP(422, Shape8x16, 4x16, sse4) ZORV_VSP(420, Shape32x16, 16x8, sse4)
    ZORV_VSP(422, Shape32x16, 16x16, sse4) ZORV_VSP(420, Shape64x32, 32x16, sse4)
    ZORV_VSP(422, Shape64x32, 32x32, sse4) ZORV_VSP(420, Shape32x64, 16x32, sse4)
    ZORV_VSP(422, Shape32x64, 16x64, sse4) ZORV_VSP(420, Shape12x16, 6x8, sse4)
    ZORV_VSP(422, Shape12x16, 6x16, sse4) ZORV_VSP(420, Shape4x16, 2x8, sse4)
    ZORV_VSP(422, Shape4x16, 2x16, sse4) ZORV_VSP(420, Shape32x24, 16x12, sse4)
    ZORV_VSP(422, Shape32x24, 16x24, sse4) ZORV_VSP(420, Shape24x32, 12x16, sse4)
    ZORV_VSP(422, Shape24x32, 12x32, sse4) ZORV_VSP(420, Shape32x8, 16x4, sse4)
    ZORV_VSP(422, Shape32x8, 16x8, sse4) ZORV_VSP(420, Shape8x32, 4x16, sse4)
    ZORV_VSP(422, Shape8x32, 4x32, sse4) ZORV_VSP(420, Shape64x48, 32x24, sse4)
    ZORV_VSP(422, Shape64x48, 32x48, sse4) ZORV_VSP(420, Shape48x64, 24x32, sse4)
    ZORV_VSP(422, Shape48x64, 24x64, sse4) ZORV_VSP(420, Shape64x16, 32x8, sse4)
    ZORV_VSP(422, Shape64x16, 32x16, sse4) ZORV_VSP(444, Shape4x4, 4x4, sse4)
    ZORV_VSP(444, Shape16x16, 16x16, sse4) ZORV_VSP(444, Shape32x32, 32x32, sse4)
    ZORV_VSP(444, Shape64x64, 64x64, sse4) ZORV_VSP(444, Shape4x8, 4x8, sse4)
    ZORV_VSP(444, Shape16x8, 16x8, sse4) ZORV_VSP(444, Shape32x16, 32x16, sse4)
    ZORV_VSP(444, Shape16x32, 16x32, sse4) ZORV_VSP(444, Shape64x32, 64x32, sse4)
    ZORV_VSP(444, Shape32x64, 32x64, sse4) ZORV_VSP(444, Shape16x12, 16x12, sse4)
    ZORV_VSP(444, Shape12x16, 12x16, sse4) ZORV_VSP(444, Shape16x4, 16x4, sse4)
    ZORV_VSP(444, Shape4x16, 4x16, sse4) ZORV_VSP(444, Shape32x24, 32x24, sse4)
    ZORV_VSP(444, Shape24x32, 24x32, sse4) ZORV_VSP(444, Shape32x8, 32x8, sse4)
    ZORV_VSP(444, Shape64x48, 64x48, sse4) ZORV_VSP(444, Shape48x64, 48x64, sse4)
    ZORV_VSP(444, Shape64x16, 64x16, sse4) ZORV_VSP(444, Shape16x64, 16x64, sse4)
}
#undef ZORV_VSP

// The narrow chroma vertical filters from pixels, SSE2: 14 entries into
// pixels, 13 into intermediates (4:2:0 8x32 keeps the portable filter
// there); 4:2:2 4x4 and 4x8 keep the portable ones in both.
#define ZORV_NARROW(CSP, S, SIZE)                                                                         \
    p.chromaFormat[Chroma##CSP].partition[Shape##S].interp_vert_pp = zorv_interp_4tap_vert_pp_##SIZE##_sse2; \
    p.chromaFormat[Chroma##CSP].partition[Shape##S].interp_vert_ps = zorv_interp_4tap_vert_ps_##SIZE##_sse2;
void setupChromaNarrowVerticalSse2(EncoderPrimitives& p)
{
    ZORV_NARROW(420, 4x8, 2x4) ZORV_NARROW(420, 4x16, 2x8) ZORV_NARROW(420, 8x4, 4x2) ZORV_NARROW(420, 8x8, 4x4)
    ZORV_NARROW(420, 8x16, 4x8)
    p.chromaFormat[Chroma420].partition[Shape8x32].interp_vert_pp = zorv_interp_4tap_vert_pp_4x16_sse2;
    ZORV_NARROW(422, 4x16, 2x16) ZORV_NARROW(422, 8x4, 4x4) ZORV_NARROW(422, 8x8, 4x8) ZORV_NARROW(422, 8x16, 4x16)
    ZORV_NARROW(422, 8x32, 4x32)
    ZORV_NARROW(444, 4x4, 4x4) ZORV_NARROW(444, 4x8, 4x8) ZORV_NARROW(444, 4x16, 4x16)
}
#undef ZORV_NARROW

// The chroma vertical filters from intermediates into intermediates: 2 and
// 6 wide from SSE4.1 (6 entries), the others from SSE2 (67).
#define ZORV_VSS(CSP, S, SIZE, ISA) \
    p.chromaFormat[Chroma##CSP].partition[S].interp_vert_ss = zorv_interp_4tap_vert_ss_##SIZE##_##ISA;
void setupChromaVertSsSse2(EncoderPrimitives& p)
{
    ZORV_VSS(420, Shape8x8, 4x4, sse2) ZORV_VSS(422, Shape8x8, 4x8, sse2) ZORV_VSS(420, Shape16x16, 8x8, sse2)
    ZORV_VSS(422, Shape16x16, 8x16, sse2) ZORV_VSS(420, Shape32x32, 16x16, sse2)
    ZORV_VSS(422, Shape32x32, 16x32, sse2) ZORV_VSS(420, Shape64x64, 32x32, sse2)
    ZORV_VSS(422, Shape64x64, 32x64, sse2) ZORV_VSS(420, Shape8x4, 4x2, sse2) ZORV_VSS(422, Shape8x4, 4x4, sse2)
    ZORV_VSS(420, Shape16x8, 8x4, sse2) ZORV_VSS(422, Shape16x8, 8x8, sse2) ZORV_VSS(420, Shape8x16, 4x8, sse2)
    ZORV_VSS(422, Shape8x16, 4x16, sse2) ZORV_VSS(420, Shape32x16, 16x8, sse2)
    ZORV_VSS(422, Shape32x16, 16x16, sse2) ZORV_VSS(420, Shape16x32, 8x16, sse2)
    ZORV_VSS(422, Shape16x32, 8x32, sse2) ZORV_VSS(420, Shape64x32, 32x16, sse2)
    ZORV_VSS(422, Shape64x32, 32x32, sse2) ZORV_VSS(420, Shape32x64, 16x32, sse2)
    ZORV_VSS(422, Shape32x64, 16x64, sse2) ZORV_VSS(420, Shape16x12, 8x6, sse2)
    ZORV_VSS(422, Shape16x12, 8x12, sse2) ZORV_VSS(420, Shape16x4, 8x2, sse2) ZORV_VSS(422, Shape16x4, 8x4, sse2)
    ZORV_VSS(420, Shape32x24, 16x12, sse2) ZORV_VSS(422, Shape32x24, 16x24, sse2)
    ZORV_VSS(420, Shape24x32, 12x16, sse2) ZORV_VSS(422, Shape24x32, 12x32, sse2)
    ZORV_VSS(420, Shape32x8, 16x4, sse2) ZORV_VSS(422, Shape32x8, 16x8, sse2)
    ZORV_VSS(420, Shape8x32, 4x16, sse2) ZORV_VSS(422, Shape8x32, 4x32, sse2)
    ZORV_VSS(420, Shape64x48, 32x24, sse2) ZORV_VSS(422, Shape64x48, 32x48, sse2)
    ZORV_VSS(420, Shape48x64, 24x32, sse2) ZORV_VSS(422, Shape48x64, 24x64, sse2)
    ZORV_VSS(420, Shape64x16, 32x8, sse2) ZORV_VSS(422, Shape64x16, 32x16, sse2)
    ZORV_VSS(420, Shape16x64, 8x32, sse2) ZORV_VSS(422, Shape16x64, 8x64, sse2)
    ZORV_VSS(444, Shape4x4, 4x4, sse2) ZORV_VSS(444, Shape8x8, 8x8, sse2) ZORV_VSS(444, Shape16x16, 16x16, sse2)
    ZORV_VSS(444, Shape32x32, 32x32, sse2) ZORV_VSS(444, Shape64x64, 64x64, sse2)
    ZORV_VSS(444, Shape8x4, 8x4, sse2) ZORV_VSS(444, Shape4x8, 4x8, sse2) ZORV_VSS(444, Shape16x8, 16x8, sse2)
    ZORV_VSS(444, Shape8x16, 8x16, sse2) ZORV_VSS(444, Shape32x16, 32x16, sse2)
    ZORV_VSS(444, Shape16x32, 16x32, sse2) ZORV_VSS(444, Shape64x32, 64x32, sse2)
    ZORV_VSS(444, Shape32x64, 32x64, sse2) ZORV_VSS(444, Shape16x12, 16x12, sse2)
    ZORV_VSS(444, Shape12x16, 12x16, sse2) ZORV_VSS(444, Shape16x4, 16x4, sse2)
    ZORV_VSS(444, Shape4x16, 4x16, sse2) ZORV_VSS(444, Shape32x24, 32x24, sse2)
    ZORV_VSS(444, Shape24x32, 24x32, sse2) ZORV_VSS(444, Shape32x8, 32x8, sse2)
    ZORV_VSS(444, Shape8x32, 8x32, sse2) ZORV_VSS(444, Shape64x48, 64x48, sse2)
    ZORV_VSS(444, Shape48x64, 48x64, sse2) ZORV_VSS(444, Shape64x16, 64x16, sse2)
    ZORV_VSS(444, Shape16x64, 16x64, sse2)
}

void setupChromaVertSsSse4(EncoderPrimitives& p)
{
    ZORV_VSS(420, Shape4x8, 2x4, sse4) ZORV_VSS(422, Shape4x8, 2x8, sse4) ZORV_VSS(420, Shape12x16, 6x8, sse4)
    ZORV_VSS(422, Shape12x16, 6x16, sse4) ZORV_VSS(420, Shape4x16, 2x8, sse4)
    ZORV_VSS(422, Shape4x16, 2x16, sse4)
}
#undef ZORV_VSS

// SAO sample offsets: one kernel serves both entries of classes 2 and 3.
void setupSaoSse4(EncoderPrimitives& p)
{
    p.calSign = zorv_calSign_sse4;
    p.processSaoCUE0 = zorv_saoCuOrgE0_sse4;
    p.processSaoCUE1 = zorv_saoCuOrgE1_sse4;
    p.processSaoCUE1_2Rows = zorv_saoCuOrgE1_2Rows_sse4;
    p.processSaoCUE2[0] = p.processSaoCUE2[1] = zorv_saoCuOrgE2_sse4;
    p.processSaoCUE3[0] = p.processSaoCUE3[1] = zorv_saoCuOrgE3_sse4;
    p.processSaoCUB0 = zorv_saoCuOrgB0_sse4;
}

} // namespace

void setupAssemblyPrimitives(EncoderPrimitives& p, int cpuMask)
{
    if (cpuMask & ZORV_CPU_SSE2)
    {
        setupSse2(p);
        setupResidualPathSse2(p);
        setupChromaVertSpSse2(p);
        setupChromaVertSsSse2(p);
        setupChromaNarrowVerticalSse2(p);
    }
    if (cpuMask & ZORV_CPU_SSE3)
        setupChromaHorizontalSse3(p);
    if (cpuMask & ZORV_CPU_SSSE3)
    {
        setupSsse3(p);
        setupResidualPathSsse3(p);
    }
    if (cpuMask & ZORV_CPU_SSE4)
    {
        setupSse4(p);
        setupResidualPathSse4(p);
        setupChromaFiltersSse4(p);
        setupChromaVertSpSse4(p);
        setupChromaVertSsSse4(p);
        setupSaoSse4(p);
    }
    if (cpuMask & ZORV_CPU_AVX)
    {
        setupAvx(p);
        setupResidualPathAvx(p);
    }
    if (cpuMask & ZORV_CPU_XOP)
        setupXop(p);
}

} // namespace zorv
