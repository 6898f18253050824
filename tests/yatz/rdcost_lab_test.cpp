// Macroblock RD costs in the macroblock lab: for random candidates of every
// I, P and B type the cost of yatz_rd_cost_mb must equal a separate
// computation: a fresh encode (deblocked when deblock-in-RD is on), the
// test's own SSD and psycho-visual model, and the bits of the real writer
// (CAVLC: the bits written; CABAC: the writer run on a copy of the live
// coder with every bin priced from the copy's states as it adapts). The
// live coder must not change, the caller's type and transform flag come
// back, and the pictures written from the encodings decode in refdec to
// the reconstruction. Every partition of the inter candidates (16x8, 8x16,
// the 8x8 quarters and their 8x4, 4x8, 4x4 blocks) is priced the same way
// against a separate encode of its blocks, the test's measures of its
// region and the writer's elements of the partition; a 16x16 partition is
// the macroblock cost unshifted, and the source measures land in the
// region's cache entry only. An intra luma priced after an intra candidate,
// keeping that candidate's chroma coding, costs and leaves what its full
// coding does.
#include "tests/yatz/mblab.h"
#include "tests/yatz/support/bincost.h"

#include "yatz/common/deblock.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/rdcost.h"
#include "yatz/encoder/cabac.h"
#include "yatz/encoder/cabacmb.h"
#include "yatz/encoder/cavlc.h"
#include "yatz/encoder/cavlcsyntax.h"
#include "yatz/encoder/macroblock.h"
#include "yatz/encoder/rdo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace yatzlab {
namespace {

// Each bit of sample depth above 8 widens the QP range by 6, so the QPs of the cases and of the
// slice header are moved up by this amount. An 8-bit build adds 0 and a 10-bit build adds 12.
const int kDepth = 6 * (YATZ_BIT_DEPTH - 8);

// One parameter set of the test. The QP range is inclusive at both ends: decide() draws from it
// anew for each macroblock, independently of the slice QP.
struct Case
{
    const char* name;
    int csp;
    bool cabac;
    int qpLow, qpHigh;
    int psy;            // psy-RD strength (1/256), 0 off
    bool deblockRd;     // deblock-in-RD
    bool still;         // the P source is the reference (skips appear)
};

// gtest finds this by argument-dependent lookup, so a failing case is reported by name instead of
// as a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Drives one MacroblockLab through whole pictures. write() hands decide() to the lab as its
// per-macroblock callback; decide() draws a candidate, prices it through the library and again by
// the methods below, and leaves the candidate encoded for the picture. The public counters record
// which paths the random draws reached, so that the test can reject a run that compared nothing.
class RdLab
{
public:
    explicit RdLab(const Case& c) : c_(c), lab_(param(c), 2)
    {
        yatz_encoder& e = lab_.h;
        yatz_pixel_init(0, &e.pixf);
        yatz_predict_16x16_init(0, e.predictf.predict_16x16);
        yatz_predict_8x8c_init(0, e.predictf.predict_8x8c);
        yatz_predict_8x16c_init(0, e.predictf.predict_8x16c);
        yatz_predict_8x8_init(0, e.predictf.predict_8x8, &e.predictf.predict_8x8_filter);
        yatz_predict_4x4_init(0, e.predictf.predict_4x4);
        yatz_deblock_init(0, &e.deblockf);
        lab_.libraryReconstruction = false;
        yatz_rdo_init();
        e.nr.offset = e.nr.offset_denoise;
        e.nr.residual_sum = e.nr.residual_sum_buf[0];
        e.nr.count = e.nr.count_buf[0];
        lab_.writeHeaders();
    }

    // The picture is 64x48, which is 4x3 or 12 macroblocks, small enough that some are at the left
    // and top edges and others have both neighbours. It is static because it runs in the
    // constructor's initialiser list, before the lab exists.
    static yatz_param param(const Case& c)
    {
        yatz_param p = labParam(64, 48, c.csp);
        p.b_cabac = c.cabac;
        p.analyse.b_8x8dct = 1;
        p.i_ref = 2;
        p.i_bframes = 1;
        return p;
    }

    // Gives 0 to n-1. n must be positive, since it is a divisor; the draws all share the lab's
    // generator, so adding or moving one changes every later candidate.
    int rand(int n) { return (int)(lab_.rng() % (unsigned)n); }
    // Vector components from -24 to 24 in steps of 8. In quarter samples a step is two luma
    // samples, or one chroma sample in 4:2:0, so no component needs interpolation. That fits
    // write(), which copies a reference's planes and extends their borders but calls no
    // half-sample filter.
    int mv() { return 8 * (rand(7) - 3); }

    // Replaces the plain DC mode by the variant for the neighbours that exist; other modes pass
    // unchanged. It relies on the variants being numbered left only, top only, none. The
    // macroblock at 0,0 has neither neighbour and gets firstVariant + 2, and the one at 1,0 has
    // only the left and gets firstVariant.
    static int dcFor(int mode, int dc, int firstVariant, bool left, bool top)
    {
        if (mode != dc || (left && top))
            return mode;
        return left ? firstVariant : top ? firstVariant + 1 : firstVariant + 2;
    }

    // Draws one of the three intra types with equal chance. The 16x16 branch does not write the
    // transform flag, so a caller that has drawn one must clear it first, as decideInter() does.
    void decideIntra()
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        const int kind = rand(3);
        mb.i_partition = YATZ_D_16x16;
        const bool left = mb.i_mb_x > 0, top = mb.i_mb_y > 0;
        if (kind == 0)
        {
            mb.i_type = YATZ_I_16x16;
            mb.i_intra16x16_pred_mode =
                dcFor(lab_.randomIntra16x16Mode(), I_PRED_16x16_DC, I_PRED_16x16_DC_LEFT, left, top);
        }
        else
        {
            mb.i_type = kind == 1 ? YATZ_I_4x4 : YATZ_I_8x8;
            mb.b_transform_8x8 = kind == 2;
            const int step = kind == 1 ? 1 : 4;
            for (int b = 0; b < 16; b += step)
            {
                // Position of block b in units of 4 samples, from the order that walks each 8x8
                // quarter in turn. Block 6 is the third block of quarter 1: bx = 2 * 1 + 0 = 2, by
                // = 0 + 1 = 1. A block with bx or by above 0 has that neighbour inside the
                // macroblock, even at the picture's edge.
                const int bx = 2 * ((b / 4) % 2) + b % 2, by = 2 * (b / 8) + (b / 2) % 2;
                const int8_t mode = (int8_t)dcFor(lab_.randomIntra4x4Mode(b), I_PRED_4x4_DC, I_PRED_4x4_DC_LEFT,
                                                  left || bx > 0, top || by > 0);
                // An 8x8 block has one mode, but the cache is kept per 4x4 block, so the mode is
                // copied to all four entries. Neighbouring blocks look up whichever entry they
                // touch.
                for (int k = 0; k < step; k++)
                    mb.cache.intra4x4_pred_mode[yatz_scan8[b + k]] = mode;
            }
        }
        mb.i_chroma_pred_mode = dcFor(lab_.randomChromaMode(), I_PRED_CHROMA_DC, I_PRED_CHROMA_DC_LEFT, left, top);
        // Reference -1 in both lists marks the macroblock as having no motion, in place of
        // whatever the cache held from before.
        for (int l = 0; l < 2; l++)
            lab_.setMotion(l, 0, 0, 4, 4, -1, 0, 0);
    }

