// SAO: the statistics windows, the decision rules and the application
// against the offset process of H.265 8.7.3, each on small lab pictures.
#include <gtest/gtest.h>

#include <cstring>

#include "zorv/common/primitives.h"
#include "zorv/encoder/sao.h"
#include "tests/zorv/filterdriver.h"
#include "tests/support/random.h"
#include "tests/zorv/syntax_ctu_gen.h"

using namespace zorv;
using namespace syntaxtest;
using filtertest::FilterOptions;
using filtertest::FrameFilterDriver;
using streamcheck::Picture;

namespace {

// A picture of one intra (or skipped) 2Nx2N CU per CTU at QP 22 (where a
// bias of 3 pays for its offsets), its SAO instances started on it through
// the test frame filter.
struct SaoPicture
{
    StreamConfig cfg;
    Slice slice;
    std::unique_ptr<CtuPicture> pic;
    Picture rec, src;
    // Declared last, so it is destroyed before the pictures it was built from. It is null until
    // start() has run, and sao() must not be called before that.
    std::unique_ptr<FrameFilterDriver> driver;

    SaoPicture(int w, int h, int csp, uint32_t log2Ctu, int sliceType = I_SLICE, bool skip = false)
        : cfg(w, h, csp, log2Ctu), rec(w, h, csp), src(w, h, csp)
    {
        filtertest::ensurePrimitives();
        initSlice(slice, cfg);
        if (sliceType != I_SLICE)
            setInter(slice, sliceType, 1, 1, 1, sliceType == B_SLICE ? 1 : 0, 5);
        pic.reset(new CtuPicture(cfg, slice));
        for (uint32_t a = 0; a < pic->numCtus; a++)
        {
            // Without the flag the CU is intra even in a P or B slice, which lets the tests
            // separate the effect of the slice type from that of skipping.
            if (skip)
            {
                PU pu;
                pu.merge = true;
                pic->interCU(a, 0, 0, PART_2Nx2N, { pu }, true);
            }
            else
                pic->intraCU(a, 0, 0, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });
            pic->setQp(a, 0, 22);
        }
        pic->finalize();
    }

    // The reconstruction a sample function of position, the source the
    // reconstruction plus `diff`.
    template<class F>
    void fill(F value, int diff)
    {
        for (int p = 0; p < rec.numPlanes(); p++)
            for (int y = 0; y < rec.planeHeight(p); y++)
                for (int x = 0; x < rec.planeWidth(p); x++)
                {
                    // The function is called once per sample in plane, row and column order, so a
                    // seeded generator gives the same picture on each run. The source is clipped:
                    // a sample of 254 with a bias of 3 becomes 255 and differs by only 1.
                    rec.at(p, x, y) = (uint8_t)value(p, x, y);
                    src.at(p, x, y) = (uint8_t)std::max(0, std::min(255, rec.at(p, x, y) + diff));
                }
    }

    // Call this after fill(), since the driver is built from the pictures as they are now. A
    // second call replaces the driver and its SAO instances.
    void start(FilterOptions opt = FilterOptions())
    {
        opt.hash = 0;
        driver.reset(new FrameFilterDriver(*pic, rec, src, opt));
        Entropy initial;
        initial.resetEntropy(slice);
        // There is one SAO instance per CTU row, and each has to be started with the slice's
        // initial entropy state before it gathers statistics or decides.
        for (auto& s : driver->rowSao)
            s->startSlice(&driver->frame, initial);
    }

    SAO& sao(uint32_t row = 0) { return *driver->rowSao[row]; }
    SAOParam& param() { return *pic->fd.saoParam; }
};

// Adds up one type over its classes. Comparing this with a single class shows whether samples
// strayed into another one.
int32_t total(const SAO::PerClass& c, int type)
{
    int32_t n = 0;
    for (int k = 0; k < SAO::MAX_NUM_SAO_CLASS; k++)
        n += c[type][k];
    return n;
}

