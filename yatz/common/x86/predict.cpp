// The x86 installers of the intra predictor arrays. Each reads the mask as a
// chain of capabilities and returns at the first one missing; inside a step
// the assignments run in rising instruction-set order, a later one
// replacing an earlier one.
#include "yatz/common/x86/predict.h"

#include "yatz/yatz.h"

// These macros paste the lower-case mode and the suffix into the function name and the upper-case
// mode into the slot constant. They assume a parameter named pf in scope, and the two spellings of
// a mode must agree, since a mismatched pair of the same type still compiles.
#define SET16(mode, M, sfx) pf[I_PRED_16x16_##M] = yatz_predict_16x16_##mode##_##sfx
// The size is an argument because both chroma shapes use the same slots: SETC(8x16c, dc, DC, mmx2)
// stores yatz_predict_8x16c_dc_mmx2 in pf[I_PRED_CHROMA_DC].
#define SETC(size, mode, M, sfx) pf[I_PRED_CHROMA_##M] = yatz_predict_##size##_##mode##_##sfx
#define SET4(mode, M, sfx) pf[I_PRED_4x4_##M] = yatz_predict_4x4_##mode##_##sfx
// The 8x8 luma array is indexed by the 4x4 mode constants; only the function name and its edge
// argument differ from SET4.
#define SET8(mode, M, sfx) pf[I_PRED_4x4_##M] = yatz_predict_8x8_##mode##_##sfx

#if YATZ_BIT_DEPTH == 8

// Slots the chain does not reach keep the value they came in with, so the caller fills the array
// before this call. This holds for every installer here.
void yatz_predict_16x16_init_mmx(uint32_t cpu, yatz_predict_t pf[7])
{
    if (!(cpu & YATZ_CPU_MMX2))
        return;
    SET16(v, V, mmx2);
    SET16(h, H, mmx2);
    SET16(p, P, mmx2);
    if (!(cpu & YATZ_CPU_SSE))
        return;
    SET16(v, V, sse);
    if (!(cpu & YATZ_CPU_SSE2))
        return;
    SET16(dc, DC, sse2);
    // This returns instead of skipping a step, so a slow-SSE2 mask also gets none of the SSSE3,
    // AVX and AVX2 members below. It ends with V from SSE, DC from SSE2, H and P from MMX2, and
    // DC_TOP and DC_LEFT as the caller left them.
    if (cpu & YATZ_CPU_SSE2_IS_SLOW)
        return;
    SET16(dc_top, DC_TOP, sse2);
    SET16(dc_left, DC_LEFT, sse2);
    SET16(p, P, sse2);
    if (!(cpu & YATZ_CPU_SSSE3))
        return;
    // The SSSE3 H broadcasts its sample by a byte shuffle, so a slow shuffle keeps the MMX2
    // member. Only this slot is skipped, and no later step sets H again.
    if (!(cpu & YATZ_CPU_SLOW_PSHUFB))
        SET16(h, H, ssse3);
    SET16(p, P, ssse3);
    if (!(cpu & YATZ_CPU_AVX))
        return;
    SET16(p, P, avx);
    if (!(cpu & YATZ_CPU_AVX2))
        return;
    SET16(p, P, avx2);
    SET16(dc, DC, avx2);
    SET16(dc_top, DC_TOP, avx2);
    SET16(dc_left, DC_LEFT, avx2);
}

// V needs plain MMX only. The SSE flag and the slow flags are not consulted, and DC_LEFT is not
// set at any level.
void yatz_predict_8x8c_init_mmx(uint32_t cpu, yatz_predict_t pf[7])
{
    if (!(cpu & YATZ_CPU_MMX))
        return;
    SETC(8x8c, v, V, mmx);
    if (!(cpu & YATZ_CPU_MMX2))
        return;
    SETC(8x8c, dc, DC, mmx2);
    SETC(8x8c, h, H, mmx2);
    SETC(8x8c, p, P, mmx2);
    SETC(8x8c, dc_top, DC_TOP, mmx2);
    if (!(cpu & YATZ_CPU_SSE2))
        return;
    SETC(8x8c, p, P, sse2);
    if (!(cpu & YATZ_CPU_SSSE3))
        return;
    // This member works in the MMX registers and leaves their state in use, as the 8x16 one does.
    SETC(8x8c, h, H, ssse3);
    SETC(8x8c, p, P, ssse3);
    if (!(cpu & YATZ_CPU_AVX))
        return;
    SETC(8x8c, p, P, avx);
    if (!(cpu & YATZ_CPU_AVX2))
        return;
    SETC(8x8c, p, P, avx2);
}

