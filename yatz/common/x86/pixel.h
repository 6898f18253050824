// The SIMD pixel kernels the pixel table installs or the composed kernels
// call, one list per family and suffix. Each has the arguments and result
// of the portable kernel of its slot (yatz/common/pixel.h) and returns the
// same values. The lists expand X(family, size, suffix) for sized families
// and X(name, suffix) for single kernels.
#ifndef YATZ_COMMON_X86_PIXEL_H
#define YATZ_COMMON_X86_PIXEL_H

#include "yatz/common/pixel.h"

// Adds one size to a base list that arrives through yatz/common/pixel.h. Entries follow each other
// without a separator, so the X passed in has to supply its own semicolon or a whole function
// body.
#define YATZ_PIXEL_S2_8x16(X, fam, sfx) YATZ_PIXEL_S2(X, fam, sfx) X(fam, 8x16, sfx)
#define YATZ_PIXEL_S6_4x16(X, fam, sfx) YATZ_PIXEL_S6(X, fam, sfx) X(fam, 4x16, sfx)
// No ## touches fam and sfx here, so they are macro-expanded before X pastes them into a name. A
// family or suffix word that is also defined as a macro would therefore change the symbol
// produced.
#define YATZ_PIXEL_SA8D(X, fam, sfx) X(fam, 16x16, sfx) X(fam, 8x8, sfx)
#define YATZ_PIXEL_8x8(X, fam, sfx) X(fam, 8x8, sfx)
#define YATZ_PIXEL_16x16(X, fam, sfx) X(fam, 16x16, sfx)
// The three var size lists differ because the widths and instruction sets carry different sizes.
// The unit expands the same list to define its members that this header expands to declare them,
// so changing a list moves both together.
#define YATZ_PIXEL_VAR3(X, fam, sfx) X(fam, 16x16, sfx) X(fam, 8x16, sfx) X(fam, 8x8, sfx)
#define YATZ_PIXEL_VAR_16_8(X, fam, sfx) X(fam, 16x16, sfx) X(fam, 8x8, sfx)
#define YATZ_PIXEL_VAR_16_816(X, fam, sfx) X(fam, 16x16, sfx) X(fam, 8x16, sfx)
// With YATZ_X86_DECLARE_VAR2 as X and var2, sse2 as arguments, this yields
// yatz_pixel_var2_8x16_sse2 and yatz_pixel_var2_8x8_sse2.
#define YATZ_PIXEL_VAR2(X, fam, sfx) X(fam, 8x16, sfx) X(fam, 8x8, sfx)

#if YATZ_BIT_DEPTH == 8

// Block comparisons (sad, ssd, satd, sa8d).
#define YATZ_X86_PIXEL_SSD_BUT_XOP(X) \
    YATZ_PIXEL_S8(X, ssd, mmx) \
    YATZ_PIXEL_S5(X, ssd, sse2slow) YATZ_PIXEL_S5(X, ssd, sse2) YATZ_PIXEL_S8(X, ssd, ssse3) YATZ_PIXEL_S5(X, ssd, avx) \
    YATZ_PIXEL_S2(X, ssd, avx2)
// Not uniform over the sets: avx2 and avx512 have the 8x8 member only, so a 16x16 name with those
// suffixes is never declared.
#define YATZ_X86_PIXEL_SA8D_BUT_XOP(X) \
    YATZ_PIXEL_SA8D(X, sa8d, mmx2) YATZ_PIXEL_SA8D(X, sa8d, sse2) YATZ_PIXEL_SA8D(X, sa8d, ssse3) \
    YATZ_PIXEL_SA8D(X, sa8d, ssse3_atom) YATZ_PIXEL_SA8D(X, sa8d, sse4) YATZ_PIXEL_SA8D(X, sa8d, avx) \
    YATZ_PIXEL_8x8(X, sa8d, avx2) YATZ_PIXEL_8x8(X, sa8d, avx512)

// The cache-line-split SAD members (one, three and four candidates) per
// unit; the high-depth build has none.
#define YATZ_X86_PIXEL_SAD_CACHE_MMX2(X) YATZ_PIXEL_S5(X, sad, cache32_mmx2) YATZ_PIXEL_S5(X, sad, cache64_mmx2)
// The suffix is one token holding both the cache variant and the instruction set, so a member is
// named like yatz_pixel_sad_16x16_cache64_sse2 and stays distinct from the plain sse2 member of
// the same size.
#define YATZ_X86_PIXEL_SAD_CACHE_SSE2(X) YATZ_PIXEL_S2(X, sad, cache64_sse2)
#define YATZ_X86_PIXEL_SAD_CACHE_SSSE3(X) YATZ_PIXEL_S2(X, sad, cache64_ssse3)
#define YATZ_X86_PIXEL_SAD_X3_CACHE_MMX2(X) YATZ_PIXEL_S4(X, sad_x3, cache32_mmx2) YATZ_PIXEL_S4(X, sad_x3, cache64_mmx2)
#define YATZ_X86_PIXEL_SAD_X3_CACHE_SSE2(X) YATZ_PIXEL_S2_8x16(X, sad_x3, cache64_sse2)
#define YATZ_X86_PIXEL_SAD_X3_CACHE_SSSE3(X) YATZ_PIXEL_S2(X, sad_x3, cache64_ssse3)
#define YATZ_X86_PIXEL_SAD_X4_CACHE_MMX2(X) YATZ_PIXEL_S4(X, sad_x4, cache32_mmx2) YATZ_PIXEL_S4(X, sad_x4, cache64_mmx2)
#define YATZ_X86_PIXEL_SAD_X4_CACHE_SSE2(X) YATZ_PIXEL_S2_8x16(X, sad_x4, cache64_sse2)
#define YATZ_X86_PIXEL_SAD_X4_CACHE_SSSE3(X) YATZ_PIXEL_S2(X, sad_x4, cache64_ssse3)

