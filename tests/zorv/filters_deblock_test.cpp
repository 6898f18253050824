// Deblocking: boundary strengths against a model of the H.265 derivation
// (8.7.2.4), the filter arithmetic on worked examples, the table limits, the
// lossless masks and the edges that are never filtered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "zorv/common/primitives.h"
#include "zorv/encoder/deblock.h"
#include "tests/zorv/filterdriver.h"
#include "tests/zorv/syntax_ctu_gen.h"

using namespace zorv;
using namespace syntaxtest;
using filtertest::FilterOptions;
using filtertest::FrameFilterDriver;
using streamcheck::Picture;

namespace {

// ---- Boundary strength model (H.265 8.7.2.4) ----------------------------------

struct Side
{
    bool intra;
    bool cbf;           // non-zero luma coefficients in its transform block
    int pic[2];         // reference picture of list 0 / 1, -1 none
    MV mv[2];
};

bool far(MV a, MV b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; }

int modelBs(const Side& p, const Side& q, bool transformEdge)
{
    if (p.intra || q.intra)
        return 2;
    if (transformEdge && (p.cbf || q.cbf))
        return 1;
    // The pictures referenced and the vectors, whatever list they use.
    std::vector<std::pair<int, MV>> mp, mq;
    for (int l = 0; l < 2; l++)
    {
        if (p.pic[l] >= 0)
            mp.push_back({ p.pic[l], p.mv[l] });
        if (q.pic[l] >= 0)
            mq.push_back({ q.pic[l], q.mv[l] });
    }
    if (mp.size() != mq.size())
        return 1;
    if (mp.size() == 1)
        return mp[0].first != mq[0].first || far(mp[0].second, mq[0].second);
    const bool samePictures = (mp[0].first == mq[0].first && mp[1].first == mq[1].first) ||
                              (mp[0].first == mq[1].first && mp[1].first == mq[0].first);
    if (!samePictures)
        return 1;
    if (mp[0].first != mp[1].first)
    {
        // Vectors paired by the picture they refer to.
        const int j = mp[0].first == mq[0].first ? 0 : 1;
        return far(mp[0].second, mq[j].second) || far(mp[1].second, mq[1 - j].second);
    }
    return (far(mp[0].second, mq[0].second) || far(mp[1].second, mq[1].second)) &&
           (far(mp[0].second, mq[1].second) || far(mp[1].second, mq[0].second));
}

// Two 16x16 CTUs side by side, one CU each; the vertical edge between them.
struct EdgePicture
{
    StreamConfig cfg{ 32, 16, 1, 4 };
    Slice slice;
    Frame refs[3];
    std::unique_ptr<CtuPicture> pic;

    explicit EdgePicture(int sliceType)
    {
        initSlice(slice, cfg);
        setInter(slice, sliceType, 3, 3, 3, sliceType == B_SLICE ? 3 : 0, 5);
        // List 1 holds the same pictures in the other order, so that one
        // picture can be reached through either list.
        for (int i = 0; i < 3; i++)
        {
            slice.refFrames[0][i] = &refs[i];
            slice.refFrames[1][i] = &refs[2 - i];
        }
        pic.reset(new CtuPicture(cfg, slice));
    }

    void set(uint32_t ctu, const Side& s)
    {
        if (s.intra)
            pic->intraCU(ctu, 0, 0, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });
        else
        {
            PU pu;
            pu.interDir = (s.pic[0] >= 0 ? 1 : 0) | (s.pic[1] >= 0 ? 2 : 0);
            for (int l = 0; l < 2; l++)
            {
                // List 1 index i reaches picture 2 - i.
                pu.refIdx[l] = s.pic[l] < 0 ? -1 : l ? 2 - s.pic[l] : s.pic[l];
                pu.mv[l] = s.mv[l];
            }
            pic->interCU(ctu, 0, 0, PART_2Nx2N, { pu });
        }
        memset(pic->ctus[ctu].cbf[0], s.cbf, pic->partsPerCtu);
    }
};

