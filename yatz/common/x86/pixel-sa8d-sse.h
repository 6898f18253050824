// SA8D on 128-bit registers for the units of SSE2 and above. An 8x8 tile of
// differences goes through the three row stages, a word transpose and two
// column stages; the last column stage is folded into max(|a|, |b|) (half
// of |a + b| + |a - b|), so the 32 maxima sum to half the tile's sum of
// absolute coefficients. Internal to each unit.
//
// Lane layouts, which decide where the 16x16 entries saturate:
//   Sa8dLanes::Rows   each lane one row u of the transform, pairs (v, v + 1);
//   Sa8dLanes::Groups each lane one group of rows 0-3 or 4-7 by the column
//                     pairs (v, v + 2) with v in {0, 1, 4, 5} (needs SSSE3).
#ifndef YATZ_COMMON_X86_PIXEL_SA8D_SSE_H
#define YATZ_COMMON_X86_PIXEL_SA8D_SSE_H

#include "yatz/common/x86/pixel-satd-sse.h"

namespace {

enum class Sa8dLanes { Rows, Groups };

// Stage of the butterflies whose index bit is `bit`: (x, y) -> (x + y, x - y).
inline void sa8d_stage(__m128i* r, int bit)
{
    for (int i = 0; i < 8; i++)
        if (!(i & bit)) {
            const __m128i x = r[i], y = r[i + bit];
            r[i] = _mm_add_epi16(x, y);
            r[i + bit] = _mm_sub_epi16(x, y);
        }
}

inline void transpose8x8_words(__m128i* r)
{
    __m128i a[8], b[8];
    for (int i = 0; i < 4; i++) {
        a[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 2; k++) {
            b[4 * i + 2 * k] = _mm_unpacklo_epi32(a[4 * i + k], a[4 * i + k + 2]);
            b[4 * i + 2 * k + 1] = _mm_unpackhi_epi32(a[4 * i + k], a[4 * i + k + 2]);
        }
    // b[0..3]: columns (0,1), (2,3), (4,5), (6,7) of rows 0-3; b[4..7] of rows 4-7.
    for (int k = 0; k < 4; k++) {
        r[2 * k] = _mm_unpacklo_epi64(b[k], b[k + 4]);
        r[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[k + 4]);
    }
}

template<Sa8dLanes L>
inline __m128i sa8d_8x8_lanes(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    __m128i r[8];
    for (int i = 0; i < 8; i++)
        r[i] = _mm_sub_epi16(row8(a + i * sa), row8(b + i * sb));
    sa8d_stage(r, 1);
    sa8d_stage(r, 2);
    sa8d_stage(r, 4);
    transpose8x8_words(r); // r[v] now holds column v, one lane per row u
    const int last = L == Sa8dLanes::Rows ? 1 : 2;
    sa8d_stage(r, L == Sa8dLanes::Rows ? 2 : 1);
    sa8d_stage(r, 4);
    __m128i m[4];
    int k = 0;
    for (int v = 0; v < 8; v++)
        if (!(v & last))
            m[k++] = _mm_max_epi16(abs16(r[v]), abs16(r[v + last]));
    if (L == Sa8dLanes::Rows)
        return _mm_add_epi16(_mm_add_epi16(m[0], m[1]), _mm_add_epi16(m[2], m[3]));
#if defined(__SSSE3__)
    return _mm_hadd_epi16(_mm_hadd_epi16(m[0], m[1]), _mm_hadd_epi16(m[2], m[3]));
#else
    static_assert(L == Sa8dLanes::Rows, "the group layout needs SSSE3");
    return m[0];
#endif
}

// The eight lanes read as unsigned 16-bit values, added in 32 bits (XOP:
// by vphadduwq and one 64-bit add).
inline int sum_u16(__m128i v)
{
#if defined(__XOP__)
    const __m128i q = xop::vphadduwq(v);
    return _mm_cvtsi128_si32(_mm_add_epi64(q, _mm_unpackhi_epi64(q, q)));
#else
    const __m128i z = _mm_setzero_si128();
    __m128i s = _mm_add_epi32(_mm_unpacklo_epi16(v, z), _mm_unpackhi_epi16(v, z));
    return sum_epi32(s);
#endif
}

// An 8x8 tile's lanes are below 32768 in 8-bit (at most 80 x 255), so the
// XOP units sum them as signed words (vphaddwq).
template<Sa8dLanes L>
int sa8d_8x8(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
#if YATZ_BIT_DEPTH == 8 && defined(__XOP__)
    return (sum_i16(sa8d_8x8_lanes<L>(a, sa, b, sb)) + 1) >> 1;
#else
    return (sum_u16(sa8d_8x8_lanes<L>(a, sa, b, sb)) + 1) >> 1;
#endif
}

// Tiles top-left, bottom-left, top-right, bottom-right. 8-bit: lanes added
// with unsigned saturation across the tiles; high depth: each tile's lanes
// widened first.
template<Sa8dLanes L>
int sa8d_16x16(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    const int offsets[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
#if YATZ_BIT_DEPTH == 8
    __m128i acc = _mm_setzero_si128();
    for (const auto& o : offsets)
        acc = _mm_adds_epu16(acc, sa8d_8x8_lanes<L>(a + o[0] * sa + o[1], sa, b + o[0] * sb + o[1], sb));
    return (sum_u16(acc) + 1) >> 1;
#else
    int sum = 0;
    for (const auto& o : offsets)
        sum += sum_u16(sa8d_8x8_lanes<L>(a + o[0] * sa + o[1], sa, b + o[0] * sb + o[1], sb));
    return (sum + 1) >> 1;
#endif
}

} // namespace

// The 8x8 members of the 256- and 512-bit units: the 128-bit tile, then the
// upper vector state cleared (the unit includes <immintrin.h>). The tile is
// inlined: called, it took its arguments on the stack, and the member's
// entry realigned the frame through a second frame pointer to pass them.
#define YATZ_X86_DEFINE_SA8D_8x8_WIDE(sfx)                                                                    \
    extern "C" __attribute__((flatten)) int yatz_pixel_sa8d_8x8_##sfx(pixel* a, intptr_t sa, pixel* b, intptr_t sb) \
    {                                                                                      \
        const int r = sa8d_8x8<Sa8dLanes::Groups>(a, sa, b, sb);                           \
        _mm256_zeroupper();                                                                \
        return r;                                                                          \
    }
// Both sizes; YATZ_X86_DEFINE_SA8D with C linkage, _IN inside the linkage
// block of the unit (the XOP units' YATZ_XOP_BEGIN).
#define YATZ_X86_DEFINE_SA8D_IN(sfx, lanes)                                        \
    int yatz_pixel_sa8d_8x8_##sfx(pixel* a, intptr_t sa, pixel* b, intptr_t sb)   \
    {                                                                               \
        return sa8d_8x8<lanes>(a, sa, b, sb);                                       \
    }                                                                               \
    int yatz_pixel_sa8d_16x16_##sfx(pixel* a, intptr_t sa, pixel* b, intptr_t sb) \
    {                                                                               \
        return sa8d_16x16<lanes>(a, sa, b, sb);                                     \
    }
#define YATZ_X86_DEFINE_SA8D(sfx, lanes) \
    extern "C" {                         \
    YATZ_X86_DEFINE_SA8D_IN(sfx, lanes)  \
    }

#endif
