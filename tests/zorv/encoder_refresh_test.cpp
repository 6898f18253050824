// The intra-refresh window over chains of pictures and the reference-count
// histograms that choose the PPS defaults.
#include <gtest/gtest.h>

#include <vector>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/encoder.h"

using namespace zorv;
using zorv_test::validParam;

namespace {

// A picture with its own encode data and slice; refers to ref in list 0.
struct Picture
{
    Frame frame;
    FrameData data;
    Slice slice;
    Picture(int poc, int sliceType, Picture* ref)
    {
        frame.poc = poc;
        frame.encData = &data;
        frame.lowres.isKeyframe = false;
        data.slice = &slice;
        // 99 lies outside the 10 columns used here, so a value still at 99 was not written by the
        // step.
        data.refreshStartCol = data.refreshEndCol = 99;
        data.framesSinceRefresh = 99;
        slice.sliceType = sliceType;
        slice.poc = poc;
        slice.refFrames[0][0] = ref ? &ref->frame : nullptr;
    }
    // Members are destroyed in reverse order, slice, then data, then frame, so frame and data must
    // drop their links first.
    ~Picture()
    {
        frame.encData = nullptr;
        data.slice = nullptr;
    }
};

struct Window
{
    uint32_t start, end;
    int32_t sinceRefresh;
    bool keyframe;
};

class Refresh : public testing::Test
{
protected:
    zorv_param p = validParam(640, 64);   // 10 columns of 64x64 CTUs
    Encoder enc;
    // Pointers, not objects: a picture's slice holds the address of an earlier frame, which must
    // not move when the vector grows.
    std::vector<Picture*> chain;
    void SetUp() override
    {
        enc.param = &p;
        enc.sps.numCtuInWidth = 10;
    }
    void TearDown() override
    {
        for (Picture* pic : chain)
            delete pic;
        enc.param = nullptr;
    }
    // Adds a picture referring to the last one added and runs the step on it.
    Window add(int poc, int sliceType)
    {
        // Taken before push_back; afterwards back() would be the new picture and it would refer to
        // itself.
        Picture* ref = chain.empty() ? nullptr : chain.back();
        chain.push_back(new Picture(poc, sliceType, ref));
        Picture& pic = *chain.back();
        enc.calcRefreshInterval(&pic.frame);
        return { pic.data.refreshStartCol, pic.data.refreshEndCol, pic.data.framesSinceRefresh,
                 pic.frame.lowres.isKeyframe };
    }
};

void expectWindow(const Window& got, const Window& want, int poc)
{
    if (want.start != 99)   // an I picture leaves the start column alone
    {
        EXPECT_EQ(got.start, want.start) << "POC " << poc;
    }
    EXPECT_EQ(got.end, want.end) << "POC " << poc;
    EXPECT_EQ(got.sinceRefresh, want.sinceRefresh) << "POC " << poc;
    EXPECT_EQ(got.keyframe, want.keyframe) << "POC " << poc;
}

TEST_F(Refresh, WindowSweepsTheColumnsOncePerKeyintPeriod)
{
    p.keyint = 5;   // step 5: two columns per picture
    const Window want[] = {
        { 99, 10, 0, false },                                                        // I
        { 10, 10, 1, false }, { 10, 10, 2, false }, { 10, 10, 3, false }, { 10, 10, 4, false },
        { 0, 2, 0, true }, { 2, 4, 1, false }, { 4, 6, 2, false }, { 6, 8, 3, false },
        { 8, 10, 4, false }, { 0, 2, 0, true },
    };
    for (int poc = 0; poc <= 10; poc++)
        expectWindow(add(poc, poc ? P_SLICE : I_SLICE), want[poc], poc);
}

TEST_F(Refresh, DistantReferenceCountsEveryPictureBetween)
{
    // 10 columns in 4 steps round up to 3 per picture. The count advances by POC distance, so 2,
    // 4, 6 lead to the restart at POC 8, and POC 10 covers 3 to 6.
    p.keyint = 8;
    add(0, I_SLICE);
    // Two pictures on: step 8 / 2 = 4, three columns per picture.
    expectWindow(add(2, P_SLICE), { 10, 10, 2, false }, 2);
    expectWindow(add(4, P_SLICE), { 10, 10, 4, false }, 4);
    expectWindow(add(6, P_SLICE), { 10, 10, 6, false }, 6);
    expectWindow(add(8, P_SLICE), { 0, 3, 0, true }, 8);
    expectWindow(add(10, P_SLICE), { 3, 6, 2, false }, 10);
}

TEST_F(Refresh, ReferenceBeyondKeyintRefreshesTheWholeWidth)
{
    p.keyint = 2;   // a reference three pictures back: step 2 / 3 = 0
    add(0, I_SLICE);
    expectWindow(add(3, P_SLICE), { 0, 10, 0, true }, 3);
}

TEST_F(Refresh, QueuedRequestStartsOnceTheWindowIsClosed)
{
    // 10 columns over 100 pictures round up to one each. Keyint is far beyond the last POC used,
    // 11, so a restart here can only come from the request.
    p.keyint = 100;   // one column per picture
    add(0, I_SLICE);
    enc.queuedIntraRefresh = 1;
    expectWindow(add(1, P_SLICE), { 0, 1, 0, true }, 1);
    EXPECT_EQ(enc.queuedIntraRefresh, 0);

    // A request while the window is still moving waits for its end.
    enc.queuedIntraRefresh = 1;
    for (int poc = 2; poc <= 10; poc++)
        expectWindow(add(poc, P_SLICE), { (uint32_t)poc - 1, (uint32_t)poc, poc - 1, false }, poc);
    // POC 10 covers the last column, 9 to 10, but does not take the request; the next picture sees
    // a closed window and does.
    EXPECT_EQ(enc.queuedIntraRefresh, 1);
    expectWindow(add(11, P_SLICE), { 0, 1, 0, true }, 11);
    EXPECT_EQ(enc.queuedIntraRefresh, 0);
}

TEST_F(Refresh, IntraClearsTheRequestAndBLeavesTheWindow)
{
    p.keyint = 5;
    enc.queuedIntraRefresh = 1;
    add(0, I_SLICE);
    EXPECT_EQ(enc.queuedIntraRefresh, 0);
    enc.queuedIntraRefresh = 1;
    // A B picture leaves the preset fields as they were, and the request stays pending for a later
    // picture.
    expectWindow(add(1, B_SLICE), { 99, 99, 99, false }, 1);
    EXPECT_EQ(enc.queuedIntraRefresh, 1);
}

TEST(RefIdx, MostUsedCountBecomesTheDefault)
{
    Encoder enc;
    struct Case
    {
        std::vector<std::pair<int32_t, int32_t>> slices;
        int32_t want0, want1;
    };
    // In the second row list 0 counts 3 twice and 2 once, so 3 wins; list 1 counts 4 twice. In the
    // last row only 63 is in range, so list 0 falls back to 1.
    const Case cases[] = {
        { {}, 1, 1 },                                          // nothing counted
        { { { 3, 2 }, { 3, 4 }, { 2, 4 } }, 3, 4 },
        { { { 2, 5 }, { 4, 3 } }, 2, 3 },                      // ties keep the smaller count
        { { { 0, 0 }, { 64, -1 }, { 70, 63 } }, 1, 63 },       // values outside 1..63 ignored
    };
    for (const Case& c : cases)
    {
        enc.initRefIdx();
        for (const auto& s : c.slices)
        {
            const int32_t counts[2] = { s.first, s.second };
            enc.analyseRefIdx(counts);
        }
        enc.updateRefIdx();
        EXPECT_EQ(enc.defaultRefIdx[0], c.want0);
        EXPECT_EQ(enc.defaultRefIdx[1], c.want1);
        EXPECT_EQ(enc.pps.numRefIdxDefaultActive[0], c.want0);
        EXPECT_EQ(enc.pps.numRefIdxDefaultActive[1], c.want1);
    }
}

TEST(RefIdx, UpdateClearsTheHistograms)
{
    Encoder enc;
    enc.initRefIdx();
    const int32_t counts[2] = { 5, 6 };
    enc.analyseRefIdx(counts);
    enc.updateRefIdx();
    // Shows that the slice was counted; without it the zeros below would prove nothing.
    ASSERT_EQ(enc.defaultRefIdx[0], 5);
    for (int i = 0; i < 64; i++)
    {
        EXPECT_EQ(enc.refIdxCountL0[i], 0);
        EXPECT_EQ(enc.refIdxCountL1[i], 0);
    }
    // An empty histogram falls back to 1 rather than keeping the earlier 5 and 6.
    enc.updateRefIdx();
    EXPECT_EQ(enc.defaultRefIdx[0], 1);
    EXPECT_EQ(enc.defaultRefIdx[1], 1);
}

} // namespace