TEST(Deblock, BoundaryStrengthFollowsTheStandardsRules)
{
    const MV z(0, 0), x3(3, 0), x4(4, 0), y4(0, -4), xy(2, 3);
    struct Row
    {
        int sliceType;
        Side p, q;
        bool transformEdge;
    } rows[] = {
        { P_SLICE, { true, false, { -1, -1 }, {} }, { false, false, { 0, -1 }, {} }, true },
        { P_SLICE, { false, false, { 0, -1 }, {} }, { true, false, { -1, -1 }, {} }, false },
        { I_SLICE, { true, true, { -1, -1 }, {} }, { true, false, { -1, -1 }, {} }, true },
        { P_SLICE, { false, false, { 0, -1 }, {} }, { false, true, { 0, -1 }, {} }, true },
        { P_SLICE, { false, true, { 0, -1 }, {} }, { false, false, { 0, -1 }, {} }, true },
        { P_SLICE, { false, true, { 0, -1 }, {} }, { false, false, { 0, -1 }, {} }, false },   // PU edge: no cbf rule
        { P_SLICE, { false, false, { 0, -1 }, { x3 } }, { false, false, { 0, -1 }, { z } }, true },
        { P_SLICE, { false, false, { 0, -1 }, { x4 } }, { false, false, { 0, -1 }, { z } }, true },
        { P_SLICE, { false, false, { 1, -1 }, { y4 } }, { false, false, { 1, -1 }, { z } }, true },
        { P_SLICE, { false, false, { 0, -1 }, {} }, { false, false, { 1, -1 }, {} }, true },
        // One picture through different lists.
        { B_SLICE, { false, false, { -1, 2 }, { {}, xy } }, { false, false, { 2, -1 }, { z } }, true },
        { B_SLICE, { false, false, { -1, 2 }, { {}, x4 } }, { false, false, { 2, -1 }, { z } }, true },
        { B_SLICE, { false, false, { -1, 1 }, {} }, { false, false, { 2, -1 }, {} }, true },
        // Bi pairs of two pictures, direct and crossed.
        { B_SLICE, { false, false, { 0, 1 }, { x3, z } }, { false, false, { 0, 1 }, { z, x3 } }, true },
        { B_SLICE, { false, false, { 0, 1 }, { x4, z } }, { false, false, { 0, 1 }, { z, z } }, true },
        { B_SLICE, { false, false, { 0, 1 }, { x4, z } }, { false, false, { 1, 0 }, { z, x4 } }, true },
        { B_SLICE, { false, false, { 0, 1 }, { x4, z } }, { false, false, { 1, 0 }, { x4, z } }, true },
        // Both vectors to one picture: only a difference in both pairings counts.
        { B_SLICE, { false, false, { 0, 2 }, { x4, z } }, { false, false, { 0, 2 }, { z, x4 } }, true },
        { B_SLICE, { false, false, { 0, 2 }, { x4, y4 } }, { false, false, { 0, 2 }, { z, z } }, true },
        { B_SLICE, { false, false, { 0, 2 }, { x4, x4 } }, { false, false, { 0, 2 }, { z, x4 } }, true },
        // Different numbers of vectors.
        { B_SLICE, { false, false, { 0, -1 }, {} }, { false, false, { 0, 1 }, {} }, true },
        { B_SLICE, { false, false, { 0, 1 }, {} }, { false, false, { 0, 2 }, {} }, true },
    };
    int ones = 0, zeros = 0;
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
    {
        const Row& r = rows[i];
        SCOPED_TRACE(::testing::Message() << "row " << i);
        EdgePicture e(r.sliceType);
        e.set(0, r.p);
        e.set(1, r.q);
        uint8_t bs[MAX_NUM_PARTITIONS] = {};
        Deblock::setEdgefilterMultiple(0, Deblock::EDGE_VER, 0,
                                       r.transformEdge ? Deblock::EDGE_TU : Deblock::EDGE_PU, bs, 4);
        const int expected = modelBs(r.p, r.q, r.transformEdge);
        EXPECT_EQ(Deblock::getBoundaryStrength(&e.pic->ctus[1], Deblock::EDGE_VER, 0, bs), expected);
        ones += expected == 1;
        zeros += expected == 0;
    }
    EXPECT_GT(ones, 5);
    EXPECT_GE(zeros, 5);
}

