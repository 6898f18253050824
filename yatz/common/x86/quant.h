// The SIMD quantisation and coefficient kernels the set-up installs, one
// list per build: X(type, name, suffix) declares yatz_<name>_<suffix> of the
// portable type yatz_<type>_fn (quant.h), with the same results.
#ifndef YATZ_COMMON_X86_QUANT_H
#define YATZ_COMMON_X86_QUANT_H

#include "yatz/common/quant.h"

// Nine scans: the last-position scan for 4, 8, 15, 16 and 64 coefficients, the level/run scan for
// 4, 8, 15 and 16. There is no level/run row for 64. With the declaring macro and the suffix mmx2,
// the first row becomes yatz_coeff_last_fn yatz_coeff_last15_mmx2.
#define YATZ_X86_LAST_RUN(X, sfx) \
    X(coeff_last, coeff_last15, sfx) X(coeff_last, coeff_last16, sfx) X(coeff_last, coeff_last64, sfx) \
    X(coeff_last, coeff_last4, sfx) X(coeff_last, coeff_last8, sfx) X(coeff_level_run, coeff_level_run15, sfx) \
    X(coeff_level_run, coeff_level_run16, sfx) X(coeff_level_run, coeff_level_run4, sfx) \
    X(coeff_level_run, coeff_level_run8, sfx)
// The level/run rows of the list above without the last-position ones, for a unit that supplies no
// coeff_last member of its own.
#define YATZ_X86_RUN4(X, sfx) \
    X(coeff_level_run, coeff_level_run15, sfx) X(coeff_level_run, coeff_level_run16, sfx) \
    X(coeff_level_run, coeff_level_run4, sfx) X(coeff_level_run, coeff_level_run8, sfx)
#define YATZ_X86_DECIMATE(X, sfx) \
    X(decimate, decimate_score15, sfx) X(decimate, decimate_score16, sfx) X(decimate, decimate_score64, sfx)
// The 8x8 and 4x4 rows share one type because both take per-position tables; the DC row has its
// own because its body takes a single factor and a single bias. The 2x2 DC row stays out, since
// not every unit that uses this list has such a member.
#define YATZ_X86_QUANT4(X, sfx) \
    X(quant, quant_8x8, sfx) X(quant, quant_4x4, sfx) X(quant_4x4x4, quant_4x4x4, sfx) X(quant_dc, quant_4x4_dc, sfx)

#if YATZ_BIT_DEPTH == 8

// The quantisation members, one list per instruction set.
#define YATZ_X86_QUANT_MMX2(X) \
    X(quant, quant_8x8, mmx2) X(quant, quant_4x4, mmx2) X(quant_dc, quant_4x4_dc, mmx2) X(quant_dc, quant_2x2_dc, mmx2)
// No 2x2 DC row here: four 16-bit coefficients are 8 bytes, and a 128-bit load and store in the
// shared quantiser would touch 16, running past the block.
#define YATZ_X86_QUANT_SSE2(X) YATZ_X86_QUANT4(X, sse2)
// The 2x2 DC body comes from quant-ssse3.cpp itself, which moves exactly 8 bytes through an MMX
// register, so a caller has to clear the MMX state before x87 code runs.
#define YATZ_X86_QUANT_SSSE3(X) YATZ_X86_QUANT4(X, ssse3) X(quant_dc, quant_2x2_dc, ssse3)
// Spelt out rather than built on YATZ_X86_QUANT4 because quant_4x4x4 is left out: this build
// declares no yatz_quant_4x4x4_sse4, so set-up code cannot name it. The unit expands this same
// list to define its members, so a row added here needs a matching body there.
#define YATZ_X86_QUANT_SSE4(X) X(quant, quant_8x8, sse4) X(quant, quant_4x4, sse4) X(quant_dc, quant_4x4_dc, sse4)
#define YATZ_X86_QUANT_AVX2(X) YATZ_X86_QUANT4(X, avx2)

// The chroma DC optimisation, noise reduction and decimation members, one
// list per unit (the MMX unit's denoise member leaves the MMX state in use).
#define YATZ_X86_NOISE_MMX(X) X(denoise_dct, denoise_dct, mmx)
#define YATZ_X86_NOISE_SSE2(X) \
    X(optimize_chroma_dc, optimize_chroma_2x2_dc, sse2) X(denoise_dct, denoise_dct, sse2) YATZ_X86_DECIMATE(X, sse2)
