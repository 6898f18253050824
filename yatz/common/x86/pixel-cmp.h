// The named members of a unit of comparison kernels: each expands to a call
// of the unit's own templates satd<W, H>, sad_xn<W, H, N, load> and vsad<load>,
// so one list line of yatz/common/x86/pixel.h gives every size of a family
// and suffix. The unit defines YATZ_SAD_LOAD_<suffix>, the way its SAD
// members load the second block (and vsad its rows).
#ifndef YATZ_COMMON_X86_PIXEL_CMP_H
#define YATZ_COMMON_X86_PIXEL_CMP_H

#include "yatz/common/x86/pixel.h"

#define YATZ_X86_DEFINE_SATD(fam, size, sfx)                                                 \
    int yatz_pixel_satd_##size##_##sfx(pixel* a, intptr_t sa, pixel* b, intptr_t sb)        \
    {                                                                                         \
        return satd<YATZ_W_##size, YATZ_H_##size>(a, sa, b, sb);                              \
    }
#define YATZ_X86_DEFINE_SAD_X3(fam, size, sfx)                                                              \
    void yatz_pixel_sad_x3_##size##_##sfx(pixel* fenc, pixel* p0, pixel* p1, pixel* p2, intptr_t stride,    \
                                          int scores[3])                                                    \
    {                                                                                                        \
        pixel* const cand[3] = {p0, p1, p2};                                                                 \
        sad_xn<YATZ_W_##size, YATZ_H_##size, 3, YATZ_SAD_LOAD_##sfx>(fenc, YATZ_FENC_STRIDE, cand, stride, scores);                                 \
    }
#define YATZ_X86_DEFINE_SAD_X4(fam, size, sfx)                                                                  \
    void yatz_pixel_sad_x4_##size##_##sfx(pixel* fenc, pixel* p0, pixel* p1, pixel* p2, pixel* p3, intptr_t stride, \
                                          int scores[4])                                                        \
    {                                                                                                            \
        pixel* const cand[4] = {p0, p1, p2, p3};                                                                 \
        sad_xn<YATZ_W_##size, YATZ_H_##size, 4, YATZ_SAD_LOAD_##sfx>(fenc, YATZ_FENC_STRIDE, cand, stride, scores);                                     \
    }

#define YATZ_X86_DEFINE_SAD(fam, size, sfx)                                                             \
    int yatz_pixel_sad_##size##_##sfx(pixel* a, intptr_t sa, pixel* b, intptr_t sb)                    \
    {                                                                                                    \
        int score;                                                                                       \
        pixel* const cand[1] = {b};                                                                      \
        sad_xn<YATZ_W_##size, YATZ_H_##size, 1, YATZ_SAD_LOAD_##sfx>(a, sa, cand, sb, &score);           \
        return score;                                                                                    \
    }
#define YATZ_X86_DEFINE_VSAD(name, sfx) \
    int yatz_pixel_vsad_##sfx(pixel* src, intptr_t stride, int height) { return vsad<YATZ_SAD_LOAD_##sfx>(src, stride, height); }

#endif
