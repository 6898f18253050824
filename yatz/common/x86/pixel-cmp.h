// The named members of a unit of comparison kernels: each expands to a call
// of the unit's own templates satd<W, H>, sad_xn<W, H, N, load> and vsad<load>,
// so one list line of yatz/common/x86/pixel.h gives every size of a family
// and suffix. The unit defines YATZ_SAD_LOAD_<suffix>, the way its SAD
// members load the second block (and vsad its rows).
#ifndef YATZ_COMMON_X86_PIXEL_CMP_H
#define YATZ_COMMON_X86_PIXEL_CMP_H

#include "yatz/common/x86/pixel.h"

namespace {

// The row loop of every vsad member: rows 0 and 1 first, then two rows per
// step while the height counted down by two stays above 0. An odd height
// thus adds the difference of rows h - 1 and h (for a height of 1, of rows
// 1 to 3), which the encoder's field decision allows. sum.add(a, b) adds
// the SAD of rows a and b to the unit's accumulator.
template<class Sum>
void vsad_loop(const pixel* src, intptr_t stride, int height, Sum& sum)
{
    sum.add(src, src + stride);
    src += stride;
    for (int left = height - 2; left != 0;) {
        sum.add(src, src + stride);
        sum.add(src + stride, src + 2 * stride);
        src += 2 * stride;
        left -= 2;
        if (left <= 0)
            break;
    }
}

} // namespace

// A unit whose SATD template has another name than satd defines
// YATZ_SATD_KERNEL to it.
#ifndef YATZ_SATD_KERNEL
#define YATZ_SATD_KERNEL satd
#endif
#define YATZ_X86_DEFINE_SATD(fam, size, sfx)                                                 \
    int yatz_pixel_satd_##size##_##sfx(pixel* a, intptr_t sa, pixel* b, intptr_t sb)        \
    {                                                                                         \
        return YATZ_SATD_KERNEL<YATZ_W_##size, YATZ_H_##size>(a, sa, b, sb);                  \
    }
#define YATZ_X86_DEFINE_SAD_X3(fam, size, sfx)                                                              \
    void yatz_pixel_sad_x3_##size##_##sfx(pixel* fenc, pixel* p0, pixel* p1, pixel* p2, intptr_t stride,    \
                                          int scores[3])                                                    \
    {                                                                                                        \
        pixel* const cand[3] = {p0, p1, p2};                                                                 \
        sad_xn<YATZ_W_##size, YATZ_H_##size, 3, YATZ_SAD_LOAD_##sfx>(fenc, YATZ_FENC_STRIDE, cand, stride,   \
                                                                     scores);                                \
    }
#define YATZ_X86_DEFINE_SAD_X4(fam, size, sfx)                                                                  \
    void yatz_pixel_sad_x4_##size##_##sfx(pixel* fenc, pixel* p0, pixel* p1, pixel* p2, pixel* p3, intptr_t stride, \
                                          int scores[4])                                                        \
    {                                                                                                            \
        pixel* const cand[4] = {p0, p1, p2, p3};                                                                 \
        sad_xn<YATZ_W_##size, YATZ_H_##size, 4, YATZ_SAD_LOAD_##sfx>(fenc, YATZ_FENC_STRIDE, cand, stride,       \
                                                                     scores);                                    \
    }
#define YATZ_X86_DEFINE_SAD(fam, size, sfx)                                                    \
    int yatz_pixel_sad_##size##_##sfx(pixel* a, intptr_t sa, pixel* b, intptr_t sb)           \
    {                                                                                           \
        int score;                                                                              \
        pixel* const cand[1] = {b};                                                             \
        sad_xn<YATZ_W_##size, YATZ_H_##size, 1, YATZ_SAD_LOAD_##sfx>(a, sa, cand, sb, &score);  \
        return score;                                                                           \
    }
#define YATZ_X86_DEFINE_VSAD(name, sfx)                                \
    int yatz_pixel_vsad_##sfx(pixel* src, intptr_t stride, int height) \
    {                                                                  \
        return vsad<YATZ_SAD_LOAD_##sfx>(src, stride, height);         \
    }

#endif