    void decideInter()
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        const int refs = lab_.h.i_ref[0];
        // A still picture draws only kinds 0 to 2, which are the skip-like candidate, 16x16 and
        // 16x8. The others add 8x16, 8x8 quarters and intra, which is why the test asks for P_8x8
        // in the moving cases alone.
        const int kind = rand(c_.still ? 3 : 6);
        lab_.setMotion(1, 0, 0, 4, 4, -1, 0, 0);
        mb.b_transform_8x8 = rand(2);
        if (kind == 0)
        {
            // Skip-like: reference 0 and the skip vector.
            mb.i_type = rand(2) ? YATZ_P_SKIP : YATZ_P_L0;
            mb.i_partition = YATZ_D_16x16;
            // A skipped macroblock has no residual and so no transform size; the flag survives
            // only when the draw gave P_L0.
            mb.b_transform_8x8 &= mb.i_type == YATZ_P_L0;
            lab_.setMotion(0, 0, 0, 4, 4, 0, mb.cache.pskip_mv[0], mb.cache.pskip_mv[1]);
        }
        else if (kind < 4)
        {
            mb.i_type = YATZ_P_L0;
            const int shape = kind - 1;
            // Coordinates and sizes passed to setMotion are in 4x4 blocks. The two halves of 16x8
            // start at rows 0 and 2, those of 8x16 at columns 0 and 2, and each half draws its own
            // reference and vector.
            mb.i_partition = shape == 0 ? YATZ_D_16x16 : shape == 1 ? YATZ_D_16x8 : YATZ_D_8x16;
            for (int k = 0; k < (shape ? 2 : 1); k++)
                lab_.setMotion(0, shape == 2 ? 2 * k : 0, shape == 1 ? 2 * k : 0, shape == 2 ? 2 : 4,
                               shape == 1 ? 2 : 4, rand(refs), mv(), mv());
        }
        else if (kind == 4)
        {
            mb.i_type = YATZ_P_8x8;
            mb.i_partition = YATZ_D_8x8;
            static const uint8_t subs[4] = {YATZ_D_L0_8x8, YATZ_D_L0_8x4, YATZ_D_L0_4x8, YATZ_D_L0_4x4};
            bool all8x8 = true;
            for (int i = 0; i < 4; i++)
            {
                const int s = rand(4);
                all8x8 &= s == 0;
                mb.i_sub_partition[i] = subs[s];
                // The reference is drawn once per quarter because the syntax carries one index for
                // a quarter, whatever its split; the vectors are drawn per block. With s = 2 (4x8)
                // w is 1 and hgt is 2, so the loops below set two blocks side by side.
                const int x = 2 * (i & 1), y = 2 * (i >> 1), ref = rand(refs);
                const int w = s < 2 ? 2 : 1, hgt = s == 0 || s == 2 ? 2 : 1;
                for (int j = 0; j < 2; j += hgt)
                    for (int k = 0; k < 2; k += w)
                        lab_.setMotion(0, x + k, y + j, w, hgt, ref, mv(), mv());
            }
            // P_8x8 may use the 8x8 transform only when no quarter is split further, because a
            // transform block must not cross a prediction edge.
            mb.b_transform_8x8 &= all8x8;
        }
        else
        {
            mb.b_transform_8x8 = 0;
            decideIntra();
        }
    }

    // B candidates: 16x16 / 16x8 / 8x16 of every list use and B_8x8 of list
    // and bi-predicted quarters, each list's reference chosen at random.
    void decideB()
    {
        const int kind = rand(4);
        lab_.h.mb.b_transform_8x8 = rand(2);
        // The shared helper draws through these two callbacks, so its choices come from the same
        // generator and its vectors keep the steps of mv().
        drawBCandidate(lab_, {[this](int n) { return rand(n); }, [this] { return mv(); }}, kind);
    }

    // The separate computation of the candidate's distortion: luma SSD,
    // chroma SSD weighted in 64 bits, the psycho-visual model.
    int64_t distortion()
    {
        yatz_encoder& e = lab_.h;
        const yatz_macroblock_state& mb = e.mb;
        // Chroma is 16x16 in 4:4:4, 8x16 in 4:2:2 and 8x8 in 4:2:0. The sums below read the
        // reconstruction buffer, so the encode, and the deblocking when it is on, must have run
        // already.
        const int cw = c_.csp == YATZ_CSP_I444 ? 16 : 8, ch = c_.csp == YATZ_CSP_I420 ? 8 : 16;
        int64_t luma = 0, chroma = 0;
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < (p ? ch : 16); y++)
                for (int x = 0; x < (p ? cw : 16); x++)
                {
                    const int64_t d = (int64_t)mb.pic.p_fenc[p][x + y * YATZ_FENC_STRIDE] -
                                      mb.pic.p_fdec[p][x + y * YATZ_FDEC_STRIDE];
                    (p ? chroma : luma) += d * d;
                }
        int64_t psy = 0;
        if (mb.i_psy_rd)
        {
            // The measure packs two sums into 64 bits, one in each 32-bit half. The halves are
            // split before subtracting; a difference of the packed values would let one half
            // borrow from the other.
            const uint64_t r = e.pixf.hadamard_ac[PIXEL_16x16](mb.pic.p_fdec[0], YATZ_FDEC_STRIDE);
            const uint64_t s = e.pixf.hadamard_ac[PIXEL_16x16](mb.pic.p_fenc[0], YATZ_FENC_STRIDE);
            const int64_t d = std::abs((int64_t)(uint32_t)r - (int64_t)(uint32_t)s) +
                              std::abs((int64_t)(r >> 32) - (int64_t)(s >> 32));
            // Strength is in 1/256, so 256 weighs the halved difference by the lambda alone: d =
            // 11 with lambda 3 gives 5 * 256 * 3 = 3840, plus 128, shifted to 15. The term is
            // capped by itself before it joins the sum.
            psy = std::min<int64_t>(((d >> 1) * mb.i_psy_rd * mb.i_psy_rd_lambda + 128) >> 8, COST_MAX);
        }
        // The chroma weight is in 1/256 as well: 256 leaves the chroma SSD as it is, while 300
        // turns an SSD of 100 into (30000 + 128) >> 8 = 117. In 4:4:4 the weight applies to the
        // second and third planes too.
        return luma + psy + ((chroma * mb.i_chroma_lambda2_offset + 128) >> 8);
    }

    // The rate by a separate write: the real writer's bits (CAVLC) or the
    // sum of its bins' costs from a copy of the live coder (CABAC).
    int64_t rate(int lambda2, bool* exact)
    {
        yatz_encoder& e = lab_.h;
        yatz_macroblock_state& mb = e.mb;
        *exact = true;
        // The type is read after the encode, which may have turned the candidate into a skip. A
        // skip is charged one bit with either coder, and no writer runs.
        if (yatz_is_skip(mb.i_type))
            return ((int64_t)lambda2 + 128) >> 8;
        // The writers may touch the non-zero counts and the QP. Both are put back at the end,
        // because decide() goes on to price the same macroblock in other ways.
        uint8_t nnz[sizeof(mb.cache.non_zero_count)];
        memcpy(nnz, mb.cache.non_zero_count, sizeof(nnz));
        const int qp = mb.i_qp;
        int64_t r;
        if (c_.cabac)
        {
            yatz_cabac copy = lab_.cabac;
            BinCost cost(&copy);
            yatz_macroblock_write_cabac(&e, &copy);
            // The bin total is in 1/256 bit, hence a shift of 16 where CAVLC's whole bits need 8.
            // Ten bits at lambda2 1000 are 2560 * 1000 + 32768, which shifts to 39; the CAVLC form
            // gives (10000 + 128) >> 8 = 39 too.
            r = ((int64_t)cost.total() * lambda2 + 32768) >> 16;
            // Contexts shared by several positions (8x8 blocks, 4:2:2
            // chroma DC) are priced in another order by the counting form.
            *exact = !(mb.b_transform_8x8 && mb.i_cbp_luma) && !(c_.csp == YATZ_CSP_I422 && mb.i_cbp_chroma);
        }
        else
        {
            // The elements are really written into the slice's buffer and then forgotten: putting
            // the writer's state back rewinds the position and the pending bits, and later writes
            // go over the same bytes.
            yatz_bit_writer saved = e.out_bs;
            const int before = bs_bit_pos(&e.out_bs);
            yatz_macroblock_write_cavlc(&e);
            const int bits = bs_bit_pos(&e.out_bs) - before;
            e.out_bs = saved;
            r = ((int64_t)bits * lambda2 + 128) >> 8;
        }
        memcpy(mb.cache.non_zero_count, nnz, sizeof(nnz));
        mb.i_qp = qp;
        return r;
    }

    // The intra chroma cost of the macroblock's chroma mode against the
    // writer's chroma elements: encoded, then (encode flag clear) priced
    // again with the pattern cleared.
    void chromaCost(int lambda2)
    {
        yatz_encoder& e = lab_.h;
        yatz_macroblock_state& mb = e.mb;
        const int mode = mb.i_chroma_pred_mode;
        yatz_predict_t* predict = c_.csp == YATZ_CSP_I420 ? e.predictf.predict_8x8c : e.predictf.predict_8x16c;
        // The prediction has to be in the reconstruction buffer before the call. On the second
        // pass the buffer holds what the first pass coded, and the distortion below is measured on
        // that same content.
        predict[mode](mb.pic.p_fdec[1]);
        predict[mode](mb.pic.p_fdec[2]);
        // A different mode is planted so that the check after the call shows the function storing
        // the mode it was given.
        mb.i_chroma_pred_mode = I_PRED_CHROMA_DC_128;
        for (int encode = 1; encode >= 0; encode--)
        {
            if (!encode)
                mb.i_cbp_chroma = 0;
            const uint64_t cost = yatz_rd_cost_chroma(&e, lambda2, mode, encode);
            EXPECT_EQ(mb.i_chroma_pred_mode, mode) << "the mode is stored";
            const int ch = c_.csp == YATZ_CSP_I420 ? 8 : 16;
            uint64_t d = 0;
            for (int p = 1; p < 3; p++)
                for (int y = 0; y < ch; y++)
                    for (int x = 0; x < 8; x++)
                    {
                        const int64_t v = (int64_t)mb.pic.p_fenc[p][x + y * YATZ_FENC_STRIDE] -
                                          mb.pic.p_fdec[p][x + y * YATZ_FDEC_STRIDE];
                        d += (uint64_t)(v * v);
                    }
            uint64_t r;
            uint8_t nnz[sizeof(mb.cache.non_zero_count)];
            memcpy(nnz, mb.cache.non_zero_count, sizeof(nnz));
            if (c_.cabac)
            {
                // The writer's chroma elements, priced bin by bin.
                yatz_cabac copy = lab_.cabac;
                BinCost bins(&copy);
                yatz_cabac_mb::chroma_pred_mode<yatz_cabac_mb::Write>(&e, &copy);
                yatz_cabac_mb::cbp_chroma<yatz_cabac_mb::Write>(&e, &copy);
                if (mb.i_cbp_chroma)
                    yatz_cabac_mb::chroma_residual<yatz_cabac_mb::Write>(&e, &copy);
                // The price stays scaled by 256: the total in 1/256 bit is shifted by 8 only,
                // which leaves bits times lambda2.
                r = ((uint64_t)bins.total() * lambda2 + 128) >> 8;
                chromaExact_ += c_.csp == YATZ_CSP_I420 || !mb.i_cbp_chroma;
            }
            else
            {
                yatz_bit_writer saved = e.out_bs;
                yatz_cavlc::Writer o{&e.out_bs};
                const int before = bs_bit_pos(&e.out_bs);
                // The DC variants for missing neighbours are library-internal. The table folds
                // them back to the mode number that the bitstream carries.
                bs_write_ue(&e.out_bs, yatz_mb_chroma_pred_mode_fix[mode]);
                if (mb.i_cbp_chroma)
                {
                    // Chroma DC has a coefficient-count table of its own for each format: index 4
                    // for the four DC levels of 4:2:0 and 5 for the eight of 4:2:2.
                    const int ct = mb.chroma_v_shift ? 4 : 5;
                    for (int c = 0; c < 2; c++)
                        yatz_cavlc::dc_block(&e, o, DCT_CHROMA_DC, yatz_scan8[49 + c], e.dct.chroma_dc[c], ct);
                    // Pattern 1 means DC levels only; AC blocks are written just for pattern 2.
                    for (int c = 0; mb.i_cbp_chroma == 2 && c < 2; c++)
                        for (int j = 0; j < (mb.chroma_v_shift ? 4 : 8); j++)
                        {
                            // The blocks of a chroma plane are numbered 0 to 3 in its upper 8x8
                            // half and 8 to 11 in its lower one. In 4:2:2, c = 1 and j = 5 give 16
                            // + 16 + 1 + 8 = 41. The levels start at index 1, as the DC is coded
                            // apart.
                            const int i = 16 + 16 * c + (j & 3) + 8 * (j >> 2);
                            yatz_cavlc::cached_block(&e, o, DCT_CHROMA_AC, i, e.dct.luma4x4[i] + 1);
                        }
                }
                r = (uint64_t)(bs_bit_pos(&e.out_bs) - before) * lambda2;
                if (!mb.i_cbp_chroma)
                {
                    // CAVLC codes the chroma pattern together with the luma pattern in one
                    // element, so no share of it can be charged to chroma here; the CABAC branch
                    // above does count its separate chroma pattern bins.
                    EXPECT_EQ(r, (uint64_t)yatz_ue_size_tab[yatz_mb_chroma_pred_mode_fix[mode] + 1] * lambda2)
                        << "without chroma residual CAVLC counts the mode alone";
                }
                e.out_bs = saved;
                chromaExact_++;
            }
            memcpy(mb.cache.non_zero_count, nnz, sizeof(nnz));
            // Chroma mode costs are compared in 1/256 units, with the distortion shifted up and
            // the rate left unshifted. The SSD is plain here, without the chroma weight that
            // distortion() applies.
            const uint64_t expected = (d << 8) + r;
            // The comparison is exact except for 4:2:2 CABAC with coded chroma, where the order in
            // which shared contexts adapt differs between the two counts.
            if (c_.csp == YATZ_CSP_I420 || !mb.i_cbp_chroma || !c_.cabac)
            {
                EXPECT_EQ(cost, expected) << "chroma mode " << mode << " encode " << encode;
            }
            else
            {
                EXPECT_NEAR((double)cost, (double)expected, 2.0 + 0.01 * (double)r);
            }
        }
    }

    // Another intra luma after the candidate's coding: priced keeping the
    // candidate's chroma coding, it costs and leaves in the reconstruction,
    // the level store, the flags and the patterns what a full coding of it
    // does. The candidate comes back.
    void keptChromaCost(int lambda2)
    {
        yatz_encoder& e = lab_.h;
        yatz_macroblock_state& mb = e.mb;
        const bool left = mb.i_mb_x > 0, top = mb.i_mb_y > 0;
        const int type = mb.i_type, mode16 = mb.i_intra16x16_pred_mode;
        int8_t modes[16];
        for (int b = 0; b < 16; b++)
            modes[b] = mb.cache.intra4x4_pred_mode[yatz_scan8[b]];
        // The luma type is switched to one that the candidate did not use, so that the chroma
        // coding being kept comes from a different luma. DC is taken throughout because it has a
        // variant for every set of neighbours.
        if (type == YATZ_I_16x16)
        {
            mb.i_type = YATZ_I_4x4;
            for (int b = 0; b < 16; b++)
            {
                const int bx = 2 * ((b / 4) % 2) + b % 2, by = 2 * (b / 8) + (b / 2) % 2;
                mb.cache.intra4x4_pred_mode[yatz_scan8[b]] =
                    (int8_t)dcFor(I_PRED_4x4_DC, I_PRED_4x4_DC, I_PRED_4x4_DC_LEFT, left || bx > 0, top || by > 0);
            }
        }
        else
        {
            mb.i_type = YATZ_I_16x16;
            mb.i_intra16x16_pred_mode = dcFor(I_PRED_16x16_DC, I_PRED_16x16_DC, I_PRED_16x16_DC_LEFT, left, top);
        }
        // A snapshot of everything a pricing call leaves behind. The level store is compared as
        // raw bytes, so levels left in uncoded blocks count as well.
        struct State
        {
            int cost, cbpLuma, cbpChroma, cbpStored;
            std::vector<pixel> rec;
            std::vector<uint8_t> levels, flags;
        };
        auto state = [&](int cost) {
            State st{cost, mb.i_cbp_luma, mb.i_cbp_chroma, mb.cbp[mb.i_mb_xy], {}, {}, {}};
            const int ch = c_.csp == YATZ_CSP_I420 ? 8 : 16;
            for (int p = 0; p < 3; p++)
                for (int y = 0; y < (p ? ch : 16); y++)
                    st.rec.insert(st.rec.end(), mb.pic.p_fdec[p] + y * YATZ_FDEC_STRIDE,
                                  mb.pic.p_fdec[p] + y * YATZ_FDEC_STRIDE + (p ? 8 : 16));
            const uint8_t* d = reinterpret_cast<const uint8_t*>(&e.dct);
            st.levels.assign(d, d + sizeof(e.dct));
            st.flags.assign(mb.cache.non_zero_count, mb.cache.non_zero_count + sizeof(mb.cache.non_zero_count));
            return st;
        };
        // The call in the argument runs before the lambda's body, so each snapshot shows what that
        // call left. The keeping form has to come first: it relies on the chroma coding of the
        // encode in decide(), which the full form codes anew.
        const State kept = state(yatz_rd_cost_intra_luma(&e, lambda2));
        const State full = state(yatz_rd_cost_mb(&e, lambda2));
        EXPECT_EQ(kept.cost, full.cost) << "type " << mb.i_type << " after " << type;
        EXPECT_EQ(kept.cbpLuma, full.cbpLuma);
        EXPECT_EQ(kept.cbpChroma, full.cbpChroma);
        EXPECT_EQ(kept.cbpStored, full.cbpStored);
        EXPECT_TRUE(kept.rec == full.rec) << "reconstruction";
        EXPECT_TRUE(kept.levels == full.levels) << "level store";
        EXPECT_TRUE(kept.flags == full.flags) << "non-zero flags";
        keptChroma_++;
        // Only the type and the modes are put back. The reconstruction and the levels still belong
        // to the other luma, and decide() encodes the candidate again before it returns.
        mb.i_type = type;
        mb.i_intra16x16_pred_mode = mode16;
        for (int b = 0; b < 16; b++)
            mb.cache.intra4x4_pred_mode[yatz_scan8[b]] = modes[b];
    }

    // An inter candidate whose luma alone was coded over its prediction,
    // with levels, then priced with its chroma coded there: the cost of the
    // whole encode.
    void expectLumaCoded(int lambda2, int cost)
    {
        yatz_encoder& e = lab_.h;
        yatz_mb_mc(&e);
        // Without any luma levels there is nothing to check, so the candidate is dropped
        // uncounted; the test requires lumaCoded_ to be above 0 in the cases where this path
        // applies.
        if (!yatz_macroblock_encode_inter_luma(&e))
            return;
        EXPECT_EQ(yatz_rd_cost_luma_coded(&e, lambda2), cost) << "type " << e.mb.i_type;
        lumaCoded_++;
    }

    // The candidate's motion priced as B_DIRECT from the skip check's
    // measure of its prediction (pricing only; the candidate's own encode
    // follows), every other one against a source equal to the prediction,
    // which ends as B_SKIP: the true measure gives the cost of
    // yatz_rd_cost_mb, and a planted one is the distortion exactly when the
    // encode ends as B_SKIP without deblocking in RD (the reconstruction is
    // then the measured prediction).
    void expectDirectFromSkipCheck(int lambda2)
    {
        yatz_encoder& e = lab_.h;
        yatz_macroblock_state& mb = e.mb;
        const int type = mb.i_type;
        mb.i_type = YATZ_B_DIRECT;
        const int cw = c_.csp == YATZ_CSP_I444 ? 16 : 8, ch = c_.csp == YATZ_CSP_I420 ? 8 : 16;
        std::vector<pixel> source;
        // The parity of the counter alternates the two forms: the first candidate keeps its
        // source, the second gets a source equal to its prediction, and so on.
        const bool copied = directPriced_ & 1;
        if (copied)
        {
            yatz_mb_mc(&e);
            for (int p = 0; p < 3; p++)
                for (int y = 0; y < (p ? ch : 16); y++)
                {
                    pixel* row = mb.pic.p_fenc[p] + y * YATZ_FENC_STRIDE;
                    source.insert(source.end(), row, row + (p ? cw : 16));
                    memcpy(row, mb.pic.p_fdec[p] + y * YATZ_FDEC_STRIDE, (p ? cw : 16) * sizeof(pixel));
                }
            // A cached source measure of 0 means not yet computed. The source samples have just
            // changed, so a kept value would belong to the old ones; the same is done again once
            // the source is restored.
            mb.fenc_hadamard_cache[0] = 0;
        }
        const int cost = yatz_rd_cost_mb(&e, lambda2);
        // Pricing coded over the prediction in the reconstruction buffer, so the prediction is
        // built again before it is measured. b_skip_mc then tells the pricing that the prediction
        // is already in place.
        yatz_mb_mc(&e);
        const int ssd = yatz_ssd_mb(&e);
        mb.b_skip_mc = 1;
        EXPECT_EQ(yatz_rd_cost_direct(&e, lambda2, ssd), cost) << "the skip check's measure";
        // Read from the patterns that the pricing just left: no coded luma or chroma, with
        // skipping allowed, means that the encode ended as B_SKIP.
        const bool skipped = mb.b_allow_skip && !(mb.i_cbp_luma | mb.i_cbp_chroma);
        yatz_mb_mc(&e);
        // The measure is made 1000 too large on purpose. If the function uses it, the cost rises
        // by exactly 1000, up to the cap; if it measures the reconstruction itself, the cost does
        // not move.
        const int planted = yatz_rd_cost_direct(&e, lambda2, ssd + 1000);
        mb.b_skip_mc = 0;
        EXPECT_EQ(mb.i_type, YATZ_B_DIRECT) << "the caller's type comes back";
        if (skipped && !mb.b_deblock_rdo)
        {
            EXPECT_EQ(planted, std::min<int64_t>((int64_t)cost + 1000, COST_MAX)) << "the measure not taken";
            directFromCheck_++;
        }
        else
            EXPECT_EQ(planted, cost) << "a measure taken for a coded or deblocked reconstruction";
        directPriced_++;
        mb.i_type = type;
        if (copied)
        {
            const pixel* s = source.data();
            for (int p = 0; p < 3; p++)
                for (int y = 0; y < (p ? ch : 16); y++, s += p ? cw : 16)
                    memcpy(mb.pic.p_fenc[p] + y * YATZ_FENC_STRIDE, s, (p ? cw : 16) * sizeof(pixel));
            mb.fenc_hadamard_cache[0] = 0;
        }
    }

    // The callback for one macroblock. The order matters: the library prices first, on a level
    // store full of junk; then come the checks that need no candidate encode, the separate encode
    // and its comparison, and the checks that build on that encode. The last encode leaves the
    // macroblock in the state that the lab writes.
    void decide(int x, int y)
    {
        yatz_encoder& e = lab_.h;
        yatz_macroblock_state& mb = e.mb;
        prepareAnalysis(lab_, x, y, c_.qpLow + rand(c_.qpHigh - c_.qpLow + 1));
        mb.i_psy_rd = c_.psy;
        // Neutral weight half of the time, otherwise one above and one below 1 (300/256 and
        // 181/256).
        static const int weights[4] = {256, 256, 300, 181};
        mb.i_chroma_lambda2_offset = weights[rand(4)];
        mb.b_deblock_rdo = c_.deblockRd;
        if (e.sh.i_type == YATZ_SLICE_TYPE_I)
            decideIntra();
        else if (e.sh.i_type == YATZ_SLICE_TYPE_B)
            decideB();
        else
            decideInter();
        const int type = mb.i_type, t8 = mb.b_transform_8x8;
        const int choice = rand(8);
        // One draw in eight prices distortion alone and one in eight uses 2^30, where a single bit
        // already costs 2^30 / 256 = 4194304, so that sums reach COST_MAX. The rest use the
        // table's value for the macroblock's QP.
        const int lambda2 = choice == 0 ? 0 : choice == 1 ? 1 << 30 : yatz_lambda2_tab[mb.i_qp];
        // Non-zero junk in every level, so a price that reads a block it did not code differs from
        // the separate computation instead of finding zeros by luck.
        memset(&e.dct, 0x11, sizeof(e.dct));

        // The slice's coder (CABAC) or bit writer (CAVLC) and their bytes.
        const yatz_cabac live = lab_.cabac;
        const yatz_bit_writer writer = e.out_bs;
        // The CAVLC copy runs 8 bytes past the cursor, where bits from a count that wrote into the
        // slice would land first.
        const std::vector<uint8_t> bytes = c_.cabac ? std::vector<uint8_t>(lab_.cabac.start, lab_.cabac.end)
                                                    : std::vector<uint8_t>(e.out_bs.start, e.out_bs.cursor + 8);
        const int cost = yatz_rd_cost_mb(&e, lambda2);
        EXPECT_EQ(mb.i_type, type) << "the caller's type comes back";
        EXPECT_EQ(mb.b_transform_8x8, t8);
        if (c_.cabac)
        {
            EXPECT_EQ(memcmp(&live, &lab_.cabac, sizeof(live)), 0) << "the live coder changed";
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), lab_.cabac.start)) << "the coder's bytes changed";
        }
        else
        {
            EXPECT_EQ(e.out_bs.cursor, writer.cursor) << "the count wrote into the slice";
            EXPECT_EQ(e.out_bs.acc, writer.acc);
            EXPECT_EQ(e.out_bs.bits_left, writer.bits_left);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), e.out_bs.start)) << "the slice's bytes changed";
        }

        if (e.sh.i_type == YATZ_SLICE_TYPE_B)
            expectDirectFromSkipCheck(lambda2);
        if (!yatz_is_intra(type) && !yatz_is_skip(type) && c_.csp != YATZ_CSP_I444 && !mb.b_deblock_rdo &&
            !mb.b_noise_reduction)
            expectLumaCoded(lambda2, cost);

        yatz_macroblock_encode(&e);
        if (mb.b_deblock_rdo)
            yatz_macroblock_deblock(&e);
        const int64_t d = distortion();
        bool exact;
        const int64_t r = rate(lambda2, &exact);
        const int64_t expected = std::min<int64_t>(d + r, COST_MAX);
        // A P_L0 candidate whose encode left nothing to code becomes a skip. Its expected rate is
        // then the single bit from rate(), so the library's price must have followed the same
        // conversion.
        if (yatz_is_skip(mb.i_type) && type == YATZ_P_L0)
            conversions_++;
        if (expected == COST_MAX)
            capped_++;
        if (lambda2 == 0)
        {
            EXPECT_EQ(cost, std::min<int64_t>(d, COST_MAX)) << "lambda2 0 prices the distortion alone";
        }
        if (exact)
        {
            exact_++;
            EXPECT_EQ(cost, expected) << "macroblock " << x << "," << y << " type " << mb.i_type << " lambda2 "
                                      << lambda2;
        }
        else
        {
            // The same distortion; the rate within 1% of the writer's bins.
            EXPECT_NEAR((double)cost, (double)expected, 2.0 + 0.01 * (double)r)
                << "macroblock " << x << "," << y << " type " << mb.i_type;
        }
        // Counted under the type after the encode, so a converted P_L0 adds to P_SKIP.
        types_[mb.i_type]++;
        // This runs before chromaCost(), which predicts and codes chroma over the candidate's own.
        if (yatz_is_intra(type) && yatz_rd_chroma_kept(&e))
            keptChromaCost(lambda2);
        // Chroma and partition costs are compared unshifted, 256 times larger than macroblock
        // costs, so the extreme multiplier drops from 2^30 to 2^20 for them.
        if (yatz_is_intra(type) && c_.csp != YATZ_CSP_I444)
            chromaCost(choice == 1 ? 1 << 20 : lambda2);
        // The candidate again, without deblocking, for the picture.
        mb.i_type = type;
        mb.b_transform_8x8 = t8;
        // Skip, direct and intra candidates have no partitions to price. The range test depends on
        // the B types from B_L0_L0 to B_8x8 being numbered together.
        if (type == YATZ_P_L0 || type == YATZ_P_8x8 || (type >= YATZ_B_L0_L0 && type <= YATZ_B_8x8))
        {
            mb.b_skip_mc = 0;
            partitionCosts(choice == 1 ? 1 << 20 : lambda2);
            mb.i_type = type;
            mb.b_transform_8x8 = t8;
        }
        yatz_macroblock_encode(&e);
    }


    // The partitions of an inter candidate, each priced by
    // yatz_rd_cost_part and by a separate encode of the same blocks, the
    // test's own measures of the region and the writer's elements of the
    // partition (its vector differences, an 8x8 quarter's sub-partition
    // type, its luma and, for quarters, chroma AC blocks).
    void partitionCosts(int lambda2)
    {
        yatz_encoder& e = lab_.h;
        yatz_macroblock_state& mb = e.mb;
        struct Part
        {
            int i4, size;
        };
        std::vector<Part> parts;
        // B types with one or two partitions of a fixed list use; B_8x8 goes by quarters instead.
        const bool bTwo = mb.i_type >= YATZ_B_L0_L0 && mb.i_type <= YATZ_B_BI_BI;
        if (mb.i_type == YATZ_P_L0 || bTwo)
        {
            if (mb.i_partition == YATZ_D_16x16)
            {
                // Both prices must start from the same caches, patterns and levels, so the
                // snapshot is put back between them and again before returning.
                const Saved s(e);
                const uint64_t part = yatz_rd_cost_part(&e, lambda2, 0, PIXEL_16x16);
                s.restore(e);
                EXPECT_EQ(part, (uint64_t)yatz_rd_cost_mb(&e, lambda2)) << "16x16 is the macroblock cost, not shifted";
                s.restore(e);
                return;
            }
            const bool wide = mb.i_partition == YATZ_D_16x8;
            // Partitions are named by their first 4x4 block: the lower half of 16x8 starts at
            // block 8, the right half of 8x16 at block 4.
            parts = {{0, wide ? PIXEL_16x8 : PIXEL_8x16}, {wide ? 8 : 4, wide ? PIXEL_16x8 : PIXEL_8x16}};
        }
        else
            for (int q = 0; q < 4; q++)
            {
                // Every quarter is priced as a whole 8x8 first, also when it is split, and then
                // each of its sub-blocks. Within quarter q the second 8x4 block starts two 4x4
                // blocks further on, the second 4x8 block one.
                parts.push_back({4 * q, PIXEL_8x8});
                if (mb.i_type == YATZ_B_8x8)
                    continue;
                switch (mb.i_sub_partition[q])
                {
                case YATZ_D_L0_8x4: parts.push_back({4 * q, PIXEL_8x4}), parts.push_back({4 * q + 2, PIXEL_8x4}); break;
                case YATZ_D_L0_4x8: parts.push_back({4 * q, PIXEL_4x8}), parts.push_back({4 * q + 1, PIXEL_4x8}); break;
                case YATZ_D_L0_4x4:
                    for (int k = 0; k < 4; k++)
                        parts.push_back({4 * q + k, PIXEL_4x4});
                    break;
                default: break;
                }
            }
        for (const Part& p : parts)
            partitionCost(lambda2, p.i4, p.size);
    }

    // What the partition functions change, restored between the two
    // computations.
    struct Saved
    {
        explicit Saved(yatz_encoder& e)
            : cache(e.mb.cache), cbp_luma(e.mb.i_cbp_luma), cbp_chroma(e.mb.i_cbp_chroma), dct(new DctStore(e.dct))
        {
        }
        void restore(yatz_encoder& e) const
        {
            e.mb.cache = cache;
            e.mb.i_cbp_luma = cbp_luma;
            e.mb.i_cbp_chroma = cbp_chroma;
            e.dct = *dct;
        }
        typedef decltype(yatz_encoder::dct) DctStore;
        yatz_macroblock_cache cache;
        int cbp_luma, cbp_chroma;
        std::shared_ptr<DctStore> dct;
    };

    static int64_t regionSsd(const yatz_macroblock_state& mb, int p, int x, int y, int w, int hgt)
    {
        int64_t d = 0;
        for (int j = y; j < y + hgt; j++)
            for (int i = x; i < x + w; i++)
            {
                const int64_t v = (int64_t)mb.pic.p_fenc[p][i + j * YATZ_FENC_STRIDE] - mb.pic.p_fdec[p][i + j * YATZ_FDEC_STRIDE];
                d += v * v;
            }
        return d;
    }

    // Prices one partition with the library, checks which source measure it cached, restores the
    // state and computes the same cost separately. i4 is the partition's first 4x4 block and size
    // a PIXEL_ value, which also indexes the tables below.
    void partitionCost(int lambda2, int i4, int size)
    {
        yatz_encoder& e = lab_.h;
        yatz_macroblock_state& mb = e.mb;
        static const int widths[7] = {16, 16, 8, 8, 8, 4, 4}, heights[7] = {16, 8, 16, 8, 4, 8, 4};
        const int w = widths[size], hgt = heights[size];
        const bool quarters = size <= PIXEL_8x8, b444 = c_.csp == YATZ_CSP_I444;
        const int q = i4 >> 2;
        // The other unit that the partition covers, or -1 when there is just one. For 16x8 and
        // 8x16 it is a quarter, for 8x4 and 4x8 a 4x4 block. The lower 16x8 half has i4 = 8, so q
        // = 2 and second = 3.
        const int second = size == PIXEL_16x8 ? q + 1 : size == PIXEL_8x16 ? q + 2 : size == PIXEL_8x4 ? i4 + 1
                                                                                 : size == PIXEL_4x8 ? i4 + 2 : -1;
        // Block 13 is the second block of quarter 3: bx = 2 * 1 + 1 = 3 and by = 2 * 1 + 0 = 2,
        // which puts it at sample 12,8.
        const int bx = 2 * ((i4 >> 2) & 1) + (i4 & 1), by = 2 * (i4 >> 3) + ((i4 >> 1) & 1);
        const int x = quarters ? 8 * (q & 1) : 4 * bx, y = quarters ? 8 * (i4 >> 3) : 4 * by;
        const Saved s(e);
        // Both caches are emptied so that any entry found filled after the call was filled by that
        // call.
        memset(mb.fenc_hadamard_cache, 0, sizeof(mb.fenc_hadamard_cache));
        memset(mb.fenc_satd_cache, 0, sizeof(mb.fenc_satd_cache));
        // For blocks below 8x8 the prediction of the whole quarter is made first, as the pricing
        // of a sub-block is given no other chance to have it in place here.
        if (!quarters)
            yatz_mb_mc_8x8(&e, q);
        const yatz_cabac live = lab_.cabac;
        const uint64_t cost = yatz_rd_cost_part(&e, lambda2, i4, size);
        if (c_.cabac)
        {
            EXPECT_EQ(memcmp(&live, &lab_.cabac, sizeof(live)), 0) << "the live coder changed";
        }
        // The source measure is cached in the region's entry only.
        if (mb.i_psy_rd)
        {
            // From 8x8 up, entries 1 and 2 hold the 16x8 halves, 3 and 4 the 8x16 halves and 5 to
            // 8 the quarters. The smaller sizes use 0 to 7 for 8x4, 8 to 15 for 4x8 and 16 to 31
            // for 4x4: block 15 at 12,12 gives 16 + 3 + 12 = 31.
            const int entry = quarters ? (size == PIXEL_16x8 ? 1 + (y >> 3) : size == PIXEL_8x16 ? 3 + (x >> 3) : 5 + q)
                                       : (size == PIXEL_8x4 ? (x >> 3) + (y >> 1)
                                          : size == PIXEL_4x8 ? 8 + (x >> 2) + (y >> 1) : 16 + (x >> 2) + y);
            pixel* src = mb.pic.p_fenc[0] + x + y * YATZ_FENC_STRIDE;
            alignas(16) static pixel zero[16];
            for (int k = 0; k < (quarters ? 9 : 32); k++)
            {
                const uint64_t v = quarters ? mb.fenc_hadamard_cache[k] : (uint64_t)(uint32_t)mb.fenc_satd_cache[k];
                // Stored values are one more than the measure, which keeps 0 free to mean empty
                // even for a flat block whose measure is 0.
                const uint64_t want =
                    k != entry ? 0
                    : quarters ? e.pixf.hadamard_ac[size](src, YATZ_FENC_STRIDE) + 1
                               : (uint64_t)(uint32_t)(e.pixf.satd[size](src, YATZ_FENC_STRIDE, zero, 0) -
                                                      (e.pixf.sad[size](src, YATZ_FENC_STRIDE, zero, 0) >> 1) + 1);
                EXPECT_EQ(v, want) << "cache entry " << k << " for size " << size << " at " << i4;
            }
            entries_[size][entry]++;
        }
        s.restore(e);

        // The separate encode of the same blocks.
        if (quarters)
        {
            // The luma pattern is cleared so that the bits tested in the rate below come from this
            // encode alone.
            mb.i_cbp_luma = 0;
            yatz_macroblock_encode_p8x8(&e, q);
            if (second >= 0)
                yatz_macroblock_encode_p8x8(&e, second);
        }
        else
        {
            // The pricing left its reconstruction over the prediction, so the quarter is predicted
            // again before its blocks are encoded.
            yatz_mb_mc_8x8(&e, q);
            yatz_macroblock_encode_p4x4(&e, i4);
            if (second >= 0)
                yatz_macroblock_encode_p4x4(&e, second);
        }
        int64_t d = regionSsd(mb, 0, x, y, w, hgt);
        // In 4:2:0 and 4:2:2 chroma is charged to quarters and larger partitions only; sub-blocks
        // count it just in 4:4:4, where the planes have luma's size. The right 8x16 half in 4:2:0
        // covers chroma from cx = 4, 4 samples wide and 8 high.
        if (quarters || b444)
        {
            const int cx = quarters ? x >> mb.chroma_h_shift : x, cy = quarters ? y >> mb.chroma_v_shift : y;
            const int cw = quarters ? w >> mb.chroma_h_shift : w, ch = quarters ? hgt >> mb.chroma_v_shift : hgt;
            d += ((regionSsd(mb, 1, cx, cy, cw, ch) + regionSsd(mb, 2, cx, cy, cw, ch)) * mb.i_chroma_lambda2_offset +
                  128) >> 8;
        }
        if (mb.i_psy_rd)
        {
            pixel* rec = mb.pic.p_fdec[0] + x + y * YATZ_FDEC_STRIDE;
            pixel* src = mb.pic.p_fenc[0] + x + y * YATZ_FENC_STRIDE;
            int64_t diff;
            if (quarters)
            {
                const uint64_t r = e.pixf.hadamard_ac[size](rec, YATZ_FDEC_STRIDE);
                const uint64_t v = e.pixf.hadamard_ac[size](src, YATZ_FENC_STRIDE);
                diff = (std::abs((int64_t)(uint32_t)r - (int64_t)(uint32_t)v) +
                        std::abs((int64_t)(r >> 32) - (int64_t)(v >> 32))) >> 1;
            }
            else
            {
                // The AC part of the SATD: the block less its mean.
                auto ac = [&](pixel* p, intptr_t stride) {
                    alignas(16) static pixel zero[16];
                    return e.pixf.satd[size](p, stride, zero, 0) - (e.pixf.sad[size](p, stride, zero, 0) >> 1);
                };
                diff = std::abs(ac(rec, YATZ_FDEC_STRIDE) - ac(src, YATZ_FENC_STRIDE));
            }
            d += std::min<int64_t>((diff * mb.i_psy_rd * mb.i_psy_rd_lambda + 128) >> 8, COST_MAX);
        }

        // The partition's elements by the writer.
        // The 4x4 blocks of a sub-partition.
        const int blocks[2] = {i4, second};
        const int n = second >= 0 ? 2 : 1;
        const int planes = b444 ? 3 : 1;
        uint64_t r;
        bool exact = true;
        if (c_.cabac)
        {
            using namespace yatz_cabac_mb;
            yatz_cabac copy = lab_.cabac;
            BinCost bins(&copy);
            if (!quarters)
            {
                // A sub-block is charged its vector difference and its own residual. The
                // sub-partition type is counted with the whole quarter, and reference indices are
                // counted for neither.
                mvd_store<Write>(&e, &copy, 0, i4, size == PIXEL_8x4 ? 2 : 1, size == PIXEL_4x8 ? 2 : 1);
                for (int p = 0; p < planes; p++)
                    for (int k = 0; k < n; k++)
                    {
                        const int b = 16 * p + blocks[k], cat = p == 0 ? DCT_LUMA_4x4 : p == 1 ? DCT_CHROMAU_4x4 : DCT_CHROMAV_4x4;
                        flagged_block<Write>(&e, &copy, cbf_context_nnz(&e, cat, yatz_scan8[b]), cat, e.dct.luma4x4[b], 16);
                    }
            }
            else
            {
                if (mb.i_type == YATZ_P_8x8)
                {
                    sub_mvds<Write>(&e, &copy, q);
                    sub_mb_type_p<Write>(&copy, mb.i_sub_partition[q]);
                }
                else if (mb.i_type == YATZ_P_L0)
                    mvd_store<Write>(&e, &copy, 0, i4, w / 4, hgt / 4);
                else
                    for (int l = 0; l < 2; l++)
                        if (listUsed(l, q))
                            mvd_store<Write>(&e, &copy, l, i4, w / 4, hgt / 4);
                for (int qq : {q, second})
                {
                    if (qq < 0)
                        continue;
                    // The writer sends no luma for a quarter whose pattern bit is clear, so
                    // nothing is priced for it.
                    for (int p = 0; p < planes && (mb.i_cbp_luma >> qq & 1); p++)
                    {
                        if (mb.b_transform_8x8)
                        {
                            const int cat = p == 0 ? DCT_LUMA_8x8 : p == 1 ? DCT_CHROMAU_8x8 : DCT_CHROMAV_8x8;
                            // The positions of an 8x8 block share contexts, so the price depends
                            // on the order of the bins; such partitions are compared within a
                            // tolerance.
                            exact = false;
                            // With CABAC an 8x8 block has a coded block flag of its own only in
                            // 4:4:4. In the other formats the pattern bit already says that it has
                            // levels.
                            if (b444)
                                flagged_block<Write>(&e, &copy, cbf_context_nnz(&e, cat, yatz_scan8[16 * p + 4 * qq]), cat,
                                                     e.dct.luma8x8[4 * p + qq], 64);
                            else
                                Write::block_residual(&e, &copy, cat, e.dct.luma8x8[4 * p + qq]);
                            continue;
                        }
                        for (int b = 16 * p + 4 * qq; b < 16 * p + 4 * qq + 4; b++)
                        {
                            const int cat = p == 0 ? DCT_LUMA_4x4 : p == 1 ? DCT_CHROMAU_4x4 : DCT_CHROMAV_4x4;
                            flagged_block<Write>(&e, &copy, cbf_context_nnz(&e, cat, yatz_scan8[b]), cat, e.dct.luma4x4[b], 16);
                        }
                    }
                    for (int b : chromaAcBlocks(qq))
                    {
                        flagged_block<Write>(&e, &copy, cbf_context_nnz(&e, DCT_CHROMA_AC, yatz_scan8[b]), DCT_CHROMA_AC,
                                             e.dct.luma4x4[b] + 1, 15);
                        emptyChroma_ += !any_coefficient(e.dct.luma4x4[b] + 1, 15);
                    }
                }
            }
            r = ((uint64_t)bins.total() * (uint32_t)lambda2 + 128) >> 8;
        }
        else
        {
            yatz_bit_writer saved = e.out_bs;
            yatz_cavlc::Writer o{&e.out_bs};
            const int before = bs_bit_pos(&e.out_bs);
            if (!quarters)
            {
                yatz_cavlc::mvd(&e, o, 0, i4, size == PIXEL_8x4 ? 2 : 1);
                for (int p = 0; p < planes; p++)
                    for (int k = 0; k < n; k++)
                    {
                        const int b = 16 * p + blocks[k], cat = p == 0 ? DCT_LUMA_4x4 : p == 1 ? DCT_CHROMAU_4x4 : DCT_CHROMAV_4x4;
                        yatz_cavlc::cached_block(&e, o, cat, b, e.dct.luma4x4[b]);
                    }
            }
            else
            {
                if (mb.i_type == YATZ_P_8x8)
                {
                    yatz_cavlc::sub_mvds(&e, o, q);
                    // sub_mb_type: 0 8x8, 1 8x4, 2 4x8, 3 4x4.
                    const int sub = mb.i_sub_partition[q];
                    bs_write_ue(&e.out_bs, sub == YATZ_D_L0_8x8 ? 0 : sub == YATZ_D_L0_8x4 ? 1 : sub == YATZ_D_L0_4x8 ? 2 : 3);
                }
                else if (mb.i_type == YATZ_P_L0)
                    yatz_cavlc::mvd(&e, o, 0, i4, w / 4);
                else
                    for (int l = 0; l < 2; l++)
                        if (listUsed(l, q))
                            yatz_cavlc::mvd(&e, o, l, i4, w / 4);
                for (int qq : {q, second})
                {
                    if (qq < 0)
                        continue;
                    for (int p = 0; p < planes && (mb.i_cbp_luma >> qq & 1); p++)
                    {
                        const int first = 16 * p + 4 * qq;
                        const int cat = p == 0 ? DCT_LUMA_4x4 : p == 1 ? DCT_CHROMAU_4x4 : DCT_CHROMAV_4x4;
                        // CAVLC has no 64-level block. The 8x8 levels are dealt out in turn to
                        // four blocks of 16, with level k going to block k % 4, and the counts are
                        // updated to match. The snapshot restored at the end undoes this.
                        if (mb.b_transform_8x8 && mb.cache.non_zero_count[yatz_scan8[first]])
                            e.zigzagf.interleave_8x8_cavlc(&e.dct.luma4x4[first], e.dct.luma8x8[4 * p + qq],
                                                           &mb.cache.non_zero_count[yatz_scan8[first]]);
                        for (int b = first; b < first + 4; b++)
                            yatz_cavlc::cached_block(&e, o, cat, b, e.dct.luma4x4[b]);
                    }
                    for (int b : chromaAcBlocks(qq))
                    {
                        // CAVLC codes a block by its count; an empty block's levels are left over.
                        emptyChroma_ += !mb.cache.non_zero_count[yatz_scan8[b]];
                        yatz_cavlc::cached_block(&e, o, DCT_CHROMA_AC, b, e.dct.luma4x4[b] + 1);
                    }
                }
            }
            r = (uint64_t)(bs_bit_pos(&e.out_bs) - before) * (uint32_t)lambda2;
            e.out_bs = saved;
        }
        // Partition costs keep 8 fraction bits. A distortion of 100 and 10 bits at lambda2 50 give
        // 25600 + 500 = 26100, where a macroblock cost would be rounded to 102.
        const uint64_t expected = ((uint64_t)d << 8) + r;
        if (exact)
        {
            EXPECT_EQ(cost, expected) << "partition " << i4 << " size " << size;
            partsExact_++;
        }
        else
        {
            // The fixed slack of 512 is two units of distortion at this scale, the same as the 2.0
            // allowed for macroblock costs.
            EXPECT_NEAR((double)cost, (double)expected, 512.0 + 0.01 * (double)r) << "partition " << i4 << " size " << size;
        }
        parts_[size]++;
        bParts_ += mb.i_type >= YATZ_B_L0_L0;
        s.restore(e);
    }

    // Whether the partition of quarter q of a B candidate predicts from
    // list l (the first or second half, or the quarter's sub-partition).
    bool listUsed(int l, int q) const
    {
        const yatz_macroblock_state& mb = lab_.h.mb;
        if (mb.i_type == YATZ_B_8x8)
            return yatz_mb_partition_listX_table[l][mb.i_sub_partition[q]];
        // The second half starts at quarter 2 in 16x8 and at quarter 1 in 8x16, so any non-zero q
        // selects it.
        return yatz_mb_type_list_table[mb.i_type][l][q != 0];
    }

    // The chroma AC blocks of quarter q the partition count includes.
    std::vector<int> chromaAcBlocks(int q) const
    {
        const yatz_macroblock_state& mb = lab_.h.mb;
        // Any chroma pattern counts here, including 1, for DC only, so blocks without AC levels
        // are priced as empty ones.
        if (c_.csp == YATZ_CSP_I444 || !mb.i_cbp_chroma)
            return {};
        if (c_.csp == YATZ_CSP_I420)
            return {16 + q, 32 + q};
        // In 4:2:2 a quarter covers 4x8 chroma samples, which is two stacked blocks in each plane.
        // Quarter 3 has offset 9 and gives blocks 25 and 27, then 41 and 43.
        const int o = q == 0 ? 0 : q == 1 ? 1 : q == 2 ? 8 : 9;
        return {16 + o, 18 + o, 32 + o, 34 + o};
    }

    // The frame's visible samples (4:2:0 and 4:2:2 chroma interleaved).
    Picture frame0() const
    {
        // The interleaved chroma plane holds the second plane's samples at even positions and the
        // third's at odd ones: x = 3 of p = 2 is read at 2 * 3 + 1 = 7.
        const yatz_frame* f = const_cast<MacroblockLab&>(lab_).frame(0);
        Picture pic(16 * lab_.h.mb.i_mb_width, 16 * lab_.h.mb.i_mb_height, lab_.sps().chroma_format_idc);
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < pic.planeHeight(p); y++)
                for (int x = 0; x < pic.planeWidth(p); x++)
                    pic.at(p, x, y) = pic.chroma == 3 || !p ? f->plane[p][x + y * f->i_stride[p]]
                                                            : f->plane[1][2 * x + (p - 1) + y * f->i_stride[1]];
        return pic;
    }

    // Writes one picture and returns its reconstruction. k is the coding index, which picks the
    // slot that a reference picture is kept in.
    Picture write(const SliceHeader& sh, int k)
    {
        yatz_encoder& e = lab_.h;
        // For a still P picture the reference's samples become the source before any macroblock is
        // coded, so zero motion leaves only the reference's own coding loss out of the residual.
        if (c_.still && sh.type == 0)
        {
            yatz_frame* src = lab_.frame(1);
            const yatz_frame* ref = lab_.frame(2);
            for (int p = 0; p < src->i_plane; p++)
                memcpy(src->plane[p], ref->plane[p], sizeof(pixel) * src->i_stride[p] * src->i_lines[p]);
        }
        lab_.writePicture(sh, [this](int x, int y) { decide(x, y); });
        Picture out = frame0();
        if (!sh.reference)
            return out;
        yatz_frame* src = lab_.frame(0);
        // Two slots are used in turn: picture 0 goes to frame 2, picture 1 to frame 3, and picture
        // 2 replaces picture 0.
        yatz_frame* dst = lab_.frame(2 + k % 2);
        for (int p = 0; p < src->i_plane; p++)
            memcpy(dst->plane[p], src->plane[p], sizeof(pixel) * src->i_stride[p] * src->i_lines[p]);
        // Vectors reach up to 6 samples outside the picture, so the border has to be extended
        // before the next picture predicts from this one.
        for (int y = 0; y < e.mb.i_mb_height; y++)
            yatz_frame_expand_border(&e, dst, y);
        return out;
    }

    MacroblockLab& lab() { return lab_; }
    int types(int t) const { return types_[t]; }
    int directPriced_ = 0, directFromCheck_ = 0, lumaCoded_ = 0;
    int conversions_ = 0, capped_ = 0, exact_ = 0, chromaExact_ = 0, partsExact_ = 0, emptyChroma_ = 0, bParts_ = 0,
        keptChroma_ = 0;
    int parts_[7] = {};
    // Indexed by partition size and then by cache entry; counted only when psy-RD is on, as no
    // source measure is checked otherwise.
    int entries_[7][32] = {};