// On a flat picture the samples of a window share one class, so its count is the window's area.
// With the source one higher, the sum of differences is that same number.
TEST(SaoStats, WindowsLeaveOutWhatLaterDeblockingChanges)
{
    // 3x3 CTUs of 16, 4:2:0; flat 80 (band 10, edge category 0), source 81.
    for (int nonDeblock = 0; nonDeblock < 2; nonDeblock++)
    {
        SCOPED_TRACE(nonDeblock ? "sao-non-deblock" : "after deblocking");
        SaoPicture s(48, 48, 1, 4);
        s.fill([](int, int, int) { return 80; }, 1);
        FilterOptions opt;
        opt.saoNonDeblock = nonDeblock;
        s.start(opt);
        SAO& sao = s.sao();

        struct Row
        {
            // Types 0 to 3 are the edge classes. The expected count is written as columns times
            // rows: 11 * 12 is a 16x16 block less 5 columns and 4 rows.
            int ctu, plane, type, count;
        } rows[] = {
            // The interior CTU: luma band leaves out 5 columns and 4 rows
            // (4 and 3 with sao-non-deblock), chroma 3 and 2 (2 and 1).
            { 4, 0, SAO::SAO_BO, nonDeblock ? 12 * 13 : 11 * 12 },
            { 4, 1, SAO::SAO_BO, nonDeblock ? 6 * 7 : 5 * 6 },
            { 4, 0, 0, nonDeblock ? 11 * 13 : 11 * 12 },
            { 4, 0, 1, nonDeblock ? 12 * 12 : 11 * 12 },
            { 4, 0, 2, 11 * 12 },
            { 4, 2, 3, 5 * 6 },
            // The bottom-right CTU: band counts all, edge 0 still leaves out
            // the bottom rows, the others stop one short of the border.
            { 8, 0, SAO::SAO_BO, 256 },
            { 8, 0, 0, nonDeblock ? 15 * 13 : 15 * 12 },
            { 8, 0, 1, 16 * 15 },
            { 8, 0, 2, 15 * 15 },
            { 8, 1, SAO::SAO_BO, 64 },
            // The top-left CTU: the picture's first row and column are
            // nobody's edge samples.
            { 0, 0, 1, nonDeblock ? 12 * 11 : 11 * 11 },
            { 0, 0, 3, 10 * 11 },
        };
        for (const Row& r : rows)
        {
            SCOPED_TRACE(::testing::Message() << "CTU " << r.ctu << " plane " << r.plane << " type " << r.type);
            // Gathering adds to what the tables already hold, so they are cleared before each row
            // of the table.
            sao.resetStats();
            sao.calcSaoStatsCTU(r.ctu, r.plane);
            const int cls = r.type == SAO::SAO_BO ? 10 : 0;
            EXPECT_EQ(sao.classCount[r.plane][r.type][cls], r.count);
            // The total equals the count of the one expected class, so the other classes must be
            // empty.
            EXPECT_EQ(total(sao.classCount[r.plane], r.type), r.count);
            EXPECT_EQ(sao.classDiffSum[r.plane][r.type][cls], r.count);
        }
    }
}

TEST(SaoStats, ChromaWindowsOfEveryFormat)
{
    // The interior CTU's chroma band window: 3 columns and 2 rows short of
    // the chroma block, whose sum of differences the block kernel forms.
    const struct
    {
        int csp, width, height;
    } rows[] = { { 1, 8, 8 }, { 2, 8, 16 }, { 3, 16, 16 } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(::testing::Message() << "csp " << r.csp);
        SaoPicture s(48, 48, r.csp, 4);
        s.fill([](int, int, int) { return 80; }, 1);
        s.start();
        for (int plane = 1; plane < 3; plane++)
        {
            s.sao().resetStats();
            s.sao().calcSaoStatsCTU(4, plane);
            // For 4:2:0 this is 5 * 6 = 30, for 4:2:2 5 * 14 = 70 and for 4:4:4 13 * 14 = 182.
            const int count = (r.width - 3) * (r.height - 2);
            EXPECT_EQ(s.sao().classCount[plane][SAO::SAO_BO][10], count);
            EXPECT_EQ(s.sao().classDiffSum[plane][SAO::SAO_BO][10], count);
        }
    }
}

