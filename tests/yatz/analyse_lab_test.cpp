// The macroblock analysis driver in the macroblock lab: every macroblock of
// an I picture and two P pictures of clip content is decided by
// yatz_macroblock_analyse, encoded, written and saved; over a table of
// settings every stream decodes in the reference decoder to the
// reconstruction. Beside the sweep: the intra-refresh band and its QP.
#include "tests/yatz/mblab.h"

#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/macroblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Rate control's QP, as the test sets it.
int g_mb_qp = 26;
} // namespace

int yatz_ratecontrol_mb_qp(yatz_encoder*)
{
    return g_mb_qp;
}

namespace yatzlab {
namespace {

const int kWidth = 96, kHeight = 64;

struct Setting
{
    const char* name;
    int subme;
    uint32_t partitions;
    bool cabac;
    int trellis;
    bool psy;
    bool dct8x8;
    bool mixedRefs;
    int refs;
    int me;
    int qp; // in 8-bit units; 0 is lossless
};

const uint32_t kAll = YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8 | YATZ_ANALYSE_PSUB16x16 | YATZ_ANALYSE_PSUB8x8;
const uint32_t kNoSub = YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8 | YATZ_ANALYSE_PSUB16x16;

const Setting kSettings[] = {
    {"subme0_dia_cavlc", 0, YATZ_ANALYSE_I4x4, false, 0, false, false, false, 1, YATZ_ME_DIA, 26},
    {"subme2_hex_cabac", 2, kNoSub, true, 0, false, true, false, 1, YATZ_ME_HEX, 30},
    {"subme4_umh_refs3", 4, kAll, true, 1, false, true, true, 3, YATZ_ME_UMH, 24},
    {"subme6_psy_cavlc", 6, kAll, false, 1, true, false, false, 1, YATZ_ME_HEX, 28},
    {"subme7_trellis2_cabac", 7, kAll, true, 2, true, true, true, 3, YATZ_ME_UMH, 22},
    {"subme9_esa_cabac", 9, kNoSub, true, 0, false, true, false, 1, YATZ_ME_ESA, 32},
    {"subme10_qp51", 10, kAll, false, 2, false, true, false, 1, YATZ_ME_HEX, 51},
    {"subme11_tesa_qp0", 11, kAll, true, 0, false, true, false, 1, YATZ_ME_TESA, 0},
};

class DriverLab
{
public:
    explicit DriverLab(const yatz_param& p, int refs) : lab(p, refs), e(lab.h)
    {
        lab.prepareEncoding();
        yatz_predict_4x4_init(0, e.predictf.predict_4x4);
        mbcmp_init(&e);
        // The chroma slot encoder control sets for the format (4:2:0 here).
        e.pixf.intra_mbcmp_x3_chroma = e.pixf.intra_mbcmp_x3_8x8c;
        lab.libraryReconstruction = false;
        e.i_thread_frames = 1;
        EXPECT_EQ(yatz_analyse_init_costs(&e), 0);
        lab.writeHeaders();
    }
    ~DriverLab() { yatz_analyse_free_costs(&e); }

    // The per-slice state encoder control gives the macroblock layer.
    void sliceState()
    {
        yatz_macroblock_state& mb = e.mb;
        mb.b_allow_skip = 1;
        mb.i_psy_rd = e.param.analyse.b_psy ? (int)(e.param.analyse.f_psy_rd * 256 + 0.5) : 0;
        mb.i_psy_trellis = 0;
        e.cabac = &lab.cabac;
        memset(&e.stat_frame, 0, sizeof(e.stat_frame));
    }

    // Decides every macroblock with the driver and encodes it; the
    // reconstruction.
    Picture picture(const SliceHeader& sh, const std::function<void(int, int)>& check = nullptr)
    {
        bool first = true;
        lab.writePicture(sh, [&](int x, int y) {
            if (first)
                sliceState(), first = false;
            yatz_macroblock_analyse(&e);
            if (check)
                check(x, y);
            e.stat_frame.i_mb_count[e.mb.i_type]++;
            yatz_macroblock_encode(&e);
        });
        return lab.reconstruction();
    }

