// SSD on 64-bit registers: the 8-bit _mmx members and the high-depth
// _mmx2 members, all eight sizes, squares pair-summed into two 32-bit
// lanes by the word multiply-add (at most 16 x 16 x 1023^2 in all, so no
// lane overflows). 8-bit widths 8 and 16 take the absolute byte difference
// (two saturating subtractions, OR) and widen it against zero; width 4
// widens both blocks' bytes against one register and subtracts the words,
// so that register's contents cancel. They leave the MMX state in use.
// Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_SSD_MMX_H
#define YATZ_COMMON_X86_PIXEL_SSD_MMX_H

#include "yatz/common/x86/mc-mmx.h"
#include "yatz/common/x86/pixel.h"

namespace {

inline __m64 square_pairs(__m64 d)
{
    return _mm_madd_pi16(d, d);
}

#if YATZ_BIT_DEPTH == 8
// Eight samples of each block: the squares in two 32-bit lanes.
inline __m64 ssd8(const pixel* a, const pixel* b)
{
    const __m64 p = load8(a), q = load8(b), z = _mm_setzero_si64();
    const __m64 d = _mm_or_si64(_mm_subs_pu8(p, q), _mm_subs_pu8(q, p));
    return _mm_add_pi32(square_pairs(_mm_unpacklo_pi8(d, z)), square_pairs(_mm_unpackhi_pi8(d, z)));
}

inline __m64 ssd4(const pixel* a, const pixel* b, __m64 any)
{
    return square_pairs(_mm_sub_pi16(_mm_unpacklo_pi8(load4(a), any), _mm_unpacklo_pi8(load4(b), any)));
}
#else
inline __m64 ssd4(const pixel* a, const pixel* b, __m64)
{
    return square_pairs(_mm_sub_pi16(load8(a), load8(b)));
}

inline __m64 ssd8(const pixel* a, const pixel* b)
{
    return _mm_add_pi32(ssd4(a, b, __m64()), ssd4(a + 4, b + 4, __m64()));
}
#endif

template<int W, int H>
int ssd_mmx(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    __m64 acc = _mm_setzero_si64();
    for (int y = 0; y < H; y++) {
        const pixel* p = a + y * sa;
        const pixel* q = b + y * sb;
        if (W == 4)
            acc = _mm_add_pi32(acc, ssd4(p, q, acc));
        else
            for (int x = 0; x < W; x += 8)
                acc = _mm_add_pi32(acc, ssd8(p + x, q + x));
    }
    return _mm_cvtsi64_si32(acc) + _mm_cvtsi64_si32(_mm_srli_si64(acc, 32));
}

} // namespace

#define YATZ_X86_DEFINE_SSD_MMX(fam, size, sfx)                                              \
    extern "C" int yatz_pixel_ssd_##size##_##sfx(pixel* a, intptr_t sa, pixel* b, intptr_t sb) \
    {                                                                                        \
        return ssd_mmx<YATZ_W_##size, YATZ_H_##size>(a, sa, b, sb);                          \
    }

#endif