// Block statistics (var, hadamard_ac) and the chroma residual variance.
#define YATZ_X86_PIXEL_HADAMARD_AC_XOP(X) YATZ_PIXEL_S4(X, hadamard_ac, xop)
#define YATZ_X86_PIXEL_VAR_SSE2(X) YATZ_PIXEL_VAR3(X, var, sse2)
#define YATZ_X86_PIXEL_VAR_AVX(X) YATZ_PIXEL_VAR3(X, var, avx)
#define YATZ_X86_PIXEL_VAR_AVX512(X) YATZ_PIXEL_VAR3(X, var, avx512)
// The var2 definitions are not generated from this list: the units name both sizes themselves. A
// suffix added here needs its definitions written by hand, or the declaration has nothing behind
// it at link time.
#define YATZ_X86_PIXEL_VAR2_ALL(X) \
    YATZ_PIXEL_VAR2(X, var2, sse2) YATZ_PIXEL_VAR2(X, var2, ssse3) YATZ_PIXEL_VAR2(X, var2, avx2) \
    YATZ_PIXEL_VAR2(X, var2, avx512)
#define YATZ_X86_PIXEL_HADAMARD_AC_BUT_XOP(X) \
    YATZ_PIXEL_S4(X, hadamard_ac, mmx2) \
    YATZ_PIXEL_S4(X, hadamard_ac, sse2) YATZ_PIXEL_S4(X, hadamard_ac, ssse3) YATZ_PIXEL_S4(X, hadamard_ac, ssse3_atom) \
    YATZ_PIXEL_S4(X, hadamard_ac, sse4) YATZ_PIXEL_S4(X, hadamard_ac, avx) \
    YATZ_PIXEL_S2(X, hadamard_ac, avx2)

// Single kernels, X(name, suffix).
// The successive-elimination members, one list per unit.
#define YATZ_X86_PIXEL_ADS_AVX2(X) X(ads4, avx2) X(ads2, avx2) X(ads1, avx2)
#define YATZ_X86_PIXEL_ASD8_BUT_XOP(X) X(asd8, sse2) X(asd8, ssse3)
// Empty in this width but still defined, because the declaration block at the end expands it under
// both widths.
#define YATZ_X86_PIXEL_ASD8_XOP(X)
// The mmx2 core appears in this width only, matching the bit-depth guard around its definition.
// The list for the other width must go on leaving it out.
#define YATZ_X86_PIXEL_SSIM_CORE_ALL(X) X(ssim_4x4x2_core, mmx2) X(ssim_4x4x2_core, sse2) X(ssim_4x4x2_core, avx)

// Intra cost kernels, X(kind, suffix).
#define YATZ_X86_INTRA_X3_ALL(X) \
    X(sad_x3_16x16, mmx2) X(sad_x3_8x8c, mmx2) X(sad_x3_4x4, mmx2) X(sad_x3_16x16, sse2) X(sad_x3_16x16, ssse3) \
    X(sad_x3_8x8c, ssse3) X(sad_x3_16x16, avx2) X(sad_x3_8x8c, avx2) YATZ_X86_INTRA_SATD_X3_MMX2(X) \
    X(satd_x3_16x16, ssse3) X(satd_x3_8x8c, ssse3)
#define YATZ_X86_INTRA_X3_8x8_ALL(X) X(sad_x3_8x8, mmx2) X(sa8d_x3_8x8, mmx2)
#define YATZ_X86_INTRA_X9_4x4_XOP(X) X(satd_x9_4x4, xop)
#define YATZ_X86_INTRA_X9_4x4_BUT_XOP(X) \
    X(sad_x9_4x4, ssse3) X(satd_x9_4x4, ssse3) X(sad_x9_4x4, sse4) X(satd_x9_4x4, sse4) X(sad_x9_4x4, avx) \
    X(satd_x9_4x4, avx)
#define YATZ_X86_INTRA_X9_8x8_ALL(X) X(sad_x9_8x8, ssse3) X(sad_x9_8x8, sse4) X(sad_x9_8x8, avx) X(sad_x9_8x8, avx2)

