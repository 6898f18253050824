// Multi-pass files: the text statistics file (an options line, then one
// record per coded frame ended by ';') and the binary MB-tree file (per
// reference frame one slice-type byte and one big-endian 8.8 QP offset per
// macroblock). A first pass writes them under ".temp" names and renames them
// at close; a later pass reads and checks them, and feeds the MB-tree
// offsets, rescaled when the frame size changed, into each frame.
#ifndef YATZ_ENCODER_RATECONTROL_STATS_H
#define YATZ_ENCODER_RATECONTROL_STATS_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

// At open, on the allocated rate-control record 0: the statistics input
// (with a read pass), the outputs (with a write pass), and the MB-tree
// buffers and rescaler. 0, or -1 after the message.
int yatz_ratecontrol_stats_init(yatz_encoder* h);

// The steps of the above, each 0 or -1 after its message.
// Reads and checks the statistics file into rc->entries; with the macroblock
// tree the MB-tree input is opened first.
int yatz_ratecontrol_stats_read(yatz_encoder* h);
// Checks and fills the entries from a statistics text (changed in place:
// records are cut at their ';').
int yatz_ratecontrol_stats_parse(yatz_encoder* h, char* text);
int yatz_ratecontrol_stats_open_outputs(yatz_encoder* h);
int yatz_ratecontrol_mbtree_init(yatz_encoder* h);

// The frame's statistics record and, for a reference frame with the
// macroblock tree, its MB-tree record; called at frame end after the QP
// averages. 0, or -1 after the write error.
int yatz_ratecontrol_stats_write_frame(yatz_encoder* h);

// At close: closes the outputs and renames each to its final name when
// every write and the close succeeded, the pass coded every frame of its
// input and the output is a regular file; closes the MB-tree input and
// frees the entries and buffers.
void yatz_ratecontrol_stats_close(yatz_encoder* h);

// The quantiser offsets of input frame `frame` from the MB-tree file (plain
// adaptive quantisation for frames that were not references in the first
// pass, or past its end). 0, or -1 after the message.
int yatz_macroblock_tree_read(yatz_encoder* h, yatz_frame* frame, float* quant_offsets);

// The rescaler's filter of one direction from src_mbs macroblocks
// (fractional size src) to dst_mbs (fractional size dst): *taps weights
// summing to 1 per destination position in *coeffs, and that position's
// first source position in *pos. 0, or -1 when it cannot be allocated.
int yatz_mbtree_filter_init(float src, float dst, int src_mbs, int dst_mbs, int* taps, float** coeffs, int** pos);

#endif
