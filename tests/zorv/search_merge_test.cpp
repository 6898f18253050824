// Merge candidates, predictor choice, lowres vectors, search windows and
// direction bits of the inter search.
#include "zorv/encoder/search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/zorv/search_testutil.h"
#include "tests/zorv/support/hadamard.h"
#include "zorv/common/scalinglist.h"

using namespace zorv;
using searchtest::InterSearchPicture;
using searchtest::SearchPicture;


// The expected result is built independently: the candidate list is read from the CU, each entry
// is priced with the fixture's model cost plus the rate of its index, and mergeEstimation has to
// return the same cost, index, bits, vector and direction.
TEST(MergeEstimation, CostIsModelSatdPlusIndexBitsAndTheFirstCheapestWins)
{
    // Vectors are in quarter samples: (8, -4) is a whole-sample shift of (2, -1), (-13, 6) falls
    // between samples in both directions, and zero is the plain co-located block.
    const MV leftMvs[] = { MV(8, -4), MV(-13, 6), MV(0, 0) };
    for (bool chroma : { false, true })
        for (const MV& leftMv : leftMvs)
        {
            SCOPED_TRACE(testing::Message() << "chroma " << chroma << " left mv " << leftMv.x << "," << leftMv.y);
            SearchPicture f;
            // The coded CU lies in CTU 3 of a picture two CTUs wide, so CTU 2 is its left
            // neighbour and CTU 1 the one above. Their differing vectors give the candidate list
            // distinct entries to rank.
            f.interNeighbour(2, leftMv);
            f.interNeighbour(1, MV(-3, 21));
            f.setSource(4, 0, PART_2NxN);
            CUData& cu = f.cu();
            PredictionUnit pu(cu, f.geom, 1);
            // The chroma pass also raises the refinement level from 2 to 3. The assertion that
            // follows makes sure the search really measures with or without chroma as the model
            // does; otherwise the two costs could not be compared.
            f.search.me.setSourcePU(f.fenc, 3, 0, (int)pu.puAbsPartIdx, pu.width, pu.height, 1, chroma ? 3 : 2, chroma);
            ASSERT_EQ(f.search.me.useChromaSatd, chroma);

            MVField cand[5][2];
            uint8_t dir[5];
            uint32_t n = cu.getInterMergeCandidates(pu.puAbsPartIdx, 1, cand, dir);
            ASSERT_EQ(n, 5u);
            uint32_t best = UINT32_MAX, bestIndex = 0;
            for (uint32_t i = 0; i < n; i++)
            {
                // The index is coded in truncated unary, so the last one needs no terminating bit:
                // with five candidates the indices 0 to 4 take 1, 2, 3, 4 and 4 bits.
                uint32_t bits = i + 1 < n ? i + 1 : i;
                uint32_t cost = f.modelCost(pu, cand[i][0].mv, chroma) + f.search.rdModel.getCost(bits);
                // The strict comparison keeps the lower index when two candidates cost the same,
                // and the search must break ties the same way.
                if (cost < best)
                {
                    best = cost;
                    bestIndex = i;
                }
            }
            Search::MergeData m;
            EXPECT_EQ(f.search.mergeEstimation(cu, f.geom, pu, 1, m), best);
            EXPECT_EQ(m.index, bestIndex);
            EXPECT_EQ(m.bits, bestIndex + 1 < n ? bestIndex + 1 : bestIndex);
            EXPECT_EQ(m.mvField[0].mv, cand[bestIndex][0].mv);
            EXPECT_EQ(m.dir, dir[bestIndex]);
        }
}