#else // yatz10

// These empty lists keep the combined SAD cache lists free of conditionals. Were one left
// undefined, its name would stay in the declaration block as plain tokens and the header would not
// compile.
#define YATZ_X86_PIXEL_SAD_CACHE_MMX2(X)
#define YATZ_X86_PIXEL_SAD_CACHE_SSE2(X)
#define YATZ_X86_PIXEL_SAD_CACHE_SSSE3(X)
#define YATZ_X86_PIXEL_SAD_X3_CACHE_MMX2(X)
#define YATZ_X86_PIXEL_SAD_X3_CACHE_SSE2(X)
#define YATZ_X86_PIXEL_SAD_X3_CACHE_SSSE3(X)
#define YATZ_X86_PIXEL_SAD_X4_CACHE_MMX2(X)
#define YATZ_X86_PIXEL_SAD_X4_CACHE_SSE2(X)
#define YATZ_X86_PIXEL_SAD_X4_CACHE_SSSE3(X)
// The suffixes follow the guards in the SSD units: mmx2 is built for high depth only, while
// sse2slow and ssse3 are built for 8-bit only and so are absent here.
#define YATZ_X86_PIXEL_SSD_BUT_XOP(X) \
    YATZ_PIXEL_S8(X, ssd, mmx2) \
    YATZ_PIXEL_S5(X, ssd, sse2) YATZ_PIXEL_S2(X, ssd, avx2)
#define YATZ_X86_PIXEL_SA8D_BUT_XOP(X) \
    YATZ_PIXEL_SA8D(X, sa8d, sse2) YATZ_PIXEL_SA8D(X, sa8d, ssse3) YATZ_PIXEL_SA8D(X, sa8d, sse4) \
    YATZ_PIXEL_SA8D(X, sa8d, avx)
#define YATZ_X86_PIXEL_HADAMARD_AC_XOP(X)
// Expanded in the SSE2 unit, this defines var for 16x16 and 8x8 only. In this width the 8x16 var
// member exists for avx512 alone, and avx512 in turn has no 8x8 one, so code that picks members
// must not assume the 8-bit set.
#define YATZ_X86_PIXEL_VAR_SSE2(X) YATZ_PIXEL_VAR_16_8(X, var, sse2)
#define YATZ_X86_PIXEL_VAR_AVX(X) YATZ_PIXEL_VAR_16_8(X, var, avx)
#define YATZ_X86_PIXEL_VAR_AVX512(X) YATZ_PIXEL_VAR_16_816(X, var, avx512)
// No ssse3 entry, since the interleaved byte form of var2 works on 8-bit samples and its unit is
// empty in this width.
#define YATZ_X86_PIXEL_VAR2_ALL(X) \
    YATZ_PIXEL_VAR2(X, var2, sse2) YATZ_PIXEL_VAR2(X, var2, avx2) YATZ_PIXEL_VAR2(X, var2, avx512)
#define YATZ_X86_PIXEL_HADAMARD_AC_BUT_XOP(X) \
    YATZ_PIXEL_S4(X, hadamard_ac, mmx2) \
    YATZ_PIXEL_S4(X, hadamard_ac, sse2) YATZ_PIXEL_S4(X, hadamard_ac, ssse3) YATZ_PIXEL_S4(X, hadamard_ac, sse4) \
    YATZ_PIXEL_S4(X, hadamard_ac, avx)
// No AVX2 successive-elimination members in yatz10 (the unit stays empty).
#define YATZ_X86_PIXEL_ADS_AVX2(X)
#define YATZ_X86_PIXEL_ASD8_BUT_XOP(X) X(asd8, sse2) X(asd8, ssse3)
#define YATZ_X86_PIXEL_ASD8_XOP(X) X(asd8, xop)
#define YATZ_X86_PIXEL_SSIM_CORE_ALL(X) X(ssim_4x4x2_core, sse2) X(ssim_4x4x2_core, avx)
// Uses YATZ_X86_INTRA_SATD_X3_MMX2, which is defined further down. That works because a macro body
// is expanded where it is used, and the first use is the declaration block at the end.
#define YATZ_X86_INTRA_X3_ALL(X) \
    X(sad_x3_4x4, sse2) X(sad_x3_4x4, ssse3) X(sad_x3_4x4, avx) YATZ_X86_INTRA_SATD_X3_MMX2(X)
#define YATZ_X86_INTRA_X3_8x8_ALL(X) X(sad_x3_8x8, sse2) X(sad_x3_8x8, ssse3) X(sad_x3_8x8, avx2)
// The nine-mode lists are all empty in this width, so none of the x9 names exist and any reference
// to one has to sit behind a bit-depth check.
#define YATZ_X86_INTRA_X9_4x4_BUT_XOP(X)
#define YATZ_X86_INTRA_X9_4x4_XOP(X)
#define YATZ_X86_INTRA_X9_8x8_ALL(X)

