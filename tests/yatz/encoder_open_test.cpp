// The steps of opening an encoder that stand on their own: the frame delay,
// buffer sizes, time base, sample aspect ratio, the capabilities and profile
// lines and the owned copies of the text settings.
#include "yatz/common/common.h"
#include "yatz/encoder/encoder.h"

#include "tests/yatz/support/encodercontext.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks one opening step per test by calling it directly, without opening a whole encoder. Table
// rows hold settings and expected results, and most tests build a new context for each row, write
// the settings into the parameters or sequence parameter set behind its handle, call the step and
// compare what it returned, stored or logged. Because results are written back into the same
// structure and messages gather in the context's log, a fresh context keeps one row's state from
// reaching the next. The last tests cover pointer ownership, the choice between two contexts and a
// thread's priority.
struct Context : yatztest::EncoderContext
{
    // A derived destructor's body runs before the base's, so the handle has not yet gone through
    // the base's clean-up when the texts are freed.
    ~Context() { yatz_encoder_free_texts(h); }
};

TEST(EncoderOpen, FrameDelay)
{
    const struct
    {
        // The first ten columns are inputs and the next three the expected result. In row one, the
        // 40-picture lookahead and 3 extra frame threads give 40 + 3 = 43. Row four adds one extra
        // thread, a sync lookahead of 3 and 1 for variable frame rate: 30 + 1 + 3 + 1 = 35. Rows
        // three and five match four pictures per B-frame, 5 * 4 = 20 and 16 * 4 = 64, the latter
        // exceeding the lookahead of 10. The B-frame delay is 0 without B-frames, 1 with them and
        // 2 with a pyramid.
        int bframes, b_adapt, stat_read, lookahead, mbtree, vbv, pyramid, sync, vfr, thread_frames;
        int window, delay, bframe_delay;
    } rows[] = {
        { 3, 2, 0, 40, 1, 0, 2, 0, 0, 4, 40, 43, 2 },
        { 0, 0, 0, 40, 0, 0, 0, 0, 0, 1, 0, 0, 0 },
        { 5, 2, 0, 0, 0, 0, 0, 0, 0, 1, 20, 20, 1 },
        { 2, 2, 1, 30, 0, 1000, 0, 3, 1, 2, 30, 35, 1 },
        { 16, 2, 0, 10, 1, 0, 1, 0, 0, 1, 64, 64, 2 },
    };
    for (const auto& r : rows)
    {
        yatz_param p;
        yatz_param_default(&p);
        p.i_bframes = r.bframes;
        p.i_b_adapt = r.b_adapt;
        p.rc.b_stat_read = r.stat_read;
        p.rc.i_rc_lookahead = r.lookahead;
        p.rc.b_mbtree = r.mbtree;
        p.rc.i_vbv_bufsize = r.vbv;
        p.i_b_pyramid = r.pyramid;
        p.i_sync_lookahead = r.sync;
        p.b_vfr_input = r.vfr;
        const yatz_encoder_delay d = yatz_encoder_compute_delay(&p, r.thread_frames);
        EXPECT_EQ(d.window, r.window) << r.bframes;
        EXPECT_EQ(d.frame_delay, r.delay) << r.bframes;
        EXPECT_EQ(d.bframe_delay, r.bframe_delay) << r.bframes;
    }
}

