// The 4x4 transforms on the 64-bit MMX registers: 16-bit lanes, one 4x4 row
// per register; in yatz10 the forward transforms' outputs as 32-bit
// multiply-adds (below). The compositions step the pointers over the 4x4
// body. The members leave the MMX state in use.
#include "yatz/common/x86/dct-mmx.h"

namespace {

#if YATZ_BIT_DEPTH == 8

// Source minus prediction of a 4-sample row, as words.
inline __m64 diff4(const pixel* a, const pixel* b)
{
    const __m64 z = _mm_setzero_si64();
    return _mm_sub_pi16(_mm_unpacklo_pi8(load4(a), z), _mm_unpacklo_pi8(load4(b), z));
}

inline void sub4x4_dct_body(dctcoef d[16], const pixel* a, const pixel* b)
{
    __m64 r0 = diff4(a, b), r1 = diff4(a + YATZ_FENC_STRIDE, b + YATZ_FDEC_STRIDE);
    __m64 r2 = diff4(a + 2 * YATZ_FENC_STRIDE, b + 2 * YATZ_FDEC_STRIDE);
    __m64 r3 = diff4(a + 3 * YATZ_FENC_STRIDE, b + 3 * YATZ_FDEC_STRIDE);
    forward4x4<MmxWords>(r0, r1, r2, r3);
    mmx_store4x4(d, r0, r1, r2, r3);
}

// The prediction row plus (v >> 6), saturated to bytes.
inline void add_row4(pixel* p, __m64 v)
{
    const __m64 pred = _mm_unpacklo_pi8(load4(p), _mm_setzero_si64());
    const __m64 out = _mm_packs_pu16(_mm_adds_pi16(pred, _mm_srai_pi16(v, 6)), _mm_setzero_si64());
    const int bytes = _mm_cvtsi64_si32(out);
    memcpy(p, &bytes, 4);
}

inline void add4x4_idct_body(pixel* p, const dctcoef d[16])
{
    __m64 c0 = mmx_load64(d), c1 = mmx_load64(d + 4), c2 = mmx_load64(d + 8), c3 = mmx_load64(d + 12);
    inverse4x4<MmxWords>(c0, c1, c2, c3);
    add_row4(p, c0);
    add_row4(p + YATZ_FDEC_STRIDE, c1);
    add_row4(p + 2 * YATZ_FDEC_STRIDE, c2);
    add_row4(p + 3 * YATZ_FDEC_STRIDE, c3);
}

inline void add8x8_idct_body(pixel* p, dctcoef d[4][16])
{
    add4x4_idct_body(p, d[0]);
    add4x4_idct_body(p + 4, d[1]);
    add4x4_idct_body(p + 4 * YATZ_FDEC_STRIDE, d[2]);
    add4x4_idct_body(p + 4 * YATZ_FDEC_STRIDE + 4, d[3]);
}

// The 8x8 transforms' block: half a row per register.
struct Dct8Block : MmxWords
{
    static const int lanes = 4, groups = 2;
    static V residual(const pixel* a, const pixel* b) { return diff4(a, b); }
    static V load(const dctcoef* d) { return mmx_load64(d); }
    static void store(dctcoef* d, V v) { mmx_store64(d, v); }
    static void add_row(pixel* p, V v) { add_row4(p, v); }
};

// Groups of four in, the Hadamard across the groups, a transpose, and
// across again: no rounding, 16-bit wrap-around like the portable kernel's
// final store.
inline void idct4x4dc_body(dctcoef d[16])
{
    __m64 c0 = mmx_load64(d), c1 = mmx_load64(d + 4), c2 = mmx_load64(d + 8), c3 = mmx_load64(d + 12);
    hadamard4<MmxWords>(c0, c1, c2, c3);
    MmxWords::transpose4(c0, c1, c2, c3);
    hadamard4<MmxWords>(c0, c1, c2, c3);
    mmx_store4x4(d, c0, c1, c2, c3);
}

#else // yatz10

// The residual of 10-bit samples lies in -1023..1023, and the vertical pass
// leaves at most 6 x 1023 per lane: both fit 16-bit lanes, one row per
// register, so the four rows and the butterfly's temporaries stay in the
// eight MMX registers. The horizontal pass forms its sums and differences
// (at most 12 x 1023) in 16-bit lanes too and its outputs, which reach
// 36 x 1023, as 32-bit multiply-adds of interleaved word pairs. The
// transform is exact integer arithmetic, so the result equals the
// portable kernel's 32-bit one.

// Source minus prediction of a 4-sample row, as words.
inline __m64 diff4(const pixel* a, const pixel* b)
{
    return _mm_sub_pi16(mmx_load64(a), mmx_load64(b));
}

// x k0 + y k1 for the lane pairs (x, y) of the words' low or high half, as
// double words.
inline __m64 pair_lo(__m64 x, __m64 y, __m64 k)
{
    return _mm_madd_pi16(_mm_unpacklo_pi16(x, y), k);
}

inline __m64 pair_hi(__m64 x, __m64 y, __m64 k)
{
    return _mm_madd_pi16(_mm_unpackhi_pi16(x, y), k);
}

inline void sub4x4_dct_body(dctcoef d[16], const pixel* a, const pixel* b)
{
    __m64 r0 = diff4(a, b), r1 = diff4(a + YATZ_FENC_STRIDE, b + YATZ_FDEC_STRIDE);
    __m64 r2 = diff4(a + 2 * YATZ_FENC_STRIDE, b + 2 * YATZ_FDEC_STRIDE);
    __m64 r3 = diff4(a + 3 * YATZ_FENC_STRIDE, b + 3 * YATZ_FDEC_STRIDE);
    forward4<MmxWords>(r0, r1, r2, r3);
    MmxWords::transpose4(r0, r1, r2, r3); // r[x]: column x, lane v
    const __m64 s03 = _mm_add_pi16(r0, r3), s12 = _mm_add_pi16(r1, r2);
    const __m64 d03 = _mm_sub_pi16(r0, r3), d12 = _mm_sub_pi16(r1, r2);
    const __m64 plus = _mm_set_pi16(1, 1, 1, 1), minus = _mm_set_pi16(-1, 1, -1, 1);
    const __m64 two = _mm_set_pi16(1, 2, 1, 2), minusTwo = _mm_set_pi16(-2, 1, -2, 1);
    // Vector u of horizontal frequency at d + 4 u, lanes v = 0, 1 then 2, 3.
    mmx_store64(d, pair_lo(s03, s12, plus));
    mmx_store64(d + 2, pair_hi(s03, s12, plus));
    mmx_store64(d + 8, pair_lo(s03, s12, minus));
    mmx_store64(d + 10, pair_hi(s03, s12, minus));
    mmx_store64(d + 4, pair_lo(d03, d12, two));
    mmx_store64(d + 6, pair_hi(d03, d12, two));
    mmx_store64(d + 12, pair_lo(d03, d12, minusTwo));
    mmx_store64(d + 14, pair_hi(d03, d12, minusTwo));
}

#endif

inline void sub8x8_dct_body(dctcoef d[4][16], const pixel* a, const pixel* b)
{
    sub4x4_dct_body(d[0], a, b);
    sub4x4_dct_body(d[1], a + 4, b + 4);
    sub4x4_dct_body(d[2], a + 4 * YATZ_FENC_STRIDE, b + 4 * YATZ_FDEC_STRIDE);
    sub4x4_dct_body(d[3], a + 4 * YATZ_FENC_STRIDE + 4, b + 4 * YATZ_FDEC_STRIDE + 4);
}

} // namespace

extern "C" {
YATZ_X86_DCT_MMX(YATZ_X86_DEFINE_DCT)
}
