// With several frame encoders a row searches a reference whose lower rows
// another frame encoder may still be coding: the frame encoder lets a row
// start once the reference rows down to its reference row lag are final,
// and the search window keeps every vector above them. Here the two agree
// for every search range up to the widest: the window the search gets, the
// farthest its multi-hexagon search with sub-sample refinement goes beyond
// that window, and the rows the interpolation of the result reads.
#include "tests/zorv/motion_testutil.h"
#include "tests/zorv/picture_cutestutil.h"
#include "zorv/common/scalinglist.h"
#include "zorv/encoder/frameencoder.h"
#include "zorv/encoder/motion.h"
#include "zorv/encoder/search.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zorv;
using namespace motiontest;

namespace {

// The rows below a block's vector target that the 8-tap luma filter reads
// (4:2:0 chroma, four taps at half the rows, reaches no further).
const int kTapsBelow = 4;
// How far the multi-hexagon search's integer result may lie below the
// window: two diamond steps, then a group of reach two.
const int kUmhBelow = 4;

TEST(SearchRowLag, NoVectorReadsRowsTheFrameEncoderHasNotWaitedFor)
{
    setupKernels();
    MotionEstimate::initScales();
    const int width = 64, height = 1024, ctu = 16;
    const uint32_t row = 5;   // the CU's CTU row; rows above and below it
    for (int merange : { 16, 57, 92, 300, 8191, 8192, 32767 })
        for (int subme : { 2, 7 })
        {
            SCOPED_TRACE(testing::Message() << "merange " << merange << " subme " << subme);
            cutest::CtuPicture pic(width, height, ctu);
            ASSERT_TRUE(pic.created);
            pic.param.frameThreads = 2;
            pic.param.me = ME_UMH;
            pic.param.merange = merange;
            pic.param.subme = subme;
            cutest::CURecords records(pic.param);
            ASSERT_TRUE(records.created);
            ScalingList lists;
            ASSERT_TRUE(lists.init());
            Search search;
            ASSERT_TRUE(search.initSearch(pic.param, lists));
            search.slice = pic.data.slice;
            search.frame = &pic.frame;

            CUGeom geom{};
            geom.log2Size = 4;
            geom.numPartitions = 16;
            CUData& cu = records.cu[0];
            cu.initSubCU(pic.ctu(row * (width / ctu) + 1), geom, 30);

            // A predictor pulling as far down as the picture allows.
            const MV mvp(0, (int16_t)(4 * std::min(merange, height)));
            MV mvmin, mvmax;
            search.setSearchRange(cu, mvp, merange, mvmin, mvmax);

            // The window: the range around the predictor, clipped to the
            // picture's margins, and no lower than the range itself.
            MV lo((int16_t)std::max(-32768, mvp.x - 4 * merange), (int16_t)std::max(-32768, mvp.y - 4 * merange));
            MV hi((int16_t)std::min(32767, mvp.x + 4 * merange), (int16_t)std::min(32767, mvp.y + 4 * merange));
            cu.clipMv(lo);
            cu.clipMv(hi);
            EXPECT_EQ(mvmin.x, lo.x >> 2);
            EXPECT_EQ(mvmax.x, hi.x >> 2);
            EXPECT_EQ(mvmin.y, std::min(lo.y >> 2, merange));
            EXPECT_EQ(mvmax.y, std::min(hi.y >> 2, merange));
            EXPECT_LE(mvmin.x, mvmax.x);
            EXPECT_LE(mvmin.y, mvmax.y);

            // The search, drawn down by a source that matches far below.
            const int margin = ctu + 7 + kUmhBelow + kTapsBelow + 4;
            TestPlane refPlane(width, height, margin, margin);
            refPlane.fill([](int x, int y) { return smoothTexture(x, y); });
            TestPlane src(width, height, margin, margin);
            src.fill([&](int x, int y) { return smoothTexture(x, y + 2 * merange + 40); });
            ReferencePlanes ref;
            ref.fpelPlane[0] = refPlane.origin();
            ref.lumaStride = refPlane.stride();
            MotionEstimate me;
            ASSERT_TRUE(me.init(Chroma400));
            ASSERT_TRUE(me.setQP(30));
            me.setSourcePU(src.origin(), src.stride(), (intptr_t)cu.pelY * src.stride() + cu.pelX, 16, 16, ME_UMH,
                           subme);
            MV out;
            me.motionEstimate(&ref, mvmin, mvmax, mvp, 0, nullptr, merange, out, 1);
            EXPECT_LE(out.y, 4 * (mvmax.y + kUmhBelow)) << "vector " << out.x << "," << out.y;

            // The lowest row the result reads, against the rows the frame
            // encoder waits for: the reference's rows down to row + lag.
            const uint32_t lag = FrameEncoder::referenceRowLag(pic.param);
            const uint32_t rows = (uint32_t)height / ctu;
            if (row + lag >= rows - 1)
                continue;   // the whole reference is waited for
            const int readable = (int)(row + lag + 1) * ctu;
            const int cuBottom = (int)cu.pelY + 15;
            EXPECT_LT(cuBottom + mvmax.y + kUmhBelow + kTapsBelow, readable) << "the window reaches too far";
            EXPECT_LT(cuBottom + (out.y + 3) / 4 + kTapsBelow, readable) << "vector " << out.x << "," << out.y;
        }
}

} // namespace
