// Opening and closing whole encoders through the flat interface: the
// delays they report, the caller's record released only after its texts
// are copied, and a refused allocation at every step of the open leaving no
// block allocated and no thread running.
#include "yatz/yatz.h"

#include "yatz/common/common.h"
#include "yatz/common/cpu.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/ratecontrol.h"

#include "tests/yatz/support/allocwrap.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;

void keep_log(void*, int level, const char* fmt, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof(text), fmt, args);
    static const char tags[] = "EWID";
    g_log.push_back(std::string(1, level >= 0 && level <= 3 ? tags[level] : '?') + ":" + text);
}

std::string joined()
{
    std::string all;
    for (const std::string& m : g_log)
        all += m;
    return all;
}

bool logged(const std::string& message)
{
    for (const std::string& m : g_log)
        if (m == message)
            return true;
    return false;
}

bool logged_prefix(const std::string& prefix)
{
    for (const std::string& m : g_log)
        if (m.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

struct Row
{
    const char* name;
    int threads;
    int sliced;
    int sync_lookahead;
    int lookahead_threads;
    int bframes;
    int pyramid;
    int weightp;
    int interlaced;
    int csp;
    int expected_delay;
};

// Constant-QP settings of a small picture with the row's threading and
// frame types; the capability mask is 0 (portable code).
yatz_param row_param(const Row& r)
{
    yatz_param p;
    yatz_param_default(&p);
    p.cpu = 0;
    p.i_width = 160;
    p.i_height = 192; // room for three slice threads
    p.i_csp = r.csp;
    p.i_fps_num = 25;
    p.i_fps_den = 1;
    p.b_vfr_input = 0;
    p.rc.i_method = YATZ_RC_CQP;
    p.rc.i_qp = 26;
    p.rc.b_mbtree = 0;
    p.i_b_adapt = 0;
    p.i_scenecut = 0;
    p.analyse.i_weightp = r.weightp;
    p.i_threads = r.threads;
    p.b_sliced_threads = r.sliced;
    p.i_sync_lookahead = r.sync_lookahead;
    p.i_lookahead_threads = r.lookahead_threads;
    p.i_bframes = r.bframes;
    p.i_b_pyramid = r.pyramid;
    p.b_interlaced = r.interlaced;
    p.pf_log = keep_log;
    p.i_log = YATZ_LOG_DEBUG;
    return p;
}

const Row kRows[] = {
    {"one thread", 1, 0, 0, 1, 0, 0, 0, 0, YATZ_CSP_I420, 0},
    {"B pyramid", 1, 0, 0, 1, 3, YATZ_B_PYRAMID_NORMAL, 0, 0, YATZ_CSP_I420, 3},
    {"frame threads", 3, 0, 0, 1, 2, 0, 1, 0, YATZ_CSP_I420, 4},
    {"sliced threads", 3, 1, 0, 1, 0, 0, 0, 0, YATZ_CSP_I422, 0},
    {"lookahead thread and pool", 2, 0, 2, 2, 1, 0, 0, 1, YATZ_CSP_I444, 4},
};

int running_threads()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task"))
    {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The count once it equals `expected`, or after two seconds: a joined
// thread may stay listed for a moment, a thread left running stays.
int threads_settling_at(int expected)
{
    int n = running_threads();
    for (int i = 0; i < 200 && n != expected; i++)
    {
        usleep(10000);
        n = running_threads();
    }
    return n;
}

class EncoderLifecycle : public ::testing::TestWithParam<Row>
{
};

TEST_P(EncoderLifecycle, OpensWithItsDelayAndClosesLeavingNothing)
{
    const Row& r = GetParam();
    yatz_param p = row_param(r);
    g_log.clear();
    const size_t before = g_alloc.live.size();
    const int threads_before = threads_settling_at(1);
    yatz_encoder* h = yatz_encoder_open_152(&p);
    ASSERT_TRUE(h) << joined();
    EXPECT_EQ(yatz_encoder_maximum_delayed_frames(h), r.expected_delay);
    EXPECT_EQ(yatz_encoder_delayed_frames(h), 0);
    // The pools' workers and the lookahead thread run while it is open.
    yatz_param q;
    yatz_encoder_parameters(h, &q);
    EXPECT_EQ(q.i_threads, r.threads);
    EXPECT_EQ(q.i_lookahead_threads, r.lookahead_threads);
    const int workers = (r.threads > 1 ? r.threads : 0) + (r.lookahead_threads > 1 ? r.lookahead_threads : 0) +
                        (r.sync_lookahead ? 1 : 0);
    EXPECT_EQ(threads_settling_at(threads_before + workers), threads_before + workers);
    EXPECT_TRUE(logged("I:using cpu capabilities: none!\n")) << joined();
    EXPECT_TRUE(logged_prefix("I:profile ")) << joined();
    yatz_encoder_close(h);
    EXPECT_EQ(g_alloc.live.size(), before);
    EXPECT_EQ(g_alloc.foreign_frees, 0);
    EXPECT_EQ(threads_settling_at(threads_before), threads_before);
}

// Counts the allocations of a good open, then refuses each of them in
// turn: every failed open returns null with every block freed and every
// thread it started stopped.
TEST_P(EncoderLifecycle, ARefusedAllocationAtAnyStepLeavesNothing)
{
    const Row& r = GetParam();
    {
        // Process-wide tables are filled by the first open only.
        yatz_param p = row_param(r);
        yatz_encoder_close(yatz_encoder_open_152(&p));
    }
    const size_t before = g_alloc.live.size();
    const int threads_before = threads_settling_at(1);
    g_alloc.reset();
    {
        yatz_param p = row_param(r);
        yatz_encoder* h = yatz_encoder_open_152(&p);
        ASSERT_TRUE(h);
        const int opened = g_alloc.calls;
        g_alloc.reset();
        yatz_encoder_close(h);
        ASSERT_GT(opened, 10);
        for (int step = 0; step < opened; step++)
        {
            yatz_param q = row_param(r);
            g_log.clear();
            g_alloc.reset(step);
            yatz_encoder* failed = yatz_encoder_open_152(&q);
            const int foreign = g_alloc.foreign_frees;
            g_alloc.reset();
            EXPECT_EQ(failed, nullptr) << "allocation " << step;
            if (failed)
                yatz_encoder_close(failed);
            EXPECT_EQ(g_alloc.live.size(), before) << "allocation " << step;
            EXPECT_EQ(foreign, 0) << "allocation " << step;
            EXPECT_EQ(threads_settling_at(threads_before), threads_before) << "allocation " << step;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, EncoderLifecycle, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

// The caller's release callback may destroy the texts of its record: the
// open has copied them before it calls it, so the dump file named there is
// the one created.
TEST(EncoderOpen, TheReleaseCallbackRunsAfterTheTextsAreCopied)
{
    static std::string released;
    char name[256];
    snprintf(name, sizeof(name), "%s/yatz_lifecycle_dump_%d.yuv", ::testing::TempDir().c_str(), (int)getpid());
    unlink(name);
    yatz_param p = row_param(kRows[0]);
    p.psz_dump_yuv = name;
    p.pf_release = [](void* param) {
        yatz_param* own = (yatz_param*)param;
        released = own->psz_dump_yuv;
        memset(own->psz_dump_yuv, 'x', strlen(own->psz_dump_yuv));
    };
    const std::string expected = name;
    yatz_encoder* h = yatz_encoder_open_152(&p);
    ASSERT_TRUE(h);
    EXPECT_EQ(released, expected);
    struct stat st;
    EXPECT_EQ(stat(expected.c_str(), &st), 0) << expected;
    yatz_encoder_close(h);
    unlink(expected.c_str());
}

// An opened encoder writes its three header units, and its profile line
// names the profile and level its settings chose.
TEST(EncoderOpen, HeadersAndProfileLineFollowTheSettings)
{
    struct Case
    {
        const Row& row;
        const char* line;
    } cases[] = {
        {kRows[0], YATZ_BIT_DEPTH > 8 ? "I:profile High 10, level 1.1, 4:2:0 10-bit\n" : "I:profile High, level 1.1\n"},
        {kRows[3], YATZ_BIT_DEPTH > 8 ? "I:profile High 4:2:2, level 1.1, 4:2:2 10-bit\n"
                                      : "I:profile High 4:2:2, level 1.1, 4:2:2 8-bit\n"},
        // interlaced: level 2.1 at least
        {kRows[4], YATZ_BIT_DEPTH > 8 ? "I:profile High 4:4:4 Predictive, level 2.1, 4:4:4 10-bit\n"
                                      : "I:profile High 4:4:4 Predictive, level 2.1, 4:4:4 8-bit\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.row.name);
        yatz_param p = row_param(c.row);
        g_log.clear();
        yatz_encoder* h = yatz_encoder_open_152(&p);
        ASSERT_TRUE(h) << joined();
        EXPECT_TRUE(logged(c.line)) << joined();
        yatz_nal* nal = nullptr;
        int count = 0;
        EXPECT_GT(yatz_encoder_headers(h, &nal, &count), 0);
        ASSERT_EQ(count, 3);
        EXPECT_EQ(nal[0].type, 7);
        EXPECT_EQ(nal[1].type, 8);
        EXPECT_EQ(nal[2].type, 6);
        yatz_encoder_close(h);
    }
}

// A refused setting fails the open with its message and nothing left.
TEST(EncoderOpen, RefusedSettingsFailWithTheirMessage)
{
    struct Case
    {
        const char* what;
        void (*set)(yatz_param&);
        const char* message;
    } cases[] = {
        {"timebase", [](yatz_param& p) { p.i_timebase_num = 1; p.i_timebase_den = 2147483648u; p.b_vfr_input = 1; },
         "E:Effective timebase denominator 2147483648 exceeds H.264 maximum\n"},
        {"thread count beyond the table, refused before it is clipped",
         [](yatz_param& p) { p.i_threads = 1000; p.i_width = 0; }, "E:invalid width x height (0x192)\n"},
        {"dump to a folder", [](yatz_param& p) { p.psz_dump_yuv = (char*)"/"; }, "E:dump_yuv: can't write to /\n"},
        {"dump to a device", [](yatz_param& p) { p.psz_dump_yuv = (char*)"/dev/null"; },
         "E:dump_yuv: incompatible with non-regular file /dev/null\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        yatz_param p = row_param(kRows[0]);
        c.set(p);
        g_log.clear();
        const size_t before = g_alloc.live.size();
        yatz_encoder* h = yatz_encoder_open_152(&p);
        EXPECT_EQ(h, nullptr);
        if (h)
            yatz_encoder_close(h);
        EXPECT_TRUE(logged(c.message)) << joined();
        EXPECT_EQ(g_alloc.live.size(), before);
    }
}

} // namespace

// What the open leaves in the context: the limits, flags and counters of
// its steps, the tables chosen for the chroma format, the buffer sizes and
// each thread context's own or shared blocks.
namespace {

// The chroma QP of a luma QP plus offset, both in the build's QP scale.
int chroma_qp_of(int qp_plus_offset)
{
    static const int high[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    const int bd = 6 * (YATZ_BIT_DEPTH - 8);
    int q = qp_plus_offset - bd;
    q = q < -bd ? -bd : q > 51 ? 51 : q;
    return (q < 30 ? q : high[q - 30]) + bd;
}

} // namespace

TEST(EncoderOpen, LeavesTheContextAsItsStepsSay)
{
    for (const Row& r : kRows)
    {
        SCOPED_TRACE(r.name);
        yatz_param p = row_param(r);
        p.analyse.i_chroma_qp_offset = -3;
        p.analyse.i_weightp = r.weightp;
        yatz_encoder* h = yatz_encoder_open_152(&p);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->i_frame, -1);
        EXPECT_EQ(h->i_frame_num, 0);
        EXPECT_EQ(h->i_idr_pic_id, 0);
        EXPECT_EQ(h->i_last_keyframe, -h->param.i_keyint);
        EXPECT_EQ(h->i_last_idr, -h->param.i_keyint);
        EXPECT_EQ(h->i_largest_pts, -1);
        EXPECT_EQ(h->i_poc_last_open_gop, -1);
        EXPECT_EQ(h->i_display_fields_last, -1);
        // 25 frames a second: one frame lasts two ticks of a field.
        EXPECT_EQ(h->i_previous_duration, 2);
        EXPECT_EQ(h->i_bframe_delay, r.bframes ? (r.pyramid ? 2 : 1) : 0);
        EXPECT_EQ(h->i_max_ref0, h->param.i_ref);
        EXPECT_EQ(h->i_max_ref1, std::min(h->sps->num_reorder_frames, h->param.i_ref));
        EXPECT_EQ(h->i_max_dpb, h->sps->max_dec_frame_buffering);
        EXPECT_EQ(h->frames.b_have_lowres, r.weightp ? 1 : 0); // the only reason left at these settings
        EXPECT_EQ(h->frames.b_have_sub8x8_esa, !!(h->param.analyse.inter & YATZ_ANALYSE_PSUB8x8));
        EXPECT_EQ(h->b_adaptive_mbaff, r.interlaced && h->param.analyse.i_subme ? 1 : 0);
        EXPECT_EQ(h->frames.blank_unused != nullptr, r.weightp > 0);
        EXPECT_EQ(h->out.i_bitstream, 1000000);
        EXPECT_EQ(h->nal_buffer_size, 1500068);
        EXPECT_TRUE(h->reconfig_h);
        EXPECT_EQ(h->reconfig_h->param.i_width, 160);

        const int offset = h->pps->chroma_qp_index_offset;
        for (int qp = 0; qp <= YATZ_QP_MAX_CODED; qp++)
            ASSERT_EQ(h->chroma_qp_table[qp], chroma_qp_of(qp + offset)) << "QP " << qp;

        const int format = r.csp == YATZ_CSP_I444 ? 3 : r.csp == YATZ_CSP_I422 ? 2 : 1;
        static const uint8_t chroma_of_luma[4][7] = {
            {0, 0, 0, 0, 0, 0, 0}, {3, 4, 5, 6, 8, 10, 11}, {2, 3, 7, 5, 6, 9, 10}, {0, 1, 2, 3, 4, 5, 6}};
        EXPECT_EQ(memcmp(h->luma2chroma_pixel, chroma_of_luma[format], 7), 0);
        if (format == 2)
        {
            EXPECT_EQ(h->deblockf.deblock_chroma[0], h->deblockf.deblock_h_chroma_422);
            EXPECT_EQ(h->deblockf.deblock_chroma_mbaff, h->deblockf.deblock_chroma_422_mbaff);
            EXPECT_EQ(h->quantf.coeff_last[DCT_CHROMA_DC], h->quantf.coeff_last8);
            EXPECT_EQ(h->pixf.intra_mbcmp_x3_chroma, h->pixf.intra_mbcmp_x3_8x16c);
            EXPECT_EQ(h->predictf.predict_chroma[0], h->predictf.predict_8x16c[0]);
        }
        else if (format == 1)
        {
            EXPECT_EQ(h->deblockf.deblock_chroma[0], h->deblockf.deblock_h_chroma_420);
            EXPECT_EQ(h->deblockf.deblock_chroma_intra_mbaff, h->deblockf.deblock_chroma_420_intra_mbaff);
            EXPECT_EQ(h->quantf.coeff_level_run[DCT_CHROMA_DC], h->quantf.coeff_level_run4);
            EXPECT_EQ(h->mc.prefetch_fenc, h->mc.prefetch_fenc_420);
            EXPECT_EQ(h->predictf.predict_chroma[0], h->predictf.predict_8x8c[0]);
        }
        else
        {
            EXPECT_EQ(h->deblockf.deblock_chroma_mbaff, h->deblockf.deblock_luma_mbaff);
            EXPECT_EQ(h->mc.prefetch_fenc, h->mc.prefetch_fenc_422);
        }

        // Every thread context is set up: frame threads own their
        // reconstruction and arrays, slice threads share context 0's.
        for (int i = 0; i < h->param.i_threads; i++)
        {
            yatz_encoder* t = h->thread[i];
            ASSERT_TRUE(t);
            EXPECT_TRUE(t->out.p_bitstream && t->out.nal);
            EXPECT_EQ(t->out.i_nals_allocated, h->param.i_slices + 3);
            ASSERT_TRUE(t->fdec);
            EXPECT_EQ(t->fdec->i_reference_count, 1);
            EXPECT_EQ(t->frames_reference[0], nullptr);
            EXPECT_EQ(t->rc, h->rc + i);
            if (i > 0)
            {
                EXPECT_NE(t->out.p_bitstream, h->out.p_bitstream);
                EXPECT_EQ(t->fdec == h->fdec, r.sliced != 0);
                EXPECT_EQ(t->mb.base == h->mb.base, r.sliced != 0);
            }
        }
        if (r.sync_lookahead)
        {
            EXPECT_TRUE(h->thread[h->param.i_threads]); // the lookahead thread's context
        }
        for (int i = 0; i < YATZ_LOOKAHEAD_THREAD_MAX; i++)
            EXPECT_EQ(h->lookahead_thread[i] != nullptr, i < h->param.i_lookahead_threads && r.lookahead_threads > 1);
        yatz_encoder_close(h);
    }
}

// The high-depth build's tables never take AVX-512 kernels: its open
// clears that capability, the standard build keeps it.
TEST(EncoderOpen, TheHighDepthBuildLeavesAvx512Out)
{
    yatz_param p = row_param(kRows[0]);
    // The processor's own sets and AVX-512: the tables take what this
    // processor runs of that, less AVX-512 in the high-depth build.
    p.cpu = yatz_cpu_detect() | YATZ_CPU_AVX512;
    const uint32_t runs = yatz_cpu_restrict(p.cpu);
    yatz_encoder* h = yatz_encoder_open_152(&p);
    ASSERT_TRUE(h);
    yatz_param q;
    yatz_encoder_parameters(h, &q);
    EXPECT_EQ(q.cpu, YATZ_BIT_DEPTH > 8 ? runs & ~(uint32_t)YATZ_CPU_AVX512 : runs);
    yatz_encoder_close(h);
}

// Closing without the flush discards the pictures still in the lookahead
// and in frame jobs: nothing stays allocated or running, and no reference
// count check fires.
TEST_P(EncoderLifecycle, ClosesWithPicturesInFlight)
{
    const Row& r = GetParam();
    yatz_param p = row_param(r);
    const size_t before = g_alloc.live.size();
    const int threads_before = threads_settling_at(1);
    yatz_encoder* h = yatz_encoder_open_152(&p);
    ASSERT_TRUE(h);
    yatz_picture pic;
    ASSERT_EQ(yatz_picture_alloc(&pic, r.csp | (YATZ_BIT_DEPTH > 8 ? YATZ_CSP_HIGH_DEPTH : 0), 160, 192), 0);
    for (int plane = 0; plane < pic.img.i_plane; plane++)
        memset(pic.img.plane[plane], 1 + plane, // in range as bytes and as 10-bit samples
               (size_t)pic.img.i_stride[plane] * (plane && r.csp == YATZ_CSP_I420 ? 96 : 192));
    const int pictures = yatz_encoder_maximum_delayed_frames(h) + 2;
    for (int i = 0; i < pictures; i++)
    {
        pic.i_pts = i;
        yatz_nal* nal;
        int count;
        yatz_picture out;
        ASSERT_GE(yatz_encoder_encode(h, &nal, &count, &pic, &out), 0) << "picture " << i;
    }
    if (yatz_encoder_maximum_delayed_frames(h) > 0)
    {
        EXPECT_GT(yatz_encoder_delayed_frames(h), 0);
    }
    yatz_encoder_close(h);
    yatz_picture_clean(&pic);
    EXPECT_EQ(g_alloc.live.size(), before);
    EXPECT_EQ(g_alloc.foreign_frees, 0);
    EXPECT_EQ(threads_settling_at(threads_before), threads_before);
}
