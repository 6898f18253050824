// The inter search of whole candidates: a known displacement is found by
// every partition and search method, every cost is SATD plus the weighted
// bits, and searching the references on bonded workers gives the serial
// result whatever the worker count.
#include "zorv/encoder/search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/zorv/search_testutil.h"

using namespace zorv;
using searchtest::BondedSearch;
using searchtest::InterSearchPicture;
using searchtest::kShift;

TEST(InterSearch, KnownQuarterSampleShiftIsFoundByEveryShapeAndMethod)
{
    const int partModes[] = { PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_2NxnU, PART_2NxnD, PART_nLx2N, PART_nRx2N };
    const int methods[] = { ME_DIA, ME_HEX, ME_UMH, ME_STAR, ME_SEA, ME_FULL };
    for (int method : methods)
        for (int partMode : partModes)
        {
            SCOPED_TRACE(testing::Message() << "me " << method << " part mode " << partMode);
            InterSearchPicture f;
            f.pic.param.me = method;
            f.pic.param.subme = 7;
            f.setShiftedSource(4, 0, partMode);
            if (method == ME_SEA)
                f.setIntegralPlanes();
            uint32_t masks[2] = { 0, 0 };
            f.search.predInterSearch(f.mode, f.geom, true, masks);
            CUData& cu = f.mode.cu;
            for (int puIdx = 0; puIdx < (partMode == PART_2Nx2N ? 1 : 2); puIdx++)
            {
                PredictionUnit pu(cu, f.geom, puIdx);
                EXPECT_EQ(cu.mv[0][pu.puAbsPartIdx], kShift) << "PU " << puIdx;
                EXPECT_EQ(cu.refIndex[0][pu.puAbsPartIdx], 0);
            }
            // The final prediction is the source itself.
            for (int c = 0; c < 3; c++)
            {
                uint32_t n = c ? 8 : 16, stride = c ? f.fenc.csize : f.fenc.size;
                for (uint32_t i = 0; i < n * n; i++)
                    ASSERT_EQ(f.mode.predYuv.buf[c][(i / n) * stride + i % n], f.fenc.buf[c][(i / n) * stride + i % n])
                        << "plane " << c;
            }
        }
}

TEST(InterSearch, EveryCostIsModelSatdPlusWeightedBits)
{
    for (bool chroma : { false, true })
        for (int partMode : { PART_2Nx2N, PART_2NxN, PART_nLx2N })
        {
            SCOPED_TRACE(testing::Message() << "chroma " << chroma << " part mode " << partMode);
            InterSearchPicture f(2, B_SLICE);
            f.pic.param.subme = 3;
            f.interNeighbour(2, MV(9, 2));
            f.setShiftedSource(4, 0, partMode);
            // A source that no vector predicts exactly keeps the costs apart.
            for (uint32_t i = 0; i < 16 * 16; i += 7)
                f.fenc.buf[0][i] = (pixel)(f.fenc.buf[0][i] ^ 0x55);
            uint32_t masks[2] = { 0, 0 };
            f.search.predInterSearch(f.mode, f.geom, chroma, masks);
            for (int puIdx = 0; puIdx < (partMode == PART_2Nx2N ? 1 : 2); puIdx++)
            {
                PredictionUnit pu(f.mode.cu, f.geom, puIdx);
                uint32_t blockBits[3];
                for (int list = 0; list < 2; list++)
                {
                    const MotionResult& r = f.mode.bestMotion[puIdx][list];
                    ASSERT_NE(r.cost, UINT32_MAX);
                    ASSERT_GE(r.ref, 0);
                    // bits = selection + predictor index + reference index + MV difference.
                    uint32_t refBits = (uint32_t)r.ref + 1 < 2 ? (uint32_t)r.ref + 1 : (uint32_t)r.ref;
                    uint32_t mvdBits = BitCost::mvBits(r.mv, r.mvp);
                    EXPECT_GE(r.bits, 1 + refBits + mvdBits);
                    uint32_t selBits = r.bits - 1 - refBits - mvdBits;
                    Search::getBlkBits((PartMode)partMode, false, puIdx, 0, blockBits);
                    if (puIdx == 0)
                    {
                        EXPECT_EQ(selBits, blockBits[list]);
                    }
                    EXPECT_EQ(r.mvp, f.mode.amvpCandidates[list][r.ref][r.mvpIdx]);
                    EXPECT_EQ(r.cost, f.modelCost(pu, r.mv, chroma && f.search.me.useChromaSatd) +
                                          f.search.rdModel.getCost(r.bits))
                        << "PU " << puIdx << " list " << list;
                }
            }
        }
}

