// The slice header of a picture: its set-up from the settings, the lists
// and the statistics, and its writer read back by the reference decoder's
// header trace.
#include "yatz/common/frame.h"
#include "yatz/encoder/frameend.h"
#include "yatz/encoder/sliceheader.h"

#include "tests/yatz/support/slicecontext.h"
#include "tests/support/streamcheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using yatztest::Options;
using yatztest::SliceContext;

TEST(SliceHeaderInit, DeblockingModeAndQp)
{
    // The QP range grows by 6 for each bit above 8, so the top is 51 at 8 bits and 63 at 10.
    const int top = 51 + 6 * (YATZ_BIT_DEPTH - 8);
    const struct
    {
        Options options;
        int qp;
        int variableQp;
        int mode, sliceQp;
    } rows[] = {
        { { { "deblock", "0:0" } }, 10, 0, 1, 10 },               // no filter threshold reached
        { { { "deblock", "3:3" } }, 10, 0, 0, 10 },               // 10 + 6 > 15
        { { { "deblock", "3:-3" } }, 21, 0, 1, 21 },              // the smaller offset counts: 15
        { { { "deblock", "0:0" } }, 10, 1, 0, 10 },               // QPs vary within the frame
        { { { "deblock", "0:0" }, { "sliced-threads", "1" }, { "threads", "4" } }, 30, 0, 2, 30 },
        { { { "no-deblock", "1" } }, 40, 1, 1, 40 },
        { {}, top + 5, 0, 0, top },                               // capped at the top QP
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.qp);
        SliceContext c(r.options);
        // Must be set before init, which reads it: with varying QPs the slice QP alone cannot
        // prove the filter idle, so QP 10 keeps mode 0. An explicit no-deblock still wins.
        c.h->b_variable_qp = r.variableQp;
        const yatz_slice_header sh = c.init(YATZ_SLICE_TYPE_I, 0, 0, r.qp);
        EXPECT_EQ(sh.i_disable_deblocking_filter_idc, r.mode);
        EXPECT_EQ(sh.i_alpha_c0_offset, 2 * c.h->param.i_deblock_alpha);
        EXPECT_EQ(sh.i_beta_offset, 2 * c.h->param.i_deblock_beta);
        EXPECT_EQ(sh.i_qp, r.sliceQp);
        // The delta is taken from the capped QP, so the last row expects top, not top + 5, minus
        // the PPS's initial QP.
        EXPECT_EQ(sh.i_qp_delta, r.sliceQp - c.h->pps->pic_init_qp);
        EXPECT_EQ(sh.i_first_mb, 0);
        EXPECT_EQ(sh.i_last_mb, 22 * 18 - 1);
        EXPECT_EQ(sh.i_idr_pic_id, 0);
        EXPECT_EQ(sh.b_direct_spatial_mv_pred, -7);
    }
}

// Each command codes the step from the previous frame number, starting at the picture's own: idc 0
// steps down, 1 steps up, and arg is the distance minus 1. For list 0, 6 to 5 gives (0, 0) and 5
// to 3 gives (0, 1).
TEST(SliceHeaderInit, ReorderingCommands)
{
    SliceContext c(Options{ { "ref", "3" } });
    // Frame numbers 5, 3 for a picture of frame number 6; then a list that
    // steps forward and wraps below 0.
    c.setList(0, { { 5, 10 }, { 3, 6 } });
    c.setList(1, { { 9, 18 }, { 0, 0 } });
    // The flags alone decide whether commands are made. 5, 3 is already the default descending
    // order of a P slice, yet list 0 gets commands while its flag is 1 and none once it is cleared
    // below.
    c.h->b_ref_reorder[0] = 1;
    c.h->b_ref_reorder[1] = 1;
    const yatz_slice_header sh = c.init(YATZ_SLICE_TYPE_P, -1, 6, 26);
    ASSERT_EQ(sh.b_ref_pic_list_reordering[0], 1);
    EXPECT_EQ(sh.ref_pic_list_order[0][0].idc, 0);
    EXPECT_EQ(sh.ref_pic_list_order[0][0].arg, 0);
    EXPECT_EQ(sh.ref_pic_list_order[0][1].idc, 0);
    EXPECT_EQ(sh.ref_pic_list_order[0][1].arg, 1);
    EXPECT_EQ(sh.ref_pic_list_order[1][0].idc, 1); // 9 - 6
    EXPECT_EQ(sh.ref_pic_list_order[1][0].arg, 2);
    EXPECT_EQ(sh.ref_pic_list_order[1][1].idc, 0); // 0 - 9
    EXPECT_EQ(sh.ref_pic_list_order[1][1].arg, 8);
    // The set-up leaves one active reference and no override although list 0 holds two entries; a
    // test that wants two has to set both fields itself.
    EXPECT_EQ(sh.i_num_ref_idx_l0_active, 1);
    EXPECT_EQ(sh.b_num_ref_idx_override, 0);

    c.h->b_ref_reorder[0] = 0;
    EXPECT_EQ(c.init(YATZ_SLICE_TYPE_P, -1, 6, 26).b_ref_pic_list_reordering[0], 0);
}

