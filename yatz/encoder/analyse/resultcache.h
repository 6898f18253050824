// What the P, B and intra analyses share, below all three: the commit of an
// analysis result into the macroblock cache, the loading of a search block
// and the intra RD pass that commits each candidate type in turn. Keeping
// them here lets the analysis units call downwards only (driver above the
// P and B searches, those above this unit, this unit above the intra
// search).
#ifndef YATZ_ENCODER_ANALYSE_RESULTCACHE_H
#define YATZ_ENCODER_ANALYSE_RESULTCACHE_H

#include "yatz/common/common.h"
#include "yatz/encoder/analyse/analyse.h"

// The analysis result of the macroblock type, partition and sub-partitions
// in the macroblock state, into the macroblock cache.
YATZ_REGARGS void yatz_analyse_update_cache(yatz_encoder* h, yatz_mb_analysis* a);
// The list-0 vectors of 8x8 block i by its sub-partition.
YATZ_REGARGS void yatz_mb_cache_mv_p8x8(yatz_encoder* h, yatz_mb_analysis* a, int i);

// The inputs of search block m that depend on its luma position (x, y) in
// the macroblock, from the pointers of the macroblock's corner: the source
// block, the reference planes (luma's four, then 4:4:4's chroma eight or
// 4:2:x's interleaved chroma), the searched full-sample plane and the block
// sums (none when null), with the three planes' strides.
inline void yatz_me_block_place(const yatz_encoder* h, yatz_me_block* m, pixel* const src[3],
                                pixel* const planes[12], pixel* fullpel, uint16_t* integral, const int stride[3],
                                int x, int y)
{
    const yatz_macroblock_state& mb = h->mb;
    const intptr_t luma = x + (intptr_t)y * stride[0];
    const int chroma = (x >> mb.chroma_h_shift) + (y >> mb.chroma_v_shift) * YATZ_FENC_STRIDE;
    m->src[0] = src[0] + x + y * YATZ_FENC_STRIDE;
    m->src[1] = src[1] + chroma;
    m->src[2] = src[2] + chroma;
    for (int k = 0; k < 4; k++)
        m->ref_planes[k] = planes[k] + luma;
    if (h->sps->chroma_format_idc == 3)
        for (int k = 4; k < 12; k++)
            m->ref_planes[k] = planes[k] + x + (intptr_t)y * stride[k >> 2];
    else
        m->ref_planes[4] = planes[4] + x + (intptr_t)(y >> mb.chroma_v_shift) * stride[1];
    m->ref_fullpel = fullpel + luma;
    m->integral = integral ? integral + luma : nullptr;
}

// Loads search block m (partition code, luma position x, y in the
// macroblock) in reference r of list `list`, unweighted, with the list's
// reference cost; the list-0 loader of the P searches builds on it.
YATZ_REGARGS void yatz_mb_load_b_search_block(yatz_encoder* h, const yatz_mb_analysis* a, yatz_me_block* m, int list,
                                              int partition, int x, int y, int r);

// Intra RD: the three luma intra costs below the bound (every one without
// early termination) become RD costs, the others COST_MAX; 16x16, 4x4 and
// 8x8 in this order, the macroblock left at the last type evaluated.
YATZ_REGARGS void yatz_intra_rd(yatz_encoder* h, yatz_mb_analysis* a, int i_satd_thresh);

#endif
