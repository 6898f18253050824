// The CABAC writer in the macroblock lab: the decider's pictures (every
// intra and inter type, B_SKIP and B_DIRECT with spatial and temporal
// direct, quarter-sample vectors, I_PCM at the slice start and inside it, QP steps
// over the wrap, 4:2:0, 4:2:2 and 4:4:4) written as CABAC slices decode in
// the reference decoder to the oracle's pictures; MBAFF field pairs with
// one reference frame code their reference index; and the bins of a
// B_L1_L1 16x16 macroblock read back through the standard's engine.
// 4:4:4 I_8x8 macroblocks with single levels in each plane decode too.
#include "tests/yatz/mbdecider.h"
#include "tests/yatz/mblab.h"
#include "tests/yatz/support/cabacmodel.h"

#include "yatz/encoder/cabac.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace yatzlab {
namespace {

yatz_param cabacParam(const Mix& m)
{
    yatz_param p = mixParam(m);
    p.b_cabac = 1;
    return p;
}

class CabacLab : public ::testing::TestWithParam<Mix>
{
};

TEST_P(CabacLab, PicturesDecodeToTheOracle)
{
    const Mix& m = GetParam();
    MacroblockLab lab(cabacParam(m), 3);
    ASSERT_TRUE(lab.pps().cabac);
    lab.writeHeaders();
    Decider decide(lab, m);
    std::vector<Picture> pictures = writeIntraAndPPictures(lab, decide);
    EXPECT_TRUE(checkNals(lab.pack(), true));
    EXPECT_TRUE(decodesTo(lab.save(std::string("cabac-") + m.name), pictures));
}

TEST_P(CabacLab, BPicturesBetweenTwoReferencesDecodeToTheOracle)
{
    const Mix& m = GetParam();
    yatz_param p = cabacParam(m);
    p.i_bframes = 2;
    MacroblockLab lab(p, 2);
    lab.writeHeaders();
    Decider decide(lab, m);
    std::vector<Picture> pictures = writeBPicturesBetweenTwoReferences(lab, decide);
    EXPECT_TRUE(decodesTo(lab.save(std::string("cabac-b-") + m.name), pictures));
}

TEST_P(CabacLab, DirectAndQuarterSamplePicturesDecodeToTheOracle)
{
    expectDirectPicturesDecode(GetParam(), cabacParam(GetParam()), "cabac-direct");
}

INSTANTIATE_TEST_SUITE_P(Mixes, CabacLab, ::testing::ValuesIn(kMixes),
                         [](const ::testing::TestParamInfo<Mix>& i) { return std::string(i.param.name); });

// MBAFF with one reference frame: a field macroblock still chooses between
// two fields, so its reference index is coded.
TEST(CabacMbaff, FieldPairsWithOneReferenceCodeTheirReferenceField)
{
    yatz_param p = labParam(48, 64);
    p.b_interlaced = 1;
    p.b_cabac = 1;
    MacroblockLab lab(p);
    ASSERT_TRUE(lab.sps().mb_adaptive_frame_field);
    lab.writeHeaders();
    SliceHeader sh;
    sh.deblock_idc = 1;
    Picture ref = Picture::random(48, 64, 1, 37);
    lab.writePcmPicture(ref, sh);
    SliceHeader ph = sh;
    ph.type = 0, ph.idr = 0, ph.frame_num = 1, ph.poc = 2;
    Picture out = lab.writeFieldPairPicture(ph, ref, [](int x, int y) { return (x + y / 2 + (y & 1)) & 1; });
    EXPECT_TRUE(decodesTo(lab.save("cabac-mbaff-fields"), {ref, out}));
}

// The bins of one macroblock, written into a side coder that starts from
// the live coder's states and read back with the standard's decoder.
class SideCoder
{
public:
    SideCoder(yatz_encoder* h, const yatz_cabac& live) : cache_(h->mb.cache), qp_(h->mb.i_qp)
    {
        cb_ = live;
        buffer_.assign(4096, 0);
        yatz_cabac_encode_init(&cb_, buffer_.data() + 1, buffer_.data() + buffer_.size());
        yatz_macroblock_write_cabac(h, &cb_);
        yatz_cabac_encode_flush(&cb_);
        // What the write changed goes back for the live write.
        mvd_ = h->mb.cache.mvd[1][yatz_scan8[0]][0] | h->mb.cache.mvd[1][yatz_scan8[0]][1] << 8;
        h->mb.cache = cache_;
        h->mb.i_qp = qp_;
        decoder_.reset(new cabacmodel::Decoder(buffer_.data() + 1, (size_t)(cb_.cur - buffer_.data() - 1)));
        for (int i = 0; i < 1024; i++)
            decoder_->ctx[i] = cabacmodel::fromStateByte(live.state[i]);
        decoder_->init();
    }
    cabacmodel::Decoder& decoder() { return *decoder_; }
    int storedMvd() const { return mvd_; }

private:
    yatz_macroblock_cache cache_;
    int qp_;
    int mvd_ = 0;
    yatz_cabac cb_;
    std::vector<uint8_t> buffer_;
    std::unique_ptr<cabacmodel::Decoder> decoder_;
};

// One vector-difference component read back: prefix in base + inc and
// base + 3..6, the UEG3 suffix, the sign.
int readMvd(cabacmodel::Decoder& d, int base, int inc, std::vector<int>* prefix)
{
    static const int kInc[8] = {3, 4, 5, 6, 6, 6, 6, 6};
    if (!d.decision(base + inc))
        return 0;
    int a = 1;
    prefix->push_back(1);
    for (int k = 0; k < 8; k++)
    {
        const int b = d.decision(base + kInc[k]);
        prefix->push_back(b);
        if (!b)
            break;
        a++;
    }
    if (a == 9)
        a += (int)d.uegSuffix(3);
    return d.bypass() ? -a : a;
}

TEST(CabacBins, BL1L1With16x16CodesItsTypeAndVectorDifferences)
{
    Mix m = kMixes[0];
    yatz_param p = cabacParam(m);
    p.i_bframes = 1;
    MacroblockLab lab(p, 2);
    lab.writeHeaders();
    Decider decide(lab, m);
    SliceHeader sh;
    sh.deblock_idc = 1;
    Picture first = lab.writePicture(sh, std::ref(decide));
    SliceHeader ph = sh;
    ph.type = 0, ph.idr = 0, ph.frame_num = 1, ph.poc = 4;
    Picture last = lab.writePicture(ph, std::ref(decide));

    // Every macroblock B_L1_L1 16x16 without residual; at (2, 1) the side
    // write gives the difference (9, -8) against the predictor.
    int checked = 0;
    auto bDecide = [&](int, int) {
        yatz_macroblock_state& mb = lab.h.mb;
        mb.i_type = YATZ_B_L1_L1;
        mb.i_partition = YATZ_D_16x16;
        mb.b_transform_8x8 = 0;
        mb.i_qp = mb.i_last_qp;
        lab.setMotion(0, 0, 0, 4, 4, -1, 0, 0);
        lab.setMotion(1, 0, 0, 4, 4, 0, 8 * (int)(lab.rng() % 5) - 16, 8 * (int)(lab.rng() % 5) - 16);
        lab.finishResidual();
    };
    auto writer = [&](yatz_encoder* h) {
        yatz_macroblock_state& mb = h->mb;
        if (mb.i_mb_x == 2 && mb.i_mb_y == 1)
        {
            int16_t mvp[2];
            yatz_mb_predict_mv(h, 1, 0, 4, mvp);
            int16_t (&mv)[2] = mb.cache.mv[1][yatz_scan8[0]];
            const int16_t keep[2] = {mv[0], mv[1]};
            for (int i = 0; i < 16; i++)
                mb.cache.mv[1][yatz_scan8[i]][0] = (int16_t)(mvp[0] + 9),
                mb.cache.mv[1][yatz_scan8[i]][1] = (int16_t)(mvp[1] - 8);
            const int n = !yatz_is_skip(mb.i_mb_type_left[0]) && mb.i_mb_type_left[0] != YATZ_B_DIRECT;
            const int n2 = !yatz_is_skip(mb.i_mb_type_top) && mb.i_mb_type_top != YATZ_B_DIRECT;
            const uint8_t* left = mb.cache.mvd[1][yatz_scan8[0] - 1];
            const uint8_t* top = mb.cache.mvd[1][yatz_scan8[0] - 8];
            const int sx = left[0] + top[0], sy = left[1] + top[1];
            SideCoder side(h, lab.cabac);
            cabacmodel::Decoder& d = side.decoder();
            EXPECT_EQ(d.decision(27 + n + n2), 1);
            EXPECT_EQ(d.decision(30), 0);
            EXPECT_EQ(d.decision(32), 1);
            std::vector<int> px, py;
            EXPECT_EQ(readMvd(d, 40, sx < 3 ? 0 : sx <= 32 ? 1 : 2, &px), 9);
            EXPECT_EQ(readMvd(d, 47, sy < 3 ? 0 : sy <= 32 ? 1 : 2, &py), -8);
            // Nine 1 bins then the suffix; eight 1 bins and a 0.
            EXPECT_EQ(px, std::vector<int>(9, 1));
            std::vector<int> eight(8, 1);
            eight.push_back(0);
            EXPECT_EQ(py, eight);
            EXPECT_EQ(side.storedMvd(), 9 | 8 << 8);
            for (int i = 0; i < 16; i++)
                mb.cache.mv[1][yatz_scan8[i]][0] = keep[0], mb.cache.mv[1][yatz_scan8[i]][1] = keep[1];
            checked++;
        }
        yatz_macroblock_write_cabac(h, &lab.cabac);
    };
    SliceHeader bh = ph;
    bh.type = 1, bh.reference = 0, bh.frame_num = 2, bh.poc = 2;
    Picture b = lab.writePicture(bh, bDecide, writer);
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(decodesTo(lab.save("cabac-bins-bl1l1"), {first, b, last}));
}

// 4:4:4 I_8x8 macroblocks with one level in one plane's 8x8 block: the
// Cb and Cr blocks code their coded_block_flag and coefficients in their
// own categories, and the next macroblock's flags see them.
struct Single8x8
{
    const char* name;
    int plane, block, position;
};

const Single8x8 kSingle8x8[] = {
    {"LumaFirstBlockDc", 0, 0, 0},
    {"CbSecondBlock", 1, 1, 5},
    {"CrLastBlockLastPosition", 2, 3, 63},
};

class Cabac444Transform8x8 : public ::testing::TestWithParam<Single8x8>
{
};

TEST_P(Cabac444Transform8x8, OneLevelDecodes)
{
    const Single8x8& c = GetParam();
    yatz_param p = labParam(32, 16, YATZ_CSP_I444);
    p.analyse.b_8x8dct = 1;
    p.b_cabac = 1;
    MacroblockLab lab(p);
    lab.writeHeaders();
    SliceHeader sh;
    sh.deblock_idc = 1;
    Picture pic = lab.writePicture(sh, [&](int x, int) {
        yatz_macroblock_state& mb = lab.h.mb;
        mb.i_partition = YATZ_D_16x16;
        mb.i_type = YATZ_I_8x8;
        mb.b_transform_8x8 = 1;
        mb.i_qp = mb.i_last_qp;
        for (int i = 0; i < 16; i++)
            mb.cache.intra4x4_pred_mode[yatz_scan8[i]] = I_PRED_4x4_DC;
        // The second macroblock codes the same plane's block at its left edge.
        const int block = x ? c.block & ~1 : c.block;
        lab.h.dct.luma8x8[4 * c.plane + block][c.position] = (dctcoef)(x ? -2 : 1);
        lab.finishResidual();
    });
    EXPECT_TRUE(decodesTo(lab.save(std::string("cabac-444-8x8-") + c.name), {pic}));
}

INSTANTIATE_TEST_SUITE_P(Blocks, Cabac444Transform8x8, ::testing::ValuesIn(kSingle8x8),
                         [](const ::testing::TestParamInfo<Single8x8>& i) { return std::string(i.param.name); });

} // namespace
} // namespace yatzlab