TEST(MergeEstimation, EightByEightCandidatesAreUniDirectional)
{
    // An 8x8 CU split into two 4x8 PUs is set beside a bi-predicted neighbour. The inherited
    // candidate must lose its list 1 half, both in the direction bits and in the reference index.
    SearchPicture f;
    Slice& s = *f.pic.data.slice;
    s.sliceType = B_SLICE;
    CUData& left = f.pic.ctu(2);
    f.interNeighbour(2, MV(4, 4));
    // Direction 3 sets the bits of both lists. List 1 also needs a valid reference index in each
    // partition, or the neighbour would not be a consistent bi-predicted block.
    memset(left.interDir, 3, left.numPartitions);
    memset(left.refIndex[1], 0, left.numPartitions);
    f.setSource(3, 0, PART_Nx2N);
    PredictionUnit pu(f.cu(), f.geom, 0);
    f.search.me.setSourcePU(f.fenc, 3, 0, 0, pu.width, pu.height, 1, 2, false);
    Search::MergeData m;
    // UINT32_MAX means that no candidate was usable, in which case the fields checked next would
    // say nothing.
    ASSERT_NE(f.search.mergeEstimation(f.cu(), f.geom, pu, 0, m), UINT32_MAX);
    EXPECT_EQ(m.dir & 2, 0u);
    EXPECT_EQ(m.mvField[1].refIdx, -1);
}

// With frame threads, only candidates inside the rows the slice may reach
// are ranked (zero motion included, in every CTU row), and none that reaches
// the search range below.
TEST(MergeEstimation, FrameParallelCandidatesStayInTheSliceWindowAndRange)
{
    // The slice bounds are inclusive and in quarter samples: 64 passes a maximum of 64, 65 does
    // not, and -9 falls below -8. The single-slice rows pass a window of 0..0, which must be
    // ignored. There the range of 57 samples decides: 231 >> 2 is 57 and passes, 232 >> 2 is 58
    // and does not. The last row shows that the range still holds when a wide slice window would
    // allow the vector.
    struct Case
    {
        int slices, minY, maxY, mvY;
        bool usable;
    } cases[] = {
        { 2, -64, 64, 0, true }, { 2, -64, 64, 64, true }, { 2, -64, 64, 65, false }, { 2, -8, 64, -9, false },
        { 1, 0, 0, 231, true },  { 1, 0, 0, 232, false }, { 2, -300, 300, 232, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "slices " << c.slices << " window " << c.minY << ".." << c.maxY << " mv.y "
                                        << c.mvY);
        SearchPicture f;
        f.pic.param.slices = (uint32_t)c.slices;
        f.pic.param.merange = 57;
        f.search.frameParallel = true;
        f.search.sliceMinY = (int16_t)c.minY;
        f.search.sliceMaxY = (int16_t)c.maxY;
        // With a longer list, another candidate could be chosen in place of a rejected one, and
        // the returned cost would no longer tell whether this vector was accepted.
        f.pic.data.slice->maxNumMergeCand = 1; // the left neighbour's vector only
        f.interNeighbour(2, MV(0, (int16_t)c.mvY));
        f.setSource(4, 0, PART_2NxN);
        PredictionUnit pu(f.cu(), f.geom, 0);
        f.search.me.setSourcePU(f.fenc, 3, 0, 0, pu.width, pu.height, 1, 2, false);
        Search::MergeData m{};
        uint32_t cost = f.search.mergeEstimation(f.cu(), f.geom, pu, 0, m);
        EXPECT_EQ(cost != UINT32_MAX, c.usable);
    }
}

