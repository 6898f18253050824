// SATD, SA8D and the 4x4 psycho-visual cost by byte multiply-adds, shared by
// the SSE4.1, the AVX and the XOP unit (internal linkage, one copy per unit built with
// its own flags). The first horizontal butterfly is the byte multiply-add
// that widens the pixels: a row of 8 pixels in both halves of a register,
// multiplied-added by (1, 1) pairs in the low half and by (1, -1) pairs in
// the high half, gives p0+p1, p2+p3, p4+p5, p6+p7 and
// p0-p1, ..., p6-p7; the second block's row is subtracted (linear, and no
// pixel pair sum passes 510). A 4-wide row does the same with its 4 pixels
// twice per half, a second row 4 below in the other half. After the vertical
// 4-point transform the last horizontal butterfly of a pair (a, b) of lanes
// 2k, 2k + 1 is replaced by max(|a|, |b|), half of |a + b| + |a - b|; the
// pairs of two vectors are gathered by a word blend and 16-bit shifts. Every
// lane of maxima belongs to one 4x4 tile and gains at most 4080 from it.
#ifndef ZORV_COMMON_X86_PIXEL_HADAMARD_SSE4_H
#define ZORV_COMMON_X86_PIXEL_HADAMARD_SSE4_H

#include "zorv/common/x86/pixel-hadamard.h"

#include <smmintrin.h>

#include <cstdlib>

