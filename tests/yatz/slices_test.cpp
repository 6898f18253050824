// The slices a band is cut into, for each way of choosing slice ends.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/slices.h"

#include "tests/yatz/support/mcfixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case
{
    const char* name;
    int width_mbs, height_mbs, mbaff;
    // A 0 turns the limit off.
    int max_mbs, min_mbs, slices, slices_max;
    std::vector<int> lasts; // the last macroblock of each slice
};

TEST(Slices, BandsAreCutAsTheSettingsAsk)
{
    // With 4 slices on 17 rows, slice k ends before row (17k + 2) / 4, that is 4, 9, 13 and 17;
    // times 3 columns, minus 1, this gives 11, 26, 38 and 50.
    const Case table[] = {
        {"slices 4 on 17 rows: 4, 5, 4 and 4 rows", 3, 17, 0, 0, 0, 4, 0, {11, 26, 38, 50}},
        {"one macroblock per slice", 2, 2, 0, 1, 0, 0, 0, {0, 1, 2, 3}},
        {"at most 5, the last slice keeps 3", 4, 2, 0, 5, 3, 0, 0, {4, 7}},
        {"at most 5, the last slice would keep fewer than 4", 4, 2, 0, 5, 4, 0, 0, {3, 7}},
        {"one pair per slice", 2, 4, 1, 1, 0, 0, 0, {2, 3, 6, 7}},
        {"three macroblocks in pair order end with the third one's pair", 2, 4, 1, 3, 0, 0, 0, {3, 7}},
        {"slices on whole pair rows", 2, 4, 1, 0, 0, 2, 0, {3, 7}},
        {"slices-max reached: the rest is one slice", 3, 17, 0, 0, 0, 4, 2, {11, 26, 50}},
        {"no limit: the whole band", 3, 2, 0, 0, 0, 0, 0, {5}},
    };
    for (const Case& t : table)
    {
        SCOPED_TRACE(t.name);
        yatztest::McContext c(16 * t.width_mbs, 16 * t.height_mbs);
        yatz_encoder& h = c.h;
        h.param.b_interlaced = t.mbaff;
        // No slice header is set up here, so the MBAFF flag is set by hand to agree with the
        // parameter.
        h.sh.b_mbaff = t.mbaff;
        h.mb.i_mb_width = t.width_mbs;
        h.mb.i_mb_height = t.height_mbs;
        h.param.i_slice_max_mbs = t.max_mbs;
        h.param.i_slice_min_mbs = t.min_mbs;
        h.param.i_slices = t.slices;
        h.param.i_slices_max = t.slices_max;
        h.fdec = yatz_frame_pop_unused(&h, 1);
        ASSERT_TRUE(h.fdec);
        const int band_last = t.width_mbs * t.height_mbs - 1;
        std::vector<int> lasts;
        int n = 0;
        // With MBAFF, first is the top macroblock of a pair, so its bottom one, a row further,
        // must also lie in the band. The cap of 64 ends the loop should first stop advancing.
        for (int first = 0; first + (t.mbaff ? t.width_mbs : 0) <= band_last && lasts.size() < 64;)
        {
            // n starts at 0 for the band and is handed to each call by address, so it must not be
            // reset between slices.
            const int last = yatz_slice_last_mb(&h, first, band_last, &n);
            lasts.push_back(last);
            first = yatz_slice_next_first(&h, last);
        }
        EXPECT_EQ(lasts, t.lasts);
        yatz_frame_push_unused(&h, h.fdec);
    }
}

} // namespace