TEST(SaoStats, BeforeAndAfterDeblockingCountEachSampleOnce)
{
    // One source sample at a time differs from the reconstruction by 1: over
    // both gatherings every type sees it at most once.
    SaoPicture s(40, 40, 1, 4);
    testsupport::Random rng(5);
    // The bias is 0, so the only difference in the whole picture is the sample changed below, and
    // a sum of differences directly tells how often it was counted.
    s.fill([&](int, int, int) { return rng.range(60, 70); }, 0);
    FilterOptions opt;
    opt.saoNonDeblock = true;
    s.start(opt);
    SAO& sao = s.sao();
    PicYuv& srcPic = s.driver->source;
    for (int ctu : { 0, 4, 8 })
        for (int plane = 0; plane < 3; plane++)
        {
            // Chroma blocks are half as wide and half as high, because the picture is 4:2:0.
            const int size = plane ? 8 : 16;
            const int stride = plane ? srcPic.strideC : srcPic.stride;
            int once[5] = {};
            for (int y = 0; y < size; y++)
                for (int x = 0; x < size; x++)
                {
                    uint8_t* sample = srcPic.getPlaneAddr((uint32_t)plane, (uint32_t)ctu) + y * stride + x;
                    // 40 is two and a half CTUs of 16, so the last CTU holds just 8x8 luma and 4x4
                    // chroma samples.
                    if (ctu == 8 && (x >= (plane ? 4 : 8) || y >= (plane ? 4 : 8)))
                        continue;   // outside the picture
                    (*sample)++;
                    // The first gathering leaves its result in the pre-deblocking tables of this
                    // CTU. It is copied into the working tables before the second gathering, which
                    // adds to them; copying afterwards would wipe out the second part. The copy
                    // also overwrites what the previous sample left.
                    sao.calcSaoStatsCu_BeforeDblk(&s.driver->frame, ctu % 3, ctu / 3);
                    memcpy(sao.classCount, sao.preDblkCount[ctu], sizeof(SAO::PerPlane));
                    memcpy(sao.classDiffSum, sao.preDblkDiffSum[ctu], sizeof(SAO::PerPlane));
                    sao.calcSaoStatsCTU(ctu, plane);
                    (*sample)--;
                    for (int t = 0; t < 5; t++)
                    {
                        // Zero is allowed because edge classes skip samples at the picture border.
                        // A 2 would mean that the two windows overlap.
                        const int32_t seen = total(sao.classDiffSum[plane], t);
                        EXPECT_TRUE(seen == 0 || seen == 1) << "CTU " << ctu << " plane " << plane << " type " << t
                                                            << " at " << x << "," << y << ": " << seen;
                        once[t] += seen;
                    }
                }
            // Band offset leaves nothing out.
            const int visible = ctu == 8 ? (size / 2) * (size / 2) : size * size;
            // No sample was seen more than once, so a sum equal to the number of visible samples
            // means that each was seen exactly once: 256 for a whole luma CTU, 64 for the cut one.
            EXPECT_EQ(once[SAO::SAO_BO], visible) << "CTU " << ctu << " plane " << plane;
        }
}

// Both slice types run with the limit on. Horizontal and vertical classes must have samples in
// either case, which shows that an empty diagonal comes from the limit and not from the picture.
TEST(SaoStats, LimitSaoCountsNoDiagonalsInBSlices)
{
    for (int sliceType : { B_SLICE, P_SLICE })
    {
        SaoPicture s(32, 32, 0, 4, sliceType);
        testsupport::Random rng(9);
        s.fill([&](int, int, int) { return rng.range(0, 255); }, 2);
        FilterOptions opt;
        opt.limitSao = true;
        s.start(opt);
        s.sao().resetStats();
        s.sao().calcSaoStatsCTU(0, 0);
        EXPECT_GT(total(s.sao().classCount[0], 0), 0);
        EXPECT_GT(total(s.sao().classCount[0], 1), 0);
        // Comparing two booleans checks both directions: B slices must have no diagonal samples, P
        // slices must have some.
        EXPECT_EQ(total(s.sao().classCount[0], 2) == 0, sliceType == B_SLICE);
        EXPECT_EQ(total(s.sao().classCount[0], 3) == 0, sliceType == B_SLICE);
    }
}

