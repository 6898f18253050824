// SATD and SA8D of 8-bit blocks in int16 lanes, shared by the SSE2 and the
// SSSE3 unit (internal linkage: each unit has its own copy, built with its
// own flags). The including unit defines abs16 for its set.
//
// Differences are widened to int16 rows, the butterflies run between
// registers, an 8x8 (or per-half 4x4) transpose brings the horizontal
// butterflies between registers too, and the last horizontal stage is never
// computed: for a pair (a, b) it would give a + b and a - b, and
// max(|a|, |b|) is half their absolute sum. So every lane collects exact
// half-sums and nothing is shifted or rounded before the end.
#ifndef ZORV_COMMON_X86_PIXEL_HADAMARD_H
#define ZORV_COMMON_X86_PIXEL_HADAMARD_H

#include "zorv/common/primitives.h"
#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

inline __m128i abs16(__m128i x);

inline __m128i diff8(const pixel* a, const pixel* b)
{
    const __m128i z = _mm_setzero_si128();
    return _mm_sub_epi16(_mm_unpacklo_epi8(load8Bytes(a), z), _mm_unpacklo_epi8(load8Bytes(b), z));
}

// Four samples of a row in lanes 0..3, those of the row four below in 4..7.
inline __m128i diff4Pair(const pixel* a, int sa, const pixel* b, int sb)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i x = _mm_unpacklo_epi32(load4Bytes(a), load4Bytes(a + 4 * sa));
    const __m128i y = _mm_unpacklo_epi32(load4Bytes(b), load4Bytes(b + 4 * sb));
    return _mm_sub_epi16(_mm_unpacklo_epi8(x, z), _mm_unpacklo_epi8(y, z));
}

inline __m128i diff4(const pixel* a, const pixel* b)
{
    const __m128i z = _mm_setzero_si128();
    return _mm_sub_epi16(_mm_unpacklo_epi8(load4Bytes(a), z), _mm_unpacklo_epi8(load4Bytes(b), z));
}

inline void butterfly(__m128i& x, __m128i& y)
{
    const __m128i t = x;
    x = _mm_add_epi16(t, y);
    y = _mm_sub_epi16(t, y);
}

// Two 4x4 blocks with rows d[0..3], one in lanes 0..3 and one in 4..7:
// eight int16 lanes holding together half their absolute coefficient sums
// (each lane at most 4080).
inline __m128i satdPair(__m128i (&d)[4])
{
    butterfly(d[0], d[1]);
    butterfly(d[2], d[3]);
    butterfly(d[0], d[2]);
    butterfly(d[1], d[3]);
    // Per half, columns 0 and 1 (2 and 3) of the four coefficient rows.
    const __m128i t0 = _mm_unpacklo_epi16(d[0], d[1]), t1 = _mm_unpackhi_epi16(d[0], d[1]);
    const __m128i t2 = _mm_unpacklo_epi16(d[2], d[3]), t3 = _mm_unpackhi_epi16(d[2], d[3]);
    __m128i l01 = _mm_unpacklo_epi32(t0, t2), l23 = _mm_unpackhi_epi32(t0, t2);
    __m128i r01 = _mm_unpacklo_epi32(t1, t3), r23 = _mm_unpackhi_epi32(t1, t3);
    butterfly(l01, l23);
    butterfly(r01, r23);
    // Columns (0, 1) pair up across the two 64-bit halves.
    l01 = abs16(l01), l23 = abs16(l23), r01 = abs16(r01), r23 = abs16(r23);
    const __m128i left = _mm_max_epi16(_mm_unpacklo_epi64(l01, l23), _mm_unpackhi_epi64(l01, l23));
    const __m128i right = _mm_max_epi16(_mm_unpacklo_epi64(r01, r23), _mm_unpackhi_epi64(r01, r23));
    return _mm_add_epi16(left, right);
}

// Sums satdPair results: in int16 lanes for up to eight of them (at most
// 32640 per lane, no wrap), then widened into int32 lanes.
struct SatdSum
{
    __m128i lanes16 = _mm_setzero_si128();
    __m128i lanes32 = _mm_setzero_si128();
    int pending = 0;

    void add(__m128i v)
    {
        lanes16 = _mm_add_epi16(lanes16, v);
        if (++pending == 8)
            flush();
    }
    void flush()
    {
        lanes32 = _mm_add_epi32(lanes32, _mm_madd_epi16(lanes16, _mm_set1_epi16(1)));
        lanes16 = _mm_setzero_si128();
        pending = 0;
    }
    int total()
    {
        flush();
        return sumLanes32(lanes32);
    }
};