TEST(MotionPredictors, SelectionByPredictionSadAndRefinementByBits)
{
    // The source is the reference displaced by (3, -2) samples: that
    // predictor predicts it exactly.
    const MV exact(12, -8), other(-20, 4);
    // The exact predictor, (3, -2) samples times four, sits at index 1, so a selection that merely
    // defaults to 0 fails.
    const MV amvp[2] = { other, exact };
    // Predictions come from the reconstruction, whether the searcher's luma
    // plane is the reconstruction or a weighted copy of it (flat here, where
    // every predictor would tie).
    for (bool weighted : { false, true })
    {
        SCOPED_TRACE(weighted ? "weighted" : "unweighted");
        InterSearchPicture f;
        std::vector<pixel> flat;
        if (weighted)
        {
            const PicYuv& r = f.ref.pic;
            // The flat plane has the reconstruction's stride and vertical margins, and its pointer
            // is moved to the first picture sample, so positions outside the picture stay within
            // the buffer.
            flat.assign((size_t)(r.height + 2 * r.lumaMarginY) * r.stride, 128);
            f.refs[0][0].fpelPlane[0] = flat.data() + (intptr_t)r.lumaMarginY * r.stride + r.lumaMarginX;
        }
        f.setSource(4, 0, PART_2Nx2N);
        PredictionUnit pu(f.cu(), f.geom, 0);
        f.search.me.setSourcePU(f.fenc, 3, 0, 0, 16, 16, 1, 2, false);
        EXPECT_EQ(f.search.selectMVP(f.cu(), pu, amvp, 0, 0), 1);
        // Swapping the pair shows that the choice follows the vector and not its position; two
        // equal predictors then settle on index 0.
        const MV swapped[2] = { exact, other };
        EXPECT_EQ(f.search.selectMVP(f.cu(), pu, swapped, 0, 0), 0);
        const MV same[2] = { other, other };
        EXPECT_EQ(f.search.selectMVP(f.cu(), pu, same, 0, 0), 0);
    }

    SearchPicture f;

    // checkBestMVP: the other predictor codes mv in fewer bits.
    MV mv(13, -8);
    int mvpIdx = 0;
    uint32_t bits0 = BitCost::mvBits(mv, other), bits1 = BitCost::mvBits(mv, exact);
    ASSERT_LT(bits1, bits0);
    // The extra 4 bits stand for the rest of the PU's rate. They must survive the switch of
    // predictor, which exchanges just the vector's share.
    uint32_t bits = bits0 + 4, cost = 1000;
    EXPECT_EQ(f.search.checkBestMVP(amvp, mv, mvpIdx, bits, cost), exact);
    EXPECT_EQ(mvpIdx, 1);
    EXPECT_EQ(bits, bits1 + 4);
    // The cost is corrected by taking off the rate cost of the old total and adding that of the
    // new total, leaving the distortion part of the 1000 untouched.
    EXPECT_EQ(cost, 1000 - f.search.rdModel.getCost(bits0 + 4) + f.search.rdModel.getCost(bits1 + 4));
    // Equal bits keep the current index.
    const MV twins[2] = { MV(0, 4), MV(0, -4) };
    // The vector differences (0, -4) and (0, 4) have the same size and so the same bits. Starting
    // from index 1 tells keeping the current predictor apart from falling back to 0.
    mvpIdx = 1;
    bits = 9;
    cost = 77;
    EXPECT_EQ(f.search.checkBestMVP(twins, MV(0, 0), mvpIdx, bits, cost), twins[1]);
    EXPECT_EQ(mvpIdx, 1);
    EXPECT_EQ(bits, 9u);
    EXPECT_EQ(cost, 77u);
}

TEST(MotionPredictors, LowresVectorOfThePuCentreDoubled)
{
    SearchPicture f;
    // Partition 48 counts 4x4 units in z-order: 48 / 16 = 3 is the fourth 16x16 block, at (16, 16)
    // inside the CTU at (64, 64).
    f.setSource(4, 48, PART_2NxN);
    Slice& s = *f.pic.data.slice;
    Lowres& lowres = f.pic.frame.lowres;
    f.pic.param.bframes = 1;
    lowres.maxBlocksInRow = 8;
    std::vector<MV> field(64, MV(0, 0));
    // Each entry encodes its own index, so the returned vector reveals which lowres block was
    // read.
    for (int i = 0; i < 64; i++)
        field[(size_t)i] = MV((int16_t)i, (int16_t)-i);
    // The field is stored under picture distance minus one, here 10 - 8 - 1 = 1. The original
    // pointer is put back at the end, because the test's vector is destroyed before the picture.
    MV* saved = lowres.mvs[0][1];
    lowres.mvs[0][1] = field.data();
    s.poc = 10;
    s.refPocs[0][0] = 8;
    // PU 1 of the 16x16 CU at (80, 80): 16x8 at (80, 88), centre (88, 92).
    PredictionUnit pu(f.cu(), f.geom, 1);
    // The lowres blocks cover 16x16 samples at full size, eight to a row: 5 * 8 + 5 = 45, so the
    // doubled vector is (90, -90).
    int entry = (92 >> 4) * 8 + (88 >> 4);
    EXPECT_EQ(f.search.getLowresMV(f.cu(), pu, 0, 0), MV((int16_t)(2 * entry), (int16_t)(-2 * entry)));
    s.refPocs[0][0] = 7; // three pictures away with one B picture: none
    EXPECT_EQ(f.search.getLowresMV(f.cu(), pu, 0, 0), MV(0, 0));
    s.refPocs[0][0] = 8;
    // The mark is set in entry 0 although entry 45 is the one looked up: it disqualifies the whole
    // field.
    field[0].x = 0x7FFF; // not estimated
    EXPECT_EQ(f.search.getLowresMV(f.cu(), pu, 0, 0), MV(0, 0));
    lowres.mvs[0][1] = saved;
}

