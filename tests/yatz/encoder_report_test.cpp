// The end-of-encode report on synthetic statistics: every line exact.
#include "yatz/common/common.h"
#include "yatz/common/macroblock.h"
#include "yatz/encoder/encoder.h"
#include "yatz/encoder/ratecontrol.h"

#include "tests/yatz/support/encodercontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// These index the statistics by slice type; mb_partition and mb_count_ref are instead given a
// plain 0 for the P lines and 1 for the B lines.
constexpr int P = YATZ_SLICE_TYPE_P, B = YATZ_SLICE_TYPE_B, I = YATZ_SLICE_TYPE_I;

// A 32x32 4:2:0 encoder of four macroblocks at constant QP.
struct Report : yatztest::EncoderContext
{
    Report()
    {
        yatz_param& p = h->param;
        p.i_log = YATZ_LOG_INFO;
        p.i_width = p.i_height = 32;
        p.i_threads = 1;
        p.rc.i_method = YATZ_RC_CQP;
        p.analyse.b_psnr = 0;
        p.analyse.b_ssim = 0;
        h->mb.i_mb_count = 4;
        // The shifts and chroma_format_idc describe the same subsampling, so a test that changes
        // one has to change the other.
        h->mb.chroma_h_shift = h->mb.chroma_v_shift = 1;
        h->sps->chroma_format_idc = 1;
        // Runs after the parameters are set, so that it sees constant QP. ASSERT_EQ cannot be used
        // in a constructor, so a failure here is recorded and construction goes on.
        EXPECT_EQ(yatz_ratecontrol_new(h), 0);
    }
    ~Report() { yatz_ratecontrol_delete(h); }

    // The report's lines (all at info level).
    std::vector<std::string> print()
    {
        // Printing changes the statistics (the direct macroblock count grows), so print a Report
        // once and build a new one for another variant.
        yatz_encoder_print_report(h);
        // With false the texts come without the "I:" prefix.
        return messages("I", false);
    }
};

// Two I, one P and one B frame, coded without loss.
void fillLossless(Report& r)
{
    yatz_param& p = r.h->param;
    p.analyse.b_psnr = 1;
    p.i_bframes = 2;
    p.analyse.i_direct = YATZ_DIRECT_PRED_AUTO;
    p.analyse.i_weightp = 2;
    r.h->pps->transform_8x8_mode = 1;
    yatz_encoder_stats& s = r.h->stat;
    const struct
    {
        int    t, count;
        int    size;
        double qp, duration;
    } frames[] = { { I, 2, 3000, 40, 0.08 }, { P, 1, 1200, 23, 0.04 }, { B, 1, 300, 25, 0.04 } };
    for (const auto& f : frames)
    {
        s.frame_count[f.t] = f.count;
        s.frame_size[f.t] = f.size;
        s.qp_sum[f.t] = f.qp;
        s.duration_sum[f.t] = f.duration;
        // PSNR sums are weighted by duration, so 100 dB goes in as 100 * 0.08 and dividing by the
        // 0.08 s gives 100 back.
        s.psnr_avg_sum[f.t] = 100 * f.duration;
        for (int c = 0; c < 3; c++)
            s.psnr_sum[f.t][c] = 100 * f.duration;
    }
    // Runs are weighted by their length in frames: 10 * 1, 5 * 2 and 20 * 3 make 80, hence 12.5%,
    // 12.5% and 75%.
    s.consecutive_bframes[0] = 10;
    s.consecutive_bframes[1] = 5;
    s.consecutive_bframes[2] = 20;
    s.mb_count[I][YATZ_I_16x16] = 2;
    s.mb_count[I][YATZ_I_8x8] = 4;
    s.mb_count[I][YATZ_I_4x4] = 2;
    s.mb_count[P][YATZ_I_16x16] = 1;
    s.mb_count[P][YATZ_P_SKIP] = 1;
    // Partitions count 8x8 blocks, four to a macroblock: 8 of 16 is 50% and 4 of 16 is 25%.
    s.mb_partition[0][YATZ_D_16x16] = 8;
    s.mb_partition[0][YATZ_D_16x8] = 4;
    // The two direct 8x8 blocks set below add one macroblock to this count, so direct prints as 2
    // of 4.
    s.mb_count[B][YATZ_B_DIRECT] = 1;
    s.mb_count[B][YATZ_B_SKIP] = 2;
    s.mb_count[B][YATZ_B_BI_BI] = 1;
    s.mb_partition[1][YATZ_D_16x16] = 4;
    s.mb_partition[1][YATZ_D_DIRECT_8x8] = 2;
    s.mb_count_8x8dct[0] = 4;
    s.mb_count_8x8dct[1] = 1;
    s.direct_frames[1] = 1;
    // Nine macroblocks are intra (eight in I, one in P) and seven are not. Luma counts four blocks
    // each: 18 of 36 is 50% and 8 of 28 is 28.6%. Chroma DC counts one each: 9 of 9 and 7 of 7.
    s.mb_cbp[0] = 18;
    s.mb_cbp[1] = 8;
    s.mb_cbp[2] = 9;
    s.mb_cbp[3] = 7;
    s.mb_pred_mode[0][0] = 1; // V
    s.mb_pred_mode[0][6] = 2; // DC without neighbours
    s.mb_pred_mode[1][0] = 8;
    s.mb_pred_mode[1][9] = 8; // a DC form
    s.mb_pred_mode[3][0] = 1; // DC
    s.mb_pred_mode[3][3] = 3; // plane
    s.weighted_p_frames[0] = 1;
    s.mb_count_ref[0][0][0] = 3;
    s.mb_count_ref[0][0][1] = 1;
    s.mb_count_ref[1][0][0] = 5; // only index 0: no line
    s.mb_count_ref[1][1][0] = 1;
    s.mb_count_ref[1][1][2] = 1;
}