#endif

// One suffix yields the three kernels ads4, ads2 and ads1, so a set built through this macro
// cannot have just some of them.
#define YATZ_X86_PIXEL_ADS_SET(X, sfx) X(ads4, sfx) X(ads2, sfx) X(ads1, sfx)
#define YATZ_X86_PIXEL_ADS_MMX2(X) YATZ_X86_PIXEL_ADS_SET(X, mmx2)
#define YATZ_X86_PIXEL_ADS_SSE2(X) YATZ_X86_PIXEL_ADS_SET(X, sse2)
#define YATZ_X86_PIXEL_ADS_SSSE3(X) YATZ_X86_PIXEL_ADS_SET(X, ssse3)
#define YATZ_X86_PIXEL_ADS_AVX(X) YATZ_X86_PIXEL_ADS_SET(X, avx)
// The AVX2 part comes from the per-width branches above: with it the list has 15 entries in 8-bit,
// and 12 in yatz10 where that part is empty.
#define YATZ_X86_PIXEL_ADS_ALL(X) \
    YATZ_X86_PIXEL_ADS_MMX2(X) YATZ_X86_PIXEL_ADS_SSE2(X) YATZ_X86_PIXEL_ADS_SSSE3(X) YATZ_X86_PIXEL_ADS_AVX(X) \
    YATZ_X86_PIXEL_ADS_AVX2(X)

// Block SAD, X(sad, size, suffix), and vsad, X(vsad, suffix), per unit.
#if YATZ_BIT_DEPTH == 8
#define YATZ_X86_PIXEL_SAD_MMX2(X) YATZ_PIXEL_S8(X, sad, mmx2)
// The sse2_aligned members are separate symbols beside the sse2 ones, not replacements, and cover
// fewer sizes, so a caller cannot swap one suffix for the other at every size.
#define YATZ_X86_PIXEL_SAD_SSE2(X) YATZ_PIXEL_S2_8x16(X, sad, sse2) YATZ_PIXEL_S2(X, sad, sse2_aligned)
#define YATZ_X86_PIXEL_SAD_SSE3(X) YATZ_PIXEL_S2(X, sad, sse3)
#define YATZ_X86_PIXEL_SAD_SSSE3(X)
#define YATZ_X86_PIXEL_SAD_AVX2(X)
#define YATZ_X86_PIXEL_SAD_AVX512(X) YATZ_PIXEL_S8(X, sad, avx512)
#define YATZ_X86_PIXEL_VSAD_MMX2(X) X(vsad, mmx2)
#define YATZ_X86_PIXEL_VSAD_SSE2(X) X(vsad, sse2)
#define YATZ_X86_PIXEL_VSAD_SSSE3(X)
#define YATZ_X86_PIXEL_VSAD_AVX2(X)
#define YATZ_X86_PIXEL_VSAD_XOP(X)
#else
#define YATZ_X86_PIXEL_SAD_MMX2(X) YATZ_PIXEL_S7(X, sad, mmx2)
#define YATZ_X86_PIXEL_SAD_SSE2(X) YATZ_PIXEL_S5(X, sad, sse2) YATZ_PIXEL_S4(X, sad, sse2_aligned)
#define YATZ_X86_PIXEL_SAD_SSE3(X)
#define YATZ_X86_PIXEL_SAD_SSSE3(X) YATZ_PIXEL_S7(X, sad, ssse3) YATZ_PIXEL_S4(X, sad, ssse3_aligned)
#define YATZ_X86_PIXEL_SAD_AVX2(X) YATZ_PIXEL_S2(X, sad, avx2)
#define YATZ_X86_PIXEL_SAD_AVX512(X)
#define YATZ_X86_PIXEL_VSAD_MMX2(X)
#define YATZ_X86_PIXEL_VSAD_SSE2(X) X(vsad, sse2)
#define YATZ_X86_PIXEL_VSAD_SSSE3(X) X(vsad, ssse3)
#define YATZ_X86_PIXEL_VSAD_AVX2(X) X(vsad, avx2)
#define YATZ_X86_PIXEL_VSAD_XOP(X) X(vsad, xop)
#endif
// Leaves out the cache-line-split members, which have their own lists; YATZ_X86_PIXEL_CMP brings
// the two together.
#define YATZ_X86_PIXEL_SAD_ALL(X) \
    YATZ_X86_PIXEL_SAD_MMX2(X) YATZ_X86_PIXEL_SAD_SSE2(X) YATZ_X86_PIXEL_SAD_SSE3(X) YATZ_X86_PIXEL_SAD_SSSE3(X) \
    YATZ_X86_PIXEL_SAD_AVX2(X) YATZ_X86_PIXEL_SAD_AVX512(X)
#define YATZ_X86_PIXEL_VSAD_BUT_XOP(X) \
    YATZ_X86_PIXEL_VSAD_MMX2(X) YATZ_X86_PIXEL_VSAD_SSE2(X) YATZ_X86_PIXEL_VSAD_SSSE3(X) YATZ_X86_PIXEL_VSAD_AVX2(X)
