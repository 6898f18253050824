// The macroblock analysis driver in the macroblock lab: every macroblock of
// an I picture and two P pictures of clip content is decided by
// yatz_macroblock_analyse, encoded, written and saved; over a table of
// settings every stream decodes in the reference decoder to the
// reconstruction. Beside the sweep: the intra-refresh band and its QP.
#include "tests/yatz/driverlab.h"
#include "tests/yatz/mblab.h"

#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/analyse/pinter.h"
#include "yatz/encoder/analyse/resultcache.h"
#include "yatz/encoder/macroblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace yatzlab {
namespace {

const int kWidth = kDriverLabWidth, kHeight = kDriverLabHeight;

const Setting kSettings[] = {
    {"subme0_dia_cavlc", 0, YATZ_ANALYSE_I4x4, false, 0, false, false, false, 1, YATZ_ME_DIA, 26},
    {"subme2_hex_cabac", 2, kNoSub, true, 0, false, true, false, 1, YATZ_ME_HEX, 30},
    {"subme4_umh_refs3", 4, kAll, true, 1, false, true, true, 3, YATZ_ME_UMH, 24},
    {"subme6_psy_cavlc", 6, kAll, false, 1, true, false, false, 1, YATZ_ME_HEX, 28},
    {"subme7_trellis2_cabac", 7, kAll, true, 2, true, true, true, 3, YATZ_ME_UMH, 22},
    {"subme9_esa_cabac", 9, kNoSub, true, 0, false, true, false, 1, YATZ_ME_ESA, 32},
    {"subme10_qp51", 10, kAll, false, 2, false, true, false, 1, YATZ_ME_HEX, 51},
    {"subme11_tesa_qp0", 11, kAll, true, 0, false, true, false, 1, YATZ_ME_TESA, 0},
    {"subme5_chroma422_cabac", 5, kAll, true, 1, false, true, false, 1, YATZ_ME_HEX, 26, YATZ_CSP_I422},
    {"subme7_chroma444_cavlc", 7, kAll, false, 0, true, true, false, 3, YATZ_ME_UMH, 30, YATZ_CSP_I444},
    {"subme3_chroma444_cabac_qp0", 3, kNoSub, true, 0, false, true, false, 1, YATZ_ME_HEX, 0, YATZ_CSP_I444},
    // Sixteen references, all active in the last of 17 P pictures.
    {"subme5_ref16_mixed_cabac", 5, kAll, true, 0, false, true, true, 16, YATZ_ME_HEX, 28, YATZ_CSP_I420,
     YATZ_DIRECT_PRED_SPATIAL, false, &kDogClip, 17},
    {"subme8_pan_cabac", 8, kAll, true, 1, true, true, true, 3, YATZ_ME_UMH, 26, YATZ_CSP_I420,
     YATZ_DIRECT_PRED_SPATIAL, false, &kPanClip},
    {"subme4_pan422_cavlc", 4, kNoSub, false, 0, false, true, false, 1, YATZ_ME_DIA, 30, YATZ_CSP_I422,
     YATZ_DIRECT_PRED_SPATIAL, false, &kPanClip},
    // Across the scene cut of the cartoon clip.
    {"subme7_cartoon_cut_cavlc", 7, kAll, false, 2, true, true, false, 3, YATZ_ME_HEX, 24, YATZ_CSP_I420,
     YATZ_DIRECT_PRED_SPATIAL, false, &kCartoonClip},
    {"subme10_cartoon444_cabac", 10, kAll, true, 0, false, true, true, 1, YATZ_ME_ESA, 32, YATZ_CSP_I444,
     YATZ_DIRECT_PRED_SPATIAL, false, &kCartoonClip},
};

class DriverSweep : public ::testing::TestWithParam<Setting>
{
};

// The reference addresses the driver hands to the prefetch slot.
std::vector<const pixel*> g_prefetched;
YATZ_REGARGS void recordPrefetch(pixel* pix, intptr_t, int)
{
    g_prefetched.push_back(pix);
}

// Whether p lies in one of the luma planes ref has (with their padding).
bool inReferencePlane(const yatz_frame* ref, const pixel* p)
{
    const intptr_t stride = ref->i_stride[0];
    for (int k = 0; k < 4; k++)
    {
        const pixel* plane = ref->filtered[0][k];
        if (plane && p >= plane - YATZ_PADV * stride - YATZ_PADH && p < plane + (ref->i_lines[0] + YATZ_PADV) * stride)
            return true;
    }
    return false;
}

// I, then P pictures with up to the setting's references: every stream
// decodes to the reconstruction, the P pictures hold inter macroblocks, and
// every reference prefetch points into a plane the reference has (without
// sub-sample refinement it has only its full-sample plane).
TEST_P(DriverSweep, DecidedPicturesDecodeToTheReconstruction)
{
    const Setting& s = GetParam();
    DriverLab d(settingParam(s), s.refs, *s.clip);
    d.e.mc.prefetch_ref = recordPrefetch;
    g_prefetched.clear();
    int strayPrefetches = 0;
    g_mb_qp = buildQp(s.qp);
    d.e.b_lossless = s.qp == 0;
    const SliceHeader sh = DriverLab::intraSlice();
    ASSERT_TRUE(d.loadSource(0));
    std::vector<Picture> pictures{d.picture(sh)};
    int inter = 0, intra = 0, farRef = 0; // farthest list-0 reference of a P type
    for (int n = 1; n <= s.pPictures; n++)
    {
        ASSERT_TRUE(d.loadSource(2 * n));
        const SliceHeader ph = DriverLab::pSlice(n, s.refs);
        pictures.push_back(d.picture(ph, [&](int, int) {
            inter += d.e.mb.i_type >= YATZ_P_L0;
            intra += d.e.mb.i_type <= YATZ_I_PCM;
            if (d.e.mb.i_type >= YATZ_P_L0 && d.e.mb.i_type <= YATZ_P_8x8)
                for (int k = 0; k < 4; k++)
                    farRef = std::max(farRef, (int)d.e.mb.cache.ref[0][yatz_scan8[4 * k]]);
            for (const pixel* p : g_prefetched)
                strayPrefetches += !inReferencePlane(d.e.fref[0][0], p);
            g_prefetched.clear();
        }));
    }
    EXPECT_GT(inter, 0);
    EXPECT_EQ(strayPrefetches, 0);
    // Past the scene cut the cartoon's P pictures hold intra macroblocks;
    // with sixteen references some reach beyond the first four.
    if (s.clip == &kCartoonClip)
    {
        EXPECT_GT(intra, 0);
    }
    if (s.refs > 4)
    {
        EXPECT_GE(farRef, 4);
    }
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
    const SliceHeader sh = DriverLab::intraSlice();
    ASSERT_TRUE(d.loadSource(0));
    std::vector<Picture> pictures{d.picture(sh)};
    ASSERT_TRUE(d.loadSource(2));
    d.e.fdec->i_pir_start_col = 2;
    d.e.fdec->i_pir_end_col = 3;
    d.lab.frame(2)->i_pir_end_col = 3;
    const SliceHeader ph = DriverLab::pSlice(1);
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

// I_PCM on noise at a low QP: chosen at RD level 1 without psy, never with
// psy-RD or at RD level 0.
struct PcmCase
{
    const char* name;
    int subme;
    bool psy;
    bool pcm;
};

const PcmCase kPcmCases[] = {
    {"rd1", 7, false, true},
    {"rd1_psy", 7, true, false},
    {"rd0", 4, false, false},
};

class PcmChoice : public ::testing::TestWithParam<PcmCase>
{
};

TEST_P(PcmChoice, FollowsRdLevelAndPsy)
{
    const PcmCase& c = GetParam();
    Setting s = kSettings[3];
    s.subme = c.subme;
    s.psy = c.psy;
    DriverLab d(settingParam(s), 1);
    g_mb_qp = buildQp(4);
    yatz_frame* src = d.lab.frame(1);
    std::mt19937 rng(5);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            src->plane[0][x + y * src->i_stride[0]] = (pixel)(rng() % (YATZ_PIXEL_MAX + 1));
    for (int y = 0; y < kHeight / 2; y++)
        for (int x = 0; x < kWidth; x++)
            src->plane[1][x + y * src->i_stride[1]] = (pixel)(rng() % (YATZ_PIXEL_MAX + 1));
    const SliceHeader sh = DriverLab::intraSlice();
    int pcm = 0;
    std::vector<Picture> pictures{d.picture(sh, [&](int, int) { pcm += d.e.mb.i_type == YATZ_I_PCM; })};
    if (c.pcm)
    {
        EXPECT_GT(pcm, 0);
    }
    else
    {
        EXPECT_EQ(pcm, 0);
    }
    EXPECT_TRUE(decodesTo(d.lab.save(std::string("driver-pcm-") + c.name), pictures));
}

INSTANTIATE_TEST_SUITE_P(Cases, PcmChoice, ::testing::ValuesIn(kPcmCases),
                         [](const ::testing::TestParamInfo<PcmCase>& i) { return std::string(i.param.name); });

// Every log line of a context, by level.
struct AllLog
{
    std::vector<std::pair<int, std::string>> lines;
    static void receive(void* priv, int level, const char* fmt, va_list args)
    {
        char text[256];
        vsnprintf(text, sizeof(text), fmt, args);
        ((AllLog*)priv)->lines.emplace_back(level, text);
    }
};

// With two frame threads, a committed vector reaching below the rows its
// reference has finished recodes the macroblock as I_16x16 with the logged
// lines; one reaching exactly the last finished row stays.
struct RangeCase
{
    const char* name;
    int completed; // rows of the reference finished
    bool recovered;
};

const RangeCase kRangeCases[] = {
    {"at_last_row", 16 + 8, false},
    {"one_below", 16 + 7, true},
};

class ThreadRange : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(ThreadRange, RecoversAsIntra16x16)
{
    const RangeCase& c = GetParam();
    yatz_param p = settingParam(kSettings[2]);
    AllLog log;
    p.pf_log = AllLog::receive;
    p.p_log_private = &log;
    p.i_log = YATZ_LOG_DEBUG;
    DriverLab d(p, 1);
    g_mb_qp = buildQp(26);
    const SliceHeader sh = DriverLab::intraSlice();
    ASSERT_TRUE(d.loadSource(0));
    std::vector<Picture> pictures{d.picture(sh)};
    ASSERT_TRUE(d.loadSource(2));
    const SliceHeader ph = DriverLab::pSlice(1);
    yatz_frame* ref = d.lab.frame(2);
    pictures.push_back(d.picture(ph, [&](int x, int y) {
        if (x != 2 || y != 1)
            return;
        yatz_encoder& e = d.e;
        log.lines.clear();
        yatz_mb_analysis a;
        a.mbrd = 0;
        a.fast_intra = a.avoid_topright = 0;
        a.early_terminate = 1;
        yatz_mb_analyse_init_qp(&e, &a, g_mb_qp);
        a.cost_i16x16 = a.cost_i8x8 = a.cost_i4x4 = a.cost_chroma = COST_MAX;
        a.l0.me16x16.ref_index = 0;
        a.l0.me16x16.mv[0] = 0, a.l0.me16x16.mv[1] = 4 * 8;
        e.mb.i_type = YATZ_P_L0;
        e.mb.i_partition = YATZ_D_16x16;
        e.mb.b_transform_8x8 = 0;
        e.mb.b_skip_mc = 0;
        const int lines = ref->i_lines_completed;
        e.i_thread_frames = 2;
        ref->i_lines_completed = c.completed;
        yatz_analyse_update_cache(&e, &a);
        e.i_thread_frames = 1;
        ref->i_lines_completed = lines;
        if (!c.recovered)
        {
            EXPECT_EQ(e.mb.i_type, YATZ_P_L0);
            EXPECT_TRUE(log.lines.empty());
            return;
        }
        EXPECT_EQ(e.mb.i_type, YATZ_I_16x16);
        EXPECT_EQ(e.mb.i_intra16x16_pred_mode, a.mode_i16x16);
        const std::vector<std::pair<int, std::string>> expected = {
            {YATZ_LOG_WARNING, "internal error (MV out of thread range)\n"},
            {YATZ_LOG_DEBUG, "mb type: 4 \n"},
            {YATZ_LOG_DEBUG, "mv: l0r0 (0,32) \n"},
            {YATZ_LOG_DEBUG, "limit: " + std::to_string(e.mb.mv_max_spel[1]) + " \n"},
            {YATZ_LOG_DEBUG, "mb_xy: 2,1 \n"},
            {YATZ_LOG_DEBUG, "completed: " + std::to_string(c.completed) + " \n"},
            {YATZ_LOG_WARNING, "recovering by using intra mode\n"},
        };
        EXPECT_EQ(log.lines, expected);
        e.mb.i_skip_intra = 0;
    }));
    EXPECT_TRUE(decodesTo(d.lab.save(std::string("driver-range-") + c.name), pictures));
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadRange, ::testing::ValuesIn(kRangeCases),
                         [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

// The two assertions of the 16x16 search end the process in every build: a
// skip taken at a vector below the finished rows of other frame threads,
// and a searched vector below them.
struct DeathCase
{
    const char* name;
    int trySkip;
    const char* message;
};

const DeathCase kDeathCases[] = {
    {"skip_vector", 1, "Assertion `h->mb.cache.pskip_mv\\[1\\] <= h->mb.mv_max_spel\\[1\\] \\|\\| "
                       "h->i_thread_frames == 1' failed"},
    {"searched_vector", 0, "Assertion `a->l0.me16x16.mv\\[1\\] <= h->mb.mv_max_spel\\[1\\] \\|\\| "
                           "h->i_thread_frames == 1' failed"},
};

class SearchAssertion : public ::testing::TestWithParam<DeathCase>
{
};

TEST_P(SearchAssertion, EndsTheProcess)
{
    const DeathCase& c = GetParam();
    DriverLab d(settingParam(kSettings[2]), 1);
    g_mb_qp = buildQp(26);
    const SliceHeader sh = DriverLab::intraSlice();
    ASSERT_TRUE(d.loadSource(0));
    const Picture ref = d.picture(sh);
    // The P source is the reference: the skip probe holds everywhere.
    yatz_frame* src = d.lab.frame(1);
    for (int k = 0; k < 3; k++)
        for (int y = 0; y < ref.planeHeight(k); y++)
            for (int x = 0; x < ref.planeWidth(k); x++)
                (k ? src->plane[1][2 * x + k - 1 + y * src->i_stride[1]] : src->plane[0][x + y * src->i_stride[0]]) =
                    (pixel)ref.at(k, x, y);
    const SliceHeader ph = DriverLab::pSlice(1);
    int checked = 0;
    d.picture(ph, [&](int x, int y) {
        if (x != 2 || y != 1)
            return;
        yatz_encoder& e = d.e;
        yatz_mb_analysis a{};
        a.mbrd = 0;
        a.early_terminate = 1;
        yatz_mb_analyse_init_qp(&e, &a, g_mb_qp);
        a.mv_cost = e.cost_mv[a.qp];
        a.ref_cost[0] = a.ref_cost[1] = yatz_cost_ref[a.qp][0];
        a.try_skip = c.trySkip;
        const int limit = e.mb.mv_max_spel[1];
        e.mb.mv_max_spel[1] = c.trySkip ? e.mb.cache.pskip_mv[1] - 1 : e.mb.mv_min_spel[1] - 4;
        e.i_thread_frames = 2;
        EXPECT_DEATH(yatz_mb_analyse_inter_p16x16(&e, &a), c.message);
        e.i_thread_frames = 1;
        e.mb.mv_max_spel[1] = limit;
        checked++;
    });
    EXPECT_EQ(checked, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchAssertion, ::testing::ValuesIn(kDeathCases),
                         [](const ::testing::TestParamInfo<DeathCase>& i) { return std::string(i.param.name); });

// B pictures between an I and a P picture (two references per list in the
// second), decided by the driver: every stream decodes to the
// reconstruction, B pictures hold B inter types, and with direct "auto" the
// slice's direct flag is the same after every macroblock.
const uint32_t kB = kAll | YATZ_ANALYSE_BSUB16x16;

const Setting kBSettings[] = {
    {"b_subme2_spatial_cavlc", 2, kNoSub, false, 0, false, false, false, 2, YATZ_ME_HEX, 28},
    {"b_subme5_temporal_cabac", 5, kB, true, 0, false, true, false, 2, YATZ_ME_HEX, 26, YATZ_CSP_I420,
     YATZ_DIRECT_PRED_TEMPORAL},
    {"b_subme7_auto_weightb", 7, kB, true, 1, true, true, true, 2, YATZ_ME_UMH, 24, YATZ_CSP_I420,
     YATZ_DIRECT_PRED_AUTO, true},
    {"b_subme9_auto_cavlc", 9, kB, false, 2, false, true, false, 2, YATZ_ME_HEX, 30, YATZ_CSP_I420,
     YATZ_DIRECT_PRED_AUTO},
    {"b_subme11_spatial_444", 11, kB, true, 0, false, true, true, 2, YATZ_ME_ESA, 32, YATZ_CSP_I444},
};

class DriverB : public ::testing::TestWithParam<Setting>
{
};

TEST_P(DriverB, PicturesDecodeToTheReconstruction)
{
    const Setting& s = GetParam();
    yatz_param p = settingParam(s);
    p.i_bframes = 2;
    DriverLab d(p, 2);
    g_mb_qp = buildQp(s.qp);
    ASSERT_TRUE(d.loadSource(0));
    const Picture first = d.picture(DriverLab::intraSlice());
    ASSERT_TRUE(d.loadSource(6));
    SliceHeader ph = DriverLab::pSlice(1);
    ph.poc = 6;
    const Picture last = d.picture(ph);
    std::vector<Picture> pictures{first};
    int binter = 0, flips = 0;
    for (int k = 1; k <= 2; k++)
    {
        ASSERT_TRUE(d.loadSource(2 * k));
        const int spatial = s.direct != YATZ_DIRECT_PRED_TEMPORAL;
        pictures.push_back(d.picture(DriverLab::bSlice(2, 2 * k, k, spatial), [&](int, int) {
            binter += d.e.mb.i_type >= YATZ_B_DIRECT;
            flips += d.e.sh.b_direct_spatial_mv_pred != spatial;
        }));
    }
    pictures.push_back(last);
    EXPECT_GT(binter, 0);
    EXPECT_EQ(flips, 0);
    EXPECT_EQ(d.lab.countMismatches(), 0);
    EXPECT_TRUE(decodesTo(d.lab.save(std::string("driver-") + s.name), pictures));
}

INSTANTIATE_TEST_SUITE_P(Settings, DriverB, ::testing::ValuesIn(kBSettings),
                         [](const ::testing::TestParamInfo<Setting>& i) { return std::string(i.param.name); });

// The pictures after the I picture, in output order, check running at each
// of their macroblocks: P pictures 1..count at clip frames step x n with up
// to refs references; or with bPictures the P picture at POC 6 (clip frame
// 6) and the non-reference B pictures at POC 2 and 4 (clip frames 2 and 4)
// between, one reference per list.
struct InterRun
{
    bool bPictures;
    int count, step, refs;
    int spatial = 1; // B direct prediction spatial (1) or temporal (0)
};

::testing::AssertionResult codeInterPictures(DriverLab& d, const InterRun& r, std::vector<Picture>& pictures,
                                             const std::function<void(int, int)>& check = nullptr,
                                             std::function<::testing::AssertionResult(int)> load = nullptr)
{
    if (!load)
        load = [&d](int n) { return d.loadSource(n); };
    if (!r.bPictures)
    {
        for (int n = 1; n <= r.count; n++)
        {
            const ::testing::AssertionResult ok = load(r.step * n);
            if (!ok)
                return ok;
            pictures.push_back(d.picture(DriverLab::pSlice(n, r.refs), check));
        }
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult ok = load(6);
    if (!ok)
        return ok;
    SliceHeader ph = DriverLab::pSlice(1);
    ph.poc = 6;
    const Picture last = d.picture(ph, check);
    for (int k = 1; k <= 2; k++)
    {
        if (!(ok = load(2 * k)))
            return ok;
        pictures.push_back(d.picture(DriverLab::bSlice(2, 2 * k, 1, r.spatial), check));
    }
    pictures.push_back(last);
    return ::testing::AssertionSuccess();
}

// Fake-interlaced streams code macroblock pairs, so a picture whose height
// is not a multiple of 32 has a last macroblock row at or below it. Those
// frame macroblocks are P_SKIP / B_SKIP without any search: the rows below
// the picture hold fresh noise in every source, which no searched decision
// would skip. The rows above are decided as usual and every stream decodes
// (cropped to the picture) to the reconstruction.
struct BelowCase
{
    const char* name;
    int height;  // 80: the last row starts at the height, 72: below it
    int subme;   // 2: the neighbour skip probe, 5: the 16x16 skip test, 7/8: RD
    bool cabac;
    bool bPictures;
    int direct;
};

const BelowCase kBelowCases[] = {
    {"p_at_subme2_cavlc", 80, 2, false, false, YATZ_DIRECT_PRED_SPATIAL},
    {"p_below_subme7_cabac", 72, 7, true, false, YATZ_DIRECT_PRED_SPATIAL},
    {"b_at_subme5_spatial_cabac", 80, 5, true, true, YATZ_DIRECT_PRED_SPATIAL},
    {"b_below_subme8_temporal_cavlc", 72, 8, false, true, YATZ_DIRECT_PRED_TEMPORAL},
};

class BelowThePicture : public ::testing::TestWithParam<BelowCase>
{
};

TEST_P(BelowThePicture, FrameMacroblocksAreSkippedWithoutSearch)
{
    const BelowCase& c = GetParam();
    const Setting s{"below", c.subme, kAll | YATZ_ANALYSE_BSUB16x16, c.cabac, 0, false, true, false, 2, YATZ_ME_HEX, 26,
                    YATZ_CSP_I420, c.direct};
    yatz_param p = settingParam(s);
    p.i_height = c.height;
    p.b_fake_interlaced = 1;
    p.i_bframes = c.bPictures ? 2 : 0;
    DriverLab d(p, 2);
    ASSERT_FALSE(d.e.sps->frame_mbs_only);
    ASSERT_EQ(d.e.mb.i_mb_height, 6);
    g_mb_qp = buildQp(s.qp);
    std::mt19937 rng(11);
    yatz_frame* src = d.lab.frame(1);
    // Clip frame n above the picture's height, noise below.
    auto load = [&](int n) {
        const ::testing::AssertionResult ok = d.loadSource(n);
        for (int y = c.height; y < 16 * d.e.mb.i_mb_height; y++)
            for (int x = 0; x < 16 * d.e.mb.i_mb_width; x++)
            {
                src->plane[0][x + y * src->i_stride[0]] = (pixel)(rng() % (YATZ_PIXEL_MAX + 1));
                if (y % 2 == 0) // both interleaved chroma planes of 4:2:0
                    src->plane[1][x + y / 2 * src->i_stride[1]] = (pixel)(rng() % (YATZ_PIXEL_MAX + 1));
            }
        return ok;
    };
    int below = 0, skipped = 0, searched = 0;
    const auto check = [&](int, int y) {
        const bool skip = yatz_is_skip(d.e.mb.i_type);
        if (16 * y >= c.height)
            below++, skipped += skip;
        else
            searched += !skip;
    };
    ASSERT_TRUE(load(0));
    std::vector<Picture> coded{d.picture(DriverLab::intraSlice())};
    ASSERT_TRUE(codeInterPictures(d, {c.bPictures, 2, 2, 2, c.direct == YATZ_DIRECT_PRED_SPATIAL}, coded, check, load));
    EXPECT_EQ(below, 6 * (int)(coded.size() - 1));
    EXPECT_EQ(skipped, below);
    EXPECT_GT(searched, 0);
    EXPECT_EQ(d.lab.countMismatches(), 0);
    std::vector<Picture> pictures;
    for (const Picture& pic : coded)
        pictures.push_back(pic.crop(0, 0, kWidth, c.height));
    EXPECT_TRUE(decodesTo(d.lab.save(std::string("driver-below-") + c.name), pictures));
}

INSTANTIATE_TEST_SUITE_P(Cases, BelowThePicture, ::testing::ValuesIn(kBelowCases),
                         [](const ::testing::TestParamInfo<BelowCase>& i) { return std::string(i.param.name); });

// With interlaced coding on, the driver keeps three vertical limit rows
// per macroblock pair row: the top and the bottom frame macroblock and the
// field macroblock (row y / 2 of half as many). Frame macroblocks take the
// first two, which are the progressive limits: the limits at every
// macroblock follow the formula written out here, the field row too, and
// the stream is byte for byte the one without interlaced coding. (The
// pictures stay progressive.)
struct InterlacedCase
{
    const char* name;
    int mvrange; // samples; 20 clips the limits at both ends
    bool bPictures;
};

const InterlacedCase kInterlacedCases[] = {
    {"p_wide_range", 512, false},
    {"b_narrow_range", 20, true},
};

class InterlacedLimits : public ::testing::TestWithParam<InterlacedCase>
{
};

TEST_P(InterlacedLimits, FrameMacroblocksTakeTheProgressiveRows)
{
    const InterlacedCase& c = GetParam();
    const Setting s{"interlaced", 7, kAll | YATZ_ANALYSE_BSUB16x16, true, 0, false, true, false, 2, YATZ_ME_UMH, 26};
    std::vector<Bytes> streams;
    for (int interlaced = 0; interlaced < 2; interlaced++)
    {
        yatz_param p = settingParam(s);
        p.analyse.i_mvrange = c.mvrange;
        p.i_bframes = c.bPictures ? 2 : 0;
        DriverLab d(p, 2);
        g_mb_qp = buildQp(s.qp);
        const int F = 4 * c.mvrange;
        int checked = 0;
        // The limits of position y among n rows: min, max, the sub-sample
        // and the whole-sample ones.
        auto expectRow = [&](int y, int n, int mn, int mx, int mnS, int mxS, int fmin, int fmax, const char* what) {
            const int wantMin = 4 * (-16 * y - 24), wantMax = 4 * (16 * (n - y - 1) + 24);
            const int wantMinS = std::max(wantMin, -F), wantMaxS = std::min(wantMax, F - 1);
            EXPECT_EQ(mn, wantMin) << what << " row " << y;
            EXPECT_EQ(mx, wantMax) << what << " row " << y;
            EXPECT_EQ(mnS, wantMinS) << what << " row " << y;
            EXPECT_EQ(mxS, wantMaxS) << what << " row " << y;
            EXPECT_EQ(fmin, (wantMinS >> 2) + 6) << what << " row " << y;
            EXPECT_EQ(fmax, (wantMaxS >> 2) - 6) << what << " row " << y;
        };
        const auto check = [&](int, int y) {
            d.e.param.b_interlaced = 0;
            const yatz_macroblock_state& mb = d.e.mb;
            expectRow(y, mb.i_mb_height, mb.mv_min[1], mb.mv_max[1], mb.mv_min_spel[1], mb.mv_max_spel[1],
                      mb.mv_limit_fpel[0][1], mb.mv_limit_fpel[1][1], "frame");
            if (interlaced)
                expectRow(y / 2, mb.i_mb_height / 2, mb.mv_miny_row[2], mb.mv_maxy_row[2], mb.mv_miny_spel_row[2],
                          mb.mv_maxy_spel_row[2], mb.mv_miny_fpel_row[2], mb.mv_maxy_fpel_row[2], "field");
            checked++;
        };
        ASSERT_TRUE(d.loadSource(0));
        std::vector<Picture> pictures{d.picture(DriverLab::intraSlice())};
        // From the P and B pictures on, only the driver sees interlaced
        // coding (the frame code around it would filter and pad fields).
        d.beforeAnalyse = [&] { d.e.param.b_interlaced = interlaced; };
        ASSERT_TRUE(codeInterPictures(d, {c.bPictures, 2, 2, 2}, pictures, check));
        EXPECT_EQ(checked, (int)(pictures.size() - 1) * d.e.mb.i_mb_count);
        EXPECT_TRUE(decodesTo(
            d.lab.save(std::string("driver-interlaced-") + c.name + "-" + std::to_string(interlaced)), pictures));
        streams.push_back(d.lab.pack());
    }
    EXPECT_TRUE(streams[0] == streams[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterlacedLimits, ::testing::ValuesIn(kInterlacedCases),
                         [](const ::testing::TestParamInfo<InterlacedCase>& i) { return std::string(i.param.name); });

struct RecordCase
{
    const char* name;
    int subme, qp;
    bool bPictures;
};

const RecordCase kRecordCases[] = {
    {"p_subme8_qp30", 8, 30, false},
    {"b_subme10_qp38", 10, 38, true},
};

class DriverRecord : public ::testing::TestWithParam<RecordCase>
{
};

// Whatever an earlier macroblock (or anything else) left on the stack where
// the driver keeps its record, the decisions are the same: pictures at RD
// level 2 and up with chroma ME (where the intra analysis may stop before
// the 16x16 plane mode yet the refinement bounds it) give byte-identical
// streams with the stack filled with 0x00 and with 0xff before every
// macroblock.
TEST_P(DriverRecord, DecisionsDoNotDependOnEarlierStackContent)
{
    const RecordCase& c = GetParam();
    const Setting s{"record", c.subme, kAll | YATZ_ANALYSE_BSUB16x16, true, 0, false, true, false, 1, YATZ_ME_HEX, c.qp};
    std::vector<Bytes> streams;
    for (int fill : {0x00, 0xff})
    {
        yatz_param p = settingParam(s);
        p.i_bframes = c.bPictures ? 2 : 0;
        DriverLab d(p, 2);
        g_mb_qp = buildQp(s.qp);
        d.stackFill = fill;
        d.beforeAnalyse = [&] { d.e.mb.b_chroma_me = 1; };
        ASSERT_TRUE(d.loadSource(0));
        std::vector<Picture> pictures{d.picture(DriverLab::intraSlice())};
        ASSERT_TRUE(codeInterPictures(d, {c.bPictures, 3, 3, 1}, pictures));
        EXPECT_TRUE(decodesTo(d.lab.save(std::string("driver-record-") + c.name + "-" + std::to_string(fill)), pictures));
        streams.push_back(d.lab.pack());
    }
    EXPECT_TRUE(streams[0] == streams[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverRecord, ::testing::ValuesIn(kRecordCases),
                         [](const auto& i) { return std::string(i.param.name); });

// MBAFF: the lab makes each pair a frame or a field pair (the driver does
// not decide that; on the progressive clip the encoder's field measure
// picks frame pairs only), a pattern moving from picture to picture, and
// the driver decides the macroblocks of both kinds in I, P and B pictures
// (field limit rows, the fields of the references): the stream decodes to
// the reconstruction. The vectors the driver keeps per reference for later
// macroblocks' candidates are filled with a pattern no search gives before
// each picture: after every P or B decision each reference the macroblock
// could use (two fields per frame in a field pair) holds this picture's
// vector, or zero where it was not searched.
const Setting kMbaffSettings[] = {
    {"mbaff_subme7_cabac", 7, kAll | YATZ_ANALYSE_BSUB16x16, true, 1, true, true, true, 2, YATZ_ME_UMH, 26},
    {"mbaff_subme2_cavlc", 2, kNoSub, false, 0, false, false, false, 2, YATZ_ME_HEX, 30},
};

class DriverMbaff : public ::testing::TestWithParam<Setting>
{
};

TEST_P(DriverMbaff, PairsDecodeToTheReconstruction)
{
    const Setting& s = GetParam();
    yatz_param p = settingParam(s);
    p.b_interlaced = 1;
    p.i_bframes = 2;
    DriverLab d(p, 2);
    ASSERT_TRUE(d.lab.sps().mb_adaptive_frame_field);
    g_mb_qp = buildQp(s.qp);
    d.lab.fieldPairs = [&d](int x, int row) { return (x + 2 * row + d.e.fdec->i_poc / 2) % 3 != 0; };
    yatz_macroblock_state& mb = d.e.mb;
    const int16_t kUnset = 0x5a5a;
    d.beforeAnalyse = [&] {
        if (mb.i_mb_xy == 0)
            for (int l = 0; l < 2; l++)
                for (int r = 0; r < 2 * d.e.i_ref[l]; r++)
                    std::fill(&mb.mvr[l][r][0][0], &mb.mvr[l][r][mb.i_mb_count][0], kUnset);
    };
    int unset = 0;
    // Macroblocks by slice type (P 0, B 1, I 2) and kind (frame 0, field 1).
    int counts[3][2] = {};
    const auto count = [&](int, int) {
        for (int l = 0; l < (d.e.sh.i_type == YATZ_SLICE_TYPE_I ? 0 : 2); l++)
            for (int r = 0; r < mb.pic.i_fref[l]; r++)
                unset += mb.mvr[l][r][mb.i_mb_xy][0] == kUnset && mb.mvr[l][r][mb.i_mb_xy][1] == kUnset;
        if (d.e.mb.i_type >= YATZ_P_L0)
            counts[d.e.sh.i_type][d.e.mb.b_interlaced ? 1 : 0]++;
        else if (d.e.sh.i_type == YATZ_SLICE_TYPE_I)
            counts[2][d.e.mb.b_interlaced ? 1 : 0]++;
    };
    ASSERT_TRUE(d.loadSource(0));
    std::vector<Picture> pictures{d.picture(DriverLab::intraSlice(), count)};
    ASSERT_TRUE(codeInterPictures(d, {true, 0, 0, 1}, pictures, count));
    for (int t = 0; t < 3; t++)
        for (int field = 0; field < 2; field++)
        {
            EXPECT_GT(counts[t][field], 0) << "slice type " << t << (field ? ": no field" : ": no frame")
                                           << " macroblock" << (t < 2 ? " coded inter" : "");
        }
    EXPECT_EQ(unset, 0) << "reference vectors left from before the picture";
    EXPECT_EQ(d.lab.countMismatches(), 0);
    EXPECT_TRUE(decodesTo(d.lab.save(std::string("driver-") + s.name), pictures));
}

INSTANTIATE_TEST_SUITE_P(Settings, DriverMbaff, ::testing::ValuesIn(kMbaffSettings),
                         [](const ::testing::TestParamInfo<Setting>& i) { return std::string(i.param.name); });

// P pictures coded after B pictures at RD levels with CABAC: I, P (POC 6),
// the B pictures at POC 2 and 4, then P (POC 12). The sub-partition bytes
// of the macroblock state carry over from the macroblock before, so the P
// picture after the B pictures may start with B codes there. Without sub-8x8
// P partitions an 8x8 candidate priced by RD is four 8x8 partitions
// whatever the bytes hold: the streams decode to the reconstruction, and
// filling the bytes with a B code before every P macroblock changes no bit.
const Setting kPAfterBSettings[] = {
    {"subme6_cabac", 6, kNoSub | YATZ_ANALYSE_BSUB16x16, true, 0, false, true, false, 1, YATZ_ME_HEX, 26},
    {"subme8_mixed_trellis1", 8, kNoSub | YATZ_ANALYSE_BSUB16x16, true, 1, true, true, true, 2, YATZ_ME_UMH, 30},
    {"subme10_nodct8", 10, kNoSub | YATZ_ANALYSE_BSUB16x16, true, 0, false, false, false, 1, YATZ_ME_HEX, 34},
    {"subme11_sub8x8", 11, kB, true, 0, false, true, false, 1, YATZ_ME_UMH, 28},
};

class DriverPAfterB : public ::testing::TestWithParam<Setting>
{
};

TEST_P(DriverPAfterB, StaleSubPartitionsDoNotReachTheDecision)
{
    const Setting& s = GetParam();
    std::vector<Bytes> streams;
    for (bool fill : {false, true})
    {
        SCOPED_TRACE(fill ? "filled" : "as left");
        yatz_param p = settingParam(s);
        p.i_bframes = 2;
        DriverLab d(p, std::max(s.refs, 2)); // the B pictures use two
        g_mb_qp = buildQp(s.qp);
        if (fill)
            d.beforeAnalyse = [&] {
                if (d.e.sh.i_type == YATZ_SLICE_TYPE_P)
                    memset(d.e.mb.i_sub_partition, YATZ_D_DIRECT_8x8, 4);
            };
        ASSERT_TRUE(d.loadSource(0));
        std::vector<Picture> pictures{d.picture(DriverLab::intraSlice())};
        ASSERT_TRUE(codeInterPictures(d, {true, 0, 0, 1}, pictures));
        int inter = 0;
        ASSERT_TRUE(d.loadSource(12));
        SliceHeader ph = DriverLab::pSlice(2, s.refs);
        ph.poc = 12;
        pictures.push_back(d.picture(ph, [&](int, int) { inter += d.e.mb.i_type == YATZ_P_L0 || d.e.mb.i_type == YATZ_P_8x8; }));
        EXPECT_GT(inter, 0);
        EXPECT_EQ(d.lab.countMismatches(), 0);
        EXPECT_TRUE(decodesTo(d.lab.save(std::string("driver-p-after-b-") + s.name + (fill ? "-filled" : "")), pictures));
        streams.push_back(d.lab.pack());
    }
    EXPECT_TRUE(streams[0] == streams[1]);
}

INSTANTIATE_TEST_SUITE_P(Settings, DriverPAfterB, ::testing::ValuesIn(kPAfterBSettings),
                         [](const ::testing::TestParamInfo<Setting>& i) { return std::string(i.param.name); });

} // namespace
} // namespace yatzlab
