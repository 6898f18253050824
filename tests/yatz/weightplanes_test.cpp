// Weighted reference planes: the rows written equal the weighted copy of
// the whole reference, each weighted plane with its own weight from the
// first weighted reference, the line count only grows, interlaced coding
// doubles the vertical padding.
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/weightplanes.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// The 48x64 picture sits inside kPad spare rows above and below. A case uses YATZ_PADV rows of
// them, or twice that when interlaced, so kPad must be at least the doubled value or row() would
// leave the buffer.
const int kWidth = 48, kLines = 64, kPad = 64; // padding room for both codings

struct Plane
{
    // Frames keep raw pointers into this vector, so it may be refilled in place but must not be
    // resized once origin() has been handed out.
    std::vector<pixel> buf;
    int stride = kWidth + 2 * YATZ_PADH;
    Plane() : buf((size_t)(kWidth + 2 * YATZ_PADH) * (kLines + 2 * kPad)) {}
    pixel* origin() { return buf.data() + kPad * stride + YATZ_PADH; }
    // Row r counted from the top of the padded area of padding padv.
    pixel* row(int padv, int r) { return origin() + (r - padv) * stride - YATZ_PADH; }
};

class WeightFrame : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        h.reset(new yatz_encoder());
        yatz_mc_init(0, &h->mc, 0);
        h->param.b_interlaced = GetParam();
        h->i_ref[0] = 3;
        std::mt19937 rng(3);
        for (int j = 0; j < 3; j++)
        {
            refs[j].reset(new yatz_frame());
            yatz_frame* f = refs[j].get();
            f->i_width[0] = kWidth;
            f->i_lines[0] = kLines;
            f->i_stride[0] = planes[j].stride;
            f->filtered[0][0] = planes[j].origin();
            // The fixed seed gives the same samples on each run, so a failing position can be
            // reproduced.
            for (pixel& v : planes[j].buf)
                v = (pixel)(rng() % (YATZ_PIXEL_MAX + 1));
            h->fref[0][j] = f;
        }
        fenc.reset(new yatz_frame());
        for (int k = 0; k < 3; k++)
        {
            // The value 7 marks samples that nobody has written; the tests look for it in rows and
            // planes that must stay untouched.
            std::fill(weighted[k].buf.begin(), weighted[k].buf.end(), (pixel)7);
            fenc->weighted[k] = weighted[k].origin();
        }
        h->fenc = fenc.get();
        // Reference 0 unweighted; 1 and 2 with their own weights.
        const int scale[3] = {0, 3, 40}, denom[3] = {0, 1, 5}, offset[3] = {0, -4, 9};
        for (int k = 1; k < 3; k++)
        {
            yatz_weight& w = h->sh.weight[k][0];
            w.scale = scale[k], w.log2_denom = denom[k], w.offset = offset[k];
            // A non-null weight_kernels is what marks a reference as weighted. Reference 0 is left
            // out of this loop and so has none.
            w.weight_kernels = h->mc.weight;
            h->mc.weight_cache(h.get(), &w);
        }
    }

    // The weighted copy of reference 1's whole padded plane with weight k.
    Plane expected(int k)
    {
        Plane out;
        const int padv = YATZ_PADV << GetParam();
        // The source is planes[1] for k = 2 as well: both weighted planes take their samples from
        // the first weighted reference and differ only in the weight applied.
        yatz_weight_scale_plane(h.get(), out.row(padv, 0), out.stride, planes[1].row(padv, 0), planes[1].stride,
                                kWidth + 2 * YATZ_PADH, kLines + 2 * padv, &h->sh.weight[k][0]);
        return out;
    }

    std::unique_ptr<yatz_encoder> h;
    std::unique_ptr<yatz_frame> refs[3], fenc;
    Plane planes[3], weighted[3];
};

TEST_P(WeightFrame, RowsFollowTheSearchAndEqualTheWholeWeightedReference)
{
    const int padv = YATZ_PADV << GetParam();
    Plane full[3] = {Plane(), expected(1), expected(2)};
    int done = 0;
    // The calls share one frame, so progress carries over. End 16 gives 32 + padv rows; the
    // smaller end 8 would give 24 + padv, and the count must stay where it was. The last end lies
    // past the picture and meets the cap at the full padded height.
    for (int end : {0, 16, 8, 40, kLines, 2 * kLines})
    {
        yatz_analyse_weight_frame(h.get(), end);
        done = std::max(done, std::min(16 + end + padv, kLines + 2 * padv));
        ASSERT_EQ(fenc->i_lines_weighted, done) << "end " << end;
        for (int k = 0; k < 3; k++)
            for (int r = 0; r < kLines + 2 * padv; r++)
                for (int x = 0; x < kWidth + 2 * YATZ_PADH; x++)
                {
                    const pixel got = weighted[k].row(padv, r)[x];
                    // Plane 0 has no weight and keeps the marker everywhere. In the other planes,
                    // rows from done onwards must still hold it, which catches writing beyond the
                    // reported count.
                    const pixel want = k && r < done ? full[k].row(padv, r)[x] : (pixel)7;
                    ASSERT_EQ(got, want) << "plane " << k << " row " << r << " column " << x << " end " << end;
                }
    }
}

TEST_P(WeightFrame, NoWeightedReferenceWritesNothing)
{
    // With both kernels cleared no reference is weighted, so a request for 32 lines must leave the
    // count at zero too.
    h->sh.weight[1][0].weight_kernels = nullptr;
    h->sh.weight[2][0].weight_kernels = nullptr;
    yatz_analyse_weight_frame(h.get(), 32);
    EXPECT_EQ(fenc->i_lines_weighted, 0);
    for (int k = 0; k < 3; k++)
        for (pixel v : weighted[k].buf)
            ASSERT_EQ(v, 7);
}

// The parameter serves as the interlaced flag and also as the shift that doubles the vertical
// padding, so only 0 and 1 make sense.
INSTANTIATE_TEST_SUITE_P(Coding, WeightFrame, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "interlaced" : "progressive"; });

} // namespace