TEST(MotionPredictors, SearchWindow)
{
    SearchPicture f;
    f.setSource(4, 0, PART_2Nx2N);
    MV mvmin, mvmax;
    // The predictor and the widened range are in quarter samples, the resulting window in whole
    // samples, rounded down: x runs from -54 >> 2 = -14 to 74 >> 2 = 18, and y from -18 to 14.
    f.search.setSearchRange(f.cu(), MV(10, -6), 16, mvmin, mvmax);
    EXPECT_EQ(mvmin, MV((10 - 64) >> 2, (-6 - 64) >> 2));
    EXPECT_EQ(mvmax, MV((10 + 64) >> 2, (-6 + 64) >> 2));

    // The window is clipped to the margins around the picture.
    f.search.setSearchRange(f.cu(), MV(0, 0), 1000, mvmin, mvmax);
    // 4000 is the range of 1000 samples in quarter samples. Clipping comes before the shift to
    // whole samples, so the expected corners are formed in that order too.
    MV lo(-4000, -4000), hi(4000, 4000);
    f.cu().clipMv(lo);
    f.cu().clipMv(hi);
    EXPECT_EQ(mvmin, MV((int16_t)(lo.x >> 2), (int16_t)(lo.y >> 2)));
    EXPECT_EQ(mvmax, MV((int16_t)(hi.x >> 2), (int16_t)(hi.y >> 2)));

    // Rows not yet reconstructed by the frame above: a one-row window.
    f.search.refLagPixels = 3;
    // The window around row 10 would span rows 6 to 14, entirely below the limit of 3. Both ends
    // are lowered, so the minimum never ends up above the maximum.
    f.search.setSearchRange(f.cu(), MV(0, 40), 4, mvmin, mvmax);
    EXPECT_EQ(mvmin.y, 3);
    EXPECT_EQ(mvmax.y, 3);

    // The slice's rows with frame threads and several slices.
    f.search.refLagPixels = 1000;
    f.search.frameParallel = true;
    f.pic.param.slices = 2;
    f.search.sliceMinY = -20;
    f.search.sliceMaxY = 36;
    f.search.setSearchRange(f.cu(), MV(0, 0), 64, mvmin, mvmax);
    EXPECT_EQ(mvmin.y, -20 >> 2);
    EXPECT_EQ(mvmax.y, 36 >> 2);
}