template<int W, int H>
inline int satd(const pixel* a, int sa, const pixel* b, int sb)
{
    SatdSum sum;
    __m128i d[4];
    if constexpr (W % 8 == 0)
    {
        for (int x = 0; x < W; x += 8)
            for (int y = 0; y < H; y += 4)
            {
                ZORV_UNROLL
                for (int r = 0; r < 4; r++)
                    d[r] = diff8(a + (y + r) * sa + x, b + (y + r) * sb + x);
                sum.add(satdPair(d));
            }
    }
    else if constexpr (H == 4)
    {
        ZORV_UNROLL
        for (int r = 0; r < 4; r++)
            d[r] = diff4(a + r * sa, b + r * sb);
        sum.add(satdPair(d));
    }
    else
    {
        for (int x = 0; x < W; x += 4)
            for (int y = 0; y < H; y += 8)
            {
                ZORV_UNROLL
                for (int r = 0; r < 4; r++)
                    d[r] = diff4Pair(a + (y + r) * sa + x, sa, b + (y + r) * sb + x, sb);
                sum.add(satdPair(d));
            }
    }
    return sum.total();
}

// ---- SA8D -------------------------------------------------------------------

template<int BIT>
inline void stage8(__m128i (&d)[8])
{
    ZORV_UNROLL
    for (int i = 0; i < 8; i++)
        if (!(i & BIT))
            butterfly(d[i], d[i | BIT]);
}

// The difference block transformed vertically and transposed: d[c] lane u
// is column c of vertical frequency u. Each row's difference is held in its
// register once formed, or the compiler widens all sixteen rows first.
inline void verticalHadamard8x8(const pixel* a, int sa, const pixel* b, int sb, __m128i (&d)[8])
{
    ZORV_UNROLL
    for (int r = 0; r < 8; r++)
        d[r] = inRegister(diff8(a + r * sa, b + r * sb));
    stage8<1>(d);
    stage8<2>(d);
    stage8<4>(d);
    transpose8x8(d);
}

// Row grouping: lane u holds half the absolute sum of C[u][0..7].
inline __m128i sa8dRowGroups(const pixel* a, int sa, const pixel* b, int sb)
{
    __m128i d[8];
    verticalHadamard8x8(a, sa, b, sb, d);
    stage8<1>(d);
    stage8<2>(d);
    __m128i sum = _mm_setzero_si128();
    ZORV_UNROLL
    for (int i = 0; i < 4; i++)
        sum = _mm_add_epi16(sum, _mm_max_epi16(abs16(d[i]), abs16(d[i + 4])));
    return sum;
}

// Exchanges a lane-index bit with the register pair (a: bit 0, b: bit 1):
// the 16-bit (lane bit 0) or 32-bit (lane bit 1) elements of odd index in a
// trade places with those of even index in b. Values are non-negative.
inline void swapLaneBit0(__m128i& a, __m128i& b)
{
    const __m128i low = _mm_set1_epi32(0xffff);
    const __m128i na = _mm_or_si128(_mm_and_si128(a, low), _mm_slli_epi32(b, 16));
    b = _mm_or_si128(_mm_srli_epi32(a, 16), _mm_andnot_si128(low, b));
    a = na;
}
inline void swapLaneBit1(__m128i& a, __m128i& b)
{
    const __m128i low = _mm_set_epi32(0, -1, 0, -1);
    const __m128i na = _mm_or_si128(_mm_and_si128(a, low), _mm_slli_epi64(b, 32));
    b = _mm_or_si128(_mm_srli_epi64(a, 32), _mm_andnot_si128(low, b));
    a = na;
}

// Split grouping: a lane holds half the absolute sum of the eight C[u][v]
// that agree in bit 2 of u and bits 0 and 2 of v.
inline __m128i sa8dSplitGroups(const pixel* a, int sa, const pixel* b, int sb)
{
    __m128i d[8];
    verticalHadamard8x8(a, sa, b, sb, d);
    stage8<1>(d);
    stage8<4>(d);
    // q[v0 + 2 v2], lanes u: the v bit 1 pairs folded.
    __m128i q[4];
    ZORV_UNROLL
    for (int i = 0; i < 4; i++)
    {
        const int j = (i & 1) | ((i & 2) << 1);
        q[i] = _mm_max_epi16(abs16(d[j]), abs16(d[j | 2]));
    }
    swapLaneBit0(q[0], q[1]); // lanes (v0, u1, u2); q[u0 + 2 v2]
    swapLaneBit0(q[2], q[3]);
    swapLaneBit1(q[0], q[2]); // lanes (v0, v2, u2); q[u0 + 2 u1]
    swapLaneBit1(q[1], q[3]);
    return _mm_add_epi16(_mm_add_epi16(q[0], q[1]), _mm_add_epi16(q[2], q[3]));
}

enum Grouping { RowGroups, SplitGroups };

template<Grouping G>
inline __m128i sa8dGroups(const pixel* a, int sa, const pixel* b, int sb)
{
    return G == RowGroups ? sa8dRowGroups(a, sa, b, sb) : sa8dSplitGroups(a, sa, b, sb);
}