TEST(Deblock, PredictionEdgesOfEveryPartModeAndOnlyOnTheGrid)
{
    // Internal PU edges of a CU of n partitions per side, in partitions from
    // its left (vertical) or top (horizontal) side; -1 none.
    struct Row
    {
        PartMode part;
        int ver, hor;
    } rows[] = { { PART_2Nx2N, -1, -1 }, { PART_2NxN, -1, 4 }, { PART_Nx2N, 4, -1 }, { PART_NxN, 4, 4 },
                 { PART_2NxnU, -1, 2 },  { PART_2NxnD, -1, 6 }, { PART_nLx2N, 2, -1 }, { PART_nRx2N, 6, -1 } };
    StreamConfig cfg(32, 32, 1, 5);
    Slice slice;
    initSlice(slice, cfg);
    setInter(slice, P_SLICE, 1, 1, 1, 0, 5);
    CtuPicture pic(cfg, slice);
    for (const Row& r : rows)
        for (int dir = 0; dir < 2; dir++)
        {
            SCOPED_TRACE(::testing::Message() << "part " << r.part << " dir " << dir);
            pic.ctus[0].partMode[0] = (uint8_t)r.part;
            uint8_t bs[MAX_NUM_PARTITIONS] = {};
            Deblock::setEdgefilterPU(&pic.ctus[0], 0, dir, bs, 8);
            const int edge = dir ? r.hor : r.ver;
            for (uint32_t i = 0; i < 64; i++)
            {
                const uint32_t raster = g_zscanToRaster[i];
                const int along = dir ? (int)(raster / RASTER_SIZE) : (int)(raster % RASTER_SIZE);
                EXPECT_EQ(bs[i], along == edge ? Deblock::EDGE_PU : 0) << "partition " << i;
            }
        }
    // In a 16x16 CU the AMP edges lie 4 samples in, off the 8-sample grid,
    // where no strength is ever computed: an odd partition column or row.
    pic.ctus[0].partMode[0] = PART_nLx2N;
    uint8_t bs[MAX_NUM_PARTITIONS] = {};
    Deblock::setEdgefilterPU(&pic.ctus[0], 0, Deblock::EDGE_VER, bs, 4);
    for (uint32_t i = 0; i < 16; i++)
    {
        if (bs[i])
        {
            EXPECT_EQ(g_zscanToRaster[i] % 2, 1u);
        }
    }
}

// ---- Sample filtering ----------------------------------------------------------

// A picture of two side-by-side intra CUs (16x16 CTUs, 4:2:0), flat at
// `left` and `right` in every plane, filtered by the driver.
struct FlatEdge
{
    StreamConfig cfg;
    Slice slice;
    std::unique_ptr<CtuPicture> pic;
    Picture rec;

    FlatEdge(int left, int right, int qp, int width = 32, int height = 16) : cfg(width, height, 1, 4)
    {
        cfg.pps.transquantBypassEnabled = true;
        initSlice(slice, cfg);
        pic.reset(new CtuPicture(cfg, slice));
        for (uint32_t a = 0; a < pic->numCtus; a++)
        {
            pic->intraCU(a, 0, 0, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });
            pic->setQp(a, 0, qp);
        }
        pic->finalize();
        rec = Picture(width, height, 1);
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < rec.planeHeight(p); y++)
                for (int x = 0; x < rec.planeWidth(p); x++)
                    rec.at(p, x, y) = (uint8_t)((x << (p ? 1 : 0)) < 16 ? left : right);
    }

    Picture deblock()
    {
        filtertest::ensurePrimitives();
        FilterOptions opt;
        opt.sao = false;
        opt.hash = 0;
        FrameFilterDriver driver(*pic, rec, rec, opt);
        driver.runColumnSchedule();
        return driver.picture();
    }

    static std::vector<int> row(const Picture& p, int plane, int x0, int n)
    {
        std::vector<int> v;
        for (int x = x0; x < x0 + n; x++)
            v.push_back(p.at(plane, x, 0));
        return v;
    }
};

TEST(Deblock, WorkedExamplesOfTheNormalStrongAndChromaFilters)
{
    {
        FlatEdge e(100, 110, 32);
        Picture out = e.deblock();
        EXPECT_EQ(FlatEdge::row(out, 0, 12, 8), (std::vector<int>{ 100, 100, 101, 103, 107, 109, 110, 110 }));
        EXPECT_EQ(FlatEdge::row(out, 1, 6, 4), (std::vector<int>{ 100, 103, 107, 110 }));
        EXPECT_EQ(FlatEdge::row(out, 2, 6, 4), (std::vector<int>{ 100, 103, 107, 110 }));
    }
    {
        FlatEdge e(100, 106, 32);
        Picture out = e.deblock();
        EXPECT_EQ(FlatEdge::row(out, 0, 12, 8), (std::vector<int>{ 100, 101, 102, 102, 104, 105, 105, 106 }));
    }
}

