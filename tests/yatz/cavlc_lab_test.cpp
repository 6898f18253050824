// Whole pictures of hand-decided macroblocks written with the CAVLC writer
// in the macroblock lab: I_16x16 (DC and AC), I_4x4, I_8x8, I_PCM anywhere
// in the slice, P_L0 16x16/16x8/8x16, P_8x8 with every sub-partition,
// P_SKIP runs, every B 16x16/16x8/8x16 type and B_8x8 with list,
// bi-predicted and direct blocks, B_SKIP runs and B_DIRECT (spatial and
// temporal), quarter-sample vectors, intra macroblocks in P and B slices, up to three
// references per list, vectors with long codes, every coded block pattern,
// the 8x8 transform (CAVLC interleave), escapes and QP jumps over the wrap,
// in 4:2:0, 4:2:2 and 4:4:4; MBAFF field pairs with one reference frame.
// The reference decoder's pictures must equal the oracle's, and every
// macroblock's counted size the bits written.
#include "tests/yatz/mbdecider.h"
#include "tests/yatz/mblab.h"

#include "yatz/common/predict.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/cavlc_size.h"
#include "yatz/encoder/cavlc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace yatzlab {
namespace {

class CavlcLab : public ::testing::TestWithParam<Mix>
{
};

TEST_P(CavlcLab, PicturesDecodeToTheOracleAndCountsMatch)
{
    const Mix& m = GetParam();
    MacroblockLab lab(mixParam(m), 3);
    lab.writeHeaders();
    Decider decide(lab, m);
    std::vector<Picture> pictures = writeIntraAndPPictures(lab, decide);
    EXPECT_EQ(lab.countMismatches(), 0);
    EXPECT_TRUE(checkNals(lab.pack(), true));
    EXPECT_TRUE(decodesTo(lab.save(std::string("cavlc-") + m.name), pictures));
}

TEST_P(CavlcLab, BPicturesBetweenTwoReferencesDecodeToTheOracle)
{
    const Mix& m = GetParam();
    yatz_param p = mixParam(m);
    p.i_bframes = 2;
    MacroblockLab lab(p, 2);
    lab.writeHeaders();
    Decider decide(lab, m);
    std::vector<Picture> pictures = writeBPicturesBetweenTwoReferences(lab, decide);
    EXPECT_EQ(lab.countMismatches(), 0);
    EXPECT_TRUE(decodesTo(lab.save(std::string("cavlc-b-") + m.name), pictures));
}

TEST_P(CavlcLab, DirectAndQuarterSamplePicturesDecodeToTheOracle)
{
    expectDirectPicturesDecode(GetParam(), mixParam(GetParam()), "cavlc-direct");
}

INSTANTIATE_TEST_SUITE_P(Mixes, CavlcLab, ::testing::ValuesIn(kMixes),
                         [](const ::testing::TestParamInfo<Mix>& i) { return std::string(i.param.name); });

TEST(CavlcReferences, PPicturesWithEveryActiveCountUpTo16)
{
    const Mix& m = kMixes[0];
    yatz_param p = mixParam(m);
    p.i_ref = 16;
    MacroblockLab lab(p, 16);
    lab.writeHeaders();
    Decider decide(lab, m);
    SliceHeader sh;
    sh.deblock_idc = 1;
    sh.qp = 30 + 6 * (YATZ_BIT_DEPTH - 8);
    std::vector<Picture> pictures{lab.writePicture(sh, std::ref(decide))};
    for (int f = 1; f <= 16; f++)
    {
        SliceHeader ph = sh;
        ph.type = 0, ph.idr = 0, ph.frame_num = f, ph.poc = 2 * f, ph.num_ref_idx_l0 = f;
        pictures.push_back(lab.writePicture(ph, std::ref(decide)));
    }
    EXPECT_EQ(lab.countMismatches(), 0);
    EXPECT_TRUE(decodesTo(lab.save("cavlc-refs16"), pictures));
}

// MBAFF with one reference frame: a field macroblock still chooses between
// two fields, so its reference index is coded (one inverted bit, the range
// doubled from the slice's 0).
TEST(CavlcMbaff, FieldPairsWithOneReferenceCodeTheirReferenceField)
{
    yatz_param p = labParam(48, 64);
    p.b_interlaced = 1;
    MacroblockLab lab(p);
    ASSERT_TRUE(lab.sps().mb_adaptive_frame_field);
    lab.writeHeaders();
    SliceHeader sh;
    sh.deblock_idc = 1;
    Picture ref = Picture::random(48, 64, 1, 36);
    lab.writePcmPicture(ref, sh);
    SliceHeader ph = sh;
    ph.type = 0, ph.idr = 0, ph.frame_num = 1, ph.poc = 2;
    Picture out = lab.writeFieldPairPicture(ph, ref, [](int x, int y) { return (x + y / 2 + (y & 1)) & 1; });
    EXPECT_TRUE(decodesTo(lab.save("cavlc-mbaff-fields"), {ref, out}));
}

// An I_16x16 macroblock whose single DC level needs escape remainder 4096:
// suffix length 0, TotalCoeff 1 without trailing ones, so levelCode
// 2 (2065 - 1) - 2 = 4126 and r = 4126 - 30.
void escapeDecide(MacroblockLab& lab, int x, int y)
{
    yatz_macroblock_state& mb = lab.h.mb;
    mb.i_type = YATZ_I_16x16;
    mb.i_partition = YATZ_D_16x16;
    mb.i_intra16x16_pred_mode = I_PRED_16x16_DC;
    mb.i_chroma_pred_mode = I_PRED_CHROMA_DC;
    mb.i_qp = 0;
    if (x == 1 && y == 0)
        lab.h.dct.luma16x16_dc[0][0] = 2065;
    lab.finishResidual();
}

TEST(CavlcEscape, HighProfileWritesRemainder4096WithPrefix16)
{
    yatz_param p = labParam(48, 16);
    p.analyse.b_8x8dct = 1;
    MacroblockLab lab(p);
    ASSERT_GE(lab.sps().profile_idc, 100);
    lab.writeHeaders();
    SliceHeader sh;
    sh.deblock_idc = 1;
    sh.qp = 0;
    std::vector<Picture> pictures{lab.writePicture(sh, [&](int x, int y) { escapeDecide(lab, x, y); })};
    EXPECT_EQ(lab.h.mb.b_overflow, 0);
    EXPECT_EQ(lab.countMismatches(), 0);
    EXPECT_TRUE(decodesTo(lab.save("cavlc-escape4096"), pictures));
}

TEST(CavlcEscape, BelowHighTheMacroblockIsFlaggedAndPricedHigh)
{
    yatz_param p = labParam(48, 16);
    MacroblockLab lab(p);
    if (lab.sps().profile_idc >= 100)
        GTEST_SKIP() << "every profile of this build codes any level";
    yatz_encoder& h = lab.h;
    h.sh.i_type = YATZ_SLICE_TYPE_I;
    h.fdec = nullptr;
    memset(&h.mb.cache, 0, sizeof(h.mb.cache));
    memset(&h.dct, 0, sizeof(h.dct));
    h.mb.cache.non_zero_count[yatz_scan8[0] - 1] = YATZ_NNZ_NA;
    h.mb.cache.non_zero_count[yatz_scan8[0] - 8] = YATZ_NNZ_NA;
    h.dct.luma16x16_dc[0][0] = 2065;
    h.mb.i_type = YATZ_I_16x16;
    h.mb.i_qp = h.mb.i_last_qp = 0;
    lab.finishResidual();
    const int counted = yatz_macroblock_size_cavlc(&h);
    h.mb.b_overflow = 0;
    yatz_macroblock_write_cavlc(&h);
    EXPECT_EQ(h.mb.b_overflow, 1);
    // The count adds 2000 bits to the 28 of the truncated escape.
    h.dct.luma16x16_dc[0][0] = 2064;
    const int fits = yatz_macroblock_size_cavlc(&h);
    EXPECT_EQ(counted, fits + 2000);
}

} // namespace
} // namespace yatzlab