#define YATZ_X86_PIXEL_VSAD(X) YATZ_X86_PIXEL_VSAD_BUT_XOP(X) YATZ_X86_PIXEL_VSAD_XOP(X)

#if YATZ_BIT_DEPTH == 8
#define YATZ_X86_PIXEL_SATD_SSSE3_ATOM(X) YATZ_PIXEL_S6_4x16(X, satd, ssse3_atom)
#define YATZ_X86_PIXEL_SATD_SSSE3(X) YATZ_PIXEL_S8(X, satd, ssse3)
#define YATZ_X86_PIXEL_SATD_SSE4(X) YATZ_PIXEL_S8(X, satd, sse4)
#define YATZ_X86_PIXEL_SATD_AVX(X) YATZ_PIXEL_S8(X, satd, avx)
#define YATZ_X86_PIXEL_SATD_AVX2(X) YATZ_PIXEL_S4(X, satd, avx2)
#define YATZ_X86_PIXEL_SAD_X3_SSE3(X) YATZ_PIXEL_S2(X, sad_x3, sse3)
#define YATZ_X86_PIXEL_SAD_X4_SSE3(X) YATZ_PIXEL_S2(X, sad_x4, sse3)
#define YATZ_X86_PIXEL_SAD_X3_SSSE3(X) YATZ_PIXEL_S2(X, sad_x3, ssse3)
// Wider than its three-candidate counterpart: sad_x4 has the S5 sizes here and sad_x3 only the S2
// ones, so the two families cannot be filled from one shared size list.
#define YATZ_X86_PIXEL_SAD_X4_SSSE3(X) YATZ_PIXEL_S5(X, sad_x4, ssse3)
#define YATZ_X86_PIXEL_SAD_X3_AVX(X) YATZ_PIXEL_S2(X, sad_x3, avx)
#define YATZ_X86_PIXEL_SAD_X4_AVX(X) YATZ_PIXEL_S2(X, sad_x4, avx)
#define YATZ_X86_PIXEL_SAD_X3_AVX512(X) YATZ_PIXEL_S7(X, sad_x3, avx512)
#define YATZ_X86_PIXEL_SAD_X4_AVX512(X) YATZ_PIXEL_S7(X, sad_x4, avx512)
#define YATZ_X86_PIXEL_SATD_XOP(X) YATZ_PIXEL_S7(X, satd, xop)
// The XOP unit expands this between YATZ_XOP_BEGIN and YATZ_XOP_END, using the definer that adds
// no linkage block of its own. A size added here is both defined and declared.
#define YATZ_X86_PIXEL_SSD_XOP(X) YATZ_PIXEL_S5(X, ssd, xop)
#define YATZ_X86_PIXEL_SA8D_XOP(X) YATZ_PIXEL_SA8D(X, sa8d, xop)
#define YATZ_X86_PIXEL_SAD_X3_XOP(X)
#define YATZ_X86_PIXEL_SAD_X4_XOP(X)
#define YATZ_X86_PIXEL_SATD_AVX512(X) YATZ_PIXEL_S8(X, satd, avx512)
#else
#define YATZ_X86_PIXEL_SATD_SSSE3_ATOM(X)
#define YATZ_X86_PIXEL_SATD_SSSE3(X) YATZ_PIXEL_S6_4x16(X, satd, ssse3)
#define YATZ_X86_PIXEL_SATD_SSE4(X) YATZ_PIXEL_S6_4x16(X, satd, sse4)
#define YATZ_X86_PIXEL_SATD_AVX(X) YATZ_PIXEL_S6_4x16(X, satd, avx)
#define YATZ_X86_PIXEL_SATD_AVX2(X)
#define YATZ_X86_PIXEL_SAD_X3_SSE3(X)
#define YATZ_X86_PIXEL_SAD_X4_SSE3(X)
#define YATZ_X86_PIXEL_SAD_X3_SSSE3(X) YATZ_PIXEL_S7(X, sad_x3, ssse3)
#define YATZ_X86_PIXEL_SAD_X4_SSSE3(X) YATZ_PIXEL_S7(X, sad_x4, ssse3)
#define YATZ_X86_PIXEL_SAD_X3_AVX(X)
#define YATZ_X86_PIXEL_SAD_X4_AVX(X)
#define YATZ_X86_PIXEL_SAD_X3_AVX512(X)
#define YATZ_X86_PIXEL_SAD_X4_AVX512(X)
#define YATZ_X86_PIXEL_SATD_XOP(X)
#define YATZ_X86_PIXEL_SSD_XOP(X)
#define YATZ_X86_PIXEL_SA8D_XOP(X)
// The XOP multi-candidate SADs are the reverse of the XOP satd, ssd and sa8d members: present in
// this width and empty in the 8-bit one.
#define YATZ_X86_PIXEL_SAD_X3_XOP(X) YATZ_PIXEL_S5(X, sad_x3, xop)
#define YATZ_X86_PIXEL_SAD_X4_XOP(X) YATZ_PIXEL_S5(X, sad_x4, xop)
#define YATZ_X86_PIXEL_SATD_AVX512(X)
#endif