TEST(SaoDecision, InitialOffsetsRoundHalvesAwayFromZeroAndKeepCategorySigns)
{
    SaoPicture s(32, 32, 1, 4);
    s.fill([](int, int, int) { return 100; }, 0);
    s.start();
    SAO& sao = s.sao();
    sao.resetStats();
    // Writes the statistics directly, so the expected offsets follow from count and sum alone and
    // not from the picture.
    auto set = [&](int type, int cls, int count, int sum) {
        sao.classCount[0][type][cls] = count;
        sao.classDiffSum[0][type][cls] = sum;
    };
    set(0, 1, 2, 3);      // 1.5 -> 2
    set(0, 2, 2, -3);     // -1.5 -> -2, a half edge down: 0
    set(0, 3, 2, -3);     // -2
    set(0, 4, 1, 20);     // 20 -> 7, a maximum up: 0
    set(1, 1, 3, 100);    // clipped to 7
    set(4, 5, 2, -3);     // -2
    set(4, 6, 1, -100);   // -7
    set(4, 7, 0, 0);      // no samples
    set(4, 8, 4, 2);      // 0.5 -> 1
    // Turns each count and sum into a rounded mean, limits it to 7 either way and, for edge types,
    // drops a sign that does not suit the category: 1 and 2 may only raise a sample, 3 and 4 only
    // lower it. Bands keep either sign.
    sao.saoStatsInitialOffset(0, 0);
    EXPECT_EQ(sao.classOffset[0][0][1], 2);
    EXPECT_EQ(sao.classOffset[0][0][2], 0);
    EXPECT_EQ(sao.classOffset[0][0][3], -2);
    EXPECT_EQ(sao.classOffset[0][0][4], 0);
    EXPECT_EQ(sao.classOffset[0][1][1], 7);
    EXPECT_EQ(sao.classOffset[0][4][5], -2);
    EXPECT_EQ(sao.classOffset[0][4][6], -7);
    // A class without samples has no mean and must come out as 0.
    EXPECT_EQ(sao.classOffset[0][4][7], 0);
    EXPECT_EQ(sao.classOffset[0][4][8], 1);
}

TEST(SaoDecision, LimitSaoTriesOnlyTwoEdgeClassesInBSlicesAndSkippedPCtus)
{
    struct Row
    {
        int sliceType;
        bool skip;
        // Tells whether edge class 2 is still expected to get an offset with the limit on.
        bool classTwoTried;
    } rows[] = { { B_SLICE, false, false }, { P_SLICE, true, false }, { P_SLICE, false, true } };
    for (const Row& r : rows)
    {
        SaoPicture s(32, 32, 0, 4, r.sliceType, r.skip);
        s.fill([](int, int, int) { return 100; }, 0);
        FilterOptions opt;
        opt.limitSao = true;
        s.start(opt);
        SAO& sao = s.sao();
        sao.resetStats();
        // Classes 1 and 2 get the same statistics, 12 / 4 = 3, so a different result can only come
        // from class 2 not being tried.
        sao.classCount[0][2][1] = 4;
        sao.classDiffSum[0][2][1] = 12;
        sao.classCount[0][1][1] = 4;
        sao.classDiffSum[0][1][1] = 12;
        sao.saoStatsInitialOffset(0, 0);
        EXPECT_EQ(sao.classOffset[0][1][1], 3);
        EXPECT_EQ(sao.classOffset[0][2][1], r.classTwoTried ? 3 : 0);
    }
}