namespace zorv {
namespace {

inline __m128i abs16(__m128i x)
{
    return _mm_abs_epi16(x);
}

// One load that repeats the 8 bytes (the SSE3 duplicating load; a pure
// load, where a load and an interleave take a shuffle besides). The bytes
// go in by the unaligned 8-byte load, which the compiler folds into the
// duplicating one; a double read through the pixel pointer would be a
// misaligned access.
inline __m128i load8Twice(const pixel* p)
{
    return _mm_castpd_si128(_mm_movedup_pd(_mm_castsi128_pd(load8Bytes(p))));
}

// Rows k (low half) and k + 4 (high half) of a 4-wide column, each row's 4
// pixels twice; with `lower` false the high half is zero.
inline __m128i load4Pair(const pixel* p, int stride, bool lower)
{
    const __m128i row = load4Bytes(p);
    const __m128i lo = _mm_unpacklo_epi32(row, row);
    if (!lower)
        return lo;
    const __m128i next = load4Bytes(p + 4 * stride);
    return _mm_unpacklo_epi64(lo, _mm_unpacklo_epi32(next, next));
}

// Lane 2k: the larger of lanes 2k, 2k + 1 of x; lane 2k + 1: of y (all
// values non-negative). XOP: the even and the odd lanes of both gathered by
// two byte permutes.
inline __m128i pairMax(__m128i x, __m128i y)
{
#if defined(__XOP__)
    return _mm_max_epi16(xop::vpperm(x, y, _mm_load_si128((const __m128i*)zorv_tab_EvenWords)),
                         xop::vpperm(x, y, _mm_load_si128((const __m128i*)zorv_tab_OddWords)));
#else
    return _mm_max_epi16(_mm_blend_epi16(x, y, 0xaa), _mm_or_si128(_mm_srli_epi32(x, 16), _mm_slli_epi32(y, 16)));
#endif
}

// The vertical 4-point transform of r[0..3], then the pair maxima of the
// four coefficient vectors: two vectors of eight maxima.
inline void pairMaxima(const __m128i (&r)[4], __m128i& first, __m128i& second)
{
    const __m128i s = _mm_add_epi16(r[0], r[1]), d = _mm_sub_epi16(r[1], r[0]);
    const __m128i t = _mm_add_epi16(r[2], r[3]), e = _mm_sub_epi16(r[3], r[2]);
    const __m128i a = _mm_abs_epi16(_mm_add_epi16(s, t)), b = _mm_abs_epi16(_mm_sub_epi16(t, s));
    const __m128i f = _mm_abs_epi16(_mm_add_epi16(d, e)), g = _mm_abs_epi16(_mm_sub_epi16(e, d));
    first = pairMax(a, b);
    second = pairMax(f, g);
}

// The two vectors of maxima of the 8x4 tile at a, b. Each row's first
// stage is held in its register once formed: left to itself the compiler
// forms all the products of both blocks first and spills them. An 8x8
// block's two tiles run unrolled, where the loop kept its sum on the stack.
inline void tile8x4(const pixel* a, int sa, const pixel* b, int sb, __m128i mul, __m128i& first, __m128i& second)
{
    __m128i r[4];
    ZORV_UNROLL
    for (int k = 0; k < 4; k++)
        r[k] = inRegister(
            _mm_sub_epi16(_mm_maddubs_epi16(load8Twice(a + k * sa), mul), _mm_maddubs_epi16(load8Twice(b + k * sb), mul)));
    pairMaxima(r, first, second);
}

// The two 4x4 tiles of rows 0..7 of a 4-wide column (rows 0..3 only when
// `lower` is false); the rows held as in tile8x4.
inline void tile4x8(const pixel* a, int sa, const pixel* b, int sb, __m128i mul, bool lower, __m128i& first,
                    __m128i& second)
{
    __m128i r[4];
    ZORV_UNROLL
    for (int k = 0; k < 4; k++)
        r[k] = inRegister(_mm_sub_epi16(_mm_maddubs_epi16(load4Pair(a + k * sa, sa, lower), mul),
                                        _mm_maddubs_epi16(load4Pair(b + k * sb, sb, lower), mul)));
    pairMaxima(r, first, second);
}

template<int W, int H>
int satdByBytes(const pixel* a, int sa, const pixel* b, int sb)
{
    __m128i first, second;
    if constexpr (W % 8 == 0 && !(W == 8 && H <= 8))
    {
        // Up to eight tiles of a column (32 rows) in 16-bit lanes, at most
        // 8 x 2 x 4080 = 65280 each, read as unsigned; then widened into
        // 32-bit lanes (lanes j and j + 4 into lane j).
        const __m128i mul = _mm_load_si128((const __m128i*)zorv_tab_SatdMul8);
        __m128i sum = _mm_setzero_si128();
        for (int x = 0; x < W; x += 8)
            for (int y0 = 0; y0 < H; y0 += 32)
            {
                __m128i lanes16 = _mm_setzero_si128();
                for (int y = y0; y < H && y < y0 + 32; y += 4)
                {
                    tile8x4(a + y * sa + x, sa, b + y * sb + x, sb, mul, first, second);
                    lanes16 = _mm_add_epi16(lanes16, _mm_add_epi16(first, second));
                }
                sum = _mm_add_epi32(sum, widenU16(lanes16));
            }
        return sum32(sum);
    }
    else if constexpr (W % 8 == 0)
    {
        // 8x4, 8x8: at most 4 maxima per 16-bit lane.
        const __m128i mul = _mm_load_si128((const __m128i*)zorv_tab_SatdMul8);
        __m128i sum = _mm_setzero_si128();
        ZORV_UNROLL
        for (int y = 0; y < H; y += 4)
        {
            tile8x4(a + y * sa, sa, b + y * sb, sb, mul, first, second);
            sum = _mm_add_epi16(sum, _mm_add_epi16(first, second));
        }
        return sumU16(sum);
    }
    else
    {
        // 4-wide columns (4 and 12 wide), 8 rows at a time (4x4: 4): at most
        // 24 maxima per 16-bit lane (12x32), 48960, read as unsigned.
        const __m128i mul = _mm_load_si128((const __m128i*)zorv_tab_SatdMul4);
        __m128i sum = _mm_setzero_si128();
        for (int x = 0; x < W; x += 4)
            for (int y = 0; y < H; y += 8)
            {
                tile4x8(a + y * sa + x, sa, b + y * sb + x, sb, mul, H > 4, first, second);
                sum = _mm_add_epi16(sum, _mm_add_epi16(first, second));
            }
        return sumU16(sum);
    }
}

// SA8D, multiply-add form: the first horizontal stage on the pixel bytes as
// in the SATD, the vertical 8-point transform, the horizontal stage at
// distance 4 between the 32-bit elements of rows v and v + 4 gathered even
// and odd, and the last one folded into pair maxima: lanes 0..3 of maxima
// vector v hold four maxima of vertical frequency v, lanes 4..7 four of
// v + 4. Split grouping adds the four vectors (lane groups: bit 2 of the
// vertical index, bits 0 and 2 of the horizontal one); row grouping adds
// each frequency's four lanes by three horizontal pair adds, which leave
// one frequency in each lane. The rows are held as in tile8x4, and the
// first two vertical stages run on each half as soon as its four rows are
// formed: with all eight rows formed first, the eight registers of i386
// held them and the multiplier with nothing to spare, and rows went
// through the stack.
template<Grouping G>
inline __m128i sa8dByBytes(const pixel* a, int sa, const pixel* b, int sb)
{
    const __m128i mul = _mm_load_si128((const __m128i*)zorv_tab_SatdMul8);
    __m128i d[8];
    ZORV_UNROLL
    for (int h = 0; h < 8; h += 4)
    {
        ZORV_UNROLL
        for (int r = h; r < h + 4; r++)
            d[r] = inRegister(_mm_sub_epi16(_mm_maddubs_epi16(load8Twice(a + r * sa), mul),
                                            _mm_maddubs_epi16(load8Twice(b + r * sb), mul)));
        butterfly(d[h], d[h + 1]);
        butterfly(d[h + 2], d[h + 3]);
        butterfly(d[h], d[h + 2]);
        butterfly(d[h + 1], d[h + 3]);
    }
    stage8<4>(d);
    __m128i m[4];
    ZORV_UNROLL
    for (int v = 0; v < 4; v++)
    {
        const __m128 x = _mm_castsi128_ps(d[v]), y = _mm_castsi128_ps(d[v + 4]);
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1)));
        m[v] = pairMax(abs16(_mm_add_epi16(even, odd)), abs16(_mm_sub_epi16(odd, even)));
    }
    if constexpr (G == SplitGroups)
        return _mm_add_epi16(_mm_add_epi16(m[0], m[1]), _mm_add_epi16(m[2], m[3]));
    else
        return _mm_hadd_epi16(_mm_hadd_epi16(m[0], m[1]), _mm_hadd_epi16(m[2], m[3]));
}

