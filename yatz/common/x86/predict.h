// The x86 installers of the intra predictor arrays and their SIMD
// predictors. Each SIMD predictor writes the samples of its portable twin.
#ifndef YATZ_COMMON_X86_PREDICT_H
#define YATZ_COMMON_X86_PREDICT_H

#include "yatz/common/predict.h"

extern "C" {

// Replace predictor entries by SIMD predictors capability by capability;
// each returns at the first capability its chain misses.
void yatz_predict_16x16_init_mmx(uint32_t cpu, yatz_predict_t pf[7]);
// Both chroma installers write the same slot numbers, so each shape needs its own array; run on
// one array, the later call would overwrite the earlier one's entries. The array bounds in these
// prototypes are not checked by the compiler, as the parameters are plain pointers.
void yatz_predict_8x8c_init_mmx(uint32_t cpu, yatz_predict_t pf[7]);
void yatz_predict_8x16c_init_mmx(uint32_t cpu, yatz_predict_t pf[7]);
void yatz_predict_4x4_init_mmx(uint32_t cpu, yatz_predict_t pf[12]);
// The filter pointer is an output beside the array: at 8 bits it is replaced from MMX2 on, at 10
// bits from SSE2 on, and otherwise left as it was.
void yatz_predict_8x8_init_mmx(uint32_t cpu, yatz_predict8x8_t pf[12], yatz_predict_8x8_filter_t* predict_filter);

// The members the installers place, one list per family: predictors of the
// 16x16, chroma and 4x4 arrays as X(size, mode, suffix), 8x8 luma predictors
// as X(mode, suffix), edge filters as X(suffix), each naming
// yatz_predict_<size>_<mode>_<suffix>.
#if YATZ_BIT_DEPTH == 8

// The built predictors per instruction set.
#define YATZ_X86_PREDICT_BLOCK_MMX(X) X(8x8c, v, mmx) X(8x16c, v, mmx)
// Entries stand side by side with no separator, so the macro passed as X must bring its own
// semicolon or body. An entry here only names a member: it also needs a definition in its unit and
// a SET line in the installer to be used.
#define YATZ_X86_PREDICT_BLOCK_MMX2(X)                                                                       \
    X(16x16, p, mmx2) X(8x8c, p, mmx2) X(8x16c, p, mmx2) X(16x16, v, mmx2) X(16x16, h, mmx2) X(8x8c, h, mmx2) \
    X(8x8c, dc, mmx2) X(8x8c, dc_top, mmx2) X(8x16c, dc_top, mmx2) X(8x16c, dc, mmx2) X(8x16c, h, mmx2)      \
    X(4x4, dc, mmx2) X(4x4, ddl, mmx2) X(4x4, vl, mmx2) X(4x4, ddr, mmx2) X(4x4, hu, mmx2) X(4x4, vr, mmx2)  \
    X(4x4, hd, mmx2)
#define YATZ_X86_PREDICT_BLOCK_SSE(X) X(16x16, v, sse)
#define YATZ_X86_PREDICT_BLOCK_SSE2(X) \
    X(16x16, p, sse2) X(8x8c, p, sse2) X(8x16c, p, sse2) X(16x16, dc, sse2) X(16x16, dc_top, sse2) X(16x16, dc_left, sse2)
// The suffix may hold an underscore: cache64_ssse3 is one token and gives
// yatz_predict_4x4_vr_cache64_ssse3. The 8x16c plane is absent, which is why its installer skips P
// at this step.
#define YATZ_X86_PREDICT_BLOCK_SSSE3(X) \
    X(16x16, p, ssse3) X(8x8c, p, ssse3) X(16x16, h, ssse3) X(8x8c, h, ssse3) X(8x16c, h, ssse3)    \
    X(4x4, ddr, ssse3) X(4x4, vr, ssse3) X(4x4, vr, cache64_ssse3) X(4x4, hd, ssse3)
#define YATZ_X86_PREDICT_BLOCK_AVX(X) X(16x16, p, avx) X(8x8c, p, avx) X(8x16c, p, avx)
#define YATZ_X86_PREDICT_BLOCK_AVX2(X) \
    X(16x16, p, avx2) X(8x8c, p, avx2) X(8x16c, p, avx2) X(16x16, dc, avx2) X(16x16, dc_top, avx2) X(16x16, dc_left, avx2)

// The union of the lists above. A member belongs in exactly one of them, or a macro that expands
// to definitions would emit it twice.
#define YATZ_X86_PREDICT_BLOCK(X)                                                                                \
    YATZ_X86_PREDICT_BLOCK_MMX(X) YATZ_X86_PREDICT_BLOCK_MMX2(X) YATZ_X86_PREDICT_BLOCK_SSE(X)                  \
    YATZ_X86_PREDICT_BLOCK_SSE2(X) YATZ_X86_PREDICT_BLOCK_SSSE3(X) YATZ_X86_PREDICT_BLOCK_AVX(X)                \
    YATZ_X86_PREDICT_BLOCK_AVX2(X)
// These take no size, and form a list of their own because the predictors have a second parameter,
// the edge array. DDR, HD and VL have no ssse3 entry, so the installer leaves them on sse2 until
// avx.
#define YATZ_X86_PREDICT_8x8(X)                                                                                 \
    X(v, mmx2) X(h, mmx2) X(dc, mmx2) X(dc_left, mmx2) X(dc_top, mmx2) X(ddl, mmx2) X(ddl, sse2) X(ddl, ssse3)   \
    X(ddl, avx) X(ddr, mmx2) X(ddr, sse2) X(ddr, avx) X(vr, mmx2) X(vr, sse2) X(vr, ssse3) X(vr, avx)             \
    X(hd, mmx2) X(hd, sse2) X(hd, avx) X(vl, mmx2) X(vl, sse2) X(vl, avx) X(hu, mmx2) X(hu, sse2) X(hu, ssse3)
#define YATZ_X86_PREDICT_FILTER(X) X(mmx2) X(ssse3)

// The SIMD predictors portable code calls directly, as X(size, mode, suffix)
// (each also in a list above).
#define YATZ_X86_PREDICTORS(X) X(8x16c, dc, mmx2) X(8x16c, h, mmx2) X(8x16c, v, mmx)

#else // yatz10

// Unlike at 8 bits, the 8x16c V starts with SSE.
#define YATZ_X86_PREDICT_BLOCK_MMX(X) X(8x8c, v, mmx)
#define YATZ_X86_PREDICT_BLOCK_MMX2(X)                                                                         \
    X(16x16, v, mmx2) X(16x16, h, mmx2) X(8x8c, dc, mmx2) X(8x8c, h, mmx2) X(8x16c, dc, mmx2) X(8x16c, h, mmx2) \
    X(4x4, dc, mmx2) X(4x4, ddl, mmx2) X(4x4, ddr, mmx2) X(4x4, hd, mmx2) X(4x4, vl, mmx2) X(4x4, hu, mmx2)
#define YATZ_X86_PREDICT_BLOCK_SSE(X) X(16x16, v, sse) X(8x8c, v, sse) X(8x16c, v, sse)
// The first set at this depth with plane, DC_TOP and 4x4 VR members.
#define YATZ_X86_PREDICT_BLOCK_SSE2(X)                                                                         \
    X(16x16, h, sse2) X(16x16, dc, sse2) X(8x8c, dc, sse2) X(8x8c, h, sse2) X(8x16c, dc, sse2) X(8x16c, h, sse2) \
    X(16x16, p, sse2) X(8x8c, p, sse2) X(8x16c, p, sse2) X(16x16, dc_top, sse2) X(16x16, dc_left, sse2)         \
    X(8x8c, dc_top, sse2) X(8x16c, dc_top, sse2)                                                               \
    X(4x4, ddl, sse2) X(4x4, ddr, sse2) X(4x4, vr, sse2) X(4x4, hd, sse2) X(4x4, vl, sse2)
#define YATZ_X86_PREDICT_BLOCK_SSSE3(X) X(4x4, ddr, ssse3) X(4x4, vr, ssse3) X(4x4, hd, ssse3)
// The 16x16 plane has no AVX member or core at 10 bits, so its slot goes from sse2 directly to
// avx2.
#define YATZ_X86_PREDICT_BLOCK_AVX(X) X(8x8c, p, avx) X(8x16c, p, avx) X(16x16, v, avx)                         \
    X(4x4, ddl, avx) X(4x4, ddr, avx) X(4x4, vr, avx) X(4x4, hd, avx) X(4x4, vl, avx)
// The only 4x4 H member of either depth is in this list.
#define YATZ_X86_PREDICT_BLOCK_AVX2(X)                                                                         \
    X(16x16, p, avx2) X(8x8c, p, avx2) X(8x16c, p, avx2) X(16x16, h, avx2) X(16x16, dc, avx2)                   \
    X(16x16, dc_top, avx2) X(16x16, dc_left, avx2) X(8x8c, h, avx2) X(8x16c, h, avx2)                           \
    X(4x4, h, avx2)

// The order of the sets differs from the 8-bit list, which makes no difference to declarations.
#define YATZ_X86_PREDICT_BLOCK(X)                                                                                \
    YATZ_X86_PREDICT_BLOCK_SSE2(X) YATZ_X86_PREDICT_BLOCK_AVX(X) YATZ_X86_PREDICT_BLOCK_AVX2(X)                 \
    YATZ_X86_PREDICT_BLOCK_MMX2(X) YATZ_X86_PREDICT_BLOCK_SSSE3(X) YATZ_X86_PREDICT_BLOCK_MMX(X)              \
    YATZ_X86_PREDICT_BLOCK_SSE(X)
// DDL and DDR carry a cache64 variant beside the plain ssse3 one and have no avx entry; the
// installer picks one of the two by the cache line flag.
#define YATZ_X86_PREDICT_8x8(X)                                                                                  \
    X(v, sse) X(h, sse2) X(dc, sse2) X(dc_top, sse2) X(dc_left, sse2) X(ddl, sse2) X(ddl, ssse3)                  \
    X(ddl, cache64_ssse3) X(ddr, sse2) X(ddr, ssse3) X(ddr, cache64_ssse3) X(vr, sse2) X(vr, ssse3) X(vr, avx)    \
    X(hd, sse2) X(hd, ssse3) X(hd, avx) X(vl, sse2) X(vl, ssse3) X(vl, avx) X(hu, sse2) X(hu, ssse3) X(hu, avx)
#define YATZ_X86_PREDICT_FILTER(X) X(sse2) X(ssse3) X(avx)

// A direct call does not pass through an installer's capability tests, so the calling code has to
// know that the processor has the set in the suffix.
#define YATZ_X86_PREDICTORS(X)                                                                               \
    X(8x8c, dc, mmx2) X(8x8c, h, mmx2) X(8x8c, v, mmx) X(8x16c, dc, mmx2) X(8x16c, h, mmx2)                  \
    X(16x16, v, mmx2) X(16x16, h, mmx2)                                                                      \
    X(8x8c, dc, sse2) X(8x8c, h, sse2) X(8x8c, v, sse) X(8x16c, dc, sse2) X(8x16c, h, sse2) X(8x16c, v, sse) \
    X(16x16, dc, sse2) X(16x16, h, sse2) X(16x16, v, sse)
#endif

// X(8x8c, dc, mmx2) becomes void yatz_predict_8x8c_dc_mmx2(pixel* src). A size such as 8x8c is no
// identifier, but it is a valid preprocessing token, so it can be pasted after the prefix.
#define YATZ_X86_DECLARE_PREDICTOR(size, mode, sfx) void yatz_predict_##size##_##mode##_##sfx(pixel* src);
#define YATZ_X86_DECLARE_PREDICTOR_8x8(mode, sfx) \
    void yatz_predict_8x8_##mode##_##sfx(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE]);
// Filters get a separate macro for their two extra int parameters; the signature has to match
// yatz_predict_8x8_filter_t for the installer's assignment to compile.
#define YATZ_X86_DECLARE_FILTER(sfx) \
    void yatz_predict_8x8_filter_##sfx(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE], int neighbours, int filters);
// The expansions sit inside the extern "C" block, matching the units that define the members;
// outside it the names would be mangled and would not link.
YATZ_X86_PREDICT_BLOCK(YATZ_X86_DECLARE_PREDICTOR)
YATZ_X86_PREDICT_8x8(YATZ_X86_DECLARE_PREDICTOR_8x8)
YATZ_X86_PREDICT_FILTER(YATZ_X86_DECLARE_FILTER)
}

#endif
