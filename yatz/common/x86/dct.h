// The SIMD transform and scan kernels the set-ups install, one list per
// build. Each has the type of the portable kernel of its slot (dct.h) and
// gives the same results. Transforms expand X(slot, suffix) into
// yatz_<slot>_<suffix>; scans X(slot, order, suffix) into
// yatz_zigzag_<slot>_<order>_<suffix>; the CAVLC interleave X(suffix).
#ifndef YATZ_COMMON_X86_DCT_H
#define YATZ_COMMON_X86_DCT_H

#include "yatz/common/dct.h"

#if YATZ_BIT_DEPTH == 8

// The transforms, one list per instruction set.
#define YATZ_X86_DCT_MMX(X)                                                                             \
    X(sub4x4_dct, mmx) X(add4x4_idct, mmx) X(idct4x4dc, mmx) X(sub8x8_dct, mmx) X(sub16x16_dct, mmx)      \
    X(add8x8_idct, mmx) X(add16x16_idct, mmx) X(sub8x8_dct8, mmx) X(sub16x16_dct8, mmx) X(add8x8_idct8, mmx)  \
    X(add16x16_idct8, mmx)
// A slot may appear in several of these lists, because the suffix keeps the symbols apart:
// add8x8_idct_dc is yatz_add8x8_idct_dc_mmx2 here and yatz_add8x8_idct_dc_ssse3 further down.
#define YATZ_X86_DCT_MMX2(X) \
    X(sub8x8_dct_dc, mmx2) X(dct4x4dc, mmx2) X(dct2x4dc, mmx2) X(add8x8_idct_dc, mmx2) X(add16x16_idct_dc, mmx2)
// dct-sse2.cpp expands this same list with YATZ_X86_DEFINE_DCT, so an entry added here is both
// declared and defined, and needs a body that macro can use.
#define YATZ_X86_DCT_SSE2(X)                                                                               \
    X(sub8x8_dct_dc, sse2) X(sub8x16_dct_dc, sse2) X(sub8x8_dct, sse2) X(sub16x16_dct, sse2) X(add8x8_idct, sse2) \
    X(add16x16_idct, sse2) X(add16x16_idct_dc, sse2) X(sub8x8_dct8, sse2) X(sub16x16_dct8, sse2)              \
    X(add8x8_idct8, sse2) X(add16x16_idct8, sse2)
// sub4x4_dct runs on MMX registers, so emms has to be executed after it and before any x87
// floating-point code.
#define YATZ_X86_DCT_SSSE3(X)                                                                           \
    X(sub8x16_dct_dc, ssse3) X(sub4x4_dct, ssse3) X(sub8x8_dct, ssse3) X(sub16x16_dct, ssse3)             \
    X(add8x8_idct_dc, ssse3) X(add16x16_idct_dc, ssse3) X(sub8x8_dct8, ssse3) X(sub16x16_dct8, ssse3)
#define YATZ_X86_DCT_SSE4(X) X(add4x4_idct, sse4)
#define YATZ_X86_DCT_AVX(X)                                                                                   \
    X(add4x4_idct, avx) X(add8x8_idct, avx) X(add16x16_idct, avx) X(add16x16_idct_dc, avx) X(sub8x8_dct, avx) \
    X(sub16x16_dct, avx) X(sub8x8_dct8, avx) X(sub16x16_dct8, avx) X(add8x8_idct8, avx) X(add16x16_idct8, avx)
#define YATZ_X86_DCT_AVX2(X) \
    X(add8x8_idct, avx2) X(add16x16_idct, avx2) X(sub8x8_dct, avx2) X(sub16x16_dct, avx2) X(add16x16_idct_dc, avx2)
#define YATZ_X86_DCT_AVX512(X)                                                                            \
    X(sub4x4_dct, avx512) X(sub8x8_dct, avx512) X(sub16x16_dct, avx512) X(sub8x8_dct_dc, avx512)            \
    X(sub8x16_dct_dc, avx512) X(add8x8_idct, avx512)

// The XOP members (yatz/common/x86/xopops.h).
#define YATZ_X86_DCT_XOP(X) X(sub8x8_dct, xop) X(sub16x16_dct, xop)

// The scans (zigzag-*.cpp; the XOP members).
#define YATZ_X86_ZIGZAG_BUT_XOP(X)                                                                              \
    X(scan_4x4, frame, mmx) X(scan_8x8, field, mmx2) X(scan_8x8, frame, mmx2) X(scan_4x4, field, sse)         \
    X(scan_8x8, frame, sse2) X(sub_4x4, field, ssse3) X(sub_4x4, frame, ssse3) X(sub_4x4ac, field, ssse3)     \
    X(sub_4x4ac, frame, ssse3) X(scan_8x8, frame, ssse3) X(scan_4x4, frame, ssse3) X(sub_4x4, field, avx)     \
    X(sub_4x4, frame, avx) X(scan_4x4, frame, avx) X(scan_4x4, field, avx512) X(scan_4x4, frame, avx512)      \
    X(scan_8x8, field, avx512) X(scan_8x8, frame, avx512)
// Kept out of the list above so that the other scans can be expanded without the XOP ones.
#define YATZ_X86_ZIGZAG_XOP(X) X(scan_4x4, frame, xop) X(scan_8x8, frame, xop) X(scan_8x8, field, xop)

// X takes only a suffix since there is a single slot, whose name YATZ_X86_DECLARE_INTERLEAVE
// spells out: X(sse2) declares yatz_zigzag_interleave_8x8_cavlc_sse2.
#define YATZ_X86_INTERLEAVE(X) X(mmx) X(sse2) X(avx) X(avx2) X(avx512)