// A 16x16 tile of the multiply-add form in grouping G: the four 8x8 lane
// vectors added with unsigned saturation.
template<Grouping G>
inline int sa8dTileByBytes(const pixel* a, int sa, const pixel* b, int sb)
{
    __m128i sum = sa8dByBytes<G>(a, sa, b, sb);
    sum = _mm_adds_epu16(sum, sa8dByBytes<G>(a + 8 * sa, sa, b + 8 * sb, sb));
    sum = _mm_adds_epu16(sum, sa8dByBytes<G>(a + 8, sa, b + 8, sb));
    sum = _mm_adds_epu16(sum, sa8dByBytes<G>(a + 8 * sa + 8, sa, b + 8 * sb + 8, sb));
    return roundHalfSum(sum);
}

template<int W, int H>
inline int sa8dRowTilesByBytes(const pixel* a, int sa, const pixel* b, int sb)
{
    int sum = 0;
    for (int y = 0; y < H; y += 16)
        for (int x = 0; x < W; x += 16)
            sum += sa8dTileByBytes<RowGroups>(a + y * sa + x, sa, b + y * sb + x, sb);
    return sum;
}

// The texture energy of a 4x4 block: half the absolute sum of the Hadamard
// coefficients of its pixels (not of a difference) less a quarter of the
// pixel sum. The byte multiply-add of two rows gives each row's first
// horizontal stage, and the same products add up to the pixel sum.
inline int energy4x4(const pixel* p, int stride, __m128i mul)
{
    const __m128i r01 = _mm_unpacklo_epi64(_mm_shuffle_epi32(load4Bytes(p), 0), _mm_shuffle_epi32(load4Bytes(p + stride), 0));
    const __m128i r23 =
        _mm_unpacklo_epi64(_mm_shuffle_epi32(load4Bytes(p + 2 * stride), 0), _mm_shuffle_epi32(load4Bytes(p + 3 * stride), 0));
    const __m128i m01 = _mm_maddubs_epi16(r01, mul), m23 = _mm_maddubs_epi16(r23, mul);
    __m128i total = _mm_add_epi16(m01, m23);
    total = _mm_add_epi16(total, _mm_unpackhi_epi64(total, total));
    const int sum = _mm_cvtsi128_si32(_mm_madd_epi16(total, _mm_set1_epi16(1)));
    // Rows 0 and 2, 1 and 3, then the two pairs.
    const __m128i s = _mm_add_epi16(m01, m23), d = _mm_sub_epi16(m23, m01);
    const __m128i lo = _mm_unpacklo_epi64(s, d), hi = _mm_unpackhi_epi64(s, d);
    const __m128i maxima = pairMax(abs16(_mm_add_epi16(lo, hi)), abs16(_mm_sub_epi16(hi, lo)));
    return sumLanes32(_mm_madd_epi16(maxima, _mm_set1_epi16(1))) - (sum >> 2);
}

} // namespace
} // namespace zorv