TEST(SliceHeaderInit, DirectMode)
{
    const struct
    {
        const char* direct;
        int colocatedFromL0; // list-1 reference 0 predicted from list-0 reference 0
        // score0 counts for spatial and score1 for temporal, the reverse of the flag's values,
        // where 1 means spatial. Spatial needs a strictly higher score: 20 against 10 gives 1, 10
        // against 10 gives 0.
        int score0, score1; // the macroblocks spatial and temporal direct would let skip
        int spatial, autoWrite;
    } rows[] = {
        { "auto", 1, 10, 20, 0, 1 }, // the mode that skips more
        { "auto", 1, 20, 10, 1, 1 },
        { "auto", 1, 10, 10, 0, 1 }, // temporal on a tie
        { "auto", 0, 20, 10, 1, 0 },     // not predicted from it: spatial, no more automatic choice
        { "temporal", 1, 0, 0, 0, 0 },
        { "spatial", 1, 0, 0, 1, 0 },
        { "temporal", 0, 0, 0, 1, 0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::string(r.direct) + " " + std::to_string(r.colocatedFromL0));
        SliceContext c(Options{ { "bframes", "2" }, { "direct", r.direct } });
        c.setList(0, { { 1, 4 } });
        c.setList(1, { { 2, 8 } });
        // The match is made by POC: 4 is the POC given to list-0 reference 0 above, while 2
        // belongs to no entry of either list, which rules temporal direct out even when it was
        // asked for.
        c.refs[2].ref_poc[0][0] = r.colocatedFromL0 ? 4 : 2;
        c.h->stat.direct_score[0] = r.score0;
        c.h->stat.direct_score[1] = r.score1;
        const yatz_slice_header sh = c.init(YATZ_SLICE_TYPE_B, -1, 2, 26);
        EXPECT_EQ(sh.b_direct_spatial_mv_pred, r.spatial);
        // This flag lives in the encoder, not in the header, and is cleared when temporal direct
        // is impossible, even with direct=auto.
        EXPECT_EQ(c.h->b_direct_auto_write, r.autoWrite);
        // An I or P slice keeps what it had.
        EXPECT_EQ(c.init(YATZ_SLICE_TYPE_P, -1, 2, 26).b_direct_spatial_mv_pred, -7);
    }
}

// Slices made of a header and the trailing bits, after the parameter sets.
struct TracedSlice
{
    yatz_slice_header sh;
    int nalType, nalRefIdc;
};