// The MMX2 and SSE2 SATD and multi-candidate SAD members and the AVX2
// multi-candidate SADs, the same sizes in both widths (the SATD members
// above SSE2 and the other multi-candidate SADs are listed per width above).
// A family's _BUT_XOP list holds its members of every set but XOP, whose
// members its _XOP list holds; an _ALL list, a family without XOP members.
#define YATZ_X86_PIXEL_SATD_MMX2(X) YATZ_PIXEL_S8(X, satd, mmx2)
#define YATZ_X86_PIXEL_SATD_SSE2(X) YATZ_PIXEL_S6_4x16(X, satd, sse2)
#define YATZ_X86_PIXEL_SAD_X3_MMX2(X) YATZ_PIXEL_S7(X, sad_x3, mmx2)
#define YATZ_X86_PIXEL_SAD_X3_SSE2(X) YATZ_PIXEL_S5(X, sad_x3, sse2)
#define YATZ_X86_PIXEL_SAD_X4_MMX2(X) YATZ_PIXEL_S7(X, sad_x4, mmx2)
#define YATZ_X86_PIXEL_SAD_X4_SSE2(X) YATZ_PIXEL_S5(X, sad_x4, sse2)
#define YATZ_X86_PIXEL_SAD_X3_AVX2(X) YATZ_PIXEL_S2(X, sad_x3, avx2)
#define YATZ_X86_PIXEL_SAD_X4_AVX2(X) YATZ_PIXEL_S2(X, sad_x4, avx2)

#define YATZ_X86_PIXEL_SATD_BUT_XOP(X) \
    YATZ_X86_PIXEL_SATD_MMX2(X) YATZ_X86_PIXEL_SATD_SSE2(X) YATZ_X86_PIXEL_SATD_SSSE3_ATOM(X) \
    YATZ_X86_PIXEL_SATD_SSSE3(X) YATZ_X86_PIXEL_SATD_SSE4(X) YATZ_X86_PIXEL_SATD_AVX(X) \
    YATZ_X86_PIXEL_SATD_AVX2(X) YATZ_X86_PIXEL_SATD_AVX512(X)
#define YATZ_X86_PIXEL_SAD_CACHE(X) \
    YATZ_X86_PIXEL_SAD_CACHE_MMX2(X) YATZ_X86_PIXEL_SAD_CACHE_SSE2(X) YATZ_X86_PIXEL_SAD_CACHE_SSSE3(X)
#define YATZ_X86_PIXEL_SAD_X3_CACHE(X) \
    YATZ_X86_PIXEL_SAD_X3_CACHE_MMX2(X) YATZ_X86_PIXEL_SAD_X3_CACHE_SSE2(X) YATZ_X86_PIXEL_SAD_X3_CACHE_SSSE3(X)
#define YATZ_X86_PIXEL_SAD_X4_CACHE(X) \
    YATZ_X86_PIXEL_SAD_X4_CACHE_MMX2(X) YATZ_X86_PIXEL_SAD_X4_CACHE_SSE2(X) YATZ_X86_PIXEL_SAD_X4_CACHE_SSSE3(X)
// One X is applied to satd, sad, sa8d and ssd alike, so each family listed here must share the
// signature of two pixel pointers, each with its stride, returning int.
#define YATZ_X86_PIXEL_CMP(X) \
    YATZ_X86_PIXEL_SATD_BUT_XOP(X) YATZ_X86_PIXEL_SAD_ALL(X) YATZ_X86_PIXEL_SA8D_BUT_XOP(X) \
    YATZ_X86_PIXEL_SSD_BUT_XOP(X) YATZ_X86_PIXEL_SATD_XOP(X) YATZ_X86_PIXEL_SSD_XOP(X) YATZ_X86_PIXEL_SA8D_XOP(X) \
    YATZ_X86_PIXEL_SAD_CACHE(X)
#define YATZ_X86_PIXEL_SAD_X3(X) \
    YATZ_X86_PIXEL_SAD_X3_MMX2(X) YATZ_X86_PIXEL_SAD_X3_SSE2(X) YATZ_X86_PIXEL_SAD_X3_AVX2(X) YATZ_X86_PIXEL_SAD_X3_CACHE(X) \
    YATZ_X86_PIXEL_SAD_X3_SSE3(X) YATZ_X86_PIXEL_SAD_X3_SSSE3(X) YATZ_X86_PIXEL_SAD_X3_AVX(X) YATZ_X86_PIXEL_SAD_X3_AVX512(X) \
    YATZ_X86_PIXEL_SAD_X3_XOP(X)
