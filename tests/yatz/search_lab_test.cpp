// P pictures whose 16x16 vectors come from the motion search and its
// refinement, over two frames of a natural clip, encoded by the macroblock
// encoder in the macroblock lab: the reference decoder's pictures equal the
// reconstruction, with CAVLC and CABAC.
#include "tests/yatz/mblab.h"

#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/analyse/search.h"
#include "yatz/encoder/macroblock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace yatzlab {
namespace {

const int kWidth = 96, kHeight = 64;

class SearchLab : public ::testing::TestWithParam<bool>
{
};

TEST_P(SearchLab, SearchedVectorsDecodeToTheReconstruction)
{
    yatz_param p = labParam(kWidth, kHeight);
    p.b_cabac = GetParam();
    MacroblockLab lab(p, 1);
    yatz_encoder& e = lab.h;
    yatz_pixel_init(0, &e.pixf);
    yatz_predict_16x16_init(0, e.predictf.predict_16x16);
    yatz_predict_8x8c_init(0, e.predictf.predict_8x8c);
    yatz_predict_4x4_init(0, e.predictf.predict_4x4);
    yatz_predict_8x8_init(0, e.predictf.predict_8x8, &e.predictf.predict_8x8_filter);
    e.param.analyse.i_me = YATZ_ME_HEX;
    e.param.analyse.i_subme = 7;
    e.param.analyse.i_merange = 16;
    mbcmp_init(&e);
    lab.libraryReconstruction = false;
    lab.writeHeaders();
    std::vector<uint16_t> costs(4001);
    for (int k = -2000; k <= 2000; k++)
        costs[k + 2000] = (uint16_t)(4 * std::abs(k) << (YATZ_BIT_DEPTH - 8));

    const int qp = 26 + 6 * (YATZ_BIT_DEPTH - 8);
    int subsample = 0;
    auto decide = [&](int x, int y) {
        yatz_macroblock_state& mb = e.mb;
        mb.b_transform_8x8 = 0;
        mb.b_skip_mc = 0;
        mb.b_trellis = 0;
        mb.b_noise_reduction = 0;
        mb.b_allow_skip = 1;
        mb.b_dct_decimate = 1;
        mb.i_qp = qp;
        mb.i_chroma_qp = e.chroma_qp_table[qp];
        mb.mv_min[0] = mb.mv_min[1] = -1024;
        mb.mv_max[0] = mb.mv_max[1] = 1024;
        e.cabac = &lab.cabac;
        lab.setMotion(1, 0, 0, 4, 4, -1, 0, 0);
        if (e.sh.i_type == YATZ_SLICE_TYPE_I)
        {
            mb.i_type = YATZ_I_16x16;
            mb.i_partition = YATZ_D_16x16;
            mb.i_intra16x16_pred_mode = x && y ? I_PRED_16x16_V : x ? I_PRED_16x16_DC_LEFT : y ? I_PRED_16x16_DC_TOP
                                                                                             : I_PRED_16x16_DC_128;
            mb.i_chroma_pred_mode = x && y ? I_PRED_CHROMA_DC : x ? I_PRED_CHROMA_DC_LEFT : y ? I_PRED_CHROMA_DC_TOP
                                                                                         : I_PRED_CHROMA_DC_128;
            lab.setMotion(0, 0, 0, 4, 4, -1, 0, 0);
        }
        else
        {
            // Whole samples up to 12 beyond the picture; the refinement
            // stays two quarter samples inside.
            mb.mv_limit_fpel[0][0] = (int16_t)(-16 * x - 12), mb.mv_limit_fpel[1][0] = (int16_t)(16 * (mb.i_mb_width - x - 1) + 12);
            mb.mv_limit_fpel[0][1] = (int16_t)(-16 * y - 12), mb.mv_limit_fpel[1][1] = (int16_t)(16 * (mb.i_mb_height - y - 1) + 12);
            for (int d = 0; d < 2; d++)
                mb.mv_min_spel[d] = 4 * mb.mv_limit_fpel[0][d] - 2, mb.mv_max_spel[d] = 4 * mb.mv_limit_fpel[1][d] + 2;
            lab.setMotion(0, 0, 0, 4, 4, 0, 0, 0);
            yatz_me_block m{};
            m.partition = YATZ_PIXEL_16x16;
            m.mv_cost = costs.data() + 2000;
            m.weights = yatz_weight_none;
            for (int k = 0; k < 12; k++)
                m.ref_planes[k] = mb.pic.p_fref[0][0][k];
            m.ref_fullpel = m.ref_planes[0];
            for (int c = 0; c < 3; c++)
                m.src[c] = mb.pic.p_fenc[c], m.ref_stride[c] = mb.pic.i_stride[c];
            yatz_mb_predict_mv_16x16(&e, 0, 0, m.mvp);
            int16_t mvc[1][2] = {{0, 0}};
            yatz_me_search_ref(&e, &m, mvc, 1, nullptr);
            subsample += ((m.mv[0] | m.mv[1]) & 3) != 0;
            mb.i_type = YATZ_P_L0;
            mb.i_partition = YATZ_D_16x16;
            lab.setMotion(0, 0, 0, 4, 4, 0, m.mv[0], m.mv[1]);
        }
        memset(&e.dct, 0, sizeof(e.dct));
        yatz_macroblock_encode(&e);
    };

    ASSERT_TRUE(loadClipFrame(lab.frame(1), 0, kWidth, kHeight));
    SliceHeader sh;
    sh.deblock_idc = 1;
    sh.qp = qp;
    lab.writePicture(sh, decide);
    std::vector<Picture> pictures;
    pictures.push_back(lab.reconstruction());
    for (int n = 1; n < 3; n++)
    {
        ASSERT_TRUE(loadClipFrame(lab.frame(1), 2 * n, kWidth, kHeight));
        SliceHeader ph = sh;
        ph.type = 0, ph.idr = 0, ph.frame_num = n, ph.poc = 2 * n;
        lab.writePicture(ph, decide);
        pictures.push_back(lab.reconstruction());
    }
    EXPECT_EQ(lab.countMismatches(), 0);
    EXPECT_GT(subsample, 0) << "no sub-sample vector searched";
    EXPECT_TRUE(decodesTo(lab.save(std::string("search-") + (GetParam() ? "cabac" : "cavlc")), pictures));
}

INSTANTIATE_TEST_SUITE_P(Coders, SearchLab, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "cabac" : "cavlc"; });

} // namespace
} // namespace yatzlab