// Writes SPS, PPS and the given slices into the encoder's own bitstream, packs them into a file
// and returns the header trace. The slices are taken by mutable reference since the writer gets a
// pointer to each header, and a caller may inspect the header afterwards. Failures use EXPECT
// because gtest's ASSERT cannot leave a function that returns a value.
streamcheck::Trace traceSlices(SliceContext& c, std::vector<TracedSlice>& slices)
{
    yatz_encoder* h = c.h;
    // Rewinding the bitstream and the NAL count together drops whatever the context wrote before,
    // so the packed stream starts with the SPS. The parameter sets must precede the slices, whose
    // headers cannot be parsed without them.
    bs_start(&h->out_bs, h->out.p_bitstream, h->out.i_bitstream);
    h->out.i_nal = 0;
    yatz_nal_start(h, 7, 3);
    yatz_sps_write(&h->out_bs, h->sps);
    EXPECT_EQ(yatz_nal_end(h), 0);
    yatz_nal_start(h, 8, 3);
    yatz_pps_write(&h->out_bs, h->sps, h->pps);
    EXPECT_EQ(yatz_nal_end(h), 0);
    for (TracedSlice& s : slices)
    {
        yatz_nal_start(h, s.nalType, s.nalRefIdc);
        yatz_slice_header_write(&h->out_bs, &s.sh, s.nalRefIdc);
        // CABAC slice data starts on a byte boundary, padded with one bits; CAVLC data follows the
        // header directly.
        if (h->pps->cabac)
            bs_align_ones(&h->out_bs);
        bs_write_bits(&h->out_bs, 16, 0x5555); // something for slice data
        bs_trailing_bits(&h->out_bs);
        // Bits still held in the writer's cache have to reach the buffer before the NAL is closed
        // and its size taken.
        bs_flush(&h->out_bs);
        EXPECT_EQ(yatz_nal_end(h), 0);
    }
    const int size = yatz_encoder_encapsulate_nals(h, 0);
    EXPECT_GT(size, 0);
    const std::vector<uint8_t> stream(h->nal_buffer, h->nal_buffer + size);
    // The counter gives every call in this process its own file, so one trace never reads
    // another's stream.
    static int n = 0;
    const std::string path = streamcheck::tempPath("yatz_slice_header_" + std::to_string(n++) + ".264");
    EXPECT_TRUE(streamcheck::writeFile(path, stream));
    streamcheck::Trace trace;
    EXPECT_TRUE(streamcheck::traceHeaders(path, trace));
    return trace;
}