// The members of set ISA: SATD of the shapes listed by FOR_EACH_SATD, SA8D
// by the multiply-add form (16x16 in split grouping, the larger sizes in row
// grouping; 8x8 and 8x16 are exact in either).
#define ZORV_DEFINE_SATD_SA8D_BY_BYTES(ISA, FOR_EACH_SATD)                                        \
    FOR_EACH_SATD(ZORV_DEFINE_SATD_BY_BYTES_##ISA)                                                \
    int zorv_pixel_sa8d_8x8_##ISA(const pixel* a, int sa, const pixel* b, int sb)                 \
    {                                                                                             \
        return roundHalfSum(sa8dByBytes<SplitGroups>(a, sa, b, sb));                              \
    }                                                                                             \
    int zorv_pixel_sa8d_16x16_##ISA(const pixel* a, int sa, const pixel* b, int sb)               \
    {                                                                                             \
        return sa8dTileByBytes<SplitGroups>(a, sa, b, sb);                                        \
    }                                                                                             \
    int zorv_pixel_sa8d_8x16_##ISA(const pixel* a, int sa, const pixel* b, int sb)                \
    {                                                                                             \
        return roundHalfSum(sa8dByBytes<SplitGroups>(a, sa, b, sb)) +                             \
               roundHalfSum(sa8dByBytes<SplitGroups>(a + 8 * sa, sa, b + 8 * sb, sb));            \
    }                                                                                             \
    ZORV_DEFINE_SA8D_ROW_TILES(ISA, 32, 32) ZORV_DEFINE_SA8D_ROW_TILES(ISA, 64, 64)               \
    ZORV_DEFINE_SA8D_ROW_TILES(ISA, 16, 32) ZORV_DEFINE_SA8D_ROW_TILES(ISA, 32, 64)
#define ZORV_DEFINE_SA8D_ROW_TILES(ISA, W, H)                                                     \
    int zorv_pixel_sa8d_##W##x##H##_##ISA(const pixel* a, int sa, const pixel* b, int sb)         \
    {                                                                                             \
        return sa8dRowTilesByBytes<W, H>(a, sa, b, sb);                                           \
    }
#define ZORV_DEFINE_SATD_BY_BYTES(W, H, ISA)                                                      \
    int zorv_pixel_satd_##W##x##H##_##ISA(const pixel* a, int sa, const pixel* b, int sb)         \
    {                                                                                             \
        return satdByBytes<W, H>(a, sa, b, sb);                                                   \
    }
#define ZORV_DEFINE_SATD_BY_BYTES_sse4(W, H) ZORV_DEFINE_SATD_BY_BYTES(W, H, sse4)
#define ZORV_DEFINE_SATD_BY_BYTES_avx(W, H) ZORV_DEFINE_SATD_BY_BYTES(W, H, avx)
#define ZORV_DEFINE_SATD_BY_BYTES_xop(W, H) ZORV_DEFINE_SATD_BY_BYTES(W, H, xop)

#endif