TEST(InterSearch, MaskedListsAreNotSearched)
{
    InterSearchPicture f(2, B_SLICE);
    f.pic.param.subme = 7;
    f.setShiftedSource(4, 0, PART_2Nx2N);
    uint32_t masks[2] = { 1u << 16, 0 }; // list-1 reference 0 only
    f.search.predInterSearch(f.mode, f.geom, false, masks);
    EXPECT_EQ(f.mode.bestMotion[0][0].cost, UINT32_MAX);
    EXPECT_EQ(f.mode.bestMotion[0][1].ref, 0);
    EXPECT_EQ(f.mode.cu.interDir[0], 2);
    EXPECT_EQ(f.mode.cu.mv[1][0], kShift);
    EXPECT_EQ(f.mode.sa8dBits, f.mode.bestMotion[0][1].bits);
}

namespace {

int refTexture(int plane, int x, int y) { return searchtest::texture(plane, x, y); }

} // namespace

// Four references searched by bonded workers: the same best motion as the
// serial search for 1, 2, 4 and 8 workers; identical references tie and the
// lowest index wins. Workers use the master's chroma setting, and for each
// worker count some worker searches jobs (the master may, by chance, take
// every job of one PU, so this is counted over the whole test).
// With successive elimination each job points the estimator's box sums at
// the PU as the serial search does.
TEST(ParallelMotionEstimation, BondedWorkersGiveTheSerialResult)
{
    const int counts[] = { 1, 2, 4, 8 };
    int searchingWorkers[4] = { 0, 0, 0, 0 };
    for (int method : { ME_HEX, ME_SEA })
    for (bool identical : { true, false })
    {
        SCOPED_TRACE(testing::Message() << (identical ? "identical references" : "distinct references") << " me "
                                        << method);
        InterSearchPicture f(4, B_SLICE);
        f.pic.param.subme = 3;
        f.pic.param.me = method;
        // Distinct references: each its own texture.
        std::vector<std::unique_ptr<motiontest::ReconPicture>> others;
        if (!identical)
            for (int r = 1; r < 4; r++)
            {
                others.emplace_back(new motiontest::ReconPicture(128, 128, Chroma420, 64, r == 1 ? searchtest::texture
                                                                                     : r == 2 ? searchtest::sourceTexture
                                                                                              : refTexture));
                for (int l = 0; l < 2; l++)
                {
                    f.pic.data.slice->refRecons[l][r] = &others.back()->pic;
                    EXPECT_EQ(f.refs[l][r].init(&others.back()->pic, nullptr, f.pic.param), 0);
                }
            }
        f.setShiftedSource(4, 0, PART_2NxN);
        if (method == ME_SEA)
            f.setIntegralPlanes();
        uint32_t masks[2] = { 0, 0 };
        f.search.predInterSearch(f.mode, f.geom, false, masks);
        MotionResult serial[2][2];
        memcpy(serial, f.mode.bestMotion, sizeof(serial));
        MV serialMv = f.mode.cu.mv[0][0];

        for (int c = 0; c < 4; c++)
        {
            int count = counts[c];
            SCOPED_TRACE(testing::Message() << count << " workers");
            f.pic.param.pme = 1;
            BondedSearch bonded(count, f.pic.param);
            f.search.tld = bonded.tld.get();
            f.pic.data.jobProvider = &bonded.provider;
            f.setShiftedSource(4, 0, PART_2NxN);
            if (method == ME_SEA)
                f.setIntegralPlanes();
            f.search.predInterSearch(f.mode, f.geom, false, masks);
            for (int pu = 0; pu < 2; pu++)
                for (int l = 0; l < 2; l++)
                {
                    const MotionResult& a = f.mode.bestMotion[pu][l];
                    const MotionResult& b = serial[pu][l];
                    EXPECT_EQ(a.mv, b.mv) << pu << l;
                    EXPECT_EQ(a.ref, b.ref) << pu << l;
                    EXPECT_EQ(a.cost, b.cost) << pu << l;
                    EXPECT_EQ(a.bits, b.bits) << pu << l;
                    if (identical)
                    {
                        EXPECT_EQ(a.ref, 0);
                    }
                }
            EXPECT_EQ(f.mode.cu.mv[0][0], serialMv);
            for (int w = 0; w < count; w++)
                EXPECT_FALSE(bonded.worker(w).me.useChromaSatd);
            // The master takes jobs too and may take them all before a
            // worker wakes (a loaded machine); search again until one joined.
            for (int again = 0; again < 200 && !bonded.searchedFor(f.search.slice); again++)
            {
                f.setShiftedSource(4, 0, PART_2NxN);
                if (method == ME_SEA)
                    f.setIntegralPlanes();
                f.search.predInterSearch(f.mode, f.geom, false, masks);
            }
            searchingWorkers[c] += bonded.searchedFor(f.search.slice);
            f.pic.param.pme = 0;
        }
    }
    for (int c = 0; c < 4; c++)
        EXPECT_GT(searchingWorkers[c], 0) << "no worker searched with " << counts[c] << " workers";
}

