// Inter prediction of the current macroblock (or one 8x8 block) into the
// reconstruction buffer, from the references and vectors in the cache.
#include "yatz/common/common.h"
#include "yatz/common/macroblock.h"

#include <algorithm>

// Builds the inter prediction by turning cached references and vectors into motion compensation
// calls that write to the reconstruction planes. The partition picks the rectangles, the
// references at a rectangle's first block pick list 0, list 1 or both, and the workers then
// predict luma and chroma. Rectangles are given in units of 4 luma samples, so a whole macroblock
// is 4 by 4. References, vectors and vector limits must be in place before a call, since nothing
// here derives them.
const yatz_weight yatz_weight_none[3] = {};

namespace {

int clip(int v, int lo, int hi)
{
    return std::min(std::max(v, lo), hi);
}

// Field macroblocks of 4:2:0 predicting from the opposite-parity field
// (odd reference) see chroma a quarter chroma row away.
int chroma_mvy(yatz_encoder* h, int i_ref, int mvy)
{
    // The shift is -2 on even macroblock rows and +2 on odd ones, in eighths of a chroma row.
    if (h->mb.chroma_v_shift && h->mb.b_interlaced && (i_ref & 1))
        return mvy + 4 * (h->mb.i_mb_y & 1) - 2;
    return mvy;
}

void mc_one_list(yatz_encoder* h, int l, int x, int y, int width, int height)
{
    yatz_macroblock_state& mb = h->mb;
    // Cache rows are 8 entries apart, with the macroblock's first block at 12; x = 2, y = 1 gives
    // 22.
    const int s = 12 + x + 8 * y;
    const int i_ref = mb.cache.ref[l][s];
    // The vector is clipped before the block position is added, because the limits apply to the
    // macroblock's vector. Positions are in quarter samples, so x = 2 adds 32, which is 8 samples.
    const int mvx = clip(mb.cache.mv[l][s][0], mb.mv_min[0], mb.mv_max[0]) + 16 * x;
    const int mvy = clip(mb.cache.mv[l][s][1], mb.mv_min[1], mb.mv_max[1]) + 16 * y;
    const bool b444 = h->sps->chroma_format_idc == 3;
    for (int p = 0; p < (b444 ? 3 : 1); p++)
    {
        // Explicit weights exist for list 0 only; list 1 predicts unweighted.
        const yatz_weight* w = l ? &yatz_weight_none[p] : &h->sh.weight[i_ref][p];
        // The destination stride is 32, so one block row down is 4 * 32 = 128 samples.
        h->mc.mc_luma(mb.pic.p_fdec[p] + 4 * x + 128 * y, 32, &mb.pic.p_fref[l][i_ref][4 * p], mb.pic.i_stride[p],
                      mvx, mvy, 4 * width, 4 * height, w);
    }
    if (b444)
        return;
    const int v_shift = mb.chroma_v_shift;
    // A block is 2 chroma samples wide and, with v_shift 1, 2 rows high: y = 2 starts at 64 * 2 =
    // 128, the fourth row.
    const int offset = (128 >> v_shift) * y + 2 * x;
    const int chroma_height = (4 * height) >> v_shift;
    // One source pointer yields both chroma planes. The vertical vector is in eighths of a chroma
    // row, so it stays as it is when chroma is halved vertically and doubles when it is not.
    h->mc.mc_chroma(mb.pic.p_fdec[1] + offset, mb.pic.p_fdec[2] + offset, 32, mb.pic.p_fref[l][i_ref][4],
                    mb.pic.i_stride[1], mvx, (2 * chroma_mvy(h, i_ref, mvy)) >> v_shift, 2 * width, chroma_height);
    if (l)
        return;
    for (int p = 1; p < 3; p++)
    {
        // Chroma weighting runs in place on the prediction just written, so it must follow
        // mc_chroma. Widths 1, 2 and 4 select kernels 0, 1 and 2.
        const yatz_weight& w = h->sh.weight[i_ref][p];
        if (w.weight_kernels)
            w.weight_kernels[width >> 1](mb.pic.p_fdec[p] + offset, 32, mb.pic.p_fdec[p] + offset, 32, &w,
                                         chroma_height);
    }
}

// Chooses the worker by the references at the rectangle's first block.
void mc_by_refs(yatz_encoder* h, int x, int y, int width, int height)
{
    // A negative reference means the list is unused. List 1 is taken without a check when list 0
    // is unused, so at least one must be valid.
    const int s = 12 + x + 8 * y;
    if (h->mb.cache.ref[0][s] < 0)
        yatz_mb_mc_1xywh(h, x, y, width, height);
    else if (h->mb.cache.ref[1][s] < 0)
        yatz_mb_mc_0xywh(h, x, y, width, height);
    else
        yatz_mb_mc_01xywh(h, x, y, width, height);
}

void mc_8x8(yatz_encoder* h, int k)
{
    // Block 3 gives x = 2, y = 2, the bottom right quadrant.
    const int x = 2 * (k & 1), y = k & ~1;
    // In B slices the first block's references and vectors serve the whole 8x8 block, and the
    // sub-partition is not read.
    if (h->sh.i_type == YATZ_SLICE_TYPE_B)
    {
        mc_by_refs(h, x, y, 2, 2);
        return;
    }
    switch (h->mb.i_sub_partition[k])
    {
    case YATZ_D_L0_8x8: yatz_mb_mc_0xywh(h, x, y, 2, 2); break;
    case YATZ_D_L0_8x4:
        yatz_mb_mc_0xywh(h, x, y, 2, 1);
        yatz_mb_mc_0xywh(h, x, y + 1, 2, 1);
        break;
    case YATZ_D_L0_4x8:
        yatz_mb_mc_0xywh(h, x, y, 1, 2);
        yatz_mb_mc_0xywh(h, x + 1, y, 1, 2);
        break;
    case YATZ_D_L0_4x4:
        yatz_mb_mc_0xywh(h, x, y, 1, 1);
        yatz_mb_mc_0xywh(h, x + 1, y, 1, 1);
        yatz_mb_mc_0xywh(h, x, y + 1, 1, 1);
        yatz_mb_mc_0xywh(h, x + 1, y + 1, 1, 1);
        break;
    default: break;
    }
}

} // namespace

