// The one-dimensional 4-point stages of the transform members, written once
// over a vector type: O supplies V (one 4x4 row or column per lane group),
// add, sub and sar1 (arithmetic shift right by one), and transpose4, which
// turns four vectors of four lanes (per lane group) into their transpose.
// Each stage works across the four vectors, lane by lane. Internal to each
// unit, and the member-defining macros every transform unit expands.
#ifndef YATZ_COMMON_X86_DCT_BUTTERFLY_H
#define YATZ_COMMON_X86_DCT_BUTTERFLY_H

#include "yatz/common/x86/dct.h"

#include <type_traits>

namespace {

// Whether O forms a x k + c (k a small constant) in one operation,
// O::mul_add(a, k, c); such an O says so by O::fused_mul_add.
template<class O, class = void>
struct HasMulAdd : std::false_type
{};
template<class O>
struct HasMulAdd<O, std::void_t<decltype(O::fused_mul_add)>> : std::true_type
{};

// a + k b for k = 2 or -2: a multiply-add where O has one, else adds.
template<class O, int k>
inline typename O::V add_scaled(typename O::V a, typename O::V b)
{
    if constexpr (HasMulAdd<O>::value)
        return O::mul_add(b, k, a);
    else if constexpr (k > 0)
        return O::add(a, O::add(b, b));
    else
        return O::sub(a, O::add(b, b));
}

// out0 = s03 + s12, out1 = 2 d03 + d12, out2 = s03 - s12, out3 = d03 - 2 d12.
template<class O>
inline void forward4(typename O::V& a0, typename O::V& a1, typename O::V& a2, typename O::V& a3)
{
    const typename O::V s03 = O::add(a0, a3), s12 = O::add(a1, a2);
    const typename O::V d03 = O::sub(a0, a3), d12 = O::sub(a1, a2);
    a0 = O::add(s03, s12);
    a1 = add_scaled<O, 2>(d12, d03);
    a2 = O::sub(s03, s12);
    a3 = add_scaled<O, -2>(d03, d12);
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

// The 8-point stages, lane by lane across x[0], x[s], ..., x[7 s]; each
// quarter or half is taken by shifting right (>> 2 as two >> 1).
template<class O>
inline typename O::V sar2(typename O::V a)
{
    return O::sar1(O::sar1(a));
}

template<class O>
inline void forward8(typename O::V* x, int s)
{
    typedef typename O::V V;
    const V s07 = O::add(x[0], x[7 * s]), s16 = O::add(x[s], x[6 * s]);
    const V s25 = O::add(x[2 * s], x[5 * s]), s34 = O::add(x[3 * s], x[4 * s]);
    const V d07 = O::sub(x[0], x[7 * s]), d16 = O::sub(x[s], x[6 * s]);
    const V d25 = O::sub(x[2 * s], x[5 * s]), d34 = O::sub(x[3 * s], x[4 * s]);
    const V a0 = O::add(s07, s34), a1 = O::add(s16, s25), a2 = O::sub(s07, s34), a3 = O::sub(s16, s25);
    const V a4 = O::add(O::add(d16, d25), O::add(d07, O::sar1(d07)));
    const V a5 = O::sub(O::sub(d07, d34), O::add(d25, O::sar1(d25)));
    const V a6 = O::sub(O::add(d07, d34), O::add(d16, O::sar1(d16)));
    const V a7 = O::add(O::sub(d16, d25), O::add(d34, O::sar1(d34)));
    x[0] = O::add(a0, a1);
    x[s] = O::add(a4, sar2<O>(a7));
    x[2 * s] = O::add(a2, O::sar1(a3));
    x[3 * s] = O::add(a5, sar2<O>(a6));
    x[4 * s] = O::sub(a0, a1);
    x[5 * s] = O::sub(a6, sar2<O>(a5));
    x[6 * s] = O::sub(O::sar1(a2), a3);
    x[7 * s] = O::sub(sar2<O>(a4), a7);
}

template<class O>
inline void inverse8(typename O::V* w, int s)
{
    typedef typename O::V V;
    const V a0 = O::add(w[0], w[4 * s]), a4 = O::sub(w[0], w[4 * s]);
    const V a2 = O::sub(O::sar1(w[2 * s]), w[6 * s]), a6 = O::add(O::sar1(w[6 * s]), w[2 * s]);
    const V b0 = O::add(a0, a6), b2 = O::add(a4, a2), b4 = O::sub(a4, a2), b6 = O::sub(a0, a6);
    const V w1 = w[s], w3 = w[3 * s], w5 = w[5 * s], w7 = w[7 * s];
    const V a1 = O::sub(O::sub(w5, w3), O::add(w7, O::sar1(w7)));
    const V a3 = O::sub(O::add(w1, w7), O::add(w3, O::sar1(w3)));
    const V a5 = O::add(O::sub(w7, w1), O::add(w5, O::sar1(w5)));
    const V a7 = O::add(O::add(w3, w5), O::add(w1, O::sar1(w1)));
    const V b1 = O::add(sar2<O>(a7), a1), b3 = O::add(a3, sar2<O>(a5));
    const V b5 = O::sub(sar2<O>(a3), a5), b7 = O::sub(a7, sar2<O>(a1));
    w[0] = O::add(b0, b7);
    w[s] = O::add(b2, b5);
    w[2 * s] = O::add(b4, b3);
    w[3 * s] = O::add(b6, b1);
    w[4 * s] = O::sub(b6, b1);
    w[5 * s] = O::sub(b4, b3);
    w[6 * s] = O::sub(b2, b5);
    w[7 * s] = O::sub(b0, b7);
}

// An 8x8 block as b[groups * row + group]: B::groups vectors of B::lanes lanes
// per row. B adds to O's ops lanes, groups, residual (a row group of
// source minus prediction), load and store (coefficients), add_row (the
// prediction plus v >> 6, clipped) and, for one group of eight lanes,
// join (rows i and i + 4 after transpose4 into the full transpose).
template<class B>
inline void transpose8(typename B::V* b)
{
    if constexpr (B::groups == 1) {
        B::transpose4(b[0], b[1], b[2], b[3]);
        B::transpose4(b[4], b[5], b[6], b[7]);
        for (int i = 0; i < 4; i++)
            B::join(b[i], b[i + 4]);
    } else {
        for (int t = 0; t < 4; t++) {
            typename B::V* q = b + 8 * (t >> 1) + (t & 1);
            B::transpose4(q[0], q[2], q[4], q[6]);
        }
        for (int i = 0; i < 4; i++) {
            const typename B::V t = b[2 * i + 1];
            b[2 * i + 1] = b[2 * (i + 4)];
            b[2 * (i + 4)] = t;
        }
    }
}

// Down the columns (vectors by row, lanes x), across the rows; out by
// horizontal frequency u, lanes v: dct[8 u + v].
template<class B>
inline void sub8x8_dct8_rows(dctcoef dct[64], const pixel* a, const pixel* b)
{
    const int g = B::groups;
    typename B::V x[16];
    for (int y = 0; y < 8; y++)
        for (int k = 0; k < g; k++)
            x[y * g + k] = B::residual(a + y * YATZ_FENC_STRIDE + k * B::lanes, b + y * YATZ_FDEC_STRIDE + k * B::lanes);
    for (int k = 0; k < g; k++)
        forward8<B>(x + k, g);
    transpose8<B>(x);
    for (int k = 0; k < g; k++)
        forward8<B>(x + k, g);
    for (int i = 0; i < 8 * g; i++)
        B::store(dct + i * B::lanes, x[i]);
}

// Across u (vectors by u, lanes v), the 32 of the rounding added to the DC
// column, across v; out by row. The coefficients stay as they were.
template<class B>
inline void add8x8_idct8_rows(pixel* p, const dctcoef dct[64])
{
    const int g = B::groups;
    typename B::V x[16];
    for (int i = 0; i < 8 * g; i++)
        x[i] = B::load(dct + i * B::lanes);
    for (int k = 0; k < g; k++)
        inverse8<B>(x + k, g);
    transpose8<B>(x);
    for (int k = 0; k < g; k++)
        x[k] = B::add(x[k], B::rounding());
    for (int k = 0; k < g; k++)
        inverse8<B>(x + k, g);
    for (int y = 0; y < 8; y++)
        for (int k = 0; k < g; k++)
            B::add_row(p + y * YATZ_FDEC_STRIDE + k * B::lanes, x[y * g + k]);
}

} // namespace

// A member yatz_<slot>_<sfx> calling the unit's body <slot>_body (the 8x8
// transforms: the generic bodies over the unit's Dct8Block).
#define YATZ_DCT_DEFINE_sub4x4_dct(name) \
    void name(dctcoef d[16], pixel* a, pixel* b) { sub4x4_dct_body(d, a, b); }
#define YATZ_DCT_DEFINE_sub8x8_dct(name) \
    void name(dctcoef d[4][16], pixel* a, pixel* b) { sub8x8_dct_body(d, a, b); }
#if defined(YATZ_DCT_SUB16X16_BODY) // the unit transforms whole 16-sample rows
#define YATZ_DCT_DEFINE_sub16x16_dct(name) \
    void name(dctcoef d[16][16], pixel* a, pixel* b) { sub16x16_dct_body(d, a, b); }
#else
#define YATZ_DCT_DEFINE_sub16x16_dct(name)                         \
    void name(dctcoef d[16][16], pixel* a, pixel* b)               \
    {                                                              \
        sub8x8_dct_body(d, a, b);                                  \
        sub8x8_dct_body(d + 4, a + 8, b + 8);                      \
        sub8x8_dct_body(d + 8, a + 8 * YATZ_FENC_STRIDE, b + 8 * YATZ_FDEC_STRIDE); \
        sub8x8_dct_body(d + 12, a + 8 * YATZ_FENC_STRIDE + 8, b + 8 * YATZ_FDEC_STRIDE + 8); \
    }
#endif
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
#define YATZ_DCT_DEFINE_sub8x8_dct8(name) \
    void name(dctcoef d[64], pixel* a, pixel* b) { sub8x8_dct8_rows<Dct8Block>(d, a, b); }
#define YATZ_DCT_DEFINE_sub16x16_dct8(name)                                                            \
    void name(dctcoef d[4][64], pixel* a, pixel* b)                                                    \
    {                                                                                                  \
        for (int i = 0; i < 4; i++)                                                                    \
            sub8x8_dct8_rows<Dct8Block>(d[i], a + (i >> 1) * 8 * YATZ_FENC_STRIDE + (i & 1) * 8,       \
                                        b + (i >> 1) * 8 * YATZ_FDEC_STRIDE + (i & 1) * 8);            \
    }
#define YATZ_DCT_DEFINE_add8x8_idct8(name) \
    void name(pixel* p, dctcoef d[64]) { add8x8_idct8_rows<Dct8Block>(p, d); }
#define YATZ_DCT_DEFINE_add16x16_idct8(name)                                                                \
    void name(pixel* p, dctcoef d[4][64])                                                                   \
    {                                                                                                       \
        for (int i = 0; i < 4; i++)                                                                         \
            add8x8_idct8_rows<Dct8Block>(p + (i >> 1) * 8 * YATZ_FDEC_STRIDE + (i & 1) * 8, d[i]);         \
    }
#define YATZ_X86_DEFINE_DCT(slot, sfx) YATZ_DCT_DEFINE_##slot(yatz_##slot##_##sfx)

#endif