TEST(ParallelMotionEstimation, TwoJobsAreSearchedSerially)
{
    InterSearchPicture f(2, P_SLICE);
    f.pic.param.pme = 1;
    f.pic.param.subme = 7;
    f.setShiftedSource(4, 0, PART_2Nx2N);
    BondedSearch bonded(4, f.pic.param);
    f.search.tld = bonded.tld.get();
    f.pic.data.jobProvider = &bonded.provider;
    uint32_t masks[2] = { 0, 0 };
    f.search.predInterSearch(f.mode, f.geom, false, masks);
    EXPECT_EQ(bonded.searchedFor(f.search.slice), 0);
    EXPECT_EQ(f.mode.cu.mv[0][0], kShift);
}

// Refining the vector a CU already holds lands on the true displacement.
TEST(InterSearch, StoredVectorIsRefinedToTheShift)
{
    InterSearchPicture f;
    f.setShiftedSource(4, 0, PART_2Nx2N);
    PredictionUnit pu(f.mode.cu, f.geom, 0);
    f.search.me.setSourcePU(f.fenc, 3, 0, 0, 16, 16, ME_DIA, 5, false);
    for (const MV& start : { MV(6, -2), MV(4, -4), MV(7, -3) })
    {
        f.mode.cu.mv[0][0] = start;
        MV out;
        f.search.searchMV(f.mode, pu, 0, 0, out);
        EXPECT_EQ(out, kShift) << start.x << "," << start.y;
    }
}

// Two references whose average at zero motion is the source, while list 0
// alone finds the source at a distant vector: the bidirectional step tries
// zero motion in both lists and keeps it, with the predictors nearest zero.
TEST(InterSearch, ZeroMotionInBothListsWinsWhenItsAveragePredicts)
{
    InterSearchPicture f(1, B_SLICE);
    f.pic.param.subme = 3;
    f.pic.data.slice->maxNumMergeCand = 1;   // the neighbour's list-0 vector only
    f.interNeighbour(2, MV(-40, 24));
    f.setShiftedSource(4, 0, PART_2NxN);
    // List 1: the reference with the CU's area replaced by 2 source - list 0.
    motiontest::ReconPicture other(128, 128, Chroma420, 64, searchtest::texture);
    int clipped = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
        {
            const int v = 2 * f.fenc.buf[0][y * f.fenc.size + (uint32_t)x] - f.ref.at(0, 64 + x, 64 + y);
            clipped += v < 0 || v > 255;
            other.at(0, 64 + x, 64 + y) = (pixel)searchtest::clip8(v);
        }
    ASSERT_EQ(clipped, 0) << "the fixture needs an exact average";
    f.pic.data.slice->refRecons[1][0] = &other.pic;
    ASSERT_EQ(f.refs[1][0].init(&other.pic, nullptr, f.pic.param), 0);

    uint32_t masks[2] = { 0, 0 };
    f.search.predInterSearch(f.mode, f.geom, false, masks);
    const CUData& cu = f.mode.cu;
    EXPECT_FALSE(f.mode.bestMotion[0][0].mv.isZero()) << "list 0 alone moves towards the shift";
    EXPECT_FALSE(cu.mergeFlag[0]);
    EXPECT_EQ(cu.interDir[0], 3);
    EXPECT_EQ(cu.mv[0][0], MV());
    EXPECT_EQ(cu.mv[1][0], MV());
    // The predictor of each list is the candidate nearest zero: the coded
    // differences are the negated predictors.
    for (int l = 0; l < 2; l++)
    {
        const MV* cand = f.mode.amvpCandidates[l][0];
        const MV chosen = cand[cu.mvpIndex[l][0]];
        const MV other2 = cand[1 - cu.mvpIndex[l][0]];
        EXPECT_LE(BitCost::mvBits(MV(), chosen), BitCost::mvBits(MV(), other2)) << "list " << l;
        EXPECT_EQ(cu.mvd[l][0], MV((int16_t)-chosen.x, (int16_t)-chosen.y)) << "list " << l;
    }
    // The prediction of the upper PU is the source.
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 16; x++)
            ASSERT_EQ(f.mode.predYuv.buf[0][y * f.mode.predYuv.size + x], f.fenc.buf[0][y * f.fenc.size + x]) << x << "," << y;
}