// The sums of all lanes, 16-bit lanes read as unsigned or 32-bit lanes. In
// an XOP unit (built with -mxop, xopops.h included first): the XOP
// horizontal adds into two 64-bit lanes, the high one then added onto the
// low one.
inline int sumU16(__m128i v)
{
#if defined(__XOP__)
    const __m128i h = xop::vphadduwq(v);
    return _mm_cvtsi128_si32(_mm_add_epi32(h, _mm_unpackhi_epi64(h, h)));
#else
    return sumLanes32(widenU16(v));
#endif
}

inline int sum32(__m128i v)
{
#if defined(__XOP__)
    const __m128i h = xop::vphadddq(v);
    return _mm_cvtsi128_si32(_mm_add_epi32(h, _mm_unpackhi_epi64(h, h)));
#else
    return sumLanes32(v);
#endif
}

inline int roundHalfSum(__m128i groups)
{
    return (sumU16(groups) + 1) >> 1;
}

// 8-wide blocks: each 8x8 rounded on its own.
template<Grouping G, int H>
inline int sa8dColumn(const pixel* a, int sa, const pixel* b, int sb)
{
    int sum = 0;
    for (int y = 0; y < H; y += 8)
        sum += roundHalfSum(sa8dGroups<G>(a + y * sa, sa, b + y * sb, sb));
    return sum;
}

// The eight-lane vector of one 8x8 SA8D block, before its rounding: four
// of them make a 16x16 tile.
using Sa8dLanes = __m128i (*)(const pixel* a, int sa, const pixel* b, int sb);

// One 16x16 tile: the four 8x8 lane vectors added with unsigned saturation,
// one rounding.
template<Sa8dLanes Lanes>
inline int sa8dTile(const pixel* a, int sa, const pixel* b, int sb)
{
    __m128i sum = Lanes(a, sa, b, sb);
    sum = _mm_adds_epu16(sum, Lanes(a + 8 * sa, sa, b + 8 * sb, sb));
    sum = _mm_adds_epu16(sum, Lanes(a + 8, sa, b + 8, sb));
    sum = _mm_adds_epu16(sum, Lanes(a + 8 * sa + 8, sa, b + 8 * sb + 8, sb));
    return roundHalfSum(sum);
}

template<Sa8dLanes Lanes, int W, int H>
inline int sa8dTiles(const pixel* a, int sa, const pixel* b, int sb)
{
    int sum = 0;
    for (int y = 0; y < H; y += 16)
        for (int x = 0; x < W; x += 16)
            sum += sa8dTile<Lanes>(a + y * sa + x, sa, b + y * sb + x, sb);
    return sum;
}

} // namespace
} // namespace zorv

// Defines the SATD members of the 24 shapes above 4x4 and the SA8D members
// of set ISA; the 8x8 and 16x16 SA8D use groupings G8 and G16, the others
// row grouping.
#define ZORV_DEFINE_HADAMARD_KERNELS(ISA, G8, G16)                                            \
    ZORV_FOR_EACH_SHAPE_BUT_4x4(ZORV_DEFINE_SATD_##ISA)                                       \
    int zorv_pixel_sa8d_8x8_##ISA(const pixel* a, int sa, const pixel* b, int sb)             \
    {                                                                                         \
        return sa8dColumn<G8, 8>(a, sa, b, sb);                                               \
    }                                                                                         \
    int zorv_pixel_sa8d_8x16_##ISA(const pixel* a, int sa, const pixel* b, int sb)            \
    {                                                                                         \
        return sa8dColumn<RowGroups, 16>(a, sa, b, sb);                                       \
    }                                                                                         \
    int zorv_pixel_sa8d_16x16_##ISA(const pixel* a, int sa, const pixel* b, int sb)           \
    {                                                                                         \
        return sa8dTiles<sa8dGroups<G16>, 16, 16>(a, sa, b, sb);                              \
    }                                                                                         \
    ZORV_DEFINE_SA8D_TILES(ISA, 32, 32) ZORV_DEFINE_SA8D_TILES(ISA, 64, 64)                   \
    ZORV_DEFINE_SA8D_TILES(ISA, 16, 32) ZORV_DEFINE_SA8D_TILES(ISA, 32, 64)

#define ZORV_DEFINE_SATD(W, H, ISA)                                                           \
    int zorv_pixel_satd_##W##x##H##_##ISA(const pixel* a, int sa, const pixel* b, int sb)     \
    {                                                                                         \
        return satd<W, H>(a, sa, b, sb);                                                      \
    }
#define ZORV_DEFINE_SATD_sse2(W, H) ZORV_DEFINE_SATD(W, H, sse2)
#define ZORV_DEFINE_SATD_ssse3(W, H) ZORV_DEFINE_SATD(W, H, ssse3)
#define ZORV_DEFINE_SA8D_TILES(ISA, W, H)                                                     \
    int zorv_pixel_sa8d_##W##x##H##_##ISA(const pixel* a, int sa, const pixel* b, int sb)     \
    {                                                                                         \
        return sa8dTiles<sa8dGroups<RowGroups>, W, H>(a, sa, b, sb);                          \
    }

#endif