TEST(EncoderOpen, BufferSizesIn64Bits)
{
    const struct
    {
        // The NAL size is the bitstream size * 3 / 2 + 68, so the floor of 1000000 gives 1500068.
        // For 1920x1080, width * height * 4 is 8294400; constant QP 23 scales it by 0.95^23 * 1.4
        // to 3569077. The last two rows straddle the int limit: a ratio of 10 gives a NAL size of
        // 2139095108, which fits, while 11 gives 2353004612, although its bitstream size of
        // 1568669696 would still fit.
        int   width, height, method, qp, qpmin;
        float ipratio;
        int   ret, bitstream, nal;
    } rows[] = {
        { 320, 240, YATZ_RC_CQP, 23, 0, 1.4f, 0, 1000000, 1500068 },
        { 1920, 1080, YATZ_RC_CQP, 23, 0, 1.4f, 0, 3569077, 5353683 },
        { 1920, 1080, YATZ_RC_ABR, 40, 0, 1.4f, 0, 8294400, 12441668 }, // ABR: 0.95^qpmin only
        { 8192, 4352, YATZ_RC_CQP, 0, 0, 10.0f, 0, 1426063360, 2139095108 },
        { 8192, 4352, YATZ_RC_CQP, 0, 0, 11.0f, -1, 0, 0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.width);
        Context c;
        yatz_param& p = c.h->param;
        p.i_width = r.width;
        p.i_height = r.height;
        p.rc.i_method = r.method;
        p.rc.i_qp = r.qp;
        p.rc.i_qpmin = r.qpmin;
        p.rc.f_ipratio = r.ipratio;
        int bitstream = 0, nal = 0;
        EXPECT_EQ(yatz_encoder_buffer_sizes(c.h, &bitstream, &nal), r.ret);
        if (r.ret == 0)
        {
            EXPECT_EQ(bitstream, r.bitstream);
            EXPECT_EQ(nal, r.nal);
            EXPECT_TRUE(c.log.empty());
        }
        else
            EXPECT_EQ(c.log, std::vector<std::string>{ "E:output buffer of 2353004612 bytes is too large for 8192x4352\n" });
    }
}

TEST(EncoderOpen, TimeBase)
{
    const struct
    {
        // The denominator limit applies after reduction: 2/2147483648 becomes 1/1073741824 and
        // passes, while 1/2147483648 cannot be reduced and is refused with its values left in
        // place.
        uint32_t fps_num, fps_den, tb_num, tb_den;
        int      ret;
        uint32_t out_fps_num, out_fps_den, out_tb_num, out_tb_den;
    } rows[] = {
        { 50, 2, 2, 50, 0, 25, 1, 1, 25 },
        { 30000, 1001, 1001, 30000, 0, 30000, 1001, 1001, 30000 },
        { 25, 1, 2, 2147483648u, 0, 25, 1, 1, 1073741824 },
        { 25, 1, 1, 2147483648u, -1, 25, 1, 1, 2147483648u },
    };
    for (const auto& r : rows)
    {
        Context c;
        yatz_param& p = c.h->param;
        p.i_fps_num = r.fps_num;
        p.i_fps_den = r.fps_den;
        p.i_timebase_num = r.tb_num;
        p.i_timebase_den = r.tb_den;
        EXPECT_EQ(yatz_encoder_init_timebase(c.h), r.ret);
        EXPECT_EQ(p.i_fps_num, r.out_fps_num);
        EXPECT_EQ(p.i_fps_den, r.out_fps_den);
        EXPECT_EQ(p.i_timebase_num, r.out_tb_num);
        EXPECT_EQ(p.i_timebase_den, r.out_tb_den);
        EXPECT_EQ(c.log, r.ret ? std::vector<std::string>{ "E:Effective timebase denominator 2147483648 exceeds H.264 maximum\n" }
                               : std::vector<std::string>{});
    }
}

TEST(EncoderOpen, SampleAspectRatio)
{
    const struct
    {
        // 100000:50000 reduces exactly to 2:1. 65537:65536 has no common factor and exceeds 16
        // bits, so it is approximated as 1:1. 200000:1 cannot be brought into range without losing
        // its height, so both sides become 0 with a warning. A pair with a zero side stays
        // untouched and logs nothing.
        int                      w, h, out_w, out_h;
        std::vector<std::string> log;
    } rows[] = {
        { 100000, 50000, 2, 1, { "I:using SAR=2/1\n" } },
        { 65537, 65536, 1, 1, { "I:using SAR=1/1\n" } },
        { 0, 5, 0, 5, {} },
        { 200000, 1, 0, 0, { "W:cannot create valid sample aspect ratio\n" } },
        { 64, 45, 64, 45, { "I:using SAR=64/45\n" } },
    };
    for (const auto& r : rows)
    {
        Context c;
        c.h->param.vui.i_sar_width = r.w;
        c.h->param.vui.i_sar_height = r.h;
        yatz_encoder_init_sar(c.h);
        EXPECT_EQ(c.h->param.vui.i_sar_width, r.out_w) << r.w;
        EXPECT_EQ(c.h->param.vui.i_sar_height, r.out_h) << r.w;
        EXPECT_EQ(c.log, r.log) << r.w;
    }
}

