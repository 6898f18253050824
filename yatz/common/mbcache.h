// The parts of the macroblock cache load that wait for a reader.
#pragma once

#include "yatz/common/common.h"

// Places the intra neighbours into the reconstruction buffer: the row above
// (with the top-right samples) and the corner from the border line, the
// column left from the reconstructed frame.
void yatz_macroblock_cache_load_intra_neighbours(yatz_encoder* h);

// Every reader of the intra neighbours calls this first. The load leaves
// them out beside a skipped macroblock (skips come in runs, mostly without
// an intra search) and the first reader places them.
inline void yatz_macroblock_intra_neighbours(yatz_encoder* h)
{
    if (!h->mb.b_intra_neighbours)
        yatz_macroblock_cache_load_intra_neighbours(h);
}

// Places the neighbours' coded counts, coded patterns, intra modes and
// transform sizes into the cache, and the search's weighted and integral
// reference pointers.
void yatz_macroblock_cache_load_analysis_data(yatz_encoder* h);

// Every reader of those calls this first, before the macroblock's own
// entries change (the left counts may come from the previous macroblock's
// right column in the cache). In P slices without strength derivation the
// load leaves them out: the skip probe settles most macroblocks, and a skip
// reads none of them.
inline void yatz_macroblock_analysis_data(yatz_encoder* h)
{
    if (!h->mb.b_analysis_data)
        yatz_macroblock_cache_load_analysis_data(h);
}