void yatz_mb_mc_0xywh(yatz_encoder* h, int x, int y, int width, int height)
{
    mc_one_list(h, 0, x, y, width, height);
}

void yatz_mb_mc_1xywh(yatz_encoder* h, int x, int y, int width, int height)
{
    mc_one_list(h, 1, x, y, width, height);
}

void yatz_mb_mc_01xywh(yatz_encoder* h, int x, int y, int width, int height)
{
    yatz_macroblock_state& mb = h->mb;
    const int s = 12 + x + 8 * y;
    // Both references index the weight table and the reference lists, so neither may be negative
    // here.
    const int i_ref[2] = {mb.cache.ref[0][s], mb.cache.ref[1][s]};
    const int weight = mb.bipred_weight[i_ref[0]][i_ref[1]];
    int mvx[2], mvy[2];
    for (int l = 0; l < 2; l++)
    {
        mvx[l] = clip(mb.cache.mv[l][s][0], mb.mv_min[0], mb.mv_max[0]) + 16 * x;
        mvy[l] = clip(mb.cache.mv[l][s][1], mb.mv_min[1], mb.mv_max[1]) + 16 * y;
    }
    const int part = yatz_size2pixel[height][width];
    alignas(32) pixel tmp[2][16 * 16];
    const bool b444 = h->sps->chroma_format_idc == 3;
    for (int p = 0; p < (b444 ? 3 : 1); p++)
    {
        pixel*   src[2];
        intptr_t stride[2];
        for (int l = 0; l < 2; l++)
        {
            stride[l] = 16;
            // get_ref returns the source pointer and takes the stride by address, so the averaging
            // must use those results rather than assume tmp and 16.
            src[l] = h->mc.get_ref(tmp[l], &stride[l], &mb.pic.p_fref[l][i_ref[l]][4 * p], mb.pic.i_stride[p],
                                   mvx[l], mvy[l], 4 * width, 4 * height, &yatz_weight_none[p]);
        }
        h->mc.avg[part](mb.pic.p_fdec[p] + 4 * x + 128 * y, 32, src[0], stride[0], src[1], stride[1], weight);
    }
    if (b444)
        return;
    const int v_shift = mb.chroma_v_shift;
    const int offset = (128 >> v_shift) * y + 2 * x;
    alignas(32) pixel tmpc[2][2][16 * 16]; // [list][U, V]
    for (int l = 0; l < 2; l++)
        h->mc.mc_chroma(tmpc[l][0], tmpc[l][1], 16, mb.pic.p_fref[l][i_ref[l]][4], mb.pic.i_stride[1], mvx[l],
                        (2 * chroma_mvy(h, i_ref[l], mvy[l])) >> v_shift, 2 * width, (4 * height) >> v_shift);
    // The luma block size is mapped to the chroma size for the format; the weight is the same as
    // for luma.
    const int chroma_part = h->luma2chroma_pixel[part];
    for (int c = 0; c < 2; c++)
        h->mc.avg[chroma_part](mb.pic.p_fdec[1 + c] + offset, 32, tmpc[0][c], 16, tmpc[1][c], 16, weight);
}

// Predicts a single quadrant and leaves the other three as they are.
void yatz_mb_mc_8x8(yatz_encoder* h, int i8)
{
    mc_8x8(h, i8);
}

void yatz_mb_mc(yatz_encoder* h)
{
    switch (h->mb.i_partition)
    {
    case YATZ_D_8x8:
        for (int k = 0; k < 4; k++)
            mc_8x8(h, k);
        break;
    case YATZ_D_16x16: mc_by_refs(h, 0, 0, 4, 4); break;
    case YATZ_D_16x8:
        mc_by_refs(h, 0, 0, 4, 2);
        mc_by_refs(h, 0, 2, 4, 2);
        break;
    case YATZ_D_8x16:
        mc_by_refs(h, 0, 0, 2, 4);
        mc_by_refs(h, 2, 0, 2, 4);
        break;
    default: break;
    }
}
