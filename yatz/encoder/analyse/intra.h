// Intra mode analysis: the cheapest luma prediction of each partitioning
// (16x16, four 8x8, sixteen 4x4) and the cheapest chroma prediction of the
// current macroblock, by the macroblock comparison plus lambda times the
// mode bits.
#ifndef YATZ_ENCODER_ANALYSE_INTRA_H
#define YATZ_ENCODER_ANALYSE_INTRA_H

#include "yatz/common/common.h"
#include "yatz/encoder/analyse/analyse.h"

#include <cstdint>

// Mode lists by neighbour row (4: left, top and top-left; else flags & 3),
// each ending in -1; the 4x4 and 8x8 ones in a normal and an avoid
// top-right half.
extern const int8_t yatz_i16x16_mode_available[5][5];
extern const int8_t yatz_chroma_mode_available[5][5];
extern const int8_t yatz_i4x4_mode_available[2][5][10];
extern const int8_t yatz_i8x8_mode_available[2][5][10];
// Bounds by sub-pel level, the extrapolation of an abandoned 8x8 search,
// and the reduced 4x4/8x8 lists [avoid][all nine][favour vertical].
extern const uint8_t yatz_i16x16_thresh_lut[11];
extern const uint8_t yatz_i8x8_thresh[11];
extern const uint16_t yatz_cost_div_fix8[3];
extern const int8_t yatz_intra_analysis_shortcut[2][2][2][5];

// The row of a mode list for neighbour flags.
inline int yatz_intra_mode_row(int neighbours)
{
    return (neighbours & (YATZ_MB_LEFT | YATZ_MB_TOP | YATZ_MB_TOPLEFT)) ==
                   (YATZ_MB_LEFT | YATZ_MB_TOP | YATZ_MB_TOPLEFT)
               ? 4
               : neighbours & (YATZ_MB_LEFT | YATZ_MB_TOP);
}

// Luma analysis against the macroblock's best inter cost (COST_MAX when
// there is none). The caller sets the three luma costs to COST_MAX first.
// Fills the record's costs and modes; the first three 8x8 or fifteen 4x4
// blocks stay encoded in the reconstruction, and with skip_intra their
// results are kept for the macroblock encoder. A caller that has no use for
// a luma type costing i_lost or more (it only loses comparisons) gives that
// bound: such a type may then end at COST_MAX, given up part way, with
// fewer blocks encoded and nothing kept; every type under the bound comes
// out with the costs, modes and kept results it has without one.
YATZ_REGARGS void yatz_mb_analyse_intra(yatz_encoder* h, yatz_mb_analysis* a, int i_satd_inter,
                                        int i_lost = COST_MAX);
// Chroma analysis while cost_chroma is COST_MAX; sets the macroblock's
// chroma prediction mode (outside 4:4:4).
YATZ_REGARGS void yatz_mb_analyse_intra_chroma(yatz_encoder* h, yatz_mb_analysis* a);

// RD refinement of the intra type set in the macroblock (not I_PCM): the
// 16x16 mode, the chroma mode (not in 4:4:4) and block by block the 4x4 or
// 8x8 modes, each by its RD cost, with the SATD estimates as bounds under
// early termination (9/8 of the current 16x16 mode, strictly below 5/4 of
// the chroma cost, 11/8 of the current 8x8 block mode). Equal costs keep
// the earlier mode. The chosen modes go to the record and the cache; the
// 4x4 blocks keep their chosen reconstruction, the 8x8 blocks their bottom
// rows and right columns. Clears skip_intra.
void yatz_intra_rd_refine(yatz_encoder* h, yatz_mb_analysis* a);

#endif