TEST(SaoDecision, IterationKeepsTheCheapestOffset)
{
    SaoPicture s(16, 16, 0, 4);
    s.fill([](int, int, int) { return 100; }, 0);
    s.start();
    struct Row
    {
        int type;
        int64_t lambda;
        int32_t count, sum, offset;
        // The distortion is count * offset * offset - 2 * offset * sum. For the first row that is
        // 10 * 9 - 2 * 3 * 30 = -90; the cost adds the bits times lambda / 256, so a lambda of 256
        // makes one bit cost 1.
        int32_t bestOffset, dist;
        int64_t cost;
    } rows[] = {
        // Ten samples 3 below the source, one bit costing 1: offset 3 with
        // 4 bits gives -90 + 4.
        { 0, 256, 10, 30, 3, 3, -90, -86 },
        // Bits dear: nothing beats offset 0 at one bit.
        { 0, 25600, 10, 30, 3, 0, 0, 100 },
        // Magnitude 7 saves the terminating bin: 7 bits for edges, 8 for bands.
        { 1, 256, 10, 70, 7, 7, -490, -483 },
        { 4, 256, 10, -70, -7, -7, -490, -482 },
        // From 3 down: 2 is cheaper when the mean is 2.
        { 4, 256, 10, 20, 3, 2, -40, -36 },
        { 2, 256, 0, 0, 0, 0, 0, 1 },
    };
    for (const Row& r : rows)
    {
        // The distortion starts at a value no row expects, so the test also notices if it is left
        // unset when offset 0 wins. The offset goes in as the starting point and comes back as the
        // best one found.
        int32_t offset = r.offset, dist = 123;
        int64_t cost = 0;
        s.sao().estIterOffset(r.type, r.lambda, r.count, r.sum, offset, dist, cost);
        EXPECT_EQ(offset, r.bestOffset);
        EXPECT_EQ(dist, r.dist);
        EXPECT_EQ(cost, r.cost);
    }
}

TEST(SaoDecision, EmptyStatisticsKeepSaoOff)
{
    SaoPicture s(48, 32, 1, 4);
    testsupport::Random rng(2);
    s.fill([&](int, int, int) { return rng.range(0, 255); }, 0);
    s.start();
    // Two rows of three CTUs: each CTU is decided by the instance of its own row, in picture
    // order, because later CTUs look at the parameters of earlier ones.
    for (uint32_t a = 0; a < s.pic->numCtus; a++)
        s.sao(a / 3).rdoSaoUnitCu(&s.param(), a < 3 ? 0 : 3, (int)(a % 3), (int)a);
    for (int p = 0; p < 3; p++)
        for (uint32_t a = 0; a < s.pic->numCtus; a++)
            EXPECT_EQ(s.param().ctuParam[p][a].typeIdx, -1);
    // Each row instance counts its own CTUs without SAO, so the two luma counts have to be added
    // to reach all six.
    EXPECT_EQ(s.sao(0).numNoSao[0] + s.sao(1).numNoSao[0], 6);
}

TEST(SaoDecision, MergesStayInsideTheRowAndTheSlice)
{
    // The same texture in every CTU and a uniform bias: the first CTU pays
    // for its offsets, every other one merges when it may.
    for (int sliceTop = 0; sliceTop < 2; sliceTop++)
    {
        SaoPicture s(48, 32, 1, 4);
        // The pattern repeats every 16 luma and every 8 chroma samples in both directions, so the
        // CTUs are identical. Values stay between 60 and 120, where the bias of 3 is never
        // clipped.
        s.fill([](int p, int x, int y) { return 60 + ((x * 7 + y * 3) & (p ? 7 : 15)) * 4; }, 3);
        s.start();
        for (uint32_t a = 0; a < s.pic->numCtus; a++)
        {
            // A base of 0 tells the decision that there is no row above to merge with. Passing 0
            // for the second row therefore makes it behave like the first row of a slice.
            const int rowBase = a < 3 || sliceTop ? 0 : 3;
            s.sao(a / 3).rdoSaoUnitCu(&s.param(), rowBase, (int)(a % 3), (int)a);
        }
        const SaoCtuParam* luma = s.param().ctuParam[0];
        EXPECT_GE(luma[0].typeIdx, 0);
        EXPECT_EQ(luma[0].mergeMode, 0);
        EXPECT_EQ(luma[1].mergeMode, 1);
        EXPECT_EQ(luma[2].mergeMode, 1);
        // CTU 3 has no left neighbour. It merges upwards (mode 2) when the row above is allowed,
        // and otherwise has to carry its own parameters.
        EXPECT_EQ(luma[3].mergeMode, sliceTop ? 0 : 2) << "first column of the second row";
        EXPECT_EQ(luma[4].mergeMode, 1);
        // A merged CTU holds a copy of its neighbour's offsets, not just the merge flag.
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(luma[1].offset[k], luma[0].offset[k]);
        EXPECT_EQ(s.param().ctuParam[1][1].mergeMode, 1);
    }
}

