// Row filtering behind the coding front: which rows each call finishes,
// the progress published to other frame threads, the half-sample planes,
// the field copy, and the squared error and SSIM of the rows, which over a
// picture's calls (in one band or several) add up to the whole picture's.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/rowfilter.h"

#include "tests/yatz/support/mbfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using yatztest::MbContext;

class RowFilter : public ::testing::Test
{
protected:
    explicit RowFilter(int interlaced = 0) : c_(48, 40)
    {
        yatz_encoder& h = c_.h;
        h.param.b_interlaced = interlaced;
        c_.setSize(48, interlaced ? 64 : 40);
        h.sh.b_mbaff = interlaced;
        yatz_pixel_init(0, &h.pixf);
        yatz_deblock_init(0, &h.deblockf);
        h.sh.i_disable_deblocking_filter_idc = 1;
        h.i_thread_frames = 1;
        h.param.analyse.i_subme = 1; // frames with half-sample planes
        h.param.analyse.b_psnr = 1;
        h.param.analyse.b_ssim = 1;
        scratch_.resize(4096);
        free(h.scratch_buffer);
        h.scratch_buffer = scratch_.data();
        h.fenc = yatz_frame_pop_unused(&h, 0);
        h.fdec = yatz_frame_pop_unused(&h, 1);
        for (yatz_frame* f : {h.fenc, h.fdec})
            for (int p = 0; p < f->i_plane; p++)
                for (int y = 0; y < f->i_lines[p]; y++)
                    for (int x = 0; x < f->i_width[p]; x++)
                        f->plane[p][y * f->i_stride[p] + x] = (pixel)yatztest::randomSample();
        h.param.analyse.i_subme = 0;
    }
    ~RowFilter() override
    {
        c_.h.scratch_buffer = nullptr;
        yatz_frame_push_unused(&c_.h, c_.h.fenc);
        yatz_frame_push_unused(&c_.h, c_.h.fdec);
    }
    // The calls slice writing makes for a band: every row start, then the end.
    void band(int first, int end, int pass = 0)
    {
        c_.h.i_threadslice_start = first;
        c_.h.i_threadslice_end = end;
        for (int y = first; y <= end; y++)
            yatz_fdec_filter_row(&c_.h, y, pass);
    }

    MbContext c_;
    std::vector<uint8_t> scratch_;
};

TEST_F(RowFilter, MeasuresEveryVisibleSampleOnceWhateverTheBands)
{
    yatz_encoder& h = c_.h;
    yatz_frame* a = h.fdec;
    yatz_frame* b = h.fenc;
    uint64_t want[3] = {0, 0, 0};
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 48; x++)
        {
            const int d = a->plane[0][y * a->i_stride[0] + x] - b->plane[0][y * b->i_stride[0] + x];
            want[0] += (uint64_t)(d * d);
        }
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 24; x++)
            for (int c = 0; c < 2; c++)
            {
                const int d = a->plane[1][y * a->i_stride[1] + 2 * x + c] - b->plane[1][y * b->i_stride[1] + 2 * x + c];
                want[1 + c] += (uint64_t)(d * d);
            }
    // SSIM windows of the rows from `top` to `bottom`.
    auto ssim = [&](int top, int bottom, int* count) {
        return yatz_pixel_ssim_wxh(&h.pixf, a->plane[0] + 2 + top * a->i_stride[0], a->i_stride[0],
                                   b->plane[0] + 2 + top * b->i_stride[0], b->i_stride[0], 46, bottom - top,
                                   scratch_.data(), count);
    };
    const std::vector<std::vector<int>> layouts = {{0, 3}, {0, 1, 3}, {0, 2, 3}, {0, 1, 2, 3}};
    for (const auto& bands : layouts)
    {
        SCOPED_TRACE(::testing::PrintToString(bands));
        h.param.b_sliced_threads = bands.size() > 2;
        memset(&h.stat_frame, 0, sizeof(h.stat_frame));
        for (size_t i = 0; i + 1 < bands.size(); i++)
            band(bands[i], bands[i + 1]);
        for (int p = 0; p < 3; p++)
            EXPECT_EQ((uint64_t)h.stat_frame.ssd[p], want[p]) << p;
        // Each band measures from 2 rows below its top: windows across a
        // band border are not measured.
        int want_count = 0;
        float want_ssim = 0;
        for (size_t i = 0; i + 1 < bands.size(); i++)
        {
            int count = 0;
            want_ssim += ssim(16 * bands[i] + 2, std::min(16 * bands[i + 1], 40), &count);
            want_count += count;
        }
        EXPECT_EQ(h.stat_frame.ssim_count, want_count);
        EXPECT_NEAR(h.stat_frame.ssim, want_ssim, 1e-3);
    }
}