#define YATZ_X86_PIXEL_SAD_X4(X) \
    YATZ_X86_PIXEL_SAD_X4_MMX2(X) YATZ_X86_PIXEL_SAD_X4_SSE2(X) YATZ_X86_PIXEL_SAD_X4_AVX2(X) YATZ_X86_PIXEL_SAD_X4_CACHE(X) \
    YATZ_X86_PIXEL_SAD_X4_SSE3(X) YATZ_X86_PIXEL_SAD_X4_SSSE3(X) YATZ_X86_PIXEL_SAD_X4_AVX(X) YATZ_X86_PIXEL_SAD_X4_AVX512(X) \
    YATZ_X86_PIXEL_SAD_X4_XOP(X)

// The variance members of every set (var per unit above, var2 above).
#define YATZ_X86_PIXEL_VAR_ALL(X) \
    YATZ_X86_PIXEL_VAR_SSE2(X) YATZ_X86_PIXEL_VAR_AVX(X) YATZ_PIXEL_16x16(X, var, avx2) YATZ_X86_PIXEL_VAR_AVX512(X)

// The SSIM end steps (both widths; the cores per width above).
#define YATZ_X86_PIXEL_SSIM_END_ALL(X) X(ssim_end4, sse2) X(ssim_end4, avx)

// The interleaved chroma SSD cores but XOP (both widths).
#define YATZ_X86_PIXEL_NV12_BUT_XOP(X) X(ssd_nv12_core, sse2) X(ssd_nv12_core, avx) X(ssd_nv12_core, avx2)
// ... and the XOP one (yatz/common/x86/xopops.h).
#define YATZ_X86_PIXEL_NV12_XOP(X) X(ssd_nv12_core, xop)

// The MMX2 three-mode SATD members (both widths).
#define YATZ_X86_INTRA_SATD_X3_MMX2(X) X(satd_x3_16x16, mmx2) X(satd_x3_8x8c, mmx2) X(satd_x3_4x4, mmx2)

// Width and height of a size name, for kernels written once for all sizes.
#define YATZ_W_16x16 16
// Definers paste the size onto YATZ_W_ and YATZ_H_ to get template arguments: 16x16 becomes
// ssd<form, 16, 16>. A size used by such a definer needs both macros, otherwise the pasted name is
// an undeclared identifier.
#define YATZ_H_16x16 16
#define YATZ_W_16x8 16
#define YATZ_H_16x8 8
#define YATZ_W_8x16 8
#define YATZ_H_8x16 16
#define YATZ_W_8x8 8
#define YATZ_H_8x8 8
#define YATZ_W_8x4 8
// The 8-wide 8-bit loops of ssd and var_128 take two rows a step, so heights must be even; 8x4
// runs two steps.
#define YATZ_H_8x4 4
#define YATZ_W_4x8 4
#define YATZ_H_4x8 8
#define YATZ_W_4x4 4
#define YATZ_H_4x4 4
#define YATZ_W_4x16 4
// The 4-wide 8-bit ssd loop takes four rows a step, so heights must be multiples of 4: four steps
// here, one for 4x4.
#define YATZ_H_4x16 16

// The SSD definitions do not repeat YATZ_REGARGS, so it reaches them only through this
// declaration. A unit must include this header before defining its members.
#define YATZ_X86_DECLARE_CMP(fam, size, sfx) \
    YATZ_REGARGS int yatz_pixel_##fam##_##size##_##sfx(pixel*, intptr_t, pixel*, intptr_t);
#define YATZ_X86_DECLARE_X3(fam, size, sfx) \
    YATZ_REGARGS void yatz_pixel_##fam##_##size##_##sfx(pixel*, pixel*, pixel*, pixel*, intptr_t, int[3]);
#define YATZ_X86_DECLARE_X4(fam, size, sfx) \
    YATZ_REGARGS void yatz_pixel_##fam##_##size##_##sfx(pixel*, pixel*, pixel*, pixel*, pixel*, intptr_t, int[4]);
// For var the result packs two totals: the sample sum in the low 32 bits and the sum of squares in
// the high 32. An 8x8 block filled with 2 gives 128 | 256 << 32.
#define YATZ_X86_DECLARE_STAT(fam, size, sfx) uint64_t yatz_pixel_##fam##_##size##_##sfx(pixel*, intptr_t);
// No strides are passed, as the kernels step by YATZ_FENC_STRIDE and YATZ_FDEC_STRIDE. The array
// receives the U and V square sums, and the return value adds both planes' variances. For an 8x8 U
// residual of all 3 and a zero V, the sum is 192 and the squares 576; 576 - (192 * 192 >> 6) = 0,
// so the call returns 0 with the array at {576, 0}.
#define YATZ_X86_DECLARE_VAR2(fam, size, sfx) \
    YATZ_REGARGS int yatz_pixel_##fam##_##size##_##sfx(pixel*, pixel*, int[2]);
#define YATZ_X86_DECLARE_ADS(name, sfx) \
    int yatz_pixel_##name##_##sfx(int[4], uint16_t*, int, uint16_t*, int16_t*, int, int);