TEST(SaoDecision, LimitSaoLeavesSkippedBCtusWithoutNewParameters)
{
    for (int limit = 0; limit < 2; limit++)
    {
        SaoPicture s(32, 16, 1, 4, B_SLICE, true);
        s.fill([](int p, int x, int y) { return 60 + ((x * 7 + y * 3) & 15) * 4; }, 3);
        FilterOptions opt;
        opt.limitSao = limit;
        s.start(opt);
        // The first CTU has nothing to merge with, so any type it ends up with comes from new
        // parameters. Without the limit the bias is expected to pay for them.
        s.sao().rdoSaoUnitCu(&s.param(), 0, 0, 0);
        EXPECT_EQ(s.param().ctuParam[0][0].typeIdx >= 0, !limit);
        if (limit)
        {
            EXPECT_EQ(s.param().ctuParam[1][0].typeIdx, -1);
        }
    }
}

TEST(SaoDecision, DepthClassesSwitchLaterFramesOff)
{
    struct Row
    {
        int sliceType, lowresType, frameThreads;
        // The shares of CTUs without SAO to be placed in the next lower class. The rows bracket
        // the switching points: luma stays on at 0.7 and goes off at 0.8, chroma stays on at 0.4
        // and goes off at 0.6.
        double lumaRate, chromaRate;
        bool luma, chroma;
    } rows[] = {
        { B_SLICE, LOWRES_TYPE_BREF, 1, 0.8, 0.4, false, true },    // class 2 reads class 1
        { B_SLICE, LOWRES_TYPE_BREF, 1, 0.7, 0.6, true, false },
        { B_SLICE, LOWRES_TYPE_BREF, 2, 0.9, 0.9, true, true },     // several frame threads: never
        { I_SLICE, 0, 1, 0.9, 0.9, true, true },                    // class 0 has no lower class
    };
    for (const Row& r : rows)
    {
        SaoPicture s(32, 16, 1, 4, r.sliceType);
        s.fill([](int, int, int) { return 100; }, 0);
        s.start();
        s.driver->param.frameThreads = r.frameThreads;
        s.driver->frame.lowres.sliceType = r.lowresType;
        SAO& root = s.sao();
        root.depthNoSaoRate[1] = r.lumaRate;
        // One array holds both shares: the luma classes come first and the chroma classes follow
        // after NUM_DEPTH_CLASSES entries.
        root.depthNoSaoRate[SAO::NUM_DEPTH_CLASSES + 1] = r.chromaRate;
        Entropy initial;
        initial.resetEntropy(s.slice);
        // start() has already run this once, before the rates and the frame type were set, so it
        // is called again to decide from the new values.
        root.startSlice(&s.driver->frame, initial);
        EXPECT_EQ(s.param().saoFlag[0], r.luma);
        EXPECT_EQ(s.param().saoFlag[1], r.chroma);
    }
    // The shares of a finished frame: CTUs without SAO over all CTUs.
    SaoPicture s(32, 16, 1, 4, P_SLICE);
    s.fill([](int, int, int) { return 100; }, 0);
    s.start();
    SAO& root = s.sao();
    root.numNoSao[0] = 3;
    root.numNoSao[1] = 1;
    // With 3 luma and 1 chroma CTUs out of 4 the stored shares are 0.75 and 0.25.
    root.rdoSaoUnitRowEnd(&s.param(), 4);
    EXPECT_DOUBLE_EQ(root.depthNoSaoRate[1], 0.75);
    EXPECT_DOUBLE_EQ(root.depthNoSaoRate[SAO::NUM_DEPTH_CLASSES + 1], 0.25);
    // Once chroma SAO is off for the frame, its share is recorded as 1.0 whatever the counter
    // holds, which is still 1 here.
    s.param().saoFlag[1] = false;
    root.rdoSaoUnitRowEnd(&s.param(), 4);
    EXPECT_DOUBLE_EQ(root.depthNoSaoRate[SAO::NUM_DEPTH_CLASSES + 1], 1.0);
}

// ---- Application ---------------------------------------------------------------

