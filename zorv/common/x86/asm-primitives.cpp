// The SIMD blocks of the kernel table: one per instruction set, in a fixed
// order, each run when its one bit is set. A later block's store replaces an
// earlier one's; nothing is cleared and no null is stored. A block's kernels
// may also use the sets of the blocks before it.
#include "zorv/common/cpu.h"
#include "zorv/common/primitives.h"
#include "zorv/common/x86/blockcopy.h"
#include "zorv/common/x86/ipfilter.h"
#include "zorv/common/x86/pixel.h"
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

// The SATD members above 4x4 and the SA8D members of one set.
#define ZORV_SETUP_HADAMARD(ISA)                                                               \
    ZORV_FOR_EACH_SHAPE_BUT_4x4(ZORV_SATD_##ISA)                                               \
    p.block[Square8x8].sa8d = zorv_pixel_sa8d_8x8_##ISA;                                       \
    p.block[Square16x16].sa8d = zorv_pixel_sa8d_16x16_##ISA;                                   \
    p.block[Square32x32].sa8d = zorv_pixel_sa8d_32x32_##ISA;                                   \
    p.block[Square64x64].sa8d = zorv_pixel_sa8d_64x64_##ISA;                                   \
    p.chromaFormat[Chroma422].block[Square16x16].sa8d = zorv_pixel_sa8d_8x16_##ISA;            \
    p.chromaFormat[Chroma422].block[Square32x32].sa8d = zorv_pixel_sa8d_16x32_##ISA;           \
    p.chromaFormat[Chroma422].block[Square64x64].sa8d = zorv_pixel_sa8d_32x64_##ISA;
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
#define ZORV_P2S_sse2(W, H, C420, C422)                                                         \
    p.partition[Shape##W##x##H].filterPixelToShort = zorv_filterPixelToShort_##W##x##H##_sse2; \
    p.chromaFormat[Chroma420].partition[Shape##W##x##H].filterPixelToShort = zorv_filterPixelToShort_##C420##_sse2; \
    p.chromaFormat[Chroma422].partition[Shape##W##x##H].filterPixelToShort = zorv_filterPixelToShort_##C422##_sse2;

// Also the MMX2 4x4 SATD and narrow single- and multi-candidate SADs.
void setupSse2(EncoderPrimitives& p)
{
    p.partition[Shape4x4].satd = zorv_pixel_satd_4x4_mmx2;
    p.block[Square4x4].sa8d = zorv_pixel_satd_4x4_mmx2;
    ZORV_SETUP_HADAMARD(sse2)
    ZORV_FOR_EACH_SHAPE(ZORV_LUMA_FILTERS_sse2)
    ZORV_FOR_EACH_P2S_ENTRY(ZORV_P2S_sse2)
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
    p.partition[Shape8x4].sad_x4 = zorv_pixel_sad_x4_8x4_ssse3;
    p.partition[Shape8x8].sad_x4 = zorv_pixel_sad_x4_8x8_ssse3;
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
#define ZORV_COPY_PP(W, H, C420, C422)                                                                        \
    p.partition[Shape##W##x##H].blockcopy_pp = zorv_blockcopy_pp_##W##x##H##_sse2;                             \
    p.chromaFormat[Chroma420].partition[Shape##W##x##H].blockcopy_pp = zorv_blockcopy_pp_##C420##_sse2;        \
    p.chromaFormat[Chroma422].partition[Shape##W##x##H].blockcopy_pp = zorv_blockcopy_pp_##C422##_sse2;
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
}

void setupResidualPathSse4(EncoderPrimitives& p)
{
    // Bi-prediction averages of the luma, 4:2:0 and 4:2:2 partitions (4:4:4
    // follows luma in the alias pass).
    p.partition[Shape4x4].addAvg = zorv_addAvg_4x4_sse4;
#define ZORV_ADD_AVG(W, H, C420, C422)                                                            \
    p.partition[Shape##W##x##H].addAvg = zorv_addAvg_##W##x##H##_sse4;                             \
    p.chromaFormat[Chroma420].partition[Shape##W##x##H].addAvg = zorv_addAvg_##C420##_sse4;        \
    p.chromaFormat[Chroma422].partition[Shape##W##x##H].addAvg = zorv_addAvg_##C422##_sse4;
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
}

#undef ZORV_SQUARE_ROWS
#undef ZORV_FOR_EACH_CHROMA_SQUARE

#undef ZORV_P2S_sse2
#undef ZORV_LUMA_FILTERS_sse2
#undef ZORV_SATD_ssse3
#undef ZORV_SATD_sse2
#undef ZORV_SETUP_HADAMARD

void setupSse4(EncoderPrimitives& p)
{
    // Every shape but 8x8, which has a kernel of its own.
#define ZORV_HV(W, H) p.partition[Shape##W##x##H].interp_hv_pp = interp_8tap_hv_pp_cpu<Shape##W##x##H>;
    ZORV_HV(4, 4)
    ZORV_HV(16, 16) ZORV_HV(32, 32) ZORV_HV(64, 64) ZORV_HV(8, 4)   ZORV_HV(4, 8)
    ZORV_HV(16, 8)  ZORV_HV(8, 16)  ZORV_HV(32, 16) ZORV_HV(16, 32) ZORV_HV(64, 32)
    ZORV_HV(32, 64) ZORV_HV(16, 12) ZORV_HV(12, 16) ZORV_HV(16, 4)  ZORV_HV(4, 16)
    ZORV_HV(32, 24) ZORV_HV(24, 32) ZORV_HV(32, 8)  ZORV_HV(8, 32)  ZORV_HV(64, 48)
    ZORV_HV(48, 64) ZORV_HV(64, 16) ZORV_HV(16, 64)
#undef ZORV_HV
}

} // namespace

void setupAssemblyPrimitives(EncoderPrimitives& p, int cpuMask)
{
    if (cpuMask & ZORV_CPU_SSE2)
    {
        setupSse2(p);
        setupResidualPathSse2(p);
    }
    if (cpuMask & ZORV_CPU_SSSE3)
        setupSsse3(p);
    if (cpuMask & ZORV_CPU_SSE4)
    {
        setupSse4(p);
        setupResidualPathSse4(p);
    }
    if (cpuMask & ZORV_CPU_AVX)
        setupResidualPathAvx(p);
}

} // namespace zorv
