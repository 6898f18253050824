// Hadamard AC on 128-bit registers for the units of SSE2 and above. One
// pass over an 8x8 tile gives both sums: the 4x4 transforms of its four
// sub-blocks (row stages, word transpose, column stages) and, from them,
// the 8x8 transform by one more stage in each direction. Internal to each
// unit.
//
// 8-bit: every coefficient of the 8x8 transform is computed in full (the
// DC cleared) and the sum8 lanes group them as Sa8dLanes says (Rows: one
// row u per lane; Groups: rows {0, 1}, {2, 3}, {4, 5} or {6, 7} by even or
// odd column v, needs SSSE3), so the 16x16 entries, which add four tiles'
// lanes with unsigned saturation, cap a lane at 65535 exactly where that
// layout does. High depth: the last
// row stage is folded into max(|a|, |b|) and every sum is widened to
// 32 bits, so nothing is capped.
#ifndef YATZ_COMMON_X86_PIXEL_HADAMARD_SSE_H
#define YATZ_COMMON_X86_PIXEL_HADAMARD_SSE_H

#include "yatz/common/x86/pixel-lanes.h"
#include "yatz/common/x86/pixel-sa8d-sse.h"

namespace {

struct HadamardTile
{
    __m128i sum4; // four 32-bit lanes, DCs excluded
    __m128i sum8; // 8-bit: eight unsigned 16-bit lanes; high depth: four 32-bit lanes
};

inline __m128i swap_halves(__m128i v)
{
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
}

// The word pairs of a added into the 32-bit lanes of acc (XOP: one
// multiply-add with accumulation, vpmadcswd).
inline __m128i add_word_pairs(__m128i acc, __m128i a)
{
#if defined(__XOP__)
    return xop::vpmadcswd(a, _mm_set1_epi16(1), acc);
#else
    return _mm_add_epi32(acc, _mm_madd_epi16(a, _mm_set1_epi16(1)));
#endif
}

template<Sa8dLanes L>
inline HadamardTile hadamard_ac_8x8_lanes(const pixel* p, intptr_t stride)
{
    // Clears word 0 and word 4: the DCs of a column-0 or column-4 vector.
    const __m128i noDc = _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    __m128i r[8];
    for (int i = 0; i < 8; i++)
        r[i] = row8(p + i * stride);
    sa8d_stage(r, 1);
    sa8d_stage(r, 2);
    transpose8x8_words(r); // r[v]: column v, lane u (rows 0-3, then 4-7)
    sa8d_stage(r, 1);
    sa8d_stage(r, 2);
    HadamardTile t;
    t.sum4 = _mm_setzero_si128();
#if YATZ_BIT_DEPTH == 8
    for (int v = 0; v < 8; v++) {
        const __m128i a = abs16(r[v]);
        t.sum4 = add_word_pairs(t.sum4, (v & 3) ? a : _mm_and_si128(a, noDc));
    }
#else
    // A 4x4 coefficient of 10-bit samples is at most 16 x 1023, so two
    // magnitudes add without overflow before they widen: columns v and
    // v + 4 together, their DCs cleared at once.
    for (int v = 0; v < 4; v++) {
        const __m128i a = _mm_add_epi16(abs16(r[v]), abs16(r[v + 4]));
        t.sum4 = add_word_pairs(t.sum4, v ? a : _mm_and_si128(a, noDc));
    }
#endif
    sa8d_stage(r, 4); // across the left and right sub-blocks
#if YATZ_BIT_DEPTH == 8
    // Across the top and bottom sub-blocks (lanes u and u + 4), in full.
    __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
    for (int v = 0; v < 8; v++) {
        const __m128i s = swap_halves(r[v]);
        const __m128i c = _mm_unpacklo_epi64(_mm_add_epi16(r[v], s), _mm_sub_epi16(r[v], s)); // lane u: T[u][v]
        const __m128i a = abs16(c);
        if (v & 1)
            odd = _mm_add_epi16(odd, a);
        else
            even = _mm_add_epi16(even, v ? a : _mm_and_si128(a, _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0)));
    }
#if defined(__SSSE3__)
    t.sum8 = L == Sa8dLanes::Rows ? _mm_add_epi16(even, odd) : _mm_hadd_epi16(even, odd);
#else
    static_assert(L == Sa8dLanes::Rows, "the group layout needs SSSE3");
    t.sum8 = _mm_add_epi16(even, odd);
#endif
#else
    // Folded: each lane pair (u, u + 4) gives max(|a|, |b|), half of
    // |a + b| + |a - b|; two columns share a register, lanes u of both in
    // one half-and-half register and lanes u + 4 in the other, so each
    // maximum is formed once and the sum doubled. The DC (a + b of column
    // 0, lane 0, a sum of samples, exact read as unsigned 16-bit) is taken
    // off.
    __m128i acc = _mm_setzero_si128();
    for (int v = 0; v < 8; v += 2) {
        const __m128i a = abs16(r[v]), b = abs16(r[v + 1]);
        acc = add_word_pairs(acc, _mm_max_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)));
    }
    const int dc = _mm_cvtsi128_si32(_mm_add_epi16(r[0], swap_halves(r[0]))) & 0xffff;
    t.sum8 = _mm_sub_epi32(_mm_slli_epi32(acc, 1), _mm_cvtsi32_si128(dc));
