/*
 * Tests the reference picture set, the slice's default fields, the building of the two reference
 * lists and the end address of a slice. The list tests put frames of known POCs into a PicList,
 * fill a slice's RPS with POC differences, request list lengths in numRefIdx, and call
 * setRefPicList. That call reads the slice type, the POC, the sorted set and the requested
 * lengths, so all of them are set first. It may change numRefIdx, which the tests check together
 * with the entries.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zorv/common/frame.h"
#include "zorv/common/piclist.h"
#include "zorv/common/slice.h"
#include "tests/zorv/picture_testutil.h"

using namespace zorv;

namespace {

TEST(RPS, SortPutsNearestPastFirstAndFutureAscending)
{
    RPS rps;
    const int32_t deltas[] = { 2, -1, -4, 1, -2 };
    const bool used[] = { true, false, true, false, true };
    for (int i = 0; i < 5; i++)
    {
        rps.deltaPocs[i] = deltas[i];
        rps.used[i] = used[i];
        rps.pocs[i] = 100 + deltas[i];
    }
    rps.numPictures = 5;
    rps.numNegative = 3;
    rps.numPositive = 2;
    // Sorting must move each used flag with its delta: -4 goes from slot 2 with its true flag, and
    // -1 from slot 1 with its false one. The pocs array is left as it was, so after the sort its
    // index no longer matches that of deltaPocs.
    rps.sortDeltaPOC();
    const int32_t expectDeltas[] = { -1, -2, -4, 1, 2 };
    const bool expectUsed[] = { false, true, true, false, true };
    for (int i = 0; i < 5; i++)
    {
        EXPECT_EQ(rps.deltaPocs[i], expectDeltas[i]) << i;
        EXPECT_EQ(rps.used[i], expectUsed[i]) << i;
        EXPECT_EQ(rps.pocs[i], 100 + deltas[i]) << "pocs keep the collection order";
    }
}

TEST(Slice, StartsWithTheHeaderDefaults)
{
    Slice s;
    EXPECT_EQ(s.spsRpsIndex, -1);
    EXPECT_TRUE(s.loopFilterAcrossSlices);
    EXPECT_EQ(s.initQpMinus26, 0);
    EXPECT_EQ(s.defaultNumRefIdx[0], 1);
    EXPECT_EQ(s.defaultNumRefIdx[1], 1);
    EXPECT_EQ(s.numRefIdx[0], 0);
    EXPECT_EQ(s.lastIdrPoc, 0);
    EXPECT_EQ(s.rps.numPictures, 0);
    for (int l = 0; l < 2; l++)
        for (int r = 0; r < MAX_NUM_REF; r++)
            for (int p = 0; p < 3; p++)
            {
                // Weight 1 with a denominator of 2^0 and offset 0 leaves a prediction unchanged.
                const WeightParam& w = s.weights[l][r][p];
                EXPECT_EQ(w.log2WeightDenom, 0u);
                EXPECT_EQ(w.weight, 1);
                EXPECT_EQ(w.offset, 0);
                EXPECT_FALSE(w.present);
            }
    // A high index in list 1 and the third plane is dirtied, so a reset that covered only the
    // first entries would be noticed.
    s.weights[1][15][2].set(6, 70, -3, true);
    s.disableWeights();
    EXPECT_EQ(s.weights[1][15][2].weight, 1);
    EXPECT_FALSE(s.weights[1][15][2].present);
}

// A picture list holding frames of the given POCs, newest first.
struct RefListFixture
{
    std::vector<Frame*> frames;
    PicList list;

    // Each frame is pushed to the front, so POCs must be given in ascending order for the list to
    // run newest first. The frames vector keeps the pointers that the destructor deletes.
    explicit RefListFixture(std::initializer_list<int> pocs)
    {
        for (int poc : pocs)
        {
            Frame* f = new Frame;
            f->poc = poc;
            frames.push_back(f);
            list.pushFront(*f);
        }
    }
    ~RefListFixture()
    {
        for (Frame* f : frames)
            delete f;
    }
};

void setRps(Slice& s, int poc, std::initializer_list<int> deltas)
{
    // Starts from a fresh RPS, marks each entry as used and counts it by sign, then sorts. Tests
    // that clear a used flag must do so afterwards, by sorted position.
    s.poc = poc;
    s.rps = RPS();
    for (int d : deltas)
    {
        s.rps.deltaPocs[s.rps.numPictures] = d;
        s.rps.used[s.rps.numPictures++] = true;
        (d < 0 ? s.rps.numNegative : s.rps.numPositive)++;
    }
    s.rps.sortDeltaPOC();
}

struct ListCase
{
    int sliceType;
    std::vector<int> deltas;
    // These are the requested lengths; the sizes of list0 and list1 give the lengths expected
    // after construction.
    int numRefIdx0, numRefIdx1;
    std::vector<int> list0, list1;    // POC differences of the entries
};

void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << "type " << c.sliceType << " with " << c.deltas.size() << " references";
}

class SliceRefLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(SliceRefLists, FollowTheStandardListConstruction)
{
    const ListCase c = GetParam();
    // POC 15 sits in the middle of the list, so differences from -5 to 5 all have a frame.
    RefListFixture pics({ 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 });
    Slice s;
    s.sliceType = c.sliceType;
    setRps(s, 15, {});
    for (int d : c.deltas)
    {
        s.rps.deltaPocs[s.rps.numPictures] = d;
        s.rps.used[s.rps.numPictures++] = true;
        (d < 0 ? s.rps.numNegative : s.rps.numPositive)++;
    }
    s.rps.sortDeltaPOC();
    s.numRefIdx[0] = c.numRefIdx0;
    s.numRefIdx[1] = c.numRefIdx1;
    s.setRefPicList(pics.list);

    const std::vector<int>* expected[2] = { &c.list0, &c.list1 };
    for (int l = 0; l < 2; l++)
    {
        ASSERT_EQ(s.numRefIdx[l], (int)expected[l]->size()) << "list " << l;
        for (int r = 0; r < s.numRefIdx[l]; r++)
        {
            ASSERT_NE(s.refFrames[l][r], nullptr);
            EXPECT_EQ(s.refFrames[l][r]->poc, 15 + (*expected[l])[r]) << l << "," << r;
            EXPECT_EQ(s.refPocs[l][r], 15 + (*expected[l])[r]);
        }
        // The slot at index MAX_NUM_REF is read too, so even a full list is followed by a null
        // entry.
        for (int r = s.numRefIdx[l]; r <= MAX_NUM_REF; r++)
            EXPECT_EQ(s.refFrames[l][r], nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SliceRefLists, ::testing::Values(
    ListCase{ P_SLICE, { -1, -2, -3 }, 3, 1, { -1, -2, -3 }, {} },
    ListCase{ B_SLICE, { -1, -3, 1 }, 1, 1, { -1 }, { 1 } },
    ListCase{ B_SLICE, { -1, 1 }, 2, 1, { -1, 1 }, { 1 } },
    ListCase{ B_SLICE, { -2, 3, -1, 1 }, 4, 2, { -1, -2, 1, 3 }, { 1, 3 } },
    ListCase{ P_SLICE, { -1, -2 }, 5, 0, { -1, -2, -1, -2, -1 }, {} },
    ListCase{ B_SLICE, { -1, 2 }, 3, 3, { -1, 2, -1 }, { 2, -1, 2 } },
    ListCase{ I_SLICE, { -1, -2 }, 2, 1, {}, {} }));

TEST(Slice, UnusedEntriesStayOutOfTheLists)
{
    RefListFixture pics({ 1, 2, 3, 4 });
    Slice s;
    s.sliceType = P_SLICE;
    setRps(s, 4, { -1, -2, -3 });
    // Slot 0 holds delta -1 after sorting; with it skipped, the two requested entries are POCs 2
    // and 1.
    s.rps.used[0] = false;                   // POC 3
    s.numRefIdx[0] = 2;
    s.setRefPicList(pics.list);
    EXPECT_EQ(s.refPocs[0][0], 2);
    EXPECT_EQ(s.refPocs[0][1], 1);
}

TEST(Slice, ActiveEntriesWithoutPicturesLeaveTheListEmpty)
{
    RefListFixture pics({ 8 });
    Slice s;
    s.sliceType = P_SLICE;
    setRps(s, 8, { -4 });
    s.rps.used[0] = false;                   // an intra-random-access picture's set
    s.numRefIdx[0] = 1;
    s.setRefPicList(pics.list);
    // With no usable candidate there is nothing to repeat, so the requested length of 1 must fall
    // to 0.
    EXPECT_EQ(s.numRefIdx[0], 0);
    EXPECT_EQ(s.refFrames[0][0], nullptr);
}

TEST(Slice, RealEndAddressStopsAtTheLastPartitionInsideThePicture)
{
    zorv_param p = zorv_test::makeParam(1920, 1080, 1, 64, 8);
    SPS sps;
    zorv_test::fillSps(sps, p);
    Slice s;
    s.sps = &sps;
    // The picture has 30 x 17 CTUs, and the last row shows 1080 - 1024 = 56 lines, or 14 partition
    // rows. In CTU 509 the highest z-order index inside is column 15, row 13, which is 247, so the
    // end is 248.
    EXPECT_EQ(s.realEndAddress(510 * 256), 509u * 256 + 248);

    // A picture of whole CTUs ends at the end.
    zorv_param q = zorv_test::makeParam(1280, 768, 1, 64, 8);
    SPS whole;
    zorv_test::fillSps(whole, q);
    s.sps = &whole;
    EXPECT_EQ(s.realEndAddress(240 * 256), 240u * 256);

    // Cut in both directions: 200 x 120 with 64 CTUs leaves 8 x 56 visible in
    // the corner CTU; the end is one past the last z-order partition inside it.
    zorv_param r = zorv_test::makeParam(200, 120, 1, 64, 8);
    SPS cut;
    zorv_test::fillSps(cut, r);
    s.sps = &cut;
    uint32_t last = 0;
    for (uint32_t i = 0; i < 256; i++)
        if (g_zscanToPelX[i] < 8 && g_zscanToPelY[i] < 56)
            last = i;
    // Searching all indices is needed because z-order does not follow rows. The last one inside is
    // column 1, row 13, index 163, so the end is 7 * 256 + 164.
    EXPECT_EQ(s.realEndAddress(8 * 256), 7u * 256 + last + 1);
}

} // namespace
