// P pictures whose 16x16 vectors come from the motion search and its
// refinement, over two frames of a natural clip, encoded by the macroblock
// encoder in the macroblock lab: the reference decoder's pictures equal the
// reconstruction, with CAVLC and CABAC.
#include "tests/yatz/mblab.h"

#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/costs.h"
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

// Both sizes are multiples of 16, so a picture is 6 by 4 whole macroblocks.
const int kWidth = 96, kHeight = 64;

class SearchLab : public ::testing::TestWithParam<bool>
{
};

// The parameter picks the coder: false is CAVLC, true CABAC. An intra picture comes first, because
// the P pictures need a reference to search.
TEST_P(SearchLab, SearchedVectorsDecodeToTheReconstruction)
{
    yatz_param p = labParam(kWidth, kHeight);
    p.b_cabac = GetParam();
    MacroblockLab lab(p, 1);
    yatz_encoder& e = lab.h;
    // Must outlive every writePicture call: the search reads vector costs through a pointer into
    // it.
    const std::vector<uint16_t> costs = setUpAnalysisLab(lab);

    // Six QP steps double the quantiser step, so each extra bit of depth adds 6: 26 at 8 bits, 38
    // at 10.
    const int qp = 26 + 6 * (YATZ_BIT_DEPTH - 8);
    int subsample = 0;
    auto decide = [&](int x, int y) {
        yatz_macroblock_state& mb = e.mb;
        prepareAnalysis(lab, x, y, qp);
        if (e.sh.i_type == YATZ_SLICE_TYPE_I)
            decideFlatIntra(lab, x, y);
        else
        {
            // List 1 is marked unused and list 0 given reference 0 before the vector prediction
            // below, which depends on the reference index.
            lab.setMotion(1, 0, 0, 4, 4, -1, 0, 0);
            lab.setMotion(0, 0, 0, 4, 4, 0, 0, 0);
            yatz_me_block m{};
            m.partition = YATZ_PIXEL_16x16;
            // Points inside the table, since vector differences can be negative.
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
            // Vectors are in quarter samples: (8, 4) leaves the low two bits clear and is not
            // counted, (5, -4) is.
            subsample += ((m.mv[0] | m.mv[1]) & 3) != 0;
            mb.i_type = YATZ_P_L0;
            mb.i_partition = YATZ_D_16x16;
            // Replaces the placeholder zero vector before encoding, so prediction uses the
            // searched one.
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
        // Picture order count advances by two per frame: 2, then 4.
        ph.type = 0, ph.idr = 0, ph.frame_num = n, ph.poc = 2 * n;
        lab.writePicture(ph, decide);
        pictures.push_back(lab.reconstruction());
    }
    EXPECT_EQ(lab.countMismatches(), 0);
    // Without this, whole-sample vectors alone could pass and leave interpolation untested.
    EXPECT_GT(subsample, 0) << "no sub-sample vector searched";
    EXPECT_TRUE(decodesTo(lab.save(std::string("search-") + (GetParam() ? "cabac" : "cavlc")), pictures));
}

INSTANTIATE_TEST_SUITE_P(Coders, SearchLab, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "cabac" : "cavlc"; });

} // namespace
} // namespace yatzlab