TEST(SliceHeaderWrite, DecoderReadsEveryField)
{
    const struct
    {
        Options options;
    } rows[] = {
        { { { "no-cabac", "1" }, { "deblock", "-2:1" } } },
        { { { "cabac-idc", "2" }, { "deblock", "2:2" } } },
        { { { "interlaced", "1" }, { "deblock", "1:1" } } },
    };
    for (const auto& r : rows)
    {
        SliceContext c(r.options);
        c.setList(0, { { 3, 6 }, { 1, 2 } });
        c.setList(1, { { 4, 8 } });
        c.refs[2].ref_poc[0][0] = 6;
        c.h->b_ref_reorder[0] = 1;
        const int mbaff = c.h->param.b_interlaced;
        const int width = c.h->sps->mb_width;

        std::vector<TracedSlice> slices;
        // An IDR I slice starting at the second MB row (pair row with MBAFF).
        TracedSlice idr = { c.init(YATZ_SLICE_TYPE_I, 3, 0, 30), 5, 3 };
        // i_first_mb is a raster address, but MBAFF streams carry the address of the pair. With 22
        // columns, 44 (row 2, column 0) is written as 22, and the B slice's 94 (row 4, column 6)
        // as 2 * 22 + 6 = 50.
        idr.sh.i_first_mb = mbaff ? 2 * width : width;
        slices.push_back(idr);
        // A P slice with two active references, the reordering of list 0
        // and two marking commands.
        TracedSlice p = { c.init(YATZ_SLICE_TYPE_P, -1, 4, 22), 1, 2 };
        p.sh.i_poc = 8 + 512; // written modulo the POC range
        p.sh.b_num_ref_idx_override = 1;
        p.sh.i_num_ref_idx_l0_active = 2;
        // Marking commands are only written for a reference slice, hence the nalRefIdc of 2. The
        // differences 3 and 1 are coded minus 1, as 2 and 0, and an operation 0 ends the list.
        p.sh.i_mmco_command_count = 2;
        p.sh.mmco[0].i_difference_of_pic_nums = 3;
        p.sh.mmco[1].i_difference_of_pic_nums = 1;
        slices.push_back(p);
        // A non-reference B slice.
        c.h->b_ref_reorder[0] = 0;
        TracedSlice b = { c.init(YATZ_SLICE_TYPE_B, -1, 5, 34), 1, 0 };
        b.sh.i_poc = 7;
        b.sh.i_first_mb = mbaff ? 4 * width + 6 : 3;
        slices.push_back(b);

        const streamcheck::Trace t = traceSlices(c, slices);
        const int cabac = c.h->param.b_cabac;
        const yatz_slice_header& ih = slices[0].sh;
        const yatz_slice_header& ph = slices[1].sh;
        const yatz_slice_header& bh = slices[2].sh;
        SCOPED_TRACE(cabac * 2 + mbaff);
        ASSERT_EQ(t.count("first_mb_in_slice"), 3);
        EXPECT_EQ(t.get("first_mb_in_slice", 0), width);
        EXPECT_EQ(t.get("first_mb_in_slice", 1), 0);
        EXPECT_EQ(t.get("first_mb_in_slice", 2), mbaff ? 2 * width + 6 : 3);
        // The writer adds 5 to the type (P 0, B 1, I 2), which tells the decoder that all slices
        // of the picture share it.
        EXPECT_EQ(t.get("slice_type", 0), 7);
        EXPECT_EQ(t.get("slice_type", 1), 5);
        EXPECT_EQ(t.get("slice_type", 2), 6);
        EXPECT_EQ(t.get("frame_num", 1), 4);
        EXPECT_EQ(t.get("frame_num", 2), 5);
        EXPECT_EQ(t.count("field_pic_flag"), mbaff ? 3 : 0);
        EXPECT_EQ(t.count("idr_pic_id"), 1);
        EXPECT_EQ(t.get("idr_pic_id"), 3);
        // This is 520 modulo the POC range; with 6 bits, 520 - 64 * 8 = 8.
        EXPECT_EQ(t.get("pic_order_cnt_lsb", 1), 8 + 512 - (1 << c.h->sps->log2_max_poc_lsb) * ((8 + 512) >> c.h->sps->log2_max_poc_lsb));
        EXPECT_EQ(t.get("pic_order_cnt_lsb", 2), 7);
        EXPECT_EQ(t.count("direct_spatial_mv_pred_flag"), 1);
        EXPECT_EQ(t.get("direct_spatial_mv_pred_flag"), bh.b_direct_spatial_mv_pred);
        EXPECT_EQ(t.get("num_ref_idx_active_override_flag", 0), 1);
        EXPECT_EQ(t.get("num_ref_idx_l0_active_minus1"), 1);
        EXPECT_EQ(t.get("num_ref_idx_active_override_flag", 1), 0);
        EXPECT_EQ(t.get("ref_pic_list_modification_flag_l0", 0), 1);
        EXPECT_EQ(t.get("modification_of_pic_nums_idc", 0), 0); // 3 - 4
        EXPECT_EQ(t.get("abs_diff_pic_num_minus1", 0), 0);
        EXPECT_EQ(t.get("modification_of_pic_nums_idc", 1), 0); // 1 - 3
        EXPECT_EQ(t.get("abs_diff_pic_num_minus1", 1), 1);
        // Idc 3 ends the command loop and carries no difference.
        EXPECT_EQ(t.get("modification_of_pic_nums_idc", 2), 3);
        EXPECT_EQ(t.get("ref_pic_list_modification_flag_l0", 1), 0);
        EXPECT_EQ(t.get("ref_pic_list_modification_flag_l1"), 0);
        EXPECT_EQ(t.get("no_output_of_prior_pics_flag"), 0);
        EXPECT_EQ(t.get("long_term_reference_flag"), 0);
        EXPECT_EQ(t.count("adaptive_ref_pic_marking_mode_flag"), 1); // not in the B slice
        EXPECT_EQ(t.get("adaptive_ref_pic_marking_mode_flag"), 1);
        EXPECT_EQ(t.get("memory_management_control_operation", 0), 1);
        EXPECT_EQ(t.get("difference_of_pic_nums_minus1", 0), 2);
        EXPECT_EQ(t.get("difference_of_pic_nums_minus1", 1), 0);
        EXPECT_EQ(t.get("memory_management_control_operation", 2), 0);
        EXPECT_EQ(t.count("cabac_init_idc"), cabac ? 2 : 0);
        if (cabac)
        {
            EXPECT_EQ(t.get("cabac_init_idc", 0), c.h->param.i_cabac_idc);
        }
        EXPECT_EQ(t.get("slice_qp_delta", 0), ih.i_qp_delta);
        EXPECT_EQ(t.get("slice_qp_delta", 1), ph.i_qp_delta);
        EXPECT_EQ(t.get("slice_qp_delta", 2), 34 - c.h->pps->pic_init_qp);
        for (int i = 0; i < 3; i++)
        {
            // All three QPs stay above the switch-off limit; the closest is the P slice at offset
            // -2, with 22 - 4 = 18.
            EXPECT_EQ(t.get("disable_deblocking_filter_idc", i), 0);
            EXPECT_EQ(t.get("slice_alpha_c0_offset_div2", i), c.h->param.i_deblock_alpha);
            EXPECT_EQ(t.get("slice_beta_offset_div2", i), c.h->param.i_deblock_beta);
        }
    }
}

