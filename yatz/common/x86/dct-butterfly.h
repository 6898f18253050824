// The one-dimensional 4-point stages of the transform members, written once
// over a vector type: O supplies V (one 4x4 row or column per lane group),
// add, sub and sar1 (arithmetic shift right by one), and transpose4, which
// turns four vectors of four lanes (per lane group) into their transpose.
// Each stage works across the four vectors, lane by lane. Internal to each
// unit, and the member-defining macros every transform unit expands.
#ifndef YATZ_COMMON_X86_DCT_BUTTERFLY_H
#define YATZ_COMMON_X86_DCT_BUTTERFLY_H

#include "yatz/common/x86/dct.h"

namespace {

// out0 = s03 + s12, out1 = 2 d03 + d12, out2 = s03 - s12, out3 = d03 - 2 d12.
template<class O>
inline void forward4(typename O::V& a0, typename O::V& a1, typename O::V& a2, typename O::V& a3)
{
    const typename O::V s03 = O::add(a0, a3), s12 = O::add(a1, a2);
    const typename O::V d03 = O::sub(a0, a3), d12 = O::sub(a1, a2);
    a0 = O::add(s03, s12);
    a1 = O::add(O::add(d03, d03), d12);
    a2 = O::sub(s03, s12);
    a3 = O::sub(d03, O::add(d12, d12));
}

// e0 = d0 + d2, e1 = d0 - d2, e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
// out = e0 + e3, e1 + e2, e1 - e2, e0 - e3.
template<class O>
inline void inverse4(typename O::V& d0, typename O::V& d1, typename O::V& d2, typename O::V& d3)
{
    const typename O::V e0 = O::add(d0, d2), e1 = O::sub(d0, d2);
    const typename O::V e2 = O::sub(O::sar1(d1), d3), e3 = O::add(d1, O::sar1(d3));
    d0 = O::add(e0, e3);
    d1 = O::add(e1, e2);
    d2 = O::sub(e1, e2);
    d3 = O::sub(e0, e3);
}

// The DC Hadamard: ++++, ++--, +--+, +-+-.
template<class O>
inline void hadamard4(typename O::V& x0, typename O::V& x1, typename O::V& x2, typename O::V& x3)
{
    const typename O::V a = O::add(x0, x1), b = O::add(x2, x3);
    const typename O::V c = O::sub(x0, x1), d = O::sub(x2, x3);
    x0 = O::add(a, b);
    x1 = O::sub(a, b);
    x2 = O::sub(c, d);
    x3 = O::add(c, d);
}

// A 4x4 forward transform of rows r (lanes: columns) into vectors of
// horizontal frequency u (lanes: vertical frequency v).
template<class O>
inline void forward4x4(typename O::V& r0, typename O::V& r1, typename O::V& r2, typename O::V& r3)
{
    forward4<O>(r0, r1, r2, r3);
    O::transpose4(r0, r1, r2, r3);
    forward4<O>(r0, r1, r2, r3);
}

// The inverse of vectors u (lanes v) into rows y (lanes x), with the 32 of
// the final rounding added to the DC row between the passes.
template<class O>
inline void inverse4x4(typename O::V& c0, typename O::V& c1, typename O::V& c2, typename O::V& c3)
{
    inverse4<O>(c0, c1, c2, c3);
    O::transpose4(c0, c1, c2, c3);
    c0 = O::add(c0, O::rounding());
    inverse4<O>(c0, c1, c2, c3);
}

} // namespace

// A member yatz_<slot>_<sfx> calling the unit's body <slot>_body.
#define YATZ_DCT_DEFINE_sub4x4_dct(name) \
    void name(dctcoef d[16], pixel* a, pixel* b) { sub4x4_dct_body(d, a, b); }
#define YATZ_DCT_DEFINE_sub8x8_dct(name) \
    void name(dctcoef d[4][16], pixel* a, pixel* b) { sub8x8_dct_body(d, a, b); }
#define YATZ_DCT_DEFINE_sub16x16_dct(name)                         \
    void name(dctcoef d[16][16], pixel* a, pixel* b)               \
    {                                                              \
        sub8x8_dct_body(d, a, b);                                  \
        sub8x8_dct_body(d + 4, a + 8, b + 8);                      \
        sub8x8_dct_body(d + 8, a + 8 * YATZ_FENC_STRIDE, b + 8 * YATZ_FDEC_STRIDE); \
        sub8x8_dct_body(d + 12, a + 8 * YATZ_FENC_STRIDE + 8, b + 8 * YATZ_FDEC_STRIDE + 8); \
    }
#define YATZ_DCT_DEFINE_add4x4_idct(name) \
    void name(pixel* p, dctcoef d[16]) { add4x4_idct_body(p, d); }
#define YATZ_DCT_DEFINE_add8x8_idct(name) \
    void name(pixel* p, dctcoef d[4][16]) { add8x8_idct_body(p, d); }
#define YATZ_DCT_DEFINE_add16x16_idct(name)                \
    void name(pixel* p, dctcoef d[16][16])                 \
    {                                                      \
        add8x8_idct_body(p, d);                            \
        add8x8_idct_body(p + 8, d + 4);                    \
        add8x8_idct_body(p + 8 * YATZ_FDEC_STRIDE, d + 8); \
        add8x8_idct_body(p + 8 * YATZ_FDEC_STRIDE + 8, d + 12); \
    }
#define YATZ_DCT_DEFINE_dct4x4dc(name) \
    void name(dctcoef d[16]) { dct4x4dc_body(d); }
#define YATZ_DCT_DEFINE_idct4x4dc(name) \
    void name(dctcoef d[16]) { idct4x4dc_body(d); }
#define YATZ_DCT_DEFINE_dct2x4dc(name) \
    void name(dctcoef d[8], dctcoef b[8][16]) { dct2x4dc_body(d, b); }
#define YATZ_DCT_DEFINE_sub8x8_dct_dc(name) \
    void name(dctcoef d[4], pixel* a, pixel* b) { sub8x8_dct_dc_body(d, a, b); }
#define YATZ_DCT_DEFINE_sub8x16_dct_dc(name) \
    void name(dctcoef d[8], pixel* a, pixel* b) { sub8x16_dct_dc_body(d, a, b); }
#define YATZ_DCT_DEFINE_add8x8_idct_dc(name) \
    void name(pixel* p, dctcoef d[4]) { add8x8_idct_dc_body(p, d); }
#define YATZ_DCT_DEFINE_add16x16_idct_dc(name) \
    void name(pixel* p, dctcoef d[16]) { add16x16_idct_dc_body(p, d); }
#define YATZ_X86_DEFINE_DCT(slot, sfx) YATZ_DCT_DEFINE_##slot(yatz_##slot##_##sfx)

#endif