#define YATZ_X86_NOISE_SSSE3(X) \
    X(optimize_chroma_dc, optimize_chroma_2x2_dc, ssse3) X(denoise_dct, denoise_dct, ssse3) YATZ_X86_DECIMATE(X, ssse3)
#define YATZ_X86_NOISE_SSE4(X) X(optimize_chroma_dc, optimize_chroma_2x2_dc, sse4)
#define YATZ_X86_NOISE_AVX(X) X(optimize_chroma_dc, optimize_chroma_2x2_dc, avx) X(denoise_dct, denoise_dct, avx)
// Of the decimation scores, just the 64-coefficient one has an AVX2 member; the 15 and 16 rows
// appear with the suffixes sse2, ssse3 and avx512.
#define YATZ_X86_NOISE_AVX2(X) X(denoise_dct, denoise_dct, avx2) X(decimate, decimate_score64, avx2)
#define YATZ_X86_NOISE_AVX512(X) YATZ_X86_DECIMATE(X, avx512)

// The last-position and level/run scans, one list per unit (the SSSE3 unit
// holds the SSSE3 + LZCNT members as well).
#define YATZ_X86_COEFF_MMX2(X) YATZ_X86_LAST_RUN(X, mmx2)
#define YATZ_X86_COEFF_SSE2(X)                                                                                    \
    X(coeff_last, coeff_last15, sse2) X(coeff_last, coeff_last16, sse2) X(coeff_last, coeff_last64, sse2)         \
    X(coeff_level_run, coeff_level_run15, sse2) X(coeff_level_run, coeff_level_run16, sse2)
#define YATZ_X86_COEFF_LZCNT(X) YATZ_X86_LAST_RUN(X, lzcnt)
// The same four names are listed twice, and the differing suffix keeps the symbols apart:
// yatz_coeff_level_run15_ssse3 and yatz_coeff_level_run15_ssse3_lzcnt.
#define YATZ_X86_COEFF_SSSE3(X) YATZ_X86_RUN4(X, ssse3) YATZ_X86_RUN4(X, ssse3_lzcnt)
#define YATZ_X86_COEFF_AVX2(X) X(coeff_last, coeff_last64, avx2)
// Kept apart from YATZ_X86_COEFF_AVX2 so that the two groups can be expanded in different places;
// no name is in both.
#define YATZ_X86_COEFF_AVX2_TABLE(X) X(coeff_level_run, coeff_level_run15, avx2) X(coeff_level_run, coeff_level_run16, avx2)
#define YATZ_X86_COEFF_AVX512(X)                                                                                  \
    X(coeff_last, coeff_last8, avx512) X(coeff_last, coeff_last15, avx512) X(coeff_last, coeff_last16, avx512)    \
    X(coeff_last, coeff_last64, avx512)

// Dequantisation, one list per unit (the yatz_dequant_4x4dc_mmx2 member
// uses MMX instructions only and lives in the MMX unit).
#define YATZ_X86_DEQUANT_MMX(X)                                                                                     \
    X(dequant_4x4, dequant_4x4, mmx) X(dequant_8x8, dequant_8x8, mmx) X(dequant_4x4, dequant_4x4_flat16, mmx)       \
    X(dequant_8x8, dequant_8x8_flat16, mmx) X(dequant_4x4, dequant_4x4dc, mmx2)
#define YATZ_X86_DEQUANT_SSE2(X)                                                                                    \
    X(dequant_4x4, dequant_4x4, sse2) X(dequant_8x8, dequant_8x8, sse2) X(dequant_4x4, dequant_4x4_flat16, sse2)    \
    X(dequant_8x8, dequant_8x8_flat16, sse2) X(dequant_4x4, dequant_4x4dc, sse2)                                    \
    X(idct_dequant_2x4_dc, idct_dequant_2x4_dc, sse2) X(idct_dequant_2x4_dconly, idct_dequant_2x4_dconly, sse2)
// No flat16 rows: with AVX the flat variants exist under the sse2 suffix, and the next ones are
// avx2.
#define YATZ_X86_DEQUANT_AVX(X)                                                                                     \
    X(dequant_4x4, dequant_4x4, avx) X(dequant_8x8, dequant_8x8, avx) X(dequant_4x4, dequant_4x4dc, avx)            \
    X(idct_dequant_2x4_dc, idct_dequant_2x4_dc, avx) X(idct_dequant_2x4_dconly, idct_dequant_2x4_dconly, avx)