void yatz_predict_8x16c_init_mmx(uint32_t cpu, yatz_predict_t pf[7])
{
    if (!(cpu & YATZ_CPU_MMX))
        return;
    SETC(8x16c, v, V, mmx);
    if (!(cpu & YATZ_CPU_MMX2))
        return;
    SETC(8x16c, dc, DC, mmx2);
    SETC(8x16c, h, H, mmx2);
    SETC(8x16c, p, P, mmx2);
    SETC(8x16c, dc_top, DC_TOP, mmx2);
    if (!(cpu & YATZ_CPU_SSE2))
        return;
    SETC(8x16c, p, P, sse2);
    if (!(cpu & YATZ_CPU_SSSE3))
        return;
    // Only H changes here: the 8x16 block has no SSSE3 plane member, so P stays on SSE2 until AVX.
    SETC(8x16c, h, H, ssse3);
    if (!(cpu & YATZ_CPU_AVX))
        return;
    SETC(8x16c, p, P, avx);
    if (!(cpu & YATZ_CPU_AVX2))
        return;
    SETC(8x16c, p, P, avx2);
}

// The filter pointer is written through as soon as MMX2 is present, so it must be valid. With no
// MMX2 both it and the array are left alone.
void yatz_predict_8x8_init_mmx(uint32_t cpu, yatz_predict8x8_t pf[12], yatz_predict_8x8_filter_t* predict_filter)
{
    if (!(cpu & YATZ_CPU_MMX2))
        return;
    SET8(v, V, mmx2);
    SET8(h, H, mmx2);
    SET8(dc, DC, mmx2);
    SET8(dc_top, DC_TOP, mmx2);
    SET8(dc_left, DC_LEFT, mmx2);
    SET8(ddl, DDL, mmx2);
    SET8(ddr, DDR, mmx2);
    SET8(vr, VR, mmx2);
    SET8(hd, HD, mmx2);
    SET8(vl, VL, mmx2);
    SET8(hu, HU, mmx2);
    *predict_filter = yatz_predict_8x8_filter_mmx2;
    if (!(cpu & YATZ_CPU_SSE2))
        return;
    // Only the six directional modes move to SSE2. V, H and the DC modes stay on MMX2 for good,
    // the filter until SSSE3.
    SET8(ddl, DDL, sse2);
    SET8(ddr, DDR, sse2);
    SET8(vr, VR, sse2);
    SET8(hd, HD, sse2);
    SET8(vl, VL, sse2);
    SET8(hu, HU, sse2);
    if (!(cpu & YATZ_CPU_SSSE3))
        return;
    // A slow palignr holds back DDL and VR alone; HU and the filter below move on regardless. With
    // AVX present both slots are overwritten anyway, so the test decides the outcome only for
    // masks that stop at SSSE3.
    if (!(cpu & YATZ_CPU_SLOW_PALIGNR)) {
        SET8(ddl, DDL, ssse3);
        SET8(vr, VR, ssse3);
    }
    SET8(hu, HU, ssse3);
    *predict_filter = yatz_predict_8x8_filter_ssse3;
    if (!(cpu & YATZ_CPU_AVX))
        return;
    // HU and the filter have no AVX member at this depth and stay on SSSE3.
    SET8(ddl, DDL, avx);
    SET8(ddr, DDR, avx);
    SET8(vr, VR, avx);
    SET8(hd, HD, avx);
    SET8(vl, VL, avx);
}

