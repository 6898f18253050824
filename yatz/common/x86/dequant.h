// Dequantisation written once over a lane-traits struct L that each unit
// defines with its own instruction set (internal to the unit). Results equal
// the portable kernels of yatz/common/quant.h for every input whose table
// entries are below 32768: products keep their low 16 bits (yatz) or 32 bits
// (yatz10) as the portable kernels do, and the rounding path narrows its
// 32-bit sums by truncation, not saturation.
//
// L gives L::kStep coefficients a step: load, store, mul (low 16 bits of
// the products; yatz10: with a table row, 32 bits) and shl; in yatz set1,
// low16 (a row's entries narrowed to their low 16 bits), mul_round
// ((c x t + f) >> s from 32-bit products) and mul_round1 (one multiplier);
// in yatz10 mul1, sar and add1.
#ifndef YATZ_COMMON_X86_DEQUANT_H
#define YATZ_COMMON_X86_DEQUANT_H

#include "yatz/common/x86/quant.h"

#include <cstdint>
#include <type_traits>

namespace {

#if YATZ_BIT_DEPTH == 8

// The flat dequantisation scales by QP remainder: 4x4 by position class
// (both coordinates even, both odd, else), 8x8 by the six classes of the
// standard's 8x8 table.
constexpr int kFlat4Scale[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr int kFlat8Scale[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                               {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

constexpr int flat4_class(int i)
{
    return (i & 1) == 0 && ((i >> 2) & 1) == 0 ? 0 : (i & 1) && ((i >> 2) & 1) ? 1 : 2;
}

constexpr int flat8_class(int i)
{
    const int y = i >> 3, x = i & 7;
    return x % 4 == 0 && y % 4 == 0   ? 0
           : x % 2 == 1 && y % 2 == 1 ? 1
           : x % 4 == 2 && y % 4 == 2 ? 2
           : (x % 4 == 0 && y % 2 == 1) || (y % 4 == 0 && x % 2 == 1) ? 3
           : x % 4 == 0 || y % 4 == 0 ? 4
                                      : 5;
}

struct FlatRows
{
    alignas(64) int16_t four[6][16]{};
    alignas(64) int16_t eight[6][64]{};
    constexpr FlatRows()
    {
        for (int r = 0; r < 6; r++) {
            for (int i = 0; i < 16; i++)
                four[r][i] = (int16_t)kFlat4Scale[r][flat4_class(i)];
            for (int i = 0; i < 64; i++)
                eight[r][i] = (int16_t)kFlat8Scale[r][flat8_class(i)];
        }
    }
};

// Built at compile time: a guarded local static would put a call with a
// stack argument in every member, whose entry then realigns its frame
// through a second frame pointer and spills its arguments on each call.
constexpr FlatRows kFlatRows{};

const FlatRows& flat_rows()
{
    return kFlatRows;
}

// The per-width steps of the drivers below: products keeping the low bits
// (with a table row or one multiplier) and the rounding path (s < 0).
template<class L>
inline typename L::V product_row(typename L::V c, const int* t)
{
    return L::mul(c, L::low16(t));
}

template<class L>
inline typename L::V product_one(typename L::V c, int m)
{
    return L::mul(c, L::set1(m));
}

template<class L>
inline typename L::V round_row(typename L::V c, const int* t, int f, int s)
{
    return L::mul_round(c, t, f, s);
}

template<class L>
inline typename L::V round_one(typename L::V c, int m, int f, int s)
{
    return L::mul_round1(c, m, f, s);
}

#else

template<class L>
inline typename L::V product_row(typename L::V c, const int* t)
{
    return L::mul(c, t);
}

template<class L>
inline typename L::V product_one(typename L::V c, int m)
{
    return L::mul1(c, m);
}

// Traits that fuse the product and the addition of f say so by kFusesMulAdd
// and give mul_add and mul_add1.
template<class L, class = void>
struct FusesMulAdd : std::false_type
{
};
template<class L>
struct FusesMulAdd<L, std::void_t<decltype(L::kFusesMulAdd)>> : std::true_type
{
};

// 32-bit coefficients: product, + f, >> s.
template<class L>
inline typename L::V round_row(typename L::V c, const int* t, int f, int s)
{
    if constexpr (FusesMulAdd<L>::value)
        return L::sar(L::mul_add(c, t, f), s);
    else
        return L::sar(L::add1(product_row<L>(c, t), f), s);
}

template<class L>
inline typename L::V round_one(typename L::V c, int m, int f, int s)
{
    if constexpr (FusesMulAdd<L>::value)
        return L::sar(L::mul_add1(c, m, f), s);
    else
        return L::sar(L::add1(product_one<L>(c, m), f), s);
}

#endif

// s = qp / 6 - shift; s >= 0: c x t << s, else (c x t + 2^(-s-1)) >> -s.
template<class L, int N, int SHIFT>
inline void dequant_rows(dctcoef* c, const int* row, int qp)
{
    const int s = qp / 6 - SHIFT;
    if (s >= 0) {
#pragma GCC unroll 8
        for (int i = 0; i < N; i += L::kStep)
            L::store(c + i, L::shl(product_row<L>(L::load(c + i), row + i), s));
    } else {
        const int f = 1 << (-s - 1);
#pragma GCC unroll 8
        for (int i = 0; i < N; i += L::kStep)
            L::store(c + i, round_row<L>(L::load(c + i), row + i, f, -s));
    }
}

template<class L>
inline void dequant_dc_rows(dctcoef* c, int m, int qp)
{
    const int s = qp / 6 - 6;
    if (s >= 0) {
#pragma GCC unroll 4
        for (int i = 0; i < 16; i += L::kStep)
            L::store(c + i, product_one<L>(L::load(c + i), m << s));
    } else {
        const int f = 1 << (-s - 1);
#pragma GCC unroll 4
        for (int i = 0; i < 16; i += L::kStep)
            L::store(c + i, round_one<L>(L::load(c + i), m, f, -s));
    }
}

#if YATZ_BIT_DEPTH == 8

// Flat tables hold 16 x the built-in scales, so one product with the scale
// shifted left by qp / 6 covers every QP of a 4x4 block.
template<class L>
inline void dequant_flat4(dctcoef* c, int qp)
{
    const int16_t* v = flat_rows().four[qp % 6];
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += L::kStep)
        L::store(c + i, L::mul(L::load(c + i), L::shl(L::load(v + i), qp / 6)));
}

// 8x8: the identity needs qp / 6 >= 2; lower QPs take the general kernel.
template<class L>
inline void dequant_flat8(dctcoef* c, int (*table)[64], int qp)
{
    if (qp < 12) {
        dequant_rows<L, 64, 6>(c, table[qp % 6], qp);
        return;
    }
    const int16_t* v = flat_rows().eight[qp % 6];
#pragma GCC unroll 8
    for (int i = 0; i < 64; i += L::kStep)
        L::store(c + i, L::mul(L::load(c + i), L::shl(L::load(v + i), qp / 6 - 2)));
}

#endif

} // namespace

// The members of a unit: X(dequant_4x4, name, sfx) etc. from the lists of
// yatz/common/x86/quant.h expand to these, each on the unit's traits L.
#define YATZ_DEQUANT_DEFINE_dequant_4x4_dequant_4x4(sfx) \
    void yatz_dequant_4x4_##sfx(dctcoef* c, int (*t)[16], int qp) { dequant_rows<L, 16, 4>(c, t[qp % 6], qp); }
#define YATZ_DEQUANT_DEFINE_dequant_8x8_dequant_8x8(sfx) \
    void yatz_dequant_8x8_##sfx(dctcoef* c, int (*t)[64], int qp) { dequant_rows<L, 64, 6>(c, t[qp % 6], qp); }
#define YATZ_DEQUANT_DEFINE_dequant_4x4_dequant_4x4dc(sfx) \
    void yatz_dequant_4x4dc_##sfx(dctcoef* c, int (*t)[16], int qp) { dequant_dc_rows<L>(c, t[qp % 6][0], qp); }
#define YATZ_DEQUANT_DEFINE_dequant_4x4_dequant_4x4_flat16(sfx) \
    void yatz_dequant_4x4_flat16_##sfx(dctcoef* c, int (*)[16], int qp) { dequant_flat4<L>(c, qp); }
#define YATZ_DEQUANT_DEFINE_dequant_8x8_dequant_8x8_flat16(sfx) \
    void yatz_dequant_8x8_flat16_##sfx(dctcoef* c, int (*t)[64], int qp) { dequant_flat8<L>(c, t, qp); }
#define YATZ_X86_DEFINE_DEQUANT(type, name, sfx) YATZ_DEQUANT_DEFINE_##type##_##name(sfx)

#endif