// The sample adaptive offset process of H.265 8.7.3 on a whole plane, with
// slices of whole CTU rows and no filtering across them.
void modelSao(const Picture& in, Picture& out, int plane, const CtuPicture& pic, const SaoCtuParam* param)
{
    // 4:2:0 halves chroma both ways, 4:2:2 only across, so the height shift depends on csp 1
    // alone.
    const int hs = plane && (in.csp == 1 || in.csp == 2), vs = plane && in.csp == 1;
    const int ctuW = (1 << pic.log2Ctu) >> hs, ctuH = (1 << pic.log2Ctu) >> vs;
    const int w = in.planeWidth(plane), h = in.planeHeight(plane);
    // The two neighbours of each edge class: left and right, above and below, then the two
    // diagonals.
    static const int dx[4][2] = { { -1, 1 }, { 0, 0 }, { -1, 1 }, { 1, -1 } };
    static const int dy[4][2] = { { 0, 0 }, { -1, 1 }, { -1, 1 }, { -1, 1 } };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            const uint32_t a = (uint32_t)(y / ctuH) * pic.cols + (uint32_t)(x / ctuW);
            const SaoCtuParam& p = param[a];
            // Samples and neighbours are read from the input and results go to a separate picture,
            // so no decision sees an already offset sample.
            const int s = in.at(plane, x, y);
            int v = s;
            if (p.typeIdx == 4)
            {
                // Band positions wrap at 32: with bandPos 30 the four offsets apply to bands 30,
                // 31, 0 and 1. A sample of 250 is in band 31 and gets offset[1].
                for (int k = 0; k < 4; k++)
                    if (((p.bandPos + k) & 31) == (s >> 3))
                        v = s + p.offset[k];
            }
            else if (p.typeIdx >= 0)
            {
                // Starts at 2 and moves by the sign of the difference to each neighbour. Below
                // both neighbours gives 0, above both gives 4, and 2 means no edge.
                int e = 2;
                bool inside = true;
                for (int n = 0; n < 2; n++)
                {
                    const int nx = x + dx[p.typeIdx][n], ny = y + dy[p.typeIdx][n];
                    // A sample with a neighbour outside the picture or in another slice keeps its
                    // value.
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h ||
                        pic.sliceOfRow((uint32_t)(ny / ctuH)) != pic.sliceOfRow((uint32_t)(y / ctuH)))
                        inside = false;
                    else
                        e += sign(s - in.at(plane, nx, ny));
                }
                if (inside)
                {
                    // Maps 0, 1, 3 and 4 to the offsets 0, 1, 2 and 3, while 2 becomes category 0
                    // and adds nothing. A local minimum, e = 0, gives edgeIdx 1 and so offset[0].
                    const int edgeIdx = e == 2 ? 0 : e < 2 ? e + 1 : e;
                    v = s + (edgeIdx ? p.offset[edgeIdx - 1] : 0);
                }
            }
            out.at(plane, x, y) = (uint8_t)std::max(0, std::min(255, v));
        }
}