#endif
    return t;
}

// The tiles left column first, top to bottom, then the right column.
template<Sa8dLanes L, int W, int H>
uint64_t hadamard_ac(pixel* pix, intptr_t stride)
{
    __m128i sum4 = _mm_setzero_si128(), sum8 = _mm_setzero_si128();
    for (int x = 0; x < W; x += 8)
        for (int y = 0; y < H; y += 8) {
            const HadamardTile t = hadamard_ac_8x8_lanes<L>(pix + y * stride + x, stride);
            sum4 = _mm_add_epi32(sum4, t.sum4);
#if YATZ_BIT_DEPTH == 8
            sum8 = _mm_adds_epu16(sum8, t.sum8);
#else
            sum8 = _mm_add_epi32(sum8, t.sum8);
#endif
        }
    uint32_t high;
#if YATZ_BIT_DEPTH == 8
    if (W == 16 && H == 16)
        high = (uint32_t)sum_u16(_mm_srli_epi16(sum8, 1)) >> 1; // lanes halved: a capped lane stays in range
    else
        high = (uint32_t)sum_u16(sum8) >> 2;
#else
    high = (uint32_t)sum_epi32(sum8) >> 2;
#endif
    return ((uint64_t)high << 32) | ((uint32_t)sum_epi32(sum4) >> 1);
}

} // namespace

#define YATZ_X86_DEFINE_HADAMARD_AC_SIZE(size, sfx, lanes)                                \
    uint64_t yatz_pixel_hadamard_ac_##size##_##sfx(pixel* pix, intptr_t stride)            \
    {                                                                                     \
        return hadamard_ac<lanes, YATZ_W_##size, YATZ_H_##size>(pix, stride);             \
    }
// The four sizes; YATZ_X86_DEFINE_HADAMARD_AC with C linkage, _IN inside the
// linkage block of the unit (the XOP units' YATZ_XOP_BEGIN).
#define YATZ_X86_DEFINE_HADAMARD_AC_IN(sfx, lanes)                                                        \
    YATZ_X86_DEFINE_HADAMARD_AC_SIZE(16x16, sfx, lanes) YATZ_X86_DEFINE_HADAMARD_AC_SIZE(16x8, sfx, lanes) \
    YATZ_X86_DEFINE_HADAMARD_AC_SIZE(8x16, sfx, lanes) YATZ_X86_DEFINE_HADAMARD_AC_SIZE(8x8, sfx, lanes)
#define YATZ_X86_DEFINE_HADAMARD_AC(sfx, lanes) \
    extern "C" {                                \
    YATZ_X86_DEFINE_HADAMARD_AC_IN(sfx, lanes)  \
    }

#endif