TEST(EncoderOpen, CapabilitiesLine)
{
    const uint32_t sse2 = YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE2;
    const uint32_t sse42 = sse2 | YATZ_CPU_SSE3 | YATZ_CPU_SSSE3 | YATZ_CPU_SSE4 | YATZ_CPU_SSE42;
    const uint32_t avx2 = sse42 | YATZ_CPU_AVX | YATZ_CPU_FMA3 | YATZ_CPU_LZCNT | YATZ_CPU_BMI1 | YATZ_CPU_BMI2 |
                          YATZ_CPU_AVX2;
    const struct
    {
        // Names implied by a stronger one are left out: SSE2Fast replaces SSE2, and BMI2 hides
        // BMI1 and LZCNT, which appears in the last row where neither BMI flag is set. SSE3 shows
        // up beside a cache line flag but gives way to SSSE3.
        uint32_t    cpu;
        const char* line;
    } rows[] = {
        { 0, " none!" },
        { sse2, " MMX2 SSE2" },
        { sse2 | YATZ_CPU_SSE2_IS_FAST, " MMX2 SSE2Fast" },
        { sse2 | YATZ_CPU_SSE3, " MMX2 SSE2" },
        { sse2 | YATZ_CPU_SSE3 | YATZ_CPU_CACHELINE_64, " MMX2 SSE2 SSE3 Cache64" },
        { sse42 | YATZ_CPU_CACHELINE_64, " MMX2 SSE2 SSSE3 SSE4.2 Cache64" },
        { avx2 | YATZ_CPU_CACHELINE_64 | YATZ_CPU_SLOW_ATOM, " MMX2 SSE2 SSSE3 SSE4.2 AVX FMA3 BMI2 AVX2 Cache64 SlowAtom" },
        { sse42 | YATZ_CPU_AVX | YATZ_CPU_FMA4 | YATZ_CPU_LZCNT, " MMX2 SSE2 LZCNT SSSE3 SSE4.2 AVX FMA4" },
    };
    for (const auto& r : rows)
    {
        Context c;
        c.h->param.cpu = r.cpu;
        yatz_encoder_log_cpu(c.h);
        EXPECT_EQ(c.log, std::vector<std::string>{ std::string("I:using cpu capabilities:") + r.line + "\n" });
    }
}

TEST(EncoderOpen, ProfileAndLevelLine)
{
    // The depth comes from the build, not from the profile, so the expected text follows the
    // configured bit depth even for the High 10 rows.
    const std::string depth = std::to_string(YATZ_BIT_DEPTH) + "-bit";
    const struct
    {
        // Constraint flag 3 has two meanings here. With Main and level 11 it selects level 1b,
        // whereas High at level 11 stays 1.1 and signals 1b through level 9. For profiles 110, 122
        // and 44 it selects the Intra name.
        int         profile, level, intra, chroma;
        std::string line;
    } rows[] = {
        { 66, 30, 0, 1, "profile Constrained Baseline, level 3.0\n" },
        { 100, 9, 0, 1, "profile High, level 1b\n" },
        { 77, 11, 1, 1, "profile Main, level 1b\n" },
        { 100, 11, 1, 1, "profile High, level 1.1\n" },
        { 110, 40, 0, 1, "profile High 10, level 4.0, 4:2:0 " + depth + "\n" },
        { 110, 41, 1, 0, "profile High 10 Intra, level 4.1, 4:0:0 " + depth + "\n" },
        { 122, 51, 1, 2, "profile High 4:2:2 Intra, level 5.1, 4:2:2 " + depth + "\n" },
        { 244, 62, 0, 3, "profile High 4:4:4 Predictive, level 6.2, 4:4:4 " + depth + "\n" },
        { 44, 31, 1, 3, "profile High 4:4:4 Intra, level 3.1\n" }, // below 110: the short line
    };
    for (const auto& r : rows)
    {
        Context c;
        c.h->sps->profile_idc = r.profile;
        c.h->sps->level_idc = r.level;
        c.h->sps->constraint_set3 = r.intra;
        c.h->sps->chroma_format_idc = r.chroma;
        yatz_encoder_log_profile(c.h);
        EXPECT_EQ(c.log, std::vector<std::string>{ "I:" + r.line });
    }
}

