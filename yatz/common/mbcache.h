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