// Intra refresh in P pictures: a CU left of the refresh column may not
// reach the columns its reference has not refreshed yet (12 quarter
// samples short of them); other CUs, B pictures and completed references
// keep the window.
TEST(MotionPredictors, IntraRefreshKeepsVectorsOutOfUnrefreshedColumns)
{
    // The first row meets all conditions; each later one breaks a single condition: the CU's
    // column 1 is not left of the refresh start, the reference is refreshed up to that start, the
    // slice is B, or intra refresh is off.
    const struct
    {
        int sliceType;
        int refresh;
        uint32_t startCol, refEndCol;
        bool limited;
    } cases[] = {
        { P_SLICE, 1, 2, 1, true },  { P_SLICE, 1, 1, 1, false }, { P_SLICE, 1, 2, 2, false },
        { B_SLICE, 1, 2, 1, false }, { P_SLICE, 0, 2, 1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.sliceType << " refresh " << c.refresh << " start "
                                        << c.startCol << " reference end " << c.refEndCol);
        SearchPicture f;
        f.setSource(4, 0, PART_2Nx2N);   // CTU column 1 of 2
        // The unrestricted window is taken before any refresh state is set, as the baseline for
        // both outcomes.
        MV baseMin, baseMax;
        f.search.setSearchRange(f.cu(), MV(-8, 4), 48, baseMin, baseMax);

        Slice& s = *f.pic.data.slice;
        s.sliceType = c.sliceType;
        f.pic.param.intraRefresh = c.refresh;
        f.pic.data.refreshStartCol = c.startCol;
        FrameData refData;
        refData.refreshEndCol = c.refEndCol;
        Frame refFrame;
        refFrame.encData = &refData;
        s.refFrames[0][0] = &refFrame;
        MV mvmin, mvmax;
        f.search.setSearchRange(f.cu(), MV(-8, 4), 48, mvmin, mvmax);
        // The limit in quarter samples: (refreshed columns' end - CU x) * 4 - 12.
        const int safe = ((int)c.refEndCol * 64 - 64) * 4 - 12;
        // In the limited case the reference is refreshed up to x = 64, where the CU starts, so the
        // limit is 0 * 4 - 12 = -12, or -3 whole samples. Both horizontal ends are held to it,
        // while the vertical ones must not change.
        EXPECT_EQ(mvmax.x, c.limited ? std::min((int)baseMax.x, safe >> 2) : baseMax.x);
        EXPECT_EQ(mvmin.x, c.limited ? std::min((int)baseMin.x, safe >> 2) : baseMin.x);
        EXPECT_EQ(mvmin.y, baseMin.y);
        EXPECT_EQ(mvmax.y, baseMax.y);
        // The slice outlives these local objects, and refFrame does not own refData, so both links
        // are cut before the locals are destroyed.
        s.refFrames[0][0] = nullptr;
        refFrame.encData = nullptr;
        s.sliceType = P_SLICE;
    }
}

TEST(MotionPredictors, DirectionBits)
{
    // The three values are the bits for list 0, list 1 and bi-prediction, and last is the
    // direction of the previous PU in the same numbering. For the second PU of a B 2NxN CU,
    // repeating a list is cheaper: last 0 gives 5, 7, 7 and last 1 gives 7, 5, 7.
    const struct { PartMode mode; bool p; int puIdx; uint32_t last; uint32_t bits[3]; } cases[] = {
        { PART_2Nx2N, true, 0, 0, { 1, 3, 5 } },   { PART_2Nx2N, false, 0, 0, { 3, 3, 5 } },
        { PART_NxN, false, 1, 2, { 3, 3, 5 } },    { PART_2NxN, true, 1, 2, { 3, 0, 0 } },
        { PART_nLx2N, true, 0, 0, { 3, 0, 0 } },   { PART_2NxN, false, 0, 0, { 0, 0, 3 } },
        { PART_2NxnU, false, 0, 1, { 0, 0, 0 } },  { PART_2NxnD, false, 1, 0, { 5, 7, 7 } },
        { PART_2NxN, false, 1, 1, { 7, 5, 7 } },   { PART_2NxN, false, 1, 2, { 6, 6, 6 } },
        { PART_Nx2N, false, 0, 0, { 0, 2, 3 } },   { PART_nRx2N, false, 0, 2, { 0, 0, 0 } },
        { PART_nLx2N, false, 1, 0, { 5, 7, 7 } },  { PART_Nx2N, false, 1, 1, { 5, 5, 7 } },
        { PART_nRx2N, false, 1, 2, { 6, 6, 6 } },
    };
    for (const auto& c : cases)
    {
        // No expected value is 99, so an entry that getBlkBits leaves unwritten shows up, even
        // where 0 is expected.
        uint32_t bits[3] = { 99, 99, 99 };
        Search::getBlkBits(c.mode, c.p, c.puIdx, c.last, bits);
        for (int d = 0; d < 3; d++)
            EXPECT_EQ(bits[d], c.bits[d]) << "mode " << c.mode << " P " << c.p << " pu " << c.puIdx << " last "
                                          << c.last << " direction " << d;
    }
}