#else // yatz10

#define YATZ_X86_DCT_MMX(X) X(sub4x4_dct, mmx) X(sub8x8_dct, mmx) X(sub16x16_dct, mmx)
// An empty list still has to be defined: YATZ_X86_DCT_BUT_XOP names it, and an undefined macro
// would stay in the declarations as stray text.
#define YATZ_X86_DCT_MMX2(X)
#define YATZ_X86_DCT_SSE2(X)                                                                                   \
    X(add4x4_idct, sse2) X(sub8x8_dct_dc, sse2) X(add8x8_idct, sse2) X(add8x8_idct_dc, sse2)                    \
    X(sub8x16_dct_dc, sse2) X(add16x16_idct, sse2) X(add16x16_idct_dc, sse2) X(dct4x4dc, sse2) X(idct4x4dc, sse2) \
    X(dct2x4dc, sse2) X(sub8x8_dct8, sse2) X(add8x8_idct8, sse2) X(sub16x16_dct8, sse2) X(add16x16_idct8, sse2)
// Has to stay empty while the body of dct-ssse3.cpp is compiled for 8-bit samples only; an entry
// here would be declared but get no definition from that unit.
#define YATZ_X86_DCT_SSSE3(X)
#define YATZ_X86_DCT_SSE4(X) X(sub8x8_dct8, sse4) X(sub16x16_dct8, sse4)
#define YATZ_X86_DCT_AVX2(X)
#define YATZ_X86_DCT_AVX512(X)
#define YATZ_X86_DCT_AVX(X)                                                                                  \
    X(add4x4_idct, avx) X(dct4x4dc, avx) X(idct4x4dc, avx) X(dct2x4dc, avx) X(add8x8_idct, avx)                \
    X(add16x16_idct, avx) X(add8x8_idct_dc, avx) X(sub8x16_dct_dc, avx) X(add16x16_idct_dc, avx)              \
    X(sub8x8_dct8, avx) X(sub16x16_dct8, avx) X(add8x8_idct8, avx) X(add16x16_idct8, avx)

// dct-xop.cpp has no depth condition of its own, so this empty list is what leaves it without
// members in this build.
#define YATZ_X86_DCT_XOP(X)

#define YATZ_X86_ZIGZAG_BUT_XOP(X)                                                                                     \
    X(scan_4x4, field, sse2) X(scan_4x4, frame, sse2) X(scan_8x8, frame, sse2) X(scan_8x8, field, sse4)        \
    X(scan_8x8, field, avx) X(scan_4x4, field, avx512) X(scan_4x4, frame, avx512) X(scan_8x8, field, avx512)  \
    X(scan_8x8, frame, avx512)

#define YATZ_X86_ZIGZAG_XOP(X)

#define YATZ_X86_INTERLEAVE(X) X(sse2) X(avx) X(avx512)

#endif

// The lists are joined with no separator, so whatever is passed as X must end its own expansion,
// as the declaring macros do with their semicolon.
#define YATZ_X86_DCT_BUT_XOP(X) \
    YATZ_X86_DCT_MMX(X) YATZ_X86_DCT_MMX2(X) YATZ_X86_DCT_SSE2(X) YATZ_X86_DCT_SSSE3(X) YATZ_X86_DCT_SSE4(X) \
    YATZ_X86_DCT_AVX(X) YATZ_X86_DCT_AVX2(X) YATZ_X86_DCT_AVX512(X)
#define YATZ_X86_DCT(X) YATZ_X86_DCT_BUT_XOP(X) YATZ_X86_DCT_XOP(X)
#define YATZ_X86_ZIGZAG(X) YATZ_X86_ZIGZAG_BUT_XOP(X) YATZ_X86_ZIGZAG_XOP(X)

// The type of a scan slot's kernels.
#define YATZ_ZIGZAG_FN_scan_4x4 yatz_zigzag_scan_fn
#define YATZ_ZIGZAG_FN_scan_8x8 yatz_zigzag_scan_fn
// YATZ_X86_DECLARE_ZIGZAG pastes the slot name onto YATZ_ZIGZAG_FN_, so a new scan slot needs a
// line in this group or its declaration names an unknown type.
#define YATZ_ZIGZAG_FN_sub_4x4 yatz_zigzag_sub_fn
#define YATZ_ZIGZAG_FN_sub_4x4ac yatz_zigzag_sub_ac_fn

// The _fn name must be a function type, not a pointer to one: X(idct4x4dc, mmx) gives
// "yatz_idct4x4dc_fn yatz_idct4x4dc_mmx;", which then declares a function, where a pointer type
// would define a variable in each unit including this header.
#define YATZ_X86_DECLARE_DCT(slot, sfx) yatz_##slot##_fn yatz_##slot##_##sfx;
// The order enters the symbol but not the type, so frame and field kernels of a slot are
// interchangeable to a caller.
#define YATZ_X86_DECLARE_ZIGZAG(slot, order, sfx) YATZ_ZIGZAG_FN_##slot yatz_zigzag_##slot##_##order##_##sfx;
#define YATZ_X86_DECLARE_INTERLEAVE(sfx) yatz_zigzag_interleave_fn yatz_zigzag_interleave_8x8_cavlc_##sfx;

extern "C" {
// The linkage has to match the extern "C" blocks around the definitions. Declaring a kernel that a
// build does not define is harmless until something refers to it.
YATZ_X86_DCT(YATZ_X86_DECLARE_DCT)
YATZ_X86_ZIGZAG(YATZ_X86_DECLARE_ZIGZAG)
YATZ_X86_INTERLEAVE(YATZ_X86_DECLARE_INTERLEAVE)
}

#endif