    MacroblockLab lab;
    yatz_encoder& e;
};

yatz_param settingParam(const Setting& s)
{
    yatz_param p = labParam(kWidth, kHeight);
    p.b_cabac = s.cabac;
    p.analyse.b_8x8dct = s.dct8x8;
    p.analyse.i_subme = s.subme;
    // 8x8 intra needs the 8x8 transform, as the parameter check leaves it.
    const uint32_t partitions = s.dct8x8 ? s.partitions : s.partitions & ~(uint32_t)YATZ_ANALYSE_I8x8;
    p.analyse.intra = partitions & (YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8);
    p.analyse.inter = partitions;
    p.analyse.i_trellis = s.trellis;
    p.analyse.b_psy = s.psy;
    p.analyse.f_psy_rd = s.psy ? 1.0f : 0.0f;
    p.analyse.b_mixed_refs = s.mixedRefs;
    p.analyse.i_me = s.me;
    p.analyse.i_merange = 16;
    p.i_ref = s.refs;
    p.rc.i_qp = s.qp;
    return p;
}

int buildQp(int qp)
{
    return qp ? qp + 6 * (YATZ_BIT_DEPTH - 8) : 0;
}

class DriverSweep : public ::testing::TestWithParam<Setting>
{
};

// I, then P pictures with up to the setting's references: every stream
// decodes to the reconstruction, and the P pictures hold inter macroblocks.
TEST_P(DriverSweep, DecidedPicturesDecodeToTheReconstruction)
{
    const Setting& s = GetParam();
    DriverLab d(settingParam(s), s.refs);
    g_mb_qp = buildQp(s.qp);
    d.e.b_lossless = s.qp == 0;
    SliceHeader sh;
    sh.deblock_idc = 1;
    sh.qp = g_mb_qp;
    ASSERT_TRUE(loadClipFrame(d.lab.frame(1), 0, kWidth, kHeight));
    std::vector<Picture> pictures{d.picture(sh)};
    int inter = 0;
    for (int n = 1; n <= 3; n++)
    {
        ASSERT_TRUE(loadClipFrame(d.lab.frame(1), 2 * n, kWidth, kHeight));
        SliceHeader ph = sh;
        ph.type = 0, ph.idr = 0, ph.frame_num = n, ph.poc = 2 * n;
        ph.num_ref_idx_l0 = std::min(n, s.refs);
        pictures.push_back(d.picture(ph, [&](int, int) { inter += d.e.mb.i_type >= YATZ_P_L0; }));
    }
    EXPECT_GT(inter, 0);
    EXPECT_EQ(d.lab.countMismatches(), 0);
    EXPECT_TRUE(decodesTo(d.lab.save(std::string("driver-") + s.name), pictures));
}

INSTANTIATE_TEST_SUITE_P(Settings, DriverSweep, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<Setting>& i) { return std::string(i.param.name); });

// The intra-refresh band (columns 2 and 3) of a P picture is intra with
// the QP lowered by the I/P offset, not below qpmin; outside it the QP is
// rate control's. Directly with psy off, after the inter encode with psy
// on.
struct RefreshCase
{
    const char* name;
    bool psy;
    int offset, qpmin; // 8-bit units
};

const RefreshCase kRefreshCases[] = {
    {"offset", false, 4, 0},
    {"qpmin", false, 8, 24},
    {"psy_offset", true, 4, 0},
};

class RefreshBand : public ::testing::TestWithParam<RefreshCase>
{
};

TEST_P(RefreshBand, IsIntraWithLoweredQp)
{
    const RefreshCase& c = GetParam();
    Setting s = kSettings[2];
    s.psy = c.psy;
    yatz_param p = settingParam(s);
    p.b_intra_refresh = 1;
    p.rc.i_qpmin = buildQp(c.qpmin);
    DriverLab d(p, 1);
    g_mb_qp = buildQp(28);
    d.e.i_rc_ip_offset = c.offset;
    SliceHeader sh;
    sh.deblock_idc = 1;
    sh.qp = g_mb_qp;
    ASSERT_TRUE(loadClipFrame(d.lab.frame(1), 0, kWidth, kHeight));
    std::vector<Picture> pictures{d.picture(sh)};
    ASSERT_TRUE(loadClipFrame(d.lab.frame(1), 2, kWidth, kHeight));
    d.e.fdec->i_pir_start_col = 2;
    d.e.fdec->i_pir_end_col = 3;
    d.lab.frame(2)->i_pir_end_col = 3;
    SliceHeader ph = sh;
    ph.type = 0, ph.idr = 0, ph.frame_num = 1, ph.poc = 2;
    const int lowered = std::max(g_mb_qp - c.offset, p.rc.i_qpmin);
    int converted = 0;
    pictures.push_back(d.picture(ph, [&](int x, int y) {
        const bool band = x == 2 || x == 3;
        if (band)
        {
            EXPECT_LE(d.e.mb.i_type, YATZ_I_PCM) << x << "," << y;
            // With psy an intra choice of the inter analysis keeps its QP;
            // a converted inter choice takes the lowered one.
            if (!c.psy || d.e.mb.i_qp != g_mb_qp)
            {
                EXPECT_EQ(d.e.mb.i_qp, lowered) << x << "," << y;
                converted++;
            }
        }
        else
        {
            EXPECT_EQ(d.e.mb.i_qp, g_mb_qp) << x << "," << y;
        }
    }));
    EXPECT_GT(converted, 0);
    d.e.fdec->i_pir_start_col = d.e.fdec->i_pir_end_col = 0;
    EXPECT_TRUE(decodesTo(d.lab.save(std::string("driver-refresh-") + c.name), pictures));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefreshBand, ::testing::ValuesIn(kRefreshCases),
                         [](const ::testing::TestParamInfo<RefreshCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace yatzlab