namespace {

// A texture no vector of the reference predicts well.
int unrelatedTexture(int plane, int x, int y) { return searchtest::clip8(motiontest::randomTexture(31 + (uint32_t)plane, x, y)); }

} // namespace

// Loaded analysis (load mode above level 1 but not 10) or a multi-pass
// reading pass names the reference of each list: only it is searched, and
// a list without one stays unsearched. Otherwise every reference is.
TEST(InterSearch, ReusedAnalysisSearchesOnlyTheStoredReference)
{
    const struct
    {
        int reuseMode, level, multiPass, statsRead;
        bool reuse;
    } cases[] = {
        { 2, 5, 0, 0, true }, { 2, 2, 0, 0, true }, { 2, 10, 0, 0, false }, { 2, 1, 0, 0, false },
        { 1, 5, 0, 0, false }, { 0, 0, 1, 1, true }, { 0, 0, 1, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "reuse mode " << c.reuseMode << " level " << c.level << " multi-pass "
                                        << c.multiPass << " stats read " << c.statsRead);
        InterSearchPicture f(2, B_SLICE);
        f.pic.param.subme = 7;
        // Reference 0 holds the source at kShift, reference 1 nothing like it.
        motiontest::ReconPicture other(128, 128, Chroma420, 64, unrelatedTexture);
        for (int l = 0; l < 2; l++)
        {
            f.pic.data.slice->refRecons[l][1] = &other.pic;
            ASSERT_EQ(f.refs[l][1].init(&other.pic, nullptr, f.pic.param), 0);
        }
        f.pic.param.analysisReuseMode = c.reuseMode;
        f.pic.param.analysisReuseLevel = c.level;
        f.pic.param.multiPassOptAnalysis = c.multiPass;
        f.pic.param.statsRead = c.statsRead;
        f.setShiftedSource(4, 0, PART_2NxN);
        for (int pu = 0; pu < 2; pu++)
        {
            f.mode.bestMotion[pu][0] = MotionResult();
            f.mode.bestMotion[pu][0].ref = 1;
            f.mode.bestMotion[pu][0].mvpIdx = 0;
            f.mode.bestMotion[pu][1] = MotionResult();
            f.mode.bestMotion[pu][1].ref = -1;
        }
        uint32_t masks[2] = { 0, 0 };
        f.search.predInterSearch(f.mode, f.geom, false, masks);
        for (int pu = 0; pu < 2; pu++)
        {
            const MotionResult* r = f.mode.bestMotion[pu];
            if (c.reuse)
            {
                EXPECT_EQ(r[0].ref, 1) << "PU " << pu;
                EXPECT_NE(r[0].cost, UINT32_MAX) << "PU " << pu;
                EXPECT_EQ(r[1].cost, UINT32_MAX) << "list 1 has no stored reference";
            }
            else
            {
                EXPECT_EQ(r[0].ref, 0) << "PU " << pu;
                EXPECT_EQ(r[0].mv, kShift) << "PU " << pu;
                EXPECT_NE(r[1].cost, UINT32_MAX) << "PU " << pu;
            }
        }
    }
}