#define YATZ_X86_DECLARE_VSAD(name, sfx) int yatz_pixel_##name##_##sfx(pixel*, intptr_t, int);
#define YATZ_X86_DECLARE_ASD8(name, sfx) int yatz_pixel_##name##_##sfx(pixel*, intptr_t, pixel*, intptr_t, int);
#define YATZ_X86_DECLARE_NV12(name, sfx) \
    void yatz_pixel_##name##_##sfx(pixel*, intptr_t, pixel*, intptr_t, int, int, uint64_t*, uint64_t*);
// Each record holds (s1, s2, ss, s12) for one 4x4 block. Blocks filled with 1 and with 2 give (16,
// 32, 80, 32). The sse2 and avx cores write with aligned 16-byte stores, so the array must be
// 16-byte aligned.
#define YATZ_X86_DECLARE_SSIM_CORE(name, sfx) \
    void yatz_pixel_##name##_##sfx(const pixel*, intptr_t, const pixel*, intptr_t, int[2][4]);
// Both arrays must be 16-byte aligned, and all five records of each are read whatever the count.
// The count has to lie in 0 to 4 because it offsets into an eight-entry mask: 3 keeps windows 0 to
// 2 and clears the last.
#define YATZ_X86_DECLARE_SSIM_END(name, sfx) float yatz_pixel_##name##_##sfx(int[5][4], int[5][4], int);
#define YATZ_X86_DECLARE_INTRA_X3(kind, sfx) YATZ_REGARGS void yatz_intra_##kind##_##sfx(pixel*, pixel*, int[3]);
// The array bound only documents the size: as a parameter it decays to a pointer, so the compiler
// does not check the length passed.
#define YATZ_X86_DECLARE_INTRA_X3_8x8(kind, sfx) \
    YATZ_REGARGS void yatz_intra_##kind##_##sfx(pixel*, pixel[YATZ_PRED_EDGE_SIZE], int[3]);
#define YATZ_X86_DECLARE_INTRA_X9_4x4(kind, sfx) YATZ_REGARGS int yatz_intra_##kind##_##sfx(pixel*, pixel*, uint16_t*);
#define YATZ_X86_DECLARE_INTRA_X9_8x8(kind, sfx) \
    YATZ_REGARGS int yatz_intra_##kind##_##sfx(pixel*, pixel*, pixel[YATZ_PRED_EDGE_SIZE], uint16_t*, uint16_t*);

extern "C" {
// C linkage makes the pasted name the whole symbol, so a definition whose parameter types differ
// from its declaration is an error and not a new overload. A listed member with no definition
// still compiles and fails only when something that refers to it is linked.
YATZ_X86_PIXEL_CMP(YATZ_X86_DECLARE_CMP)
YATZ_X86_PIXEL_SAD_X3(YATZ_X86_DECLARE_X3)
YATZ_X86_PIXEL_SAD_X4(YATZ_X86_DECLARE_X4)
YATZ_X86_PIXEL_HADAMARD_AC_BUT_XOP(YATZ_X86_DECLARE_STAT)
YATZ_X86_PIXEL_HADAMARD_AC_XOP(YATZ_X86_DECLARE_STAT)
YATZ_X86_PIXEL_VAR_ALL(YATZ_X86_DECLARE_STAT)
YATZ_X86_PIXEL_VAR2_ALL(YATZ_X86_DECLARE_VAR2)
YATZ_X86_PIXEL_ADS_ALL(YATZ_X86_DECLARE_ADS)
YATZ_X86_PIXEL_VSAD(YATZ_X86_DECLARE_VSAD)
YATZ_X86_PIXEL_ASD8_BUT_XOP(YATZ_X86_DECLARE_ASD8)
YATZ_X86_PIXEL_ASD8_XOP(YATZ_X86_DECLARE_ASD8)
YATZ_X86_PIXEL_NV12_BUT_XOP(YATZ_X86_DECLARE_NV12)
YATZ_X86_PIXEL_NV12_XOP(YATZ_X86_DECLARE_NV12)
YATZ_X86_PIXEL_SSIM_CORE_ALL(YATZ_X86_DECLARE_SSIM_CORE)
YATZ_X86_PIXEL_SSIM_END_ALL(YATZ_X86_DECLARE_SSIM_END)
YATZ_X86_INTRA_X3_ALL(YATZ_X86_DECLARE_INTRA_X3)
YATZ_X86_INTRA_X3_8x8_ALL(YATZ_X86_DECLARE_INTRA_X3_8x8)
YATZ_X86_INTRA_X9_4x4_BUT_XOP(YATZ_X86_DECLARE_INTRA_X9_4x4)
YATZ_X86_INTRA_X9_4x4_XOP(YATZ_X86_DECLARE_INTRA_X9_4x4)
YATZ_X86_INTRA_X9_8x8_ALL(YATZ_X86_DECLARE_INTRA_X9_8x8)
}

#endif