TEST(SaoApply, EveryTypeMatchesTheStandardOffsetProcess)
{
    struct Row
    {
        int csp;
        uint32_t log2Ctu;
        int width, height;
        // The first CTU row of each slice; { 0, 2 } makes one slice of rows 0 and 1 and another
        // from row 2 on.
        std::vector<uint32_t> slices;
    } rows[] = {
        { 1, 4, 40, 40, { 0 } },          // partial CTUs: the sample-by-sample path
        { 3, 4, 48, 48, { 0, 1 } },       // whole 16-sample widths: the kernels
        { 1, 5, 64, 96, { 0, 2 } },
        { 2, 5, 96, 64, { 0 } },
        { 0, 6, 136, 72, { 0 } },
    };
    for (const Row& r : rows)
        for (uint32_t seed = 1; seed <= 3; seed++)
        {
            SCOPED_TRACE(::testing::Message() << "csp " << r.csp << " CTU " << (1 << r.log2Ctu) << " seed " << seed);
            SaoPicture s(r.width, r.height, r.csp, r.log2Ctu);
            s.pic->setSliceRows(r.slices);
            // The constructor finalized the picture as a single slice, so this is repeated after
            // the slice rows have changed.
            s.pic->finalize();
            testsupport::Random rng(seed);
            // Texture with runs of equal samples, extremes that clip, and
            // levels near band 31.
            s.fill([&](int, int, int) {
                return rng.chance(10) ? rng.range(0, 3) : rng.chance(10) ? rng.range(248, 255) : 100 + rng.range(0, 4) * 3;
            }, 0);
            s.start();
            SAOParam& sp = s.param();
            const int planes = r.csp ? 3 : 1;
            std::vector<SaoCtuParam> effective[3];
            for (int p = 0; p < planes; p++)
                effective[p].resize(s.pic->numCtus);
            for (uint32_t a = 0; a < s.pic->numCtus; a++)
            {
                const int type = rng.range(-1, 4);
                // Drawn once per CTU, so its planes merge together. The first column has no left
                // neighbour and never merges.
                const bool mergeLeft = a % s.pic->cols && rng.chance(30);
                for (int p = 0; p < planes; p++)
                {
                    SaoCtuParam& q = sp.ctuParam[p][a];
                    q.reset();
                    if (mergeLeft)
                    {
                        // Its own offsets are never looked at: the table of
                        // the CTU on the left is used as it stands.
                        q = sp.ctuParam[p][a - 1];
                        q.mergeMode = 1;
                        // Taken from the left CTU's effective entry, so in a chain of merges the
                        // offsets of the CTU that started it are carried along. The 5s written
                        // next would show up as a mismatch if the filter read them.
                        effective[p][a] = effective[p][a - 1];
                        q.offset[0] = q.offset[1] = 5;
                        continue;
                    }
                    q.typeIdx = type;
                    // Position 30 is chosen often so that the wrap from band 31 to band 0 is
                    // exercised.
                    q.bandPos = type == 4 ? (rng.chance(40) ? 30 : rng.range(0, 31)) : 0;
                    // Edge offsets keep the signs of their categories, the first two not negative
                    // and the last two not positive. Band offsets take either sign.
                    for (int k = 0; k < 4; k++)
                        q.offset[k] = type == 4 ? rng.range(-7, 7) : k < 2 ? rng.range(0, 7) : rng.range(-7, 0);
                    effective[p][a] = q;
                }
            }
            // The frame filter's order: each row's above line saved before
            // the row above is offset, then the rows in picture order.
            PicYuv& recon = s.driver->recon;
            // This loop finishes for the whole picture before anything is offset. Saving a line
            // after the row above had been filtered would feed changed samples into the edge
            // decisions.
            for (uint32_t a = 0; a < s.pic->numCtus; a++)
            {
                const uint32_t row = a / s.pic->cols, col = a % s.pic->cols;
                for (int p = 0; p < planes; p++)
                {
                    const int stride = p ? recon.strideC : recon.stride;
                    const uint32_t width = (1u << r.log2Ctu) >> (p ? recon.chromaShiftH : 0);
                    const uint8_t* line = recon.getPlaneAddr((uint32_t)p, a);
                    // The first row of a slice saves its own top line instead of the one above.
                    // For the first row of the picture, stepping back would leave the picture.
                    if (!s.pic->ctus[a].firstRowInSlice)
                        line -= stride;
                    memcpy(s.sao(row).aboveLine[p] + col * width, line, width);
                }
            }
            for (uint32_t a = 0; a < s.pic->numCtus; a++)
            {
                const int row = (int)(a / s.pic->cols), col = (int)(a % s.pic->cols);
                // Luma is given the table of its own plane, while the chroma call gets the array
                // of tables and is made only when the format has chroma.
                s.sao((uint32_t)row).generateLumaOffsets(sp.ctuParam[0], row, col);
                if (planes > 1)
                    s.sao((uint32_t)row).generateChromaOffsets(sp.ctuParam, row, col);
            }
            Picture out = s.driver->picture();
            // The model reads s.rec and writes into this copy, so its input stays unfiltered.
            Picture expected = s.rec;
            for (int p = 0; p < planes; p++)
                modelSao(s.rec, expected, p, *s.pic, effective[p].data());
            // The assertion ends the test at the first wrong sample, so one error is reported with
            // its position instead of thousands.
            for (int p = 0; p < planes; p++)
                for (int y = 0; y < out.planeHeight(p); y++)
                    for (int x = 0; x < out.planeWidth(p); x++)
                        ASSERT_EQ(out.at(p, x, y), expected.at(p, x, y)) << "plane " << p << " at " << x << "," << y;
        }
}

} // namespace
