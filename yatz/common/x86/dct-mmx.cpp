// The 4x4 transforms on the 64-bit MMX registers: 16-bit lanes, one 4x4 row
// per register, in yatz; in yatz10 the forward transforms in 32-bit lanes,
// one row in a register pair. The compositions step the pointers over the
// 4x4 body. The members leave the MMX state in use.
#include "yatz/common/x86/dct-mmx.h"

namespace {

#if YATZ_BIT_DEPTH == 8

// Source minus prediction of a 4-sample row, as words.
inline __m64 diff4(const pixel* a, const pixel* b)
{
    const __m64 z = _mm_setzero_si64();
    return _mm_sub_pi16(_mm_unpacklo_pi8(mmx_load32(a), z), _mm_unpacklo_pi8(mmx_load32(b), z));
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
    const __m64 pred = _mm_unpacklo_pi8(mmx_load32(p), _mm_setzero_si64());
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

#else // yatz10: 32-bit lanes, a row of four in two registers.

struct Dwords
{
    struct V
    {
        __m64 lo, hi; // lanes 0-1, 2-3
    };
    static V add(V a, V b) { return {_mm_add_pi32(a.lo, b.lo), _mm_add_pi32(a.hi, b.hi)}; }
    static V sub(V a, V b) { return {_mm_sub_pi32(a.lo, b.lo), _mm_sub_pi32(a.hi, b.hi)}; }
    static void transpose4(V& r0, V& r1, V& r2, V& r3)
    {
        const V t0 = {_mm_unpacklo_pi32(r0.lo, r1.lo), _mm_unpacklo_pi32(r2.lo, r3.lo)};
        const V t1 = {_mm_unpackhi_pi32(r0.lo, r1.lo), _mm_unpackhi_pi32(r2.lo, r3.lo)};
        const V t2 = {_mm_unpacklo_pi32(r0.hi, r1.hi), _mm_unpacklo_pi32(r2.hi, r3.hi)};
        const V t3 = {_mm_unpackhi_pi32(r0.hi, r1.hi), _mm_unpackhi_pi32(r2.hi, r3.hi)};
        r0 = t0;
        r1 = t1;
        r2 = t2;
        r3 = t3;
    }
};

// Source minus prediction of a 4-sample row (10-bit values, so the words
// widen with zeros), as double words.
inline Dwords::V diff4(const pixel* a, const pixel* b)
{
    const __m64 z = _mm_setzero_si64();
    const __m64 x = mmx_load64(a), y = mmx_load64(b);
    return {_mm_sub_pi32(_mm_unpacklo_pi16(x, z), _mm_unpacklo_pi16(y, z)),
            _mm_sub_pi32(_mm_unpackhi_pi16(x, z), _mm_unpackhi_pi16(y, z))};
}

inline void store_row(dctcoef* d, Dwords::V v)
{
    mmx_store64(d, v.lo);
    mmx_store64(d + 2, v.hi);
}

inline void sub4x4_dct_body(dctcoef d[16], const pixel* a, const pixel* b)
{
    Dwords::V r0 = diff4(a, b), r1 = diff4(a + YATZ_FENC_STRIDE, b + YATZ_FDEC_STRIDE);
    Dwords::V r2 = diff4(a + 2 * YATZ_FENC_STRIDE, b + 2 * YATZ_FDEC_STRIDE);
    Dwords::V r3 = diff4(a + 3 * YATZ_FENC_STRIDE, b + 3 * YATZ_FDEC_STRIDE);
    forward4x4<Dwords>(r0, r1, r2, r3);
    store_row(d, r0);
    store_row(d + 4, r1);
    store_row(d + 8, r2);
    store_row(d + 12, r3);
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
