// Timestamps of the encode call: the dts of coded pictures against the
// B-frame delay, and the intake checks.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/timestamps.h"

#include "tests/yatz/support/mcfixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each table row feeds its pts through the intake call, then passes the same number of frames
// through the coded call and compares the dts produced. A second test drives only the intake and
// checks the warnings and the pts records kept in the encoder context.
struct Case
{
    const char* name;
    int delay;
    std::vector<int64_t> pts;       // in input order
    std::vector<int64_t> reordered; // reordered pts of the coded frames, in coding order
    std::vector<int64_t> dts;
};

TEST(Timestamps, DtsTrailsTheReorderedPtsByTheBFrameDelay)
{
    // In the last row the first dts is 100 - (120 - 100) = 80 and the second 110 - 20 = 90; from
    // the third on, dts is the reordered pts two frames back.
    const Case table[] = {
        {"delay 2, pts 0, 1, 2, ...", 2, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {-2, -1, 0, 1, 2}},
        {"delay 1, pts in steps of 3", 1, {0, 3, 6, 9}, {0, 3, 6, 9}, {-3, 0, 3, 6}},
        {"no delay: the reordered pts", 0, {5, 6, 7}, {5, 6, 7}, {5, 6, 7}},
        {"delay 2, first pts 100", 2, {100, 110, 120, 130}, {100, 110, 120, 130}, {80, 90, 100, 110}},
    };
    for (const Case& t : table)
    {
        SCOPED_TRACE(t.name);
        yatztest::McContext c(32, 32);
        yatz_encoder& h = c.h;
        h.i_bframe_delay = t.delay;
        // The coding loop increments before each call, so the first coded frame is number 0.
        h.i_frame = -1;
        yatz_frame* fenc = yatz_frame_pop_unused(&h, 0);
        yatz_frame* fdec = yatz_frame_pop_unused(&h, 1);
        ASSERT_TRUE(fenc && fdec);
        for (int64_t p : t.pts)
        {
            fenc->i_pts = p;
            yatz_encoder_timestamps_intake(&h, fenc);
        }
        EXPECT_EQ(h.frames.i_input, (int)t.pts.size());
        std::vector<int64_t> dts;
        for (size_t i = 0; i < t.reordered.size(); i++)
        {
            h.i_frame++;
            fenc->i_pts = t.pts[i];
            fenc->i_reordered_pts = t.reordered[i];
            // Only the first frame is an IDR, so the last IDR pts must still be the first pts at
            // the end.
            fenc->i_type = i ? YATZ_TYPE_P : YATZ_TYPE_IDR;
            yatz_encoder_timestamps_coded(&h, fenc, fdec);
            EXPECT_EQ(fdec->i_pts, fenc->i_pts);
            EXPECT_LE(fdec->i_dts, fdec->i_pts);
            dts.push_back(fdec->i_dts);
        }
        EXPECT_EQ(dts, t.dts);
        EXPECT_EQ(h.i_last_idr_pts, t.pts[0]);
        yatz_frame_push_unused(&h, fenc);
        yatz_frame_push_unused(&h, fdec);
    }
}

TEST(Timestamps, NonIncreasingPtsWarnWithVariableFrameRate)
{
    for (int vfr : {1, 0})
    {
        yatztest::McContext c(32, 32);
        yatz_encoder& h = c.h;
        h.param.b_vfr_input = vfr;
        yatz_frame* f = yatz_frame_pop_unused(&h, 0);
        ASSERT_TRUE(f);
        // The repeated 7 and the step back to 3 each warn, giving two messages; 9 follows 3 and
        // passes.
        const int64_t pts[] = {-5, 0, 7, 7, 3, 9};
        for (int64_t p : pts)
        {
            f->i_pts = p;
            yatz_encoder_timestamps_intake(&h, f);
        }
        EXPECT_EQ(f->i_frame, 5);
        EXPECT_EQ(h.i_first_pts, -5);
        EXPECT_EQ(h.i_largest_pts, 9);
        // These records follow the last two inputs, not the sorted order: 3 replaced 7 as the
        // largest before 9 arrived.
        EXPECT_EQ(h.i_second_largest_pts, 3);
        const std::string once = "warning: non-strictly-monotonic PTS\n";
        EXPECT_EQ(c.log(), vfr ? once + once : "");
        yatz_frame_push_unused(&h, f);
    }
}

} // namespace