#define YATZ_X86_DEQUANT_AVX2(X)                                                                                    \
    X(dequant_4x4, dequant_4x4, avx2) X(dequant_8x8, dequant_8x8, avx2) X(dequant_4x4, dequant_4x4_flat16, avx2)    \
    X(dequant_8x8, dequant_8x8_flat16, avx2) X(dequant_4x4, dequant_4x4dc, avx2)
// The flat16 row is there for 8x8 alone, and there is no 4x4dc row.
#define YATZ_X86_DEQUANT_AVX512(X) \
    X(dequant_4x4, dequant_4x4, avx512) X(dequant_8x8, dequant_8x8, avx512) X(dequant_8x8, dequant_8x8_flat16, avx512)
// The XOP members (yatz/common/x86/xopops.h).
#define YATZ_X86_DEQUANT_XOP(X) X(dequant_4x4, dequant_4x4, xop) X(dequant_8x8, dequant_8x8, xop)

#else // yatz10

// Empty but still defined, because YATZ_X86_QUANT_ALL expands every list by name in both builds;
// an undefined one would be left in the declarations as stray text.
#define YATZ_X86_QUANT_MMX2(X)
// With 32-bit coefficients the 2x2 DC block is 16 bytes, exactly one 128-bit register, so unlike
// the 8-bit build SSE2 can carry this row.
#define YATZ_X86_QUANT_SSE2(X) YATZ_X86_QUANT4(X, sse2) X(quant_dc, quant_2x2_dc, sse2)
#define YATZ_X86_QUANT_SSSE3(X) YATZ_X86_QUANT4(X, ssse3) X(quant_dc, quant_2x2_dc, ssse3)
// Here quant_4x4x4 has an SSE4.1 member, which the 8-bit list lacks.
#define YATZ_X86_QUANT_SSE4(X) YATZ_X86_QUANT4(X, sse4) X(quant_dc, quant_2x2_dc, sse4)
// No 2x2 DC row: the shared header compiles that body only when AVX2 is off, as one 256-bit load
// would cover eight coefficients where the block has four.
#define YATZ_X86_QUANT_AVX2(X) YATZ_X86_QUANT4(X, avx2)

// yatz10's denoise member of the MMX unit is installed with MMX2.
#define YATZ_X86_NOISE_MMX(X) X(denoise_dct, denoise_dct, mmx)
// The chroma DC optimisation has no rows in this build, in this list or the ones below.
#define YATZ_X86_NOISE_SSE2(X) X(denoise_dct, denoise_dct, sse2) YATZ_X86_DECIMATE(X, sse2)
#define YATZ_X86_NOISE_SSSE3(X) X(denoise_dct, denoise_dct, ssse3) YATZ_X86_DECIMATE(X, ssse3)
#define YATZ_X86_NOISE_SSE4(X)
#define YATZ_X86_NOISE_AVX(X) X(denoise_dct, denoise_dct, avx)
#define YATZ_X86_NOISE_AVX2(X) X(denoise_dct, denoise_dct, avx2)
#define YATZ_X86_NOISE_AVX512(X) YATZ_X86_DECIMATE(X, avx512)

#define YATZ_X86_COEFF_MMX2(X) YATZ_X86_LAST_RUN(X, mmx2)
// Adds the 8-coefficient rows to those of the 8-bit build; the 4-coefficient ones remain with the
// mmx2, lzcnt and, for coeff_last, avx512 suffixes.
#define YATZ_X86_COEFF_SSE2(X)                                                                                    \
    X(coeff_last, coeff_last8, sse2) X(coeff_last, coeff_last15, sse2) X(coeff_last, coeff_last16, sse2)          \
    X(coeff_last, coeff_last64, sse2) X(coeff_level_run, coeff_level_run8, sse2)                                  \
    X(coeff_level_run, coeff_level_run15, sse2) X(coeff_level_run, coeff_level_run16, sse2)
#define YATZ_X86_COEFF_LZCNT(X) YATZ_X86_LAST_RUN(X, lzcnt)
#define YATZ_X86_COEFF_SSSE3(X)
#define YATZ_X86_COEFF_AVX2(X) X(coeff_last, coeff_last64, avx2)
#define YATZ_X86_COEFF_AVX2_TABLE(X)
#define YATZ_X86_COEFF_AVX512(X)                                                                                  \
    X(coeff_last, coeff_last4, avx512) X(coeff_last, coeff_last8, avx512) X(coeff_last, coeff_last15, avx512)     \
    X(coeff_last, coeff_last16, avx512) X(coeff_last, coeff_last64, avx512)

