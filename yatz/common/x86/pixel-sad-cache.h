// The cache-line-split SAD members: for processors whose loads are slow
// where they straddle a cache line of 32 or 64 bytes. Each member tests the
// first row of its candidate: a 16-wide row starting in the last 16 bytes
// of a line, or an 8-wide row in the last 8, at an offset that is not a
// multiple of 8, has an 8-byte unit across the line. Such candidates are
// read with aligned units only and their rows put together by shifts (the
// unit's sad_split<W, H>); every other candidate goes to the plain member.
// The result is the SAD either way, so the stride of later rows only
// decides the speed.
//
// A unit defines sad_split<W, H>(first block, its stride, candidate,
// candidate stride) and YATZ_SAD_CACHE_ONE(size, sfx), the single-candidate
// member its multi-candidate members score split candidates with, and
// expands the lists of yatz/common/x86/pixel.h with the macros below.
// Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_SAD_CACHE_H
#define YATZ_COMMON_X86_PIXEL_SAD_CACHE_H

#include "yatz/common/x86/pixel.h"

#include <cstdint>

namespace {

// Whether a W-wide row at p has an 8-byte unit across a line of LINE bytes.
template<int W, int LINE>
inline bool splits(const pixel* p)
{
    const uintptr_t a = (uintptr_t)p;
    if (W == 16)
        return (a & (LINE - 9)) > (uintptr_t)(LINE - 16);
    return (a & (LINE - 1)) > (uintptr_t)(LINE - 8);
}

} // namespace

// The line size of a suffix, and the suffix of the plain members it
// continues into.
#define YATZ_SAD_LINE_cache32_mmx2 32
#define YATZ_SAD_LINE_cache64_mmx2 64
#define YATZ_SAD_LINE_cache64_sse2 64
#define YATZ_SAD_LINE_cache64_ssse3 64
#define YATZ_SAD_PLAIN_cache32_mmx2 mmx2
#define YATZ_SAD_PLAIN_cache64_mmx2 mmx2
#define YATZ_SAD_PLAIN_cache64_sse2 sse2
#define YATZ_SAD_PLAIN_cache64_ssse3 sse2
#define YATZ_SAD_PASTE_(a, b) a##b
#define YATZ_SAD_PASTE(a, b) YATZ_SAD_PASTE_(a, b)
// The plain member of a family and size (yatz_pixel_sad_x3_16x16_ ...).
#define YATZ_SAD_PLAIN(prefix, sfx) YATZ_SAD_PASTE(prefix, YATZ_SAD_PLAIN_##sfx)

#define YATZ_X86_DEFINE_SAD_CACHE(fam, size, sfx)                                                \
    int yatz_pixel_sad_##size##_##sfx(pixel* a, intptr_t sa, pixel* b, intptr_t sb)              \
    {                                                                                            \
        if (!splits<YATZ_W_##size, YATZ_SAD_LINE_##sfx>(b))                                      \
            return YATZ_SAD_PLAIN(yatz_pixel_sad_##size##_, sfx)(a, sa, b, sb);                   \
        return sad_split<YATZ_W_##size, YATZ_H_##size>(a, sa, b, sb);                            \
    }
// The candidates are tested in order up to the first that splits; then
// every score comes from the single-candidate member, which tests its own.
#define YATZ_X86_DEFINE_SAD_X3_CACHE(fam, size, sfx)                                                         \
    void yatz_pixel_sad_x3_##size##_##sfx(pixel* fenc, pixel* p0, pixel* p1, pixel* p2, intptr_t stride,     \
                                          int scores[3])                                                     \
    {                                                                                                         \
        constexpr int w = YATZ_W_##size, line = YATZ_SAD_LINE_##sfx;                                          \
        if (!splits<w, line>(p0) && !splits<w, line>(p1) && !splits<w, line>(p2)) {                           \
            YATZ_SAD_PLAIN(yatz_pixel_sad_x3_##size##_, sfx)(fenc, p0, p1, p2, stride, scores);              \
            return;                                                                                           \
        }                                                                                                     \
        scores[0] = YATZ_SAD_CACHE_ONE(size, sfx)(fenc, YATZ_FENC_STRIDE, p0, stride);                        \
        scores[1] = YATZ_SAD_CACHE_ONE(size, sfx)(fenc, YATZ_FENC_STRIDE, p1, stride);                        \
        scores[2] = YATZ_SAD_CACHE_ONE(size, sfx)(fenc, YATZ_FENC_STRIDE, p2, stride);                        \
    }
#define YATZ_X86_DEFINE_SAD_X4_CACHE(fam, size, sfx)                                                              \
    void yatz_pixel_sad_x4_##size##_##sfx(pixel* fenc, pixel* p0, pixel* p1, pixel* p2, pixel* p3, intptr_t stride, \
                                          int scores[4])                                                          \
    {                                                                                                              \
        constexpr int w = YATZ_W_##size, line = YATZ_SAD_LINE_##sfx;                                               \
        if (!splits<w, line>(p0) && !splits<w, line>(p1) && !splits<w, line>(p2) && !splits<w, line>(p3)) {      \
            YATZ_SAD_PLAIN(yatz_pixel_sad_x4_##size##_, sfx)(fenc, p0, p1, p2, p3, stride, scores);               \
            return;                                                                                                \
        }                                                                                                          \
        scores[0] = YATZ_SAD_CACHE_ONE(size, sfx)(fenc, YATZ_FENC_STRIDE, p0, stride);                             \
        scores[1] = YATZ_SAD_CACHE_ONE(size, sfx)(fenc, YATZ_FENC_STRIDE, p1, stride);                             \
        scores[2] = YATZ_SAD_CACHE_ONE(size, sfx)(fenc, YATZ_FENC_STRIDE, p2, stride);                             \
        scores[3] = YATZ_SAD_CACHE_ONE(size, sfx)(fenc, YATZ_FENC_STRIDE, p3, stride);                             \
    }

#endif
