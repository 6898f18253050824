/*
 * Checks the list that chains frames through links stored in the frames themselves, and a frame's
 * life from creation through reuse to destruction. The list tests keep their frames on the stack
 * and follow prev, next and count through pushes, pops and removals. The fixture tests share one
 * heap frame pointer; where encode data is wanted, create comes first, then the offset tables,
 * then allocEncodeData, which takes those tables from the SPS. Reuse is checked by dirtying a
 * frame's results and recycling it, or by copying new payloads into it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/piclist.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/common/rcsnapshot.h"
#include "tests/zorv/picture_testutil.h"

using namespace zorv;
using zorv_test::makeParam;
using zorv_test::fillSps;

namespace {

TEST(PicList, PushPopAndRemoveKeepTheLinksConsistent)
{
    Frame f[4];
    for (int i = 0; i < 4; i++)
        f[i].poc = i;
    PicList list;
    // Popping an empty list from either end must return null and must not take count below 0.
    EXPECT_EQ(list.popFront(), nullptr);
    EXPECT_EQ(list.popBack(), nullptr);
    EXPECT_EQ(list.count, 0);

    // The pushes meet an empty list, a list of one and longer ones. Back 1, front 0, back 2, back
    // 3 gives 0, 1, 2, 3 from head to tail.
    list.pushBack(f[1]);
    list.pushFront(f[0]);
    list.pushBack(f[2]);
    list.pushBack(f[3]);
    ASSERT_EQ(list.count, 4);
    EXPECT_EQ(list.first, &f[0]);
    EXPECT_EQ(list.last, &f[3]);
    EXPECT_EQ(f[0].prev, nullptr);
    EXPECT_EQ(f[3].next, nullptr);
    // Each poc was set to its array index, so position n of the walk must hold poc n.
    int n = 0;
    for (Frame* p = list.first; p; p = p->next, n++)
        EXPECT_EQ(p->poc, n);

    list.remove(f[2]);                       // middle
    EXPECT_EQ(f[1].next, &f[3]);
    EXPECT_EQ(f[3].prev, &f[1]);
    // A removed frame leaves with both links null, so that no stale link leads from it back into
    // the list.
    EXPECT_EQ(f[2].next, nullptr);
    EXPECT_EQ(f[2].prev, nullptr);
    // The list is 0, 1, 3 at this point, so frame 1 becomes the tail and has to drop its link to
    // frame 3.
    EXPECT_EQ(list.popBack(), &f[3]);
    EXPECT_EQ(f[3].prev, nullptr);
    EXPECT_EQ(list.last, &f[1]);
    EXPECT_EQ(list.last->next, nullptr);

    list.remove(f[0]);                       // head of two: the tail is both ends
    EXPECT_EQ(list.first, &f[1]);
    EXPECT_EQ(list.last, &f[1]);
    EXPECT_EQ(f[1].prev, nullptr);
    list.remove(f[1]);                       // the only frame
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(list.count, 0);
}

// Two frames share POC 5. The pushes give c (5), a (5), b (7) from the head, so the search returns
// c, and finds a once c has been popped. A POC that is not in the list gives null.
TEST(PicList, GetPocFindsTheFrameNearestTheHead)
{
    Frame a, b, c;
    a.poc = 5;
    b.poc = 7;
    c.poc = 5;
    PicList list;
    list.pushBack(a);
    list.pushBack(b);
    list.pushFront(c);
    EXPECT_EQ(list.getPOC(5), &c);
    EXPECT_EQ(list.getPOC(7), &b);
    EXPECT_EQ(list.getPOC(6), nullptr);
    EXPECT_EQ(list.popFront(), &c);
    EXPECT_EQ(list.getPOC(5), &a);
}

class FrameTest : public ::testing::Test
{
protected:
    // Owned by the fixture while it is not null. A test that deletes the frame and goes on must
    // store null or a new frame here, or the destructor would release it a second time.
    Frame* frame = nullptr;
    ~FrameTest() override
    {
        // Reached with a frame when a fatal assertion left the test early, and after the tests
        // that leave the release to the fixture.
        if (frame)
        {
            frame->destroy();
            delete frame;
        }
    }
};

TEST_F(FrameTest, CreateSizesRowsAndOptionalArrays)
{
    // A partly covered last CTU row counts in full: 1080 / 64 = 16.875 gives 17 rows and 1080 / 32
    // = 33.75 gives 34.
    struct
    {
        uint32_t ctu;
        int ctuInfo;
        int rows;
    } cases[] = { { 64, 0, 17 }, { 32, 1, 34 } };
    for (auto& c : cases)
    {
        // The frame keeps a pointer to p, as checked below, so it is destroyed within the
        // iteration, before p goes out of scope.
        zorv_param p = makeParam(1920, 1080, 1, c.ctu, 8);
        p.ctuInfo = c.ctuInfo;
        frame = new Frame;
        ASSERT_TRUE(frame->create(&p, nullptr));
        EXPECT_EQ(frame->numRows, c.rows);
        EXPECT_EQ(frame->param, &p);
        ASSERT_NE(frame->rcData, nullptr);
        EXPECT_EQ(frame->rcData->bufferFillFinal, 0.0);
        EXPECT_EQ(frame->rcData->totalBits, 0);
        for (int r = 0; r < frame->numRows; r++)
        {
            EXPECT_EQ(frame->reconRowFlag[r].get(), 0);
            EXPECT_EQ(frame->reconColCount[r].get(), 0);
        }
        // No offsets were passed to create, so their array is absent, and encData stays null until
        // allocEncodeData is called.
        EXPECT_EQ(frame->quantOffsets, nullptr);
        EXPECT_EQ(frame->encData, nullptr);
        EXPECT_NE(frame->lowres.lowresPlane[0], nullptr);
        if (c.ctuInfo)
        {
            // 1920 / 32 is 60 columns and 1080 / 32 rounds up to 34 rows. The 64 entries of a CTU
            // equal the number of 4x4 blocks in 32x32 samples.
            const uint32_t ctus = 60 * 34, units = 64;
            ASSERT_NE(frame->ctuInfoDepth, nullptr);
            for (uint32_t i = 0; i < ctus; i++)
                for (uint32_t u = 0; u < units; u++)
                {
                    ASSERT_EQ(frame->ctuInfoDepth[i][u], 0);
                    ASSERT_EQ(frame->ctuInfoContent[i][u], 0);
                    ASSERT_EQ(frame->ctuInfoPrevChange[i][u], 0);
                }
        }
        else
        {
            EXPECT_EQ(frame->ctuInfoDepth, nullptr);
            EXPECT_EQ(frame->ctuInfoContent, nullptr);
            EXPECT_EQ(frame->ctuInfoPrevChange, nullptr);
        }
        frame->destroy();
        delete frame;
        frame = nullptr;
    }
}

TEST_F(FrameTest, QuantOffsetsExistWhenALaterPictureBringsThem)
{
    // With qgSize 32 the count is 120 x 68 = 8160. With 8 the grid doubles each way to 240 x 136 =
    // 32640; the 136 rows are twice 68, not 1080 / 8 = 135.
    struct
    {
        uint32_t qgSize;
        uint32_t entries;
    } cases[] = { { 32, 8160 }, { 8, 32640 } };
    for (auto& c : cases)
    {
        zorv_param p = makeParam(1920, 1080);
        p.qgSize = c.qgSize;
        // A single element, while thousands of entries get allocated: create may take the pointer
        // as a sign that offsets will come, but must not copy a whole grid from it.
        float callerOffsets[1] = { 0.5f };

        // Created for a first picture with offsets: allocated at once.
        frame = new Frame;
        ASSERT_TRUE(frame->create(&p, callerOffsets));
        EXPECT_NE(frame->quantOffsets, nullptr);
        EXPECT_EQ(frame->numQuantOffsets(), c.entries);
        // A repeated call must keep the existing buffer, so pointers into it stay valid.
        float* before = frame->quantOffsets;
        ASSERT_TRUE(frame->ensureQuantOffsets());
        EXPECT_EQ(frame->quantOffsets, before);
        frame->destroy();
        delete frame;

        // Created without, then recycled for a picture with offsets.
        frame = new Frame;
        ASSERT_TRUE(frame->create(&p, nullptr));
        EXPECT_EQ(frame->quantOffsets, nullptr);
        ASSERT_TRUE(frame->ensureQuantOffsets());
        ASSERT_NE(frame->quantOffsets, nullptr);
        // Writing up to the last entry lets a sanitized build notice an allocation shorter than
        // numQuantOffsets.
        for (uint32_t i = 0; i < frame->numQuantOffsets(); i++)
            frame->quantOffsets[i] = 1.0f;
        frame->destroy();
        delete frame;
        frame = nullptr;
    }
}

TEST_F(FrameTest, EncodeDataSharesTheSequenceTablesAndClearsTheReconstruction)
{
    for (int csp : { 0, 1, 2, 3 })
    {
        zorv_param p = makeParam(200, 120, csp, 64, 8);
        SPS sps;
        fillSps(sps, p);
        frame = new Frame;
        ASSERT_TRUE(frame->create(&p, nullptr));
        ASSERT_TRUE(frame->fencPic->createOffsets(sps));
        // The SPS has to carry the four tables before allocEncodeData runs, because the
        // reconstructed picture takes its table pointers from there.
        sps.ctuOffsetY = frame->fencPic->ctuOffsetY;
        sps.ctuOffsetC = frame->fencPic->ctuOffsetC;
        sps.unitOffsetY = frame->fencPic->unitOffsetY;
        sps.unitOffsetC = frame->fencPic->unitOffsetC;

        ASSERT_TRUE(frame->allocEncodeData(&p, sps));
        FrameData* d = frame->encData;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->reconPic, frame->reconPic);
        EXPECT_EQ(frame->reconPic->ctuOffsetY, sps.ctuOffsetY);
        EXPECT_EQ(frame->reconPic->unitOffsetC, sps.unitOffsetC);
        EXPECT_EQ(d->spsRpsIdx, -1);
        EXPECT_EQ(d->param, &p);
        EXPECT_EQ(d->csp, csp);
        ASSERT_NE(d->slice, nullptr);
        EXPECT_EQ(d->slice->spsRpsIndex, -1);
        EXPECT_TRUE(d->slice->loopFilterAcrossSlices);
        ASSERT_NE(d->picCTU, nullptr);
        // 200x120 makes 4 x 2 CTUs, so index 5 lies in the second row. A 64x64 CTU has 16 x 16 =
        // 256 partitions of 4x4.
        EXPECT_EQ(d->picCTU[5].numPartitions, 256u);
        EXPECT_EQ(d->picCTU[5].chromaFormat, (uint32_t)csp);

        const PicYuv& r = *frame->reconPic;
        // The 120 lines are checked up to 128, the end of the second CTU row, and over the full
        // stride, so samples between the rows count as well.
        for (int32_t o = 0; o < 128 * r.stride; o++)
            ASSERT_EQ(r.planeOrigin[0][o], 0) << csp << " at " << o;
        // Format 0 has no chroma planes to look at. For format 1, with both shifts 1, the loop
        // covers 96 x 64 samples.
        if (csp)
        {
            for (uint32_t y = 0; y < (128u >> r.chromaShiftV); y++)
                for (int32_t x = 0; x < (int32_t)(192 >> r.chromaShiftH); x++)
                    ASSERT_EQ(r.planeOrigin[2][y * r.strideC + x], 0);
        }

        // Recycled: statistics cleared, recon kept.
        d->ctuStats[3].totalBits = 77;
        d->rowStats[1].encodedBits = 99;
        frame->chromaExtended = true;
        PicYuv* recon = frame->reconPic;
        // The frame forgets its picture while encData still holds the same address, so reinit can
        // restore the pointer without a new allocation.
        frame->reconPic = nullptr;
        frame->reinit(sps);
        EXPECT_FALSE(frame->chromaExtended);
        EXPECT_EQ(frame->reconPic, recon);
        EXPECT_EQ(d->ctuStats[3].totalBits, 0u);
        EXPECT_EQ(d->rowStats[1].encodedBits, 0u);

        // The tables are released here, once, and the frame is destroyed afterwards. Its destroy
        // must therefore neither free nor read them, although its pictures point to them.
        zorv_free(sps.ctuOffsetY);
        zorv_free(sps.ctuOffsetC);
        zorv_free(sps.unitOffsetY);
        zorv_free(sps.unitOffsetC);
        frame->destroy();
        delete frame;
        frame = nullptr;
    }
}

TEST_F(FrameTest, DestroyWithoutCreateReleasesNothingTwice)
{
    // No create, so there is nothing to release. The fixture's destructor calls destroy a third
    // time, which has to be harmless too.
    frame = new Frame;
    frame->destroy();
    frame->destroy();
    EXPECT_EQ(frame->fencPic, nullptr);
}

// A recycled frame meets more, fewer, larger and smaller payloads: the
// copies always equal the caller's, buffers large enough are reused, and
// destroy releases every entry ever allocated (sanitized builds check it).
TEST_F(FrameTest, UserSeiStorageGrowsAcrossPictures)
{
    // create is never called: the payload storage works on its own.
    frame = new Frame;
    // The largest payload, 300 bytes, starts at 300 % 7 = 6 and ends at byte 306, inside the 310.
    std::vector<uint8_t> bytes(310);   // payloads start up to 6 bytes in
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i * 7 + 1);
    struct Picture
    {
        std::vector<std::pair<int32_t, int32_t>> payloads;   // size, type
    };
    const Picture pictures[] = {
        { { { 10, 5 } } },
        { { { 20, 4 }, { 300, 5 }, { 0, 6 } } },   // more and larger
        { { { 5, 4 } } },                          // fewer and smaller: buffer kept
        { {} },
        { { { 40, 5 }, { 1, 4 }, { 2, 5 }, { 3, 4 } } },
    };
    const uint8_t* firstBuffer = nullptr;
    for (size_t n = 0; n < sizeof(pictures) / sizeof(pictures[0]); n++)
    {
        SCOPED_TRACE(testing::Message() << "picture " << n);
        std::vector<zorv_user_sei_payload> in;
        for (const auto& pl : pictures[n].payloads)
            in.push_back({ pl.first, pl.second, bytes.data() + pl.first % 7 });
        // For the picture without payloads the count is 0 and data() may be null, which
        // copyUserSei has to accept.
        ASSERT_TRUE(frame->copyUserSei((int32_t)in.size(), in.data()));
        ASSERT_EQ(frame->userSeiCount, (int32_t)in.size());
        for (size_t i = 0; i < in.size(); i++)
        {
            EXPECT_EQ(frame->userSei[i].payloadSize, in[i].payloadSize);
            EXPECT_EQ(frame->userSei[i].payloadType, in[i].payloadType);
            // The frame must hold its own copy, as the caller's memory may be gone before the
            // payload is used. Even the empty payload must not keep the caller's pointer.
            EXPECT_NE(frame->userSei[i].payload, in[i].payload);
            // An empty payload may have no buffer, and memcmp must not be given null even for a
            // length of 0.
            if (in[i].payloadSize)
            {
                EXPECT_EQ(memcmp(frame->userSei[i].payload, in[i].payload, (size_t)in[i].payloadSize), 0);
            }
        }
        // Slot 0 holds 20 bytes in picture 1 and needs 5 in picture 2, so the address has to stay
        // the same.
        if (n == 1)
            firstBuffer = frame->userSei[0].payload;
        if (n == 2)
        {
            EXPECT_EQ(frame->userSei[0].payload, firstBuffer);
        }
    }
    EXPECT_GE(frame->userSeiAllocated, 4);

    // A negative size fails the call and resets the count, so the four payloads of the last
    // picture are not taken for those of the new one.
    const zorv_user_sei_payload negative = { -1, 5, bytes.data() };
    EXPECT_FALSE(frame->copyUserSei(1, &negative));
    EXPECT_EQ(frame->userSeiCount, 0);
}

} // namespace