TEST(SliceHeaderWrite, WeightTableAndDeblockingOff)
{
    SliceContext c(Options{ { "deblock", "0:0" } });
    // The decoder looks for a weight table only if the PPS announces it, so this has to be set
    // before traceSlices writes the PPS.
    c.h->pps->weighted_pred = 1; // what explicit weighting signals
    c.setList(0, { { 0, 0 }, { 0, 0 } });
    // Only the address matters: a non-null kernel pointer marks a plane as weighted. The entries
    // are null and must not be called.
    yatz_weight_fn kernels[6] = {};
    // The copying trace starts at an IDR picture.
    std::vector<TracedSlice> slices = { { c.init(YATZ_SLICE_TYPE_I, 0, 0, 30), 5, 3 } };
    TracedSlice p = { c.init(YATZ_SLICE_TYPE_P, -1, 1, 10), 1, 2 };
    p.sh.b_num_ref_idx_override = 1;
    p.sh.i_num_ref_idx_l0_active = 2;
    // Reference 0: luma weighted; reference 1: chroma weighted.
    p.sh.weight[0][0] = { {}, {}, 5, 40, -3, kernels };
    // Without a kernel this plane counts as unweighted. Its denominator still agrees with
    // reference 1's, as the table has a single chroma denominator for all references.
    p.sh.weight[0][1] = { {}, {}, 3, 8, 0, nullptr };
    p.sh.weight[1][1] = { {}, {}, 3, 6, 2, kernels };
    p.sh.weight[1][2] = { {}, {}, 3, 9, -1, kernels };
    slices.push_back(p);
    const streamcheck::Trace t = traceSlices(c, slices);
    EXPECT_EQ(slices[1].sh.b_weighted_pred, 1);
    EXPECT_EQ(t.get("luma_log2_weight_denom"), 5);
    EXPECT_EQ(t.get("chroma_log2_weight_denom"), 3);
    EXPECT_EQ(t.get("luma_weight_l0_flag[0]"), 1);
    EXPECT_EQ(t.get("luma_weight_l0[0]"), 40);
    EXPECT_EQ(t.get("luma_offset_l0[0]"), -3);
    EXPECT_EQ(t.get("chroma_weight_l0_flag[0]"), 0);
    EXPECT_EQ(t.get("luma_weight_l0_flag[1]"), 0);
    // One flag covers both chroma planes, so weights for Cb and Cr follow together.
    EXPECT_EQ(t.get("chroma_weight_l0_flag[1]"), 1);
    EXPECT_EQ(t.get("chroma_weight_l0[1][0]"), 6);
    EXPECT_EQ(t.get("chroma_offset_l0[1][0]"), 2);
    EXPECT_EQ(t.get("chroma_weight_l0[1][1]"), 9);
    EXPECT_EQ(t.get("chroma_offset_l0[1][1]"), -1);
    // QP 10 at deblock 0:0 switches the filter off, and no offsets follow.
    ASSERT_EQ(t.count("disable_deblocking_filter_idc"), 2);
    EXPECT_EQ(t.get("disable_deblocking_filter_idc", 1), 1);
    EXPECT_EQ(t.count("slice_alpha_c0_offset_div2"), 1); // the I slice's only
}

} // namespace