private:
    Case c_;
    MacroblockLab lab_;
    int types_[YATZ_MB_TYPE_COUNT] = {};
};

class RdCostLab : public ::testing::TestWithParam<Case>
{
};

TEST_P(RdCostLab, CostEqualsASeparateEncodeAndCount)
{
    const Case& c = GetParam();
    RdLab lab(c);
    SliceHeader sh;
    // The value 1 turns the loop filter off for the slice. The pictures therefore hold the
    // undeblocked reconstruction that decide() encodes last, also in the cases that deblock while
    // pricing.
    sh.deblock_idc = 1;
    sh.qp = 26 + kDepth;
    std::vector<Picture> pictures{lab.write(sh, 0)};
    for (int f = 1; f < 3; f++)
    {
        SliceHeader p = sh;
        // The P pictures get order counts 2 and 4, which leaves 3 for the B picture. The first has
        // one reference and the second two.
        p.type = 0, p.idr = 0, p.frame_num = f, p.poc = 2 * f;
        p.num_ref_idx_l0 = std::min(f, 2);
        p.cabac_init_idc = f % 3;
        pictures.push_back(lab.write(p, f));
    }
    // A non-reference B picture between the two P pictures.
    SliceHeader bh = sh;
    bh.type = 1, bh.idr = 0, bh.reference = 0, bh.frame_num = 3, bh.poc = 3;
    bh.num_ref_idx_l0 = 1, bh.num_ref_idx_l1 = 1, bh.cabac_init_idc = 1;
    // Pictures are written in coding order but compared in output order. The B picture is coded
    // last and belongs before the second P picture, at index 2.
    pictures.insert(pictures.begin() + 2, lab.write(bh, 3));
    EXPECT_EQ(lab.lab().countMismatches(), 0);
    EXPECT_TRUE(decodesTo(lab.lab().save(std::string("rdcost-") + c.name), pictures));
    // From here on the counters are checked. The candidates are random, so a change in the draws
    // could leave a path unvisited with all comparisons still passing; these lines make that a
    // failure.
    EXPECT_GT(lab.bParts_, 0) << "no B partition priced";
    EXPECT_GT(lab.exact_, 0) << "no candidate compared exactly";
    if (c.csp != YATZ_CSP_I444)
    {
        EXPECT_GT(lab.chromaExact_, 0) << "no chroma cost compared exactly";
        EXPECT_GT(lab.keptChroma_, 0) << "no intra candidate priced keeping the chroma coding";
        if (!c.deblockRd)
        {
            EXPECT_GT(lab.lumaCoded_, 0) << "no inter candidate priced from its luma coding";
        }
    }
    EXPECT_GT(lab.capped_, 0) << "no cost reached the cap";
    EXPECT_GT(lab.directPriced_, 0) << "no direct candidate priced from the skip check";
    // The skip check's measure can stand in for the distortion only when the reconstruction is not
    // deblocked, so the count is asked for in still cases without deblocking alone.
    if (c.still && !c.deblockRd)
    {
        EXPECT_GT(lab.directFromCheck_, 0) << "no direct candidate took the skip check's measure of " << lab.directPriced_;
    }
    for (int t : {YATZ_I_16x16, YATZ_I_4x4, YATZ_I_8x8, YATZ_P_L0, YATZ_P_SKIP})
        EXPECT_GT(lab.types(t), 0) << "type " << t << " never priced";
    if (c.still)
    {
        EXPECT_GT(lab.conversions_, 0) << "no P_L0 candidate was priced as a skip";
    }
    else
    {
        EXPECT_GT(lab.types(YATZ_P_8x8), 0);
        for (int size = PIXEL_16x8; size <= PIXEL_4x4; size++)
            EXPECT_GT(lab.parts_[size], 0) << "no partition of size " << size << " priced";
    }
    EXPECT_GT(lab.partsExact_, 0) << "no partition cost compared exactly";
    if (c.csp != YATZ_CSP_I444 && c.still)
    {
        EXPECT_GT(lab.emptyChroma_, 0) << "no empty chroma AC block priced";
    }
    if (c.psy && !c.still)
    {
        // These are the last entries of their ranges, reached only when the index is worked out
        // from the partition's position and not just its size.
        EXPECT_GT(lab.entries_[PIXEL_8x16][4], 0) << "8x16 at block 4 uses entry 4";
        EXPECT_GT(lab.entries_[PIXEL_8x8][8], 0) << "8x8 at quarter 3 uses entry 8";
        EXPECT_GT(lab.entries_[PIXEL_4x4][31], 0) << "4x4 at block 15 uses entry 31";
    }
}

