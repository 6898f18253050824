// The MMX2 Hadamard AC members (both widths): a tile as its four 4x4
// sub-blocks, each transformed in full on 64-bit registers (vector j holds
// column j of the transform, word i its row i), then the 2x2 transform
// across the sub-blocks, which gives the tile's 8x8 transform. The last of
// its stages is folded into 2 max(|a|, |b|) = |a + b| + |a - b| except for
// the column-0 sums, which hold the tile's DC and are taken in full with
// the DC cleared. Every 16-bit value is exact: the DC is the only one that
// can leave the signed range (high depth) and it is never used. The lane
// sums are widened per tile (pmaddwd), so every size is exact in both
// widths. They leave the MMX state in use.
#include "yatz/common/x86/pixel-mmx.h"

namespace {

// The 4x4 transform of the sub-block at p: t[j] word i = T[i][j].
inline void transform4x4(const pixel* p, intptr_t stride, __m64* t)
{
    for (int i = 0; i < 4; i++)
        t[i] = row4(p + i * stride);
    stage<4>(t, 1);
    stage<4>(t, 2); // t[u]: row u of H4 Q
    transpose4x4(t);
    stage<4>(t, 1);
    stage<4>(t, 2);
}

struct TileSums
{
    __m64 sum4; // two 32-bit lanes, DCs excluded
    __m64 sum8; // two 32-bit lanes, DC excluded
};

inline __m64 widen(__m64 v, __m64 weight)
{
    return _mm_madd_pi16(v, weight);
}

TileSums tile_sums(const pixel* p, intptr_t stride)
{
    const __m64 ones = _mm_set1_pi16(1), twos = _mm_set1_pi16(2);
    const __m64 noDc = _mm_set_pi16(-1, -1, -1, 0);
    __m64 t[4][4]; // top-left, top-right, bottom-left, bottom-right
    for (int q = 0; q < 4; q++)
        transform4x4(p + 4 * (q >> 1) * stride + 4 * (q & 1), stride, t[q]);
    TileSums s;
    s.sum4 = _mm_setzero_si64();
    for (int q = 0; q < 4; q++)
        for (int j = 0; j < 4; j++) {
            const __m64 a = abs_pi16(t[q][j]);
            s.sum4 = _mm_add_pi32(s.sum4, widen(j ? a : _mm_and_si64(a, noDc), ones));
        }
    s.sum8 = _mm_setzero_si64();
    for (int j = 0; j < 4; j++) {
        // Across left and right, then top and bottom.
        const __m64 s1 = _mm_add_pi16(t[0][j], t[1][j]), d1 = _mm_sub_pi16(t[0][j], t[1][j]);
        const __m64 s2 = _mm_add_pi16(t[2][j], t[3][j]), d2 = _mm_sub_pi16(t[2][j], t[3][j]);
        const __m64 dmax = _mm_max_pi16(abs_pi16(d1), abs_pi16(d2));
        s.sum8 = _mm_add_pi32(s.sum8, widen(dmax, twos));
        if (j) {
            const __m64 smax = _mm_max_pi16(abs_pi16(s1), abs_pi16(s2));
            s.sum8 = _mm_add_pi32(s.sum8, widen(smax, twos));
        } else {
            const __m64 all = _mm_and_si64(abs_pi16(_mm_add_pi16(s1, s2)), noDc);
            s.sum8 = _mm_add_pi32(s.sum8, widen(all, ones));
            s.sum8 = _mm_add_pi32(s.sum8, widen(abs_pi16(_mm_sub_pi16(s1, s2)), ones));
        }
    }
    return s;
}

inline uint32_t sum_pi32(__m64 v)
{
    return (uint32_t)low32(v) + (uint32_t)low32(_mm_srli_si64(v, 32));
}

template<int W, int H>
uint64_t hadamard_ac(pixel* pix, intptr_t stride)
{
    __m64 sum4 = _mm_setzero_si64(), sum8 = _mm_setzero_si64();
    for (int x = 0; x < W; x += 8)
        for (int y = 0; y < H; y += 8) {
            const TileSums t = tile_sums(pix + y * stride + x, stride);
            sum4 = _mm_add_pi32(sum4, t.sum4);
            sum8 = _mm_add_pi32(sum8, t.sum8);
        }
    return (uint64_t)(sum_pi32(sum8) >> 2) << 32 | (sum_pi32(sum4) >> 1);
}

} // namespace

#define YATZ_X86_DEFINE_HADAMARD_AC_MMX2(fam, size, sfx)                                  \
    extern "C" uint64_t yatz_pixel_hadamard_ac_##size##_mmx2(pixel* pix, intptr_t stride) \
    {                                                                                     \
        return hadamard_ac<YATZ_W_##size, YATZ_H_##size>(pix, stride);                    \
    }
YATZ_PIXEL_S4(YATZ_X86_DEFINE_HADAMARD_AC_MMX2, hadamard_ac, mmx2)