TEST(EncoderReport, EveryLineOfALosslessEncode)
{
    Report r;
    fillLossless(r);
    // The order matters as well: the other tests pick lines by index, such as 4 for "mb I" and 9
    // for "coded".
    const std::vector<std::string> expected = {
        "frame I:2     Avg QP:20.00  size:  1500  PSNR Mean Y:100.00 U:100.00 V:100.00 Avg:100.00 Global:100.00\n",
        "frame P:1     Avg QP:23.00  size:  1200  PSNR Mean Y:100.00 U:100.00 V:100.00 Avg:100.00 Global:100.00\n",
        "frame B:1     Avg QP:25.00  size:   300  PSNR Mean Y:100.00 U:100.00 V:100.00 Avg:100.00 Global:100.00\n",
        "consecutive B-frames: 12.5% 12.5% 75.0%\n",
        "mb I  I16..4: 25.0% 50.0% 25.0%\n",
        "mb P  I16..4: 25.0%  0.0%  0.0%  P16..4: 50.0% 25.0%  0.0%  0.0%  0.0%    skip:25.0%\n",
        "mb B  I16..4:  0.0%  0.0%  0.0%  B16..8: 25.0%  0.0%  0.0%  direct:50.0%  skip:50.0%  L0: 0.0% L1: 0.0% "
        "BI:100.0%\n",
        "8x8 transform intra:44.4% inter:25.0%\n",
        "direct mvs  spatial:100.0% temporal:0.0%\n",
        "coded y,uvDC,uvAC intra: 50.0% 100.0% 0.0% inter: 28.6% 100.0% 0.0%\n",
        "i16 v,h,dc,p: 33%  0% 67%  0%\n",
        "i8 v,h,dc,ddl,ddr,vr,hd,vl,hu: 50%  0% 50%  0%  0%  0%  0%  0%  0%\n",
        "i8c dc,h,v,p: 25%  0%  0% 75%\n",
        "Weighted P-Frames: Y:100.0% UV:0.0%\n",
        "ref P L0: 75.0% 25.0%\n",
        "ref B L1: 50.0%  0.0% 50.0%\n",
        "PSNR Mean Y:100.000 U:100.000 V:100.000 Avg:100.000 Global:100.000 kb/s:225.00\n",
    };
    EXPECT_EQ(r.print(), expected);
    EXPECT_EQ(r.h->stat.mb_count[B][YATZ_B_DIRECT], 2); // grew by the direct 8x8 blocks
}

// Frame and global PSNR from the squared error: 10 log10(255^2 n / e).
TEST(EncoderReport, PsnrFromSquaredError)
{
    Report r;
    fillLossless(r);
    const double peak = (double)YATZ_PIXEL_MAX * YATZ_PIXEL_MAX;
    const double samples = 32 * 32 * 1.5;
    // Error is weighted by duration too: a mean squared error of peak / 1e4 over 0.08 s. The B
    // error stays zero.
    r.h->stat.ssd_sum[I] = 0.08 * samples * peak / 1e4; // 40 dB
    r.h->stat.ssd_sum[P] = 0.04 * samples * peak / 1e3; // 30 dB
    const std::vector<std::string> lines = r.print();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find("Global:40.00\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Global:30.00\n"), std::string::npos) << lines[1];
    char global[32];
    // Total error over total time, B's 0.04 s included: (8e-6 + 4e-5) / 0.16 = 3e-4, which is
    // 35.229 dB.
    snprintf(global, sizeof(global), "Global:%6.3f", -10 * log10((1e-4 * 0.08 + 1e-3 * 0.04) / 0.16));
    EXPECT_NE(lines.back().find(global), std::string::npos) << lines.back();
}