// V and H are not set here, and the chain goes from MMX2 straight to SSSE3.
void yatz_predict_4x4_init_mmx(uint32_t cpu, yatz_predict_t pf[12])
{
    if (!(cpu & YATZ_CPU_MMX2))
        return;
    SET4(dc, DC, mmx2);
    SET4(ddl, DDL, mmx2);
    SET4(ddr, DDR, mmx2);
    SET4(vr, VR, mmx2);
    SET4(hd, HD, mmx2);
    SET4(vl, VL, mmx2);
    SET4(hu, HU, mmx2);
    if (!(cpu & YATZ_CPU_SSSE3))
        return;
    SET4(ddr, DDR, ssse3);
    SET4(vr, VR, ssse3);
    SET4(hd, HD, ssse3);
    // This flag describes the cache line, not an instruction set; it swaps VR for a member that
    // gives the same samples.
    if (!(cpu & YATZ_CPU_CACHELINE_64))
        return;
    SET4(vr, VR, cache64_ssse3);
}

#else // yatz10

// At this depth P has no MMX2 member and first appears with SSE2, and the slow-SSE2 flag is not
// consulted.
void yatz_predict_16x16_init_mmx(uint32_t cpu, yatz_predict_t pf[7])
{
    if (!(cpu & YATZ_CPU_MMX2))
        return;
    SET16(v, V, mmx2);
    SET16(h, H, mmx2);
    if (!(cpu & YATZ_CPU_SSE))
        return;
    SET16(v, V, sse);
    if (!(cpu & YATZ_CPU_SSE2))
        return;
    SET16(dc, DC, sse2);
    SET16(dc_top, DC_TOP, sse2);
    SET16(dc_left, DC_LEFT, sse2);
    SET16(h, H, sse2);
    SET16(p, P, sse2);
    // SSSE3 is not tested because no 16x16 member uses it here.
    if (!(cpu & YATZ_CPU_AVX))
        return;
    SET16(v, V, avx);
    if (!(cpu & YATZ_CPU_AVX2))
        return;
    SET16(h, H, avx2);
    SET16(p, P, avx2);
    SET16(dc, DC, avx2);
    SET16(dc_top, DC_TOP, avx2);
    SET16(dc_left, DC_LEFT, avx2);
}

// DC_TOP and P wait for SSE2, so a mask ending at SSE leaves those two slots as they came in.
void yatz_predict_8x8c_init_mmx(uint32_t cpu, yatz_predict_t pf[7])
{
    if (!(cpu & YATZ_CPU_MMX))
        return;
    SETC(8x8c, v, V, mmx);
    if (!(cpu & YATZ_CPU_MMX2))
        return;
    SETC(8x8c, dc, DC, mmx2);
    SETC(8x8c, h, H, mmx2);
    if (!(cpu & YATZ_CPU_SSE))
        return;
    SETC(8x8c, v, V, sse);
    if (!(cpu & YATZ_CPU_SSE2))
        return;
    SETC(8x8c, dc, DC, sse2);
    SETC(8x8c, dc_top, DC_TOP, sse2);
    SETC(8x8c, h, H, sse2);
    SETC(8x8c, p, P, sse2);
    if (!(cpu & YATZ_CPU_AVX))
        return;
    SETC(8x8c, p, P, avx);
    if (!(cpu & YATZ_CPU_AVX2))
        return;
    SETC(8x8c, p, P, avx2);
    SETC(8x8c, h, H, avx2);
}

void yatz_predict_8x16c_init_mmx(uint32_t cpu, yatz_predict_t pf[7])
{
    // No MMX member exists for V in this shape, so nothing can be placed before MMX2, and V itself
    // waits for SSE.
    if (!(cpu & YATZ_CPU_MMX) || !(cpu & YATZ_CPU_MMX2))
        return;
    SETC(8x16c, dc, DC, mmx2);
    SETC(8x16c, h, H, mmx2);
    if (!(cpu & YATZ_CPU_SSE))
        return;
    SETC(8x16c, v, V, sse);
    if (!(cpu & YATZ_CPU_SSE2))
        return;
    SETC(8x16c, dc_top, DC_TOP, sse2);
    SETC(8x16c, dc, DC, sse2);
    SETC(8x16c, h, H, sse2);
    SETC(8x16c, p, P, sse2);
    if (!(cpu & YATZ_CPU_AVX))
        return;
    SETC(8x16c, p, P, avx);
    if (!(cpu & YATZ_CPU_AVX2))
        return;
    SETC(8x16c, p, P, avx2);
    SETC(8x16c, h, H, avx2);
}