// Both coders run in all three chroma formats. The still cases go up to the top QP of 51, where
// small residuals quantise to nothing and skips appear. A psy strength of 256 is a weight of 1,
// and 512 a weight of 2.
const Case kCases[] = {
    {"cavlc420", YATZ_CSP_I420, false, 18 + kDepth, 40 + kDepth, 0, false, false},
    {"cabac420", YATZ_CSP_I420, true, 18 + kDepth, 40 + kDepth, 0, false, false},
    {"cabac420_still_psy", YATZ_CSP_I420, true, 30 + kDepth, 51 + kDepth, 256, false, true},
    {"cavlc420_still_psy_deblock", YATZ_CSP_I420, false, 30 + kDepth, 51 + kDepth, 512, true, true},
    {"cabac422_deblock", YATZ_CSP_I422, true, 20 + kDepth, 44 + kDepth, 0, true, false},
    {"cavlc422", YATZ_CSP_I422, false, 20 + kDepth, 44 + kDepth, 0, false, false},
    {"cabac444_psy", YATZ_CSP_I444, true, 20 + kDepth, 44 + kDepth, 256, false, false},
    {"cavlc444_deblock", YATZ_CSP_I444, false, 24 + kDepth, 48 + kDepth, 0, true, false},
};

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores. The test also uses it to name the stream it saves.
INSTANTIATE_TEST_SUITE_P(Cases, RdCostLab, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace
} // namespace yatzlab
