// The quarter-sample luma wrappers, written once: each member binds one
// averaging table and (for mc_luma) one copy table of yatz/common/x86/mc.h.
// Phase q = 4 (mvy & 3) + (mvx & 3) picks the half-sample plane(s); odd
// quarter positions average two planes, then weight in place; full and
// half positions weight, copy, or (get_ref) hand back the plane itself.
#ifndef YATZ_COMMON_X86_MC_LUMA_H
#define YATZ_COMMON_X86_MC_LUMA_H

#include "yatz/common/x86/mc.h"

namespace {

// Returns the block's address: dst, or with `plane_stride` set a pointer
// into the plane whose stride it stores there.
inline pixel* luma_body(const yatz_avg2_fn* avg, const yatz_copy_fn* copy, pixel* dst, intptr_t i_dst,
                        intptr_t* plane_stride, pixel** src, intptr_t i_src, int mvx, int mvy, int width,
                        int height, const yatz_weight* weight)
{
    const int q = ((mvy & 3) << 2) + (mvx & 3);
    // Source 1 one row down at mvy & 3 = 3, source 2 one sample right at
    // mvx & 3 = 3: rounding the vector up by a quarter gives both offsets
    // without a test.
    pixel* src1 = src[yatz_hpel_ref0[q]] + (intptr_t)((mvy + 1) >> 2) * i_src + (mvx >> 2);
    const int cls = width >> 2;
    if (q & 5) {
        pixel* src2 = src[yatz_hpel_ref1[q]] + (intptr_t)(mvy >> 2) * i_src + ((mvx + 1) >> 2);
        avg[cls](dst, i_dst, src1, i_src, src2, height);
        if (weight->weight_kernels)
            weight->weight_kernels[cls](dst, i_dst, dst, i_dst, weight, height);
        return dst;
    }
    if (weight->weight_kernels) {
        weight->weight_kernels[cls](dst, i_dst, src1, i_src, weight, height);
        return dst;
    }
    if (plane_stride) {
        *plane_stride = i_src;
        return src1;
    }
    copy[cls](dst, i_dst, src1, i_src, height);
    return dst;
}

// luma_body's arguments by address, for the rare paths (weighted blocks,
// widths a member does not handle itself) of members that handle their
// common cases in place. On i386 a call with stack arguments anywhere in a
// member makes its entry realign the frame through a second frame pointer
// and spill the member's own arguments, which the common cases then pay on
// every call; one pointer in a register avoids that.
struct LumaArgs
{
    const yatz_avg2_fn* avg;
    const yatz_copy_fn* copy;
    pixel* dst;
    intptr_t i_dst;
    intptr_t* plane_stride;
    pixel** src;
    intptr_t i_src;
    int mvx, mvy, width, height;
    const yatz_weight* weight;
};

#if defined(__i386__)
__attribute__((noipa, regparm(1)))
#else
__attribute__((noipa))
#endif
inline pixel* luma_by_address(const LumaArgs* a)
{
    return luma_body(a->avg, a->copy, a->dst, a->i_dst, a->plane_stride, a->src, a->i_src, a->mvx, a->mvy, a->width,
                     a->height, a->weight);
}

} // namespace

#define YATZ_X86_DEFINE_GET_REF(sfx, avgtab)                                                                 \
    extern "C" pixel* yatz_get_ref_##sfx(pixel* dst, intptr_t* i_dst, pixel** src, intptr_t i_src, int mvx, int mvy, \
                                    int width, int height, const yatz_weight* weight)                         \
    {                                                                                                         \
        return luma_body(avgtab, nullptr, dst, *i_dst, i_dst, src, i_src, mvx, mvy, width, height, weight);   \
    }
#define YATZ_X86_DEFINE_MC_LUMA(sfx, avgtab, copytab)                                                          \
    extern "C" void yatz_mc_luma_##sfx(pixel* dst, intptr_t i_dst, pixel** src, intptr_t i_src, int mvx, int mvy, \
                                  int width, int height, const yatz_weight* weight)                          \
    {                                                                                                        \
        luma_body(avgtab, copytab, dst, i_dst, nullptr, src, i_src, mvx, mvy, width, height, weight);        \
    }
#define YATZ_X86_DEFINE_LUMA(sfx, avgtab, copytab) \
    YATZ_X86_DEFINE_MC_LUMA(sfx, avgtab, copytab)  \
    YATZ_X86_DEFINE_GET_REF(sfx, avgtab)

#endif
