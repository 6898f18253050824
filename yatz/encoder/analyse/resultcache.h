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
