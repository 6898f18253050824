// Macroblock encoding: residual, quantisation, decimation and
// reconstruction of the decided macroblock, its chroma, and the
// noise-reduction offsets carried from frame to frame.
#ifndef YATZ_ENCODER_MACROBLOCK_H
#define YATZ_ENCODER_MACROBLOCK_H

#include "yatz/common/common.h"

#include <cstdint>

// Once per frame: points the active noise-reduction state at the regular
// offsets and accumulators and recomputes the offsets from the accumulated
// magnitudes (categories 0..2, and 3 in 4:4:4), halving accumulators that
// grew large. Offsets saturate at the largest value their type holds.
void yatz_noise_reduction_update(yatz_encoder* h);

// Neighbours each 4x4 / 8x8 intra mode reads (1 left, 2 top, 4 top-right,
// 8 top-left), by mode; the 8x8 edge filter is asked for these only.
extern const uint8_t yatz_pred_i4x4_neighbors[12];

// Turns the decision of the current macroblock (type, partitions, modes,
// vectors and references in the cache, QP and chroma QP) into the
// coefficient store, the non-zero flags, the coded block patterns (also
// the whole-frame entry) and the reconstruction buffer; converts a P_L0
// 16x16 or B_DIRECT macroblock without residual into a skip unless skips
// are not allowed. The macroblock's trellis switch chooses the trellis
// over the deadzone quantiser. With skip_intra an I_4x4 or I_8x8 luma
// takes the intra analysis's kept result and codes only its last block.
// With the context's lossless switch the
// residual samples themselves are stored (no transform, quantisation,
// decimation or noise reduction) and the reconstruction is the source.
YATZ_REGARGS void yatz_macroblock_encode(yatz_encoder* h);

// Lossless intra prediction into the reconstruction buffer: vertical and
// horizontal modes predict every row (column) but the first from the
// source row above (column left of) it, the first from the reconstructed
// neighbours (for 8x8 from the filtered edge); other modes as usual. The
// 4x4 and 8x8 forms write dst, block idx of plane p; the chroma form both
// chroma planes.
void yatz_predict_lossless_16x16(yatz_encoder* h, int p, int mode);
void yatz_predict_lossless_8x8(yatz_encoder* h, pixel* dst, int p, int idx, int mode, pixel edge[36]);
void yatz_predict_lossless_4x4(yatz_encoder* h, pixel* dst, int p, int idx, int mode);
void yatz_predict_lossless_chroma(yatz_encoder* h, int mode);

// One intra block of plane p at qp with mode: 4x4 block i (block order)
// or 8x8 block i (from the filtered edge); the prediction is made here
// unless b_predict is 0 (then it is already in the reconstruction).
// Levels, flags, the pattern bit of its 8x8 and the reconstruction.
YATZ_REGARGS void yatz_mb_encode_i4x4(yatz_encoder* h, int p, int i, int qp, int mode, int b_predict);
YATZ_REGARGS void yatz_mb_encode_i8x8(yatz_encoder* h, int p, int i, int qp, int mode, pixel* edge, int b_predict);

// One 8x8 partition i8 of the current P macroblock for RD: its motion
// compensation (unless already done), luma (every plane in 4:4:4) and
// chroma AC residual, levels, flags and reconstruction; bit i8 of
// cbp_luma; cbp_chroma 2 (0 in 4:4:4). Decimation is per partition only.
void yatz_macroblock_encode_p8x8(yatz_encoder* h, int i8);
// One luma 4x4 block i4 (every plane in 4:4:4) over the prediction in the
// reconstruction buffer: levels, flag and reconstruction; no decimation,
// no pattern change.
void yatz_macroblock_encode_p4x4(yatz_encoder* h, int i4);
// Whether the P_SKIP prediction (bidir 0, formed here) or the direct
// prediction already in the reconstruction buffer (bidir 1) leaves no
// residual worth coding at the macroblock's QP: 1, with the prediction
// kept and skip_mc set; 0 at the first sign of one.
YATZ_REGARGS int yatz_macroblock_probe_skip(yatz_encoder* h, int bidir);

// The Cb and Cr residual (4:2:0, 4:2:2) of the prediction in the
// reconstruction buffer, at chroma QP qp: coefficients, flags,
// reconstruction and cbp_chroma (0 none, 1 DC only, 2 AC).
YATZ_REGARGS void yatz_mb_encode_chroma(yatz_encoder* h, int b_inter, int qp);

// The luma of the current inter macroblock (4:2:0, 4:2:2, not lossless)
// over the prediction in the reconstruction buffer, with its transform size
// and QP: levels, flags, reconstruction and cbp_luma, which it returns.
// Chroma and the whole-frame pattern are left as they stand.
YATZ_REGARGS int yatz_macroblock_encode_inter_luma(yatz_encoder* h);

// The current I_16x16, I_8x8 or I_4x4 macroblock (4:2:0, 4:2:2) coded again
// after a change of its luma type or modes alone: as
// yatz_macroblock_encode, but the chroma the macroblock's last encode coded
// (with the same chroma mode, QP and quantiser, and no noise reduction,
// which would count each coding) is kept as it stands.
YATZ_REGARGS void yatz_macroblock_encode_intra_luma(yatz_encoder* h);

#endif