TEST(EncoderReport, VariantsOfTheLines)
{
    {
        Report r; // nothing coded: no lines at all
        EXPECT_TRUE(r.print().empty());
    }
    {
        Report r; // one PCM macroblock puts the column on every MB line
        fillLossless(r);
        r.h->stat.mb_count[P][YATZ_I_PCM] = 1;
        const std::vector<std::string> lines = r.print();
        EXPECT_EQ(lines[4], "mb I  I16..4..PCM: 25.0% 50.0% 25.0%  0.0%\n");
        // 44 characters reach just past the PCM column; the rest of the line is left out of the
        // comparison.
        EXPECT_EQ(lines[5].substr(0, 44), "mb P  I16..4..PCM: 25.0%  0.0%  0.0% 25.0%  ");
        EXPECT_EQ(lines[6].substr(0, 44), "mb B  I16..4..PCM:  0.0%  0.0%  0.0%  0.0%  ");
    }
    {
        Report r; // 4:4:4 names the planes and drops the chroma modes
        fillLossless(r);
        r.h->sps->chroma_format_idc = 3;
        r.h->mb.chroma_h_shift = r.h->mb.chroma_v_shift = 0;
        const std::vector<std::string> lines = r.print();
        // With full-size chroma each plane has four blocks a macroblock, so the same counters now
        // give 9 of 36 and 7 of 28, both 25%.
        EXPECT_EQ(lines[9], "coded y,u,v intra: 50.0% 25.0% 0.0% inter: 28.6% 25.0% 0.0%\n");
        for (const std::string& l : lines)
            EXPECT_EQ(l.find("i8c"), std::string::npos);
    }
    {
        Report r; // interlaced, without PSNR, transform or weights
        fillLossless(r);
        yatz_param& p = r.h->param;
        p.b_interlaced = 1;
        p.analyse.b_psnr = 0;
        p.analyse.i_weightp = 0;
        p.i_bframes = 0;
        p.analyse.i_direct = YATZ_DIRECT_PRED_SPATIAL;
        r.h->pps->transform_8x8_mode = 0;
        // 3 of the 9 intra macroblocks are 33.3%. Of the 7 others 3 are skipped, so one field
        // macroblock among the remaining 4 is 25%.
        r.h->stat.mb_field[0] = 3;
        r.h->stat.mb_field[1] = 1;
        const std::vector<std::string> lines = r.print();
        const std::vector<std::string> expected = {
            "frame I:2     Avg QP:20.00  size:  1500\n",
            "frame P:1     Avg QP:23.00  size:  1200\n",
            "frame B:1     Avg QP:25.00  size:   300\n",
            "mb I  I16..4: 25.0% 50.0% 25.0%\n",
            "mb P  I16..4: 25.0%  0.0%  0.0%  P16..4: 50.0% 25.0%  0.0%  0.0%  0.0%    skip:25.0%\n",
            "mb B  I16..4:  0.0%  0.0%  0.0%  B16..8: 25.0%  0.0%  0.0%  direct:50.0%  skip:50.0%  L0: 0.0% L1: 0.0% "
            "BI:100.0%\n",
            "field mbs: intra: 33.3% inter:25.0% skip:0.0%\n",
            "coded y,uvDC,uvAC intra: 50.0% 100.0% 0.0% inter: 28.6% 100.0% 0.0%\n",
            "i16 v,h,dc,p: 33%  0% 67%  0%\n",
            "i8 v,h,dc,ddl,ddr,vr,hd,vl,hu: 50%  0% 50%  0%  0%  0%  0%  0%  0%\n",
            "i8c dc,h,v,p: 25%  0%  0% 75%\n",
            "ref P L0: 75.0% 25.0%\n",
            "ref B L1: 50.0%  0.0% 50.0%\n",
            "kb/s:225.00\n",
        };
        EXPECT_EQ(lines, expected);
    }
}

} // namespace