// V uses SSE float moves, hence the SSE test. The filter is replaced only from SSE2 on.
void yatz_predict_8x8_init_mmx(uint32_t cpu, yatz_predict8x8_t pf[12], yatz_predict_8x8_filter_t* predict_filter)
{
    if (!(cpu & YATZ_CPU_MMX2) || !(cpu & YATZ_CPU_SSE))
        return;
    SET8(v, V, sse);
    if (!(cpu & YATZ_CPU_SSE2))
        return;
    SET8(h, H, sse2);
    SET8(dc, DC, sse2);
    SET8(dc_top, DC_TOP, sse2);
    SET8(dc_left, DC_LEFT, sse2);
    SET8(ddl, DDL, sse2);
    SET8(ddr, DDR, sse2);
    SET8(vl, VL, sse2);
    SET8(vr, VR, sse2);
    SET8(hd, HD, sse2);
    SET8(hu, HU, sse2);
    *predict_filter = yatz_predict_8x8_filter_sse2;
    if (!(cpu & YATZ_CPU_SSSE3))
        return;
    // Either branch fills both slots. No AVX member follows for DDL and DDR, so this choice is
    // final.
    if (!(cpu & YATZ_CPU_CACHELINE_64)) {
        SET8(ddl, DDL, ssse3);
        SET8(ddr, DDR, ssse3);
    } else {
        SET8(ddl, DDL, cache64_ssse3);
        SET8(ddr, DDR, cache64_ssse3);
    }
    SET8(vl, VL, ssse3);
    SET8(vr, VR, ssse3);
    SET8(hd, HD, ssse3);
    SET8(hu, HU, ssse3);
    *predict_filter = yatz_predict_8x8_filter_ssse3;
    if (!(cpu & YATZ_CPU_AVX))
        return;
    SET8(vl, VL, avx);
    SET8(vr, VR, avx);
    SET8(hd, HD, avx);
    SET8(hu, HU, avx);
    *predict_filter = yatz_predict_8x8_filter_avx;
}

// VR has no MMX2 member and is first set at SSE2; DC and HU stay on MMX2 at every higher level.
void yatz_predict_4x4_init_mmx(uint32_t cpu, yatz_predict_t pf[12])
{
    if (!(cpu & YATZ_CPU_MMX2))
        return;
    SET4(dc, DC, mmx2);
    SET4(ddl, DDL, mmx2);
    SET4(ddr, DDR, mmx2);
    SET4(hd, HD, mmx2);
    SET4(vl, VL, mmx2);
    SET4(hu, HU, mmx2);
    if (!(cpu & YATZ_CPU_SSE2))
        return;
    SET4(ddl, DDL, sse2);
    SET4(ddr, DDR, sse2);
    SET4(hd, HD, sse2);
    SET4(vl, VL, sse2);
    SET4(vr, VR, sse2);
    if (!(cpu & YATZ_CPU_SSSE3))
        return;
    SET4(ddr, DDR, ssse3);
    SET4(hd, HD, ssse3);
    SET4(vr, VR, ssse3);
    if (!(cpu & YATZ_CPU_AVX))
        return;
    SET4(ddl, DDL, avx);
    SET4(ddr, DDR, avx);
    SET4(hd, HD, avx);
    SET4(vl, VL, avx);
    SET4(vr, VR, avx);
    if (!(cpu & YATZ_CPU_AVX2))
        return;
    // H is set nowhere else in this chain, so below AVX2 it keeps the caller's predictor.
    SET4(h, H, avx2);
}

#endif
