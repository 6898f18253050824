/*
 * Copies kernel pointers already in the context's pixel table into its comparison slots, so it
 * must run after those kernels are installed, and again if they or the settings read here change.
 */
#include "yatz/encoder/analyse/mbcmp.h"

#include <cstring>

void yatz_mbcmp_init(yatz_encoder* h)
{
    yatz_pixel_functions& pf = h->pixf;
    const int satd = !h->b_lossless && h->param.analyse.i_subme > 1;
    memcpy(pf.mbcmp, satd ? pf.satd : pf.sad_aligned, sizeof(pf.mbcmp));
    // Unlike mbcmp, the SAD case takes the plain kernels, which do not require an aligned block.
    memcpy(pf.mbcmp_refplane, satd ? pf.satd : pf.sad, sizeof(pf.mbcmp_refplane));
    pf.intra_mbcmp_x3_16x16 = satd ? pf.intra_satd_x3_16x16 : pf.intra_sad_x3_16x16;
    pf.intra_mbcmp_x3_8x16c = satd ? pf.intra_satd_x3_8x16c : pf.intra_sad_x3_8x16c;
    pf.intra_mbcmp_x3_8x8c = satd ? pf.intra_satd_x3_8x8c : pf.intra_sad_x3_8x8c;
    pf.intra_mbcmp_x3_8x8 = satd ? pf.intra_sa8d_x3_8x8 : pf.intra_sad_x3_8x8;
    pf.intra_mbcmp_x3_4x4 = satd ? pf.intra_satd_x3_4x4 : pf.intra_sad_x3_4x4;
    const int nine = !h->b_lossless && !h->param.b_cpu_independent;
    // A null slot means no nine-mode kernel, so test it before calling.
    pf.intra_mbcmp_x9_4x4 = !nine ? nullptr : satd ? pf.intra_satd_x9_4x4 : pf.intra_sad_x9_4x4;
    pf.intra_mbcmp_x9_8x8 = !nine ? nullptr : satd ? pf.intra_sa8d_x9_8x8 : pf.intra_sad_x9_8x8;
    // With subme 1, satd is 0, so even "tesa" searches by SAD.
    const int tesa = satd && h->param.analyse.i_me == YATZ_ME_TESA;
    memcpy(pf.fullpel_cmp, tesa ? pf.satd : pf.sad, sizeof(pf.fullpel_cmp));
    memcpy(pf.fullpel_cmp_x3, tesa ? pf.satd_x3 : pf.sad_x3, sizeof(pf.fullpel_cmp_x3));
    memcpy(pf.fullpel_cmp_x4, tesa ? pf.satd_x4 : pf.sad_x4, sizeof(pf.fullpel_cmp_x4));
}
