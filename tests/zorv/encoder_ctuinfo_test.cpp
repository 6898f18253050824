// The hand-over of a caller's per-CTU information to a queued or coded
// picture: the copies, the change map taken over from the picture before and
// the wake-up of the frame encoder.
#include <gtest/gtest.h>

#include <vector>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/frame.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/frameencoder.h"
#include "zorv/encoder/slicetype.h"

using namespace zorv;
using zorv_test::validParam;

namespace {

const int kCtus = 2;   // 128x64 in 64x64 CTUs

// What a caller hands in: per CTU an address, partitions and 64 values.
struct CallerInfo
{
    zorv_ctu_info_t ctus[kCtus];
    int32_t values[kCtus][64];
    zorv_ctu_info_t* pointers[kCtus];
    // The seed shifts both patterns, so two instances differ at the same index: values[0][0] is 14
    // % 3 = 2 for seed 2 but 21 % 3 = 0 for seed 3.
    explicit CallerInfo(int seed)
    {
        for (int i = 0; i < kCtus; i++)
        {
            ctus[i].ctuAddress = i;
            for (int j = 0; j < 64; j++)
            {
                ctus[i].ctuPartitions[j] = (seed + i + j) % 4;
                values[i][j] = (seed * 7 + i * 64 + j) % 3;   // 0, 1 or 2
            }
            // Both pointers lead back into this object, so a copied instance would still point at
            // the arrays of its source.
            ctus[i].ctuInfo = values[i];
            pointers[i] = &ctus[i];
        }
    }
};

class CtuInfo : public testing::Test
{
protected:
    zorv_param p = validParam(128, 64);
    Encoder enc;
    Lookahead* lookahead = nullptr;
    FrameEncoder coder;
    Frame frames[3];
    void SetUp() override
    {
        p.ctu = 64;
        p.frameThreads = 1;
        enc.param = &p;
        lookahead = new Lookahead(&p, nullptr);
        enc.lookahead = lookahead;
        enc.frameEncoders[0] = &coder;
        for (Frame& f : frames)
            f.param = &p;
    }
    // Empties the queues and the frame encoder and drops the copies.
    void clear()
    {
        while (lookahead->inputQueue.popFront()) {}
        while (lookahead->outputQueue.popFront()) {}
        coder.frame = nullptr;
        for (Frame& f : frames)
            f.releaseCtuInfo();
    }
    void TearDown() override
    {
        // Has to run before the delete, because clear() pops from the lookahead's queues.
        clear();
        delete lookahead;
        // enc must hold neither pointer when it is destroyed: the lookahead is already deleted,
        // and coder, declared after enc, is destroyed before it.
        enc.lookahead = nullptr;
        enc.frameEncoders[0] = nullptr;
        enc.param = nullptr;
        coder.frame = nullptr;
        for (Frame& f : frames)
            f.releaseCtuInfo();
    }
    // A zero timeout polls without blocking, and the wait returns true when it timed out. A
    // successful poll uses up the signal, so the next call returns false until the frame is
    // signalled again.
    static bool woken(Frame& f) { return !f.ctuInfoArrived.waitWithTimeout(0); }
};

// A failed ASSERT leaves only this helper; the calling test goes on.
void expectCopied(const Frame& f, const CallerInfo& given)
{
    ASSERT_NE(f.ctuInfo, nullptr);
    ASSERT_NE(*f.ctuInfo, nullptr);
    for (int i = 0; i < kCtus; i++)
    {
        const zorv_ctu_info_t& c = (*f.ctuInfo)[i];
        EXPECT_EQ(c.ctuAddress, i);
        EXPECT_NE(c.ctuInfo, given.values[i]);   // a copy of its own
        for (int j = 0; j < 64; j++)
        {
            EXPECT_EQ(c.ctuPartitions[j], given.ctus[i].ctuPartitions[j]);
            EXPECT_EQ(c.ctuInfo[j], given.values[i][j]);
        }
    }
}

TEST_F(CtuInfo, QueuedPictureGetsCopiesAndItsFrameEncoderIsWoken)
{
    Frame& f = frames[0];
    f.poc = 0;
    lookahead->inputQueue.pushBack(f);
    CallerInfo given(1);
    EXPECT_EQ(enc.copyCtuInfo(given.pointers, 0), 0);
    expectCopied(f, given);
    // No picture precedes POC 0, so there is no map to take over and every entry is zero.
    for (int k = 0; k < 64 * kCtus; k++)
        EXPECT_EQ(f.ctuInfoChangePoc[k], 0);
    EXPECT_TRUE(woken(f));
    EXPECT_FALSE(woken(f));   // once
}

struct ChangeCase
{
    const char* name;
    int poc;
    bool predecessorQueued;   // else it is being coded
    bool mapFromPredecessor;
};

TEST_F(CtuInfo, ChangeMapComesFromThePictureBefore)
{
    const ChangeCase cases[] = {
        { "QueuedPredecessor", 5, true, true },
        { "PredecessorBeingCoded", 5, false, true },
        { "SecondPictureKeepsZeros", 1, true, false },
    };
    for (const ChangeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's frames, so queue entries, the coded picture and copies of
        // the previous case have to go first.
        clear();
        Frame& prev = frames[1];
        Frame& cur = frames[2];
        prev.poc = c.poc - 1;
        cur.poc = c.poc;
        if (c.predecessorQueued)
            lookahead->outputQueue.pushBack(prev);
        else
            coder.frame = &prev;
        lookahead->inputQueue.pushBack(cur);

        CallerInfo before(2), now(3);
        ASSERT_EQ(enc.copyCtuInfo(before.pointers, c.poc - 1), 0);
        // Distinct marks, written after prev's own hand-over and before cur's, show which entries
        // cur takes over unchanged.
        for (int k = 0; k < 64 * kCtus; k++)
            prev.ctuInfoChangePoc[k] = 100 + k;
        ASSERT_EQ(enc.copyCtuInfo(now.pointers, c.poc), 0);
        expectCopied(cur, now);
        for (int i = 0; i < kCtus; i++)
            for (int j = 0; j < 64; j++)
            {
                int expected = 0;
                // The value 2 in the predecessor's information, not in cur's own, replaces an
                // entry with the predecessor's POC. For POC 5, index 0 has 14 % 3 = 2 and expects
                // 4, while index 1 has 15 % 3 = 0 and keeps the mark 101.
                if (c.mapFromPredecessor)
                    expected = before.values[i][j] == 2 ? c.poc - 1 : 100 + i * 64 + j;
                ASSERT_EQ(cur.ctuInfoChangePoc[i * 64 + j], expected) << i << " " << j;
            }
        // This also uses up the signal, so the next case, which reuses the frame, cannot pass on
        // an old one.
        EXPECT_TRUE(woken(cur));
    }
}

TEST_F(CtuInfo, PredecessorWithoutInformationIsNoPredecessor)
{
    Frame& prev = frames[1];
    Frame& cur = frames[2];
    prev.poc = 6;
    // A POC above 1 keeps this apart from the second picture, whose map stays zero even with an
    // informed predecessor.
    cur.poc = 7;
    coder.frame = &prev;   // coded, but never given information
    lookahead->inputQueue.pushBack(cur);
    CallerInfo given(4);
    EXPECT_EQ(enc.copyCtuInfo(given.pointers, 7), 0);
    for (int k = 0; k < 64 * kCtus; k++)
        EXPECT_EQ(cur.ctuInfoChangePoc[k], 0);
}

TEST_F(CtuInfo, PictureBeingCodedIsServed)
{
    Frame& f = frames[0];
    f.poc = 9;
    // The picture is in neither queue, so it can be found only through the frame encoder.
    coder.frame = &f;
    CallerInfo given(5);
    EXPECT_EQ(enc.copyCtuInfo(given.pointers, 9), 0);
    expectCopied(f, given);
    EXPECT_TRUE(woken(f));
}

TEST_F(CtuInfo, UnknownPictureIsRefusedAtOnce)
{
    Frame& f = frames[0];
    f.poc = 2;
    lookahead->inputQueue.pushBack(f);
    coder.frame = &frames[1];
    frames[1].poc = 3;
    CallerInfo given(6);
    // POC 8 matches neither the queued picture 2 nor the coded picture 3, so the call must return
    // without copying or signalling anything.
    EXPECT_EQ(enc.copyCtuInfo(given.pointers, 8), -1);
    EXPECT_EQ(f.ctuInfo, nullptr);
    EXPECT_FALSE(woken(f));
    EXPECT_FALSE(woken(frames[1]));
}

} // namespace