// The caller's texts may go as soon as the copies are made.
TEST(EncoderOpen, TextSettingsAreCopied)
{
    Context c;
    char cqm[] = "matrices.cfg", dump[] = "recon.yuv", zones[] = "0,10,q=20", stats[] = "pass.log";
    yatz_param& p = c.h->param;
    p.psz_cqmfile = cqm;
    p.psz_dump_yuv = dump;
    p.psz_opencl_clbin = nullptr;
    p.rc.psz_zones = zones;
    p.rc.psz_stat_out = stats;
    p.rc.psz_stat_in = stats;
    ASSERT_EQ(yatz_encoder_copy_texts(c.h), 0);
    // Overwriting all but the terminator keeps the originals valid strings, so a setting still
    // pointing at one would show up as a plain text mismatch.
    memset(cqm, 'x', sizeof(cqm) - 1);
    memset(dump, 'x', sizeof(dump) - 1);
    memset(zones, 'x', sizeof(zones) - 1);
    memset(stats, 'x', sizeof(stats) - 1);
    EXPECT_STREQ(p.psz_cqmfile, "matrices.cfg");
    EXPECT_STREQ(p.psz_dump_yuv, "recon.yuv");
    EXPECT_STREQ(p.rc.psz_zones, "0,10,q=20");
    EXPECT_STREQ(p.rc.psz_stat_out, "pass.log");
    EXPECT_STREQ(p.rc.psz_stat_in, "pass.log");
    // Both settings started from the same buffer, yet they must end up as two separate copies.
    EXPECT_NE(p.rc.psz_stat_out, p.rc.psz_stat_in);
    EXPECT_EQ(p.psz_opencl_clbin, nullptr);
}

// Reconfiguration reaches the context taking the next picture first, so
// the settings are read from it.
TEST(EncoderOpen, ParametersComeFromTheNextContext)
{
    Context c, next;
    c.h->thread[0] = c.h;
    c.h->thread[1] = next.h;
    c.h->param.i_keyint = 50;
    next.h->param.i_keyint = 70;
    yatz_param out;
    yatz_encoder_parameters(c.h, &out);
    EXPECT_EQ(out.i_keyint, 50);
    // Moving the phase from 0 to 1 selects the second context, so the same call now returns 70
    // instead of 50.
    c.h->i_thread_phase = 1;
    yatz_encoder_parameters(c.h, &out);
    EXPECT_EQ(out.i_keyint, 70);
}

// Pool workers start through the thread init: behind a lookahead thread
// they run 10 nice levels lower, otherwise unchanged.
TEST(EncoderOpen, WorkerPriority)
{
    for (int sync : { 0, 3 })
    {
        Context c;
        c.h->param.i_sync_lookahead = sync;
        int before = 0, after = 0;
        // The priority change stays with the short-lived worker, leaving the test's own thread as
        // it was. On Linux the nice value belongs to a thread, which is why it is queried by
        // thread id.
        std::thread worker([&] {
            before = getpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid));
            yatz_encoder_thread_init(c.h);
            after = getpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid));
        });
        worker.join();
        // Nice values stop at 19, so a worker starting at 12 ends at 19 rather than 22.
        EXPECT_EQ(after, std::min(before + (sync ? 10 : 0), 19)) << sync;
    }
}

} // namespace