// Empty, so the dequant_4x4dc member with the mmx2 suffix is not declared in this build either.
#define YATZ_X86_DEQUANT_MMX(X)
#define YATZ_X86_DEQUANT_SSE2(X)                                                                                 \
    X(dequant_4x4, dequant_4x4, sse2) X(dequant_8x8, dequant_8x8, sse2) X(dequant_4x4, dequant_4x4dc, sse2)      \
    X(idct_dequant_2x4_dc, idct_dequant_2x4_dc, sse2) X(idct_dequant_2x4_dconly, idct_dequant_2x4_dconly, sse2)
#define YATZ_X86_DEQUANT_AVX(X) \
    X(idct_dequant_2x4_dc, idct_dequant_2x4_dc, avx) X(idct_dequant_2x4_dconly, idct_dequant_2x4_dconly, avx)
#define YATZ_X86_DEQUANT_AVX2(X) \
    X(dequant_4x4, dequant_4x4, avx2) X(dequant_8x8, dequant_8x8, avx2) X(dequant_4x4, dequant_4x4dc, avx2)
#define YATZ_X86_DEQUANT_AVX512(X) X(dequant_4x4, dequant_4x4, avx512) X(dequant_8x8, dequant_8x8, avx512)
// Has a 4x4dc row that the 8-bit XOP list does not.
#define YATZ_X86_DEQUANT_XOP(X) \
    X(dequant_4x4, dequant_4x4, xop) X(dequant_8x8, dequant_8x8, xop) X(dequant_4x4, dequant_4x4dc, xop)

#endif

#define YATZ_X86_QUANT_ALL(X) \
    YATZ_X86_QUANT_MMX2(X) YATZ_X86_QUANT_SSE2(X) YATZ_X86_QUANT_SSSE3(X) YATZ_X86_QUANT_SSE4(X) YATZ_X86_QUANT_AVX2(X)
// XOP is held back so that code can expand the other dequantisers without naming members that need
// a unit built with -mxop.
#define YATZ_X86_DEQUANT_BUT_XOP(X) \
    YATZ_X86_DEQUANT_MMX(X) YATZ_X86_DEQUANT_SSE2(X) YATZ_X86_DEQUANT_AVX(X) YATZ_X86_DEQUANT_AVX2(X) YATZ_X86_DEQUANT_AVX512(X)
#define YATZ_X86_COEFF_ALL(X)                                                                                \
    YATZ_X86_COEFF_MMX2(X) YATZ_X86_COEFF_SSE2(X) YATZ_X86_COEFF_LZCNT(X) YATZ_X86_COEFF_SSSE3(X)              \
    YATZ_X86_COEFF_AVX2(X) YATZ_X86_COEFF_AVX2_TABLE(X) YATZ_X86_COEFF_AVX512(X)
#define YATZ_X86_NOISE_ALL(X)                                                                           \
    YATZ_X86_NOISE_MMX(X) YATZ_X86_NOISE_SSE2(X) YATZ_X86_NOISE_SSSE3(X) YATZ_X86_NOISE_SSE4(X)                \
    YATZ_X86_NOISE_AVX(X) YATZ_X86_NOISE_AVX2(X) YATZ_X86_NOISE_AVX512(X)
// Every list of the build, and the source of the declarations below. XOP names are declared even
// where no XOP unit is linked; that is harmless until something refers to one.
#define YATZ_X86_QUANT(X) \
    YATZ_X86_QUANT_ALL(X) YATZ_X86_DEQUANT_BUT_XOP(X) YATZ_X86_COEFF_ALL(X) YATZ_X86_DEQUANT_XOP(X) YATZ_X86_NOISE_ALL(X)

// The type must name a function type, so that the line declares a function; with a pointer type it
// would define a variable in each unit that includes this header. For example X(quant_dc,
// quant_4x4_dc, sse2) gives yatz_quant_dc_fn yatz_quant_4x4_dc_sse2.
#define YATZ_X86_DECLARE_QUANT(type, name, sfx) yatz_##type##_fn yatz_##name##_##sfx;

extern "C" {
// C linkage has to match the extern "C" blocks in which the units expand their lists, or the
// declared and defined symbols would differ at link time.
YATZ_X86_QUANT(YATZ_X86_DECLARE_QUANT)
}

#endif