TEST_F(RowFilter, PublishesRowsBehindTheFrontAndPastThePictureAtTheEnd)
{
    yatz_encoder& h = c_.h;
    h.i_thread_frames = 2;
    h.fdec->b_kept_as_ref = 1;
    h.fdec->i_lines_completed = -1;
    h.i_threadslice_start = 0;
    h.i_threadslice_end = 3;
    // Nothing at the band's first row; no half-sample planes without
    // sub-sample refinement.
    const pixel mark = (pixel)77;
    for (int x = 0; x < 48; x++)
        h.fdec->filtered[0][1][x] = mark;
    yatz_fdec_filter_row(&h, 0, 0);
    EXPECT_EQ(h.fdec->i_lines_completed, -1);
    const int want[] = {16 - 24, 32 - 24, 48 + 10000};
    for (int y = 1; y <= 3; y++)
    {
        yatz_fdec_filter_row(&h, y, 0);
        EXPECT_EQ(h.fdec->i_lines_completed, want[y - 1]) << y;
    }
    for (int x = 0; x < 48; x++)
        ASSERT_EQ(h.fdec->filtered[0][1][x], mark) << x;

    // With refinement the planes are built: the horizontal half-sample
    // plane's first row is the 6-tap filter of the padded row.
    h.param.analyse.i_subme = 1;
    band(0, 3);
    const pixel* src = h.fdec->plane[0];
    for (int x = 0; x < 48; x++)
    {
        const int v = src[x - 2] - 5 * src[x - 1] + 20 * src[x] + 20 * src[x + 1] - 5 * src[x + 2] + src[x + 3];
        const int want_h = std::min(std::max((v + 16) >> 5, 0), (int)YATZ_PIXEL_MAX);
        ASSERT_EQ(h.fdec->filtered[0][1][x], want_h) << x;
    }
}

class RowFilterMbaff : public RowFilter
{
protected:
    RowFilterMbaff() : RowFilter(1) {}
};

TEST_F(RowFilterMbaff, FinishesRowPairsAndKeepsTheFieldPlanesInStep)
{
    yatz_encoder& h = c_.h;
    h.i_threadslice_start = 0;
    h.i_threadslice_end = 4;
    yatz_fdec_filter_row(&h, 1, 0); // odd rows do nothing
    EXPECT_EQ(h.stat_frame.ssd[0], 0);
    pixel lines[5][3];
    for (int i = 0; i < 5; i++)
        for (int p = 0; p < 3; p++)
            h.intra_border_backup[i][p] = &lines[i][p];
    yatz_fdec_filter_row(&h, 2, 0);
    EXPECT_GT(h.stat_frame.ssd[0], 0);
    // The border lines of the two rows of the pair trade places.
    for (int p = 0; p < 3; p++)
    {
        EXPECT_EQ(h.intra_border_backup[0][p], &lines[3][p]);
        EXPECT_EQ(h.intra_border_backup[1][p], &lines[4][p]);
        EXPECT_EQ(h.intra_border_backup[3][p], &lines[0][p]);
        EXPECT_EQ(h.intra_border_backup[4][p], &lines[1][p]);
        EXPECT_EQ(h.intra_border_backup[2][p], &lines[2][p]);
    }
    for (int i = 0; i < 5; i++)
        for (int p = 0; p < 3; p++)
            h.intra_border_backup[i][p] = nullptr;
    yatz_frame* f = h.fdec;
    for (int p = 0; p < 2; p++)
    {
        const int rows = p ? 14 : 28; // 32 less the 4 rows deblocking may still change
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < 48; x++)
                ASSERT_EQ(f->plane_fld[p][y * f->i_stride[p] + x], f->plane[p][y * f->i_stride[p] + x])
                    << p << " " << x << " " << y;
    }
}

} // namespace