TEST(Deblock, TableIndexesSaturateAtBothEnds)
{
    EXPECT_EQ(Deblock::s_betaTable[51], 64);
    EXPECT_EQ(Deblock::s_tcTable[53], 24);
    EXPECT_EQ(Deblock::s_betaTable[0], 0);
    EXPECT_EQ(Deblock::s_tcTable[0], 0);
    {
        // QP 51 with offsets +6: beta 64 and tC 24, so the 50 | 100 step is
        // strong-filtered with its limit of 48.
        FlatEdge e(50, 100, 51);
        e.cfg.pps.betaOffsetDiv2 = 6;
        e.cfg.pps.tcOffsetDiv2 = 6;
        Picture out = e.deblock();
        const int p3 = 50, p2 = 50, p1 = 50, p0 = 50, q0 = 100, q1 = 100, q2 = 100, q3 = 100;
        auto lim = [](int v, int org) { return std::max(org - 48, std::min(org + 48, v)); };
        std::vector<int> expected = { p3,
                                      lim((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3, p2),
                                      lim((p2 + p1 + p0 + q0 + 2) >> 2, p1),
                                      lim((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3, p0),
                                      lim((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3, q0),
                                      lim((p0 + q0 + q1 + q2 + 2) >> 2, q1),
                                      lim((p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3, q2),
                                      q3 };
        EXPECT_EQ(FlatEdge::row(out, 0, 12, 8), expected);
    }
    {
        // QP 0 with offsets -6: beta 0, nothing filtered.
        FlatEdge e(100, 101, 0);
        e.cfg.pps.betaOffsetDiv2 = -6;
        e.cfg.pps.tcOffsetDiv2 = -6;
        Picture out = e.deblock();
        EXPECT_EQ(out.plane[0], e.rec.plane[0]);
        EXPECT_EQ(out.plane[1], e.rec.plane[1]);
    }
}

TEST(Deblock, LosslessSidesKeepTheirSamples)
{
    FlatEdge plain(100, 110, 32);
    const Picture both = plain.deblock();
    struct Row
    {
        bool p, q;
    } rows[] = { { true, false }, { false, true }, { true, true } };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(::testing::Message() << "lossless " << r.p << r.q);
        FlatEdge e(100, 110, 32);
        e.pic->setLossless(0, 0, r.p);
        e.pic->setLossless(1, 0, r.q);
        Picture out = e.deblock();
        for (int p = 0; p < 3; p++)
            for (int x = 0; x < out.planeWidth(p); x++)
            {
                const bool leftSide = (x << (p ? 1 : 0)) < 16;
                const bool keep = leftSide ? r.p : r.q;
                EXPECT_EQ(out.at(p, x, 0), keep ? e.rec.at(p, x, 0) : both.at(p, x, 0)) << "plane " << p << " x " << x;
            }
    }
}

TEST(Deblock, PictureBordersAndSliceTopsAreNotFiltered)
{
    // Four 16x16 intra CTUs, 2x2, each flat at its own level: every CTU
    // edge inside the picture is a strong step, the picture border none.
    for (int slices = 1; slices <= 2; slices++)
    {
        SCOPED_TRACE(::testing::Message() << slices << " slices");
        FlatEdge e(100, 110, 32, 32, 32);
        for (int y = 16; y < 32; y++)
            for (int x = 0; x < 32; x++)
                e.rec.at(0, x, y) = (uint8_t)(x < 16 ? 120 : 130);
        if (slices == 2)
        {
            e.cfg.pps.loopFilterAcrossSlicesEnabled = false;
            e.pic->setSliceRows({ 0, 1 });
            e.pic->finalize();
        }
        Picture out = e.deblock();
        // The left and top picture borders keep their samples.
        EXPECT_EQ(out.at(0, 0, 5), e.rec.at(0, 0, 5));
        EXPECT_EQ(out.at(0, 5, 0), e.rec.at(0, 5, 0));
        // The vertical CTU edge is filtered in both rows.
        EXPECT_NE(out.at(0, 15, 3), e.rec.at(0, 15, 3));
        EXPECT_NE(out.at(0, 15, 20), e.rec.at(0, 15, 20));
        // The horizontal CTU edge only within one slice.
        if (slices == 1)
            EXPECT_NE(out.at(0, 3, 16), e.rec.at(0, 3, 16));
        else
        {
            for (int x = 0; x < 32; x++)
                for (int y = 13; y < 19; y++)
                {
                    if (std::abs(x - 16) > 3)
                    {
                        EXPECT_EQ(out.at(0, x, y), e.rec.at(0, x, y)) << x << "," << y;
                    }
                }
        }
    }
}

} // namespace
