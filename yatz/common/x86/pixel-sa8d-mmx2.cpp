// The 8-bit MMX2 SA8D members: a tile as its left and right halves of four
// columns, every butterfly stage on 64-bit registers, the last column stage
// folded into max(|a|, |b|). A tile's maxima stay below 65536 per lane, and
// the 16x16 entry widens each tile's lanes, so both sizes are exact. They
// leave the MMX state in use.
#include "yatz/common/x86/pixel-mmx.h"

#if YATZ_BIT_DEPTH == 8
namespace {

// Half the tile's sum of absolute coefficients, in four 16-bit lanes (each
// at most 8 x 8160 = 65280, read as unsigned).
__m64 tile_lanes(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    __m64 col[2][8]; // [row group][column]: lanes are the rows of the group
    for (int h = 0; h < 2; h++) {
        __m64 r[8];
        for (int i = 0; i < 8; i++)
            r[i] = _mm_sub_pi16(row4(a + i * sa + 4 * h), row4(b + i * sb + 4 * h));
        stage<8>(r, 1);
        stage<8>(r, 2);
        stage<8>(r, 4);
        for (int g = 0; g < 2; g++) {
            transpose4x4(r + 4 * g);
            for (int c = 0; c < 4; c++)
                col[g][4 * h + c] = r[4 * g + c];
        }
    }
    __m64 sum = _mm_setzero_si64();
    for (int g = 0; g < 2; g++) {
        stage<8>(col[g], 2);
        stage<8>(col[g], 4);
        for (int v = 0; v < 8; v += 2)
            sum = _mm_add_pi16(sum, _mm_max_pi16(abs_pi16(col[g][v]), abs_pi16(col[g][v + 1])));
    }
    return sum;
}

int sum_lanes(__m64 v)
{
    const __m64 z = _mm_setzero_si64();
    const __m64 s = _mm_add_pi32(_mm_unpacklo_pi16(v, z), _mm_unpackhi_pi16(v, z));
    return low32(s) + low32(_mm_srli_si64(s, 32));
}

} // namespace

extern "C" int yatz_pixel_sa8d_8x8_mmx2(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    return (sum_lanes(tile_lanes(a, sa, b, sb)) + 1) >> 1;
}

extern "C" int yatz_pixel_sa8d_16x16_mmx2(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    int h = 0;
    for (int y = 0; y < 16; y += 8)
        for (int x = 0; x < 16; x += 8)
            h += sum_lanes(tile_lanes(a + y * sa + x, sa, b + y * sb + x, sb));
    return (h + 1) >> 1;
}
#endif
