// Rate-distortion costs of candidates the analysis has set up in the
// macroblock state: the candidate is encoded into the reconstruction, its
// distortion measured (luma SSD, weighted chroma SSD and the psycho-visual
// term) and its bits counted on a scratch copy of the slice's CABAC states
// or by the CAVLC counting writer. The live coder is only read.
#ifndef YATZ_ENCODER_ANALYSE_RDCOST_H
#define YATZ_ENCODER_ANALYSE_RDCOST_H

#include "yatz/common/common.h"

#include <cstdint>

// The distortion of what the reconstruction buffer holds: luma SSD, the
// chroma SSD weighted by the macroblock's chroma weight (1/256) and, with
// psy-RD, the AC-energy term; formed in 64 bits and capped at COST_MAX.
YATZ_REGARGS int yatz_ssd_mb(yatz_encoder* h);

// The cost D + R of the candidate, capped at COST_MAX: the candidate is
// encoded (and deblocked with the deblock-in-RD switch); a skip costs one
// bit, (lambda2 + 128) >> 8. The macroblock type and transform flag are the
// caller's again afterwards; the encoding stays in the macroblock state.
YATZ_REGARGS int yatz_rd_cost_mb(yatz_encoder* h, int lambda2);

// yatz_rd_cost_mb of B_DIRECT with its prediction already in the
// reconstruction (the caller's skip-MC flag set), of which yatz_ssd_mb gave
// skip_ssd (negative when not measured): an encode that ends as B_SKIP
// leaves that prediction as it is, and its distortion is taken from there.
YATZ_REGARGS int yatz_rd_cost_direct(yatz_encoder* h, int lambda2, int skip_ssd, int64_t* distortion = nullptr);
// yatz_rd_cost_mb of the current type when its coding is that of the last
// encode (the same prediction, so the same residual and reconstruction),
// whose distortion that encode measured: only the rate is counted.
YATZ_REGARGS int yatz_rd_cost_recounted(yatz_encoder* h, int lambda2, int64_t distortion);
// yatz_rd_cost_mb of an inter macroblock (4:2:0, 4:2:2, not lossless, no
// deblocking in RD) whose luma yatz_macroblock_encode_inter_luma has just
// coded with at least one level, over a prediction whose chroma is still in
// the reconstruction: the chroma is coded here, the rest as there.
YATZ_REGARGS int yatz_rd_cost_luma_coded(yatz_encoder* h, int lambda2);

// Whether an intra candidate after the first of a run of candidates that
// share the chroma mode may keep the chroma coding of the one before
// (4:2:0 and 4:2:2, where chroma is coded apart from the luma, and no
// noise reduction, which counts every coding).
YATZ_REGARGS bool yatz_rd_chroma_kept(const yatz_encoder* h);
// yatz_rd_cost_mb of such an intra candidate: only its luma is coded, the
// chroma coding, its pattern bits and flags staying as they are.
YATZ_REGARGS int yatz_rd_cost_intra_luma(yatz_encoder* h, int lambda2);

// One partition of the current macroblock, from 4x4 block i4, of pixel
// size `size`: (D << 8) + R over only its 8x8 quarters (16x8, 8x16, 8x8:
// their luma pattern bits, the rest cleared) or 4x4 blocks (8x4, 4x8, 4x4
// of a P_8x8, their prediction already in the reconstruction), counting its
// vector differences, the sub-partition type of an 8x8 quarter and its
// residual. A 16x16 partition is the macroblock cost, not shifted.
YATZ_REGARGS uint64_t yatz_rd_cost_part(yatz_encoder* h, int lambda2, int i4, int size);

// The intra chroma of prediction mode `mode` (its prediction already in
// the reconstruction): (D << 8) + R with D the unweighted Cb and Cr SSD
// and R the mode, the chroma pattern and the chroma residual at lambda2
// (1/256). With b_encode the chroma residual is encoded first, else the
// planes and coefficients are taken as they are. Stores the mode.
uint64_t yatz_rd_cost_chroma(yatz_encoder* h, int lambda2, int mode, int b_encode);

// Before the first RD cost of a macroblock: the psy-trellis source
// transforms (trellis 2 with psy-trellis), and with psy-RD the source
// AC-energy cache cleared, with clear_satd also the source SATD cache.
YATZ_REGARGS void yatz_mb_init_fenc_cache(yatz_encoder* h, int clear_satd);

// The psycho-visual term ((d >> 1 when halve) x strength x lambda + 128)
// >> 8 in 64 bits, capped at COST_MAX.
int64_t yatz_psy_term(int64_t d, int strength, int lambda, int halve);

// Copies the slice coder's bit count and live context states (464 bytes,
// 1040 in 4:4:4) into the scratch coder, whose count then starts at 0.
void yatz_rd_copy_coder(yatz_encoder* h, yatz_cabac* cb);

// One intra block for the mode refinement, mode already in the cache of
// the earlier blocks: the 4x4 block i4 or the 8x8 block i8 (from the
// filtered edge of each coded plane) predicted with mode and encoded in
// every coded plane; (D << 8) + R with D the luma SSD, the psycho-visual
// term and in 4:4:4 the weighted Cb and Cr SSD, R the mode, (8x8) the luma
// pattern and the block's residual at lambda2. The 8x8 form clears the
// block's pattern bit first and sets the 8x8 transform.
YATZ_REGARGS uint64_t yatz_rd_cost_i4x4(yatz_encoder* h, int lambda2, int i4, int mode);
YATZ_REGARGS uint64_t yatz_rd_cost_i8x8(yatz_encoder* h, int lambda2, int i8, int mode, pixel* const edge[3]);

#endif
