/*
 * Checks how a CU derives the geometry and motion prediction of its prediction units: partition
 * indices, setters, POC scaling, vector clipping, and the merge and AMVP lists. The expected lists
 * come from a second implementation written in picture sample positions, while the tested code
 * works on z-order partition indices. CandidateEnv builds random slices and motion for a current
 * and a collocated picture; StandardModel reads the same records and derives what the CU must
 * return. Slices have to be set up before motion is drawn, as reference indices depend on the list
 * sizes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "zorv/common/cudata.h"
#include "tests/zorv/picture_cutestutil.h"

using namespace zorv;
using cutest::CtuPicture;
using cutest::CURecords;
using cutest::morton;
using cutest::nodeAt;

namespace {

// ---- Prediction-unit geometry ------------------------------------------------------------------

// The prediction blocks of each part mode, in quarters of the CU side:
// x, y, width, height.
struct PuRect
{
    int x, y, w, h;
};

// Indexed by the part mode's value, so the rows must stay in the order of the PART_ constants. A
// 64x64 CU in 2NxnU, for example, splits into heights of 64 * 1 / 4 = 16 and 64 * 3 / 4 = 48.
const std::vector<PuRect>& puRects(int mode)
{
    static const std::vector<PuRect> rects[8] = {
        { { 0, 0, 4, 4 } },                                                   // 2Nx2N
        { { 0, 0, 4, 2 }, { 0, 2, 4, 2 } },                                   // 2NxN
        { { 0, 0, 2, 4 }, { 2, 0, 2, 4 } },                                   // Nx2N
        { { 0, 0, 2, 2 }, { 2, 0, 2, 2 }, { 0, 2, 2, 2 }, { 2, 2, 2, 2 } },   // NxN
        { { 0, 0, 4, 1 }, { 0, 1, 4, 3 } },                                   // 2NxnU
        { { 0, 0, 4, 3 }, { 0, 3, 4, 1 } },                                   // 2NxnD
        { { 0, 0, 1, 4 }, { 1, 0, 3, 4 } },                                   // nLx2N
        { { 0, 0, 3, 4 }, { 3, 0, 1, 4 } },                                   // nRx2N
    };
    return rects[mode];
}

// A PU in luma samples relative to its CTU.
struct PuGeom
{
    int xCb, yCb, nCbS;      // the CU
    int x, y, w, h;          // the PU
    int partIdx, mode;
};

// Scales the quarters to the CU's side and adds its position in the CTU. For the second PU of
// nRx2N in a 32x32 CU at (32, 0), x is 32 + 3 * 32 / 4 = 56 and the width is 8.
PuGeom puGeom(const CUData& cu, int mode, int partIdx)
{
    const int s = 1 << cu.log2Size[0];
    const PuRect& r = puRects(mode)[partIdx];
    PuGeom g;
    g.xCb = g_zscanToPelX[cu.ctuPartIdx];
    g.yCb = g_zscanToPelY[cu.ctuPartIdx];
    g.nCbS = s;
    g.x = g.xCb + r.x * s / 4;
    g.y = g.yCb + r.y * s / 4;
    g.w = r.w * s / 4;
    g.h = r.h * s / 4;
    g.partIdx = partIdx;
    g.mode = mode;
    return g;
}

// Index of the 4x4 partition covering a sample of the CTU. x takes the even bits: (32, 0) gives 64
// and (0, 32) gives 128.
uint32_t zAt(int x, int y) { return morton((uint32_t)x / 4, (uint32_t)y / 4); }

// The asymmetric modes start at PART_2NxnU and need a CU of at least 16x16; a quarter of 8 samples
// would be 2, less than one 4x4 partition.
bool ampAllowed(int log2Cu, int mode) { return mode < PART_2NxnU || log2Cu >= 4; }

TEST(CuPredictionUnits, CornersCentreAndSizesMatchTheGeometry)
{
    CtuPicture pic(64, 64, 64);
    ASSERT_TRUE(pic.created);
    CURecords records(pic.param);
    ASSERT_TRUE(records.created);
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(64, 64, 64, 8, geoms);

    // Visits the CUs of all four sizes: a CU of depth d spans 256 >> 2d partitions, which makes 1,
    // 4, 16 and 64 of them.
    for (uint32_t d = 0; d < 4; d++)
        for (uint32_t p = 0; p < 256; p += 256u >> (2 * d))
            for (int mode = 0; mode < NUM_PART_MODES; mode++)
            {
                CUData& cu = records.cu[d];
                cu.initSubCU(pic.ctu(0), nodeAt(geoms, d, p), 30);
                if (!ampAllowed(cu.log2Size[0], mode))
                    continue;
                // The part mode is stored per partition, so it is written over the whole CU before
                // the geometry is asked for.
                memset(cu.partMode, mode, cu.numPartitions);
                EXPECT_EQ(nbPartsTable[mode], puRects(mode).size());
                for (int i = 0; i < (int)puRects(mode).size(); i++)
                {
                    const PuGeom g = puGeom(cu, mode, i);
                    const auto what = ::testing::Message() << "CU depth " << d << " at " << p << " mode " << mode
                                                           << " PU " << i;
                    uint32_t lt, rt, first;
                    int w, h;
                    cu.deriveLeftRightTopIdx(i, lt, rt);
                    EXPECT_EQ(lt, zAt(g.x, g.y)) << what;
                    // The last 4x4 block inside the PU starts 4 samples before its right edge. The
                    // bottom corners are found the same way.
                    EXPECT_EQ(rt, zAt(g.x + g.w - 4, g.y)) << what;
                    EXPECT_EQ(cu.deriveLeftBottomIdx(i), zAt(g.x, g.y + g.h - 4)) << what;
                    EXPECT_EQ(cu.deriveRightBottomIdx(i), zAt(g.x + g.w - 4, g.y + g.h - 4)) << what;
                    // The centre is the block right of and below the middle. For a PU 4 samples
                    // high, y + 2 still falls in its single row of blocks.
                    EXPECT_EQ(cu.deriveCenterIdx(i), zAt(g.x + g.w / 2, g.y + g.h / 2)) << what;
                    cu.getPartIndexAndSize(i, first, w, h);
                    // This index counts from the start of the CU, unlike the corner indices above,
                    // which count from the start of the CTU.
                    EXPECT_EQ(first + cu.ctuPartIdx, zAt(g.x, g.y)) << what;
                    EXPECT_EQ(w, g.w) << what;
                    EXPECT_EQ(h, g.h) << what;
                }
            }
}

TEST(CuPredictionUnits, SettersWriteExactlyThePartitionsOfThePu)
{
    CtuPicture pic(64, 64, 64);
    ASSERT_TRUE(pic.created);
    CURecords records(pic.param);
    ASSERT_TRUE(records.created);
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(64, 64, 64, 8, geoms);

    for (uint32_t d = 0; d < 4; d++)
        for (int mode = 0; mode < NUM_PART_MODES; mode++)
        {
            CUData& cu = records.cu[d];
            const uint32_t p = 256u >> (2 * d);     // the second CU of the depth (the first at depth 0)
            cu.initSubCU(pic.ctu(0), nodeAt(geoms, d, d ? p : 0), 30);
            if (!ampAllowed(cu.log2Size[0], mode))
                continue;
            memset(cu.partMode, mode, cu.numPartitions);
            for (int i = 0; i < (int)puRects(mode).size(); i++)
            {
                const PuGeom g = puGeom(cu, mode, i);
                // The values set before the calls differ from those the setters write, so a
                // partition missed inside the PU and one overwritten outside it both show.
                memset(cu.interDir, 0, cu.numPartitions);
                memset(cu.refIndex[1], 0x7F, cu.numPartitions);
                for (uint32_t k = 0; k < cu.numPartitions; k++)
                    cu.mv[0][k] = MV(-1, -1);

                uint32_t first;
                int w, h;
                cu.getPartIndexAndSize(i, first, w, h);
                cu.setPUInterDir(3, first, i);
                cu.setPUMv(0, MV(5, -7), (int)first, i);
                cu.setPURefIdx(1, 2, (int)first, i);

                int covered = 0;
                for (uint32_t k = 0; k < cu.numPartitions; k++)
                {
                    // k counts within the CU, while the PU rectangle is relative to the CTU, hence
                    // the offset by ctuPartIdx.
                    const int x = g_zscanToPelX[cu.ctuPartIdx + k], y = g_zscanToPelY[cu.ctuPartIdx + k];
                    const bool inside = x >= g.x && x < g.x + g.w && y >= g.y && y < g.y + g.h;
                    covered += inside;
                    const auto what = ::testing::Message() << "CU depth " << d << " mode " << mode << " PU " << i
                                                           << " partition " << k;
                    ASSERT_EQ(cu.interDir[k], inside ? 3 : 0) << what;
                    ASSERT_EQ(cu.mv[0][k], inside ? MV(5, -7) : MV(-1, -1)) << what;
                    ASSERT_EQ(cu.refIndex[1][k], inside ? 2 : 0x7F) << what;
                }
                // One partition covers 16 samples: the first PU of nLx2N in a 64x64 CU has 16 * 64
                // / 16 = 64. The count proves that the rectangle lies wholly within the CU.
                EXPECT_EQ(covered, g.w * g.h / 16);
            }
        }
}

TEST(CuPredictionUnits, MotionFieldsAndEqualMotion)
{
    CtuPicture pic(64, 64, 64, 1, { 0 }, B_SLICE);
    ASSERT_TRUE(pic.created);
    CUData& c = pic.ctu(0);

    MVField f;
    // A null CU stands for a neighbour that does not exist: it gives the zero vector and reference
    // index -1.
    CUData::getMvField(nullptr, 3, 1, f);
    EXPECT_EQ(f.mv, MV());
    EXPECT_EQ(f.refIdx, -1);
    c.mv[1][3] = MV(9, 8);
    c.refIndex[1][3] = 2;
    CUData::getMvField(&c, 3, 1, f);
    EXPECT_EQ(f.mv, MV(9, 8));
    EXPECT_EQ(f.refIdx, 2);

    // Writes the motion of one partition in both lists, whatever the direction says, so leftovers
    // in an unused list can be tested.
    auto set = [&](uint32_t k, uint8_t dir, MV m0, int8_t r0, MV m1, int8_t r1) {
        c.interDir[k] = dir;
        c.mv[0][k] = m0;
        c.refIndex[0][k] = r0;
        c.mv[1][k] = m1;
        c.refIndex[1][k] = r1;
    };
    // Bi-predicted: same list 0, different list-1 index.
    set(0, 3, MV(1, 1), 0, MV(2, 2), 0);
    set(1, 3, MV(1, 1), 0, MV(2, 2), 1);
    EXPECT_FALSE(c.hasEqualMotion(0, c, 1));
    set(1, 3, MV(1, 1), 0, MV(2, 2), 0);
    EXPECT_TRUE(c.hasEqualMotion(0, c, 1));
    // List 0 only: the list-1 leftovers are not compared.
    set(2, 1, MV(4, 4), 1, MV(7, 7), -1);
    set(3, 1, MV(4, 4), 1, MV(9, 1), 3);
    EXPECT_TRUE(c.hasEqualMotion(2, c, 3));
    set(3, 2, MV(4, 4), 1, MV(9, 1), 3);
    // The stored vectors and indices are as before; the direction alone differs, which is enough
    // to make the motion unequal.
    EXPECT_FALSE(c.hasEqualMotion(2, c, 3));
    set(3, 1, MV(4, 5), 1, MV(9, 1), 3);
    EXPECT_FALSE(c.hasEqualMotion(2, c, 3));
}

TEST(CuPredictionUnits, SubCuQpStopsAtTheFirstLeafWithResidual)
{
    CtuPicture pic(64, 64, 64);
    ASSERT_TRUE(pic.created);
    CURecords records(pic.param);
    ASSERT_TRUE(records.created);
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(64, 64, 64, 8, geoms);
    CUData& cu = records.cu[0];

    // Leaves in z-order: 32x32 [0, 64), four 16x16 [64, 128), 32x32 [128, 192), [192, 256).
    auto prepare = [&](int residualLeafStart) {
        // Starts each case with QP 20 throughout, so the partitions that received the 33 passed
        // below stand out.
        cu.initSubCU(pic.ctu(0), geoms[0], 20);
        // The depth array defines the leaves that setQPSubCUs walks: depth 1 everywhere, then
        // depth 2 for the second quarter.
        memset(cu.depth, 1, 256);
        memset(cu.depth + 64, 2, 64);
        if (residualLeafStart >= 0)
            cu.cbf[residualLeafStart == 128 ? 1 : 0][residualLeafStart] = 1;
    };

    prepare(-1);
    // Without residual no leaf stops the walk, so all 256 partitions take the new QP and the
    // result is false.
    EXPECT_FALSE(cu.setQPSubCUs(33, 0, 0));
    for (int k = 0; k < 256; k++)
        ASSERT_EQ(cu.qp[k], 33) << k;

    prepare(0);
    // The very first leaf has residual, so nothing is changed and the result is true.
    EXPECT_TRUE(cu.setQPSubCUs(33, 0, 0));
    for (int k = 0; k < 256; k++)
        ASSERT_EQ(cu.qp[k], 20) << k;

    // The 16x16 leaves start at 64, 80, 96 and 112. The two before 96 and the 32x32 leaf take 33;
    // the leaf with residual and those after it keep 20.
    prepare(96);          // third 16x16 leaf
    EXPECT_TRUE(cu.setQPSubCUs(33, 0, 0));
    for (int k = 0; k < 256; k++)
        ASSERT_EQ(cu.qp[k], k < 96 ? 33 : 20) << k;

    prepare(128);         // chroma residual counts too
    EXPECT_TRUE(cu.setQPSubCUs(33, 0, 0));
    for (int k = 0; k < 256; k++)
        ASSERT_EQ(cu.qp[k], k < 128 ? 33 : 20) << k;
}

// ---- Scaling and clipping ------------------------------------------------------------------------

int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
// Gives 0 for 0, as v > 0 is then false, so a zero product stays zero in the scaling.
int sign(int v) { return v < 0 ? -1 : v > 0; }

// H.265's scaling of a vector by the ratio of two POC distances.
MV standardScale(MV mv, int tbRaw, int tdRaw)
{
    // Distances are limited to -128..127 before the division, and td must not be 0.
    const int td = clip3(-128, 127, tdRaw);
    const int tb = clip3(-128, 127, tbRaw);
    // tx is 16384 / td with rounding, and 256 stands for a factor of 1. For tb = 1 and td = 96, tx
    // is 16432 / 96 = 171 and the factor (171 + 32) >> 6 = 3. For tb = td = 96 it is (16416 + 32)
    // >> 6 = 257, so equal distances do not always give back the vector.
    const int tx = (16384 + (std::abs(td) >> 1)) / td;
    const int distScaleFactor = clip3(-4096, 4095, (tb * tx + 32) >> 6);
    auto one = [&](int c) {
        const int p = distScaleFactor * c;
        // The magnitude is rounded and the sign put back afterwards, so opposite vectors scale to
        // opposite results; shifting a negative product would round it down.
        return clip3(-32768, 32767, sign(p) * ((std::abs(p) + 127) >> 8));
    };
    return MV((int16_t)one(mv.x), (int16_t)one(mv.y));
}

TEST(CuMotionCandidates, PocScalingMatchesTheStandard)
{
    CtuPicture pic(64, 64, 64);
    ASSERT_TRUE(pic.created);
    const CUData& c = pic.ctu(0);
    std::mt19937 rng(5);
    const int16_t extremes[] = { -32768, 32767, -1, 0, 1, 255, -256 };
    for (int trial = 0; trial < 20000; trial++)
    {
        // The first 49 trials pair the seven extreme values with one another, the later ones draw
        // from the full 16-bit range.
        const MV mv(trial < 49 ? extremes[trial % 7] : (int16_t)(rng() % 65536),
                    trial < 49 ? extremes[trial / 7] : (int16_t)(rng() % 65536));
        const int cur = (int)(rng() % 400) - 200;
        // Distances up to 200 either way go beyond the limit of the formula, so the clipping is
        // exercised as well.
        const int td = (int)(rng() % 401) - 200, tb = (int)(rng() % 401) - 200;
        // A td of 0 would divide by zero in standardScale, and a tb of 0 would be a reference with
        // the current picture's own POC.
        if (!td || !tb)
            continue;
        // The collocated pair is moved by 17 against the current one: the result may depend on the
        // two differences, not on the POCs themselves.
        const MV got = c.scaleMvByPOCDist(mv, cur, cur - tb, cur + 17, cur + 17 - td);
        // Equal distances have to bypass the formula, which would turn some vectors into slightly
        // different ones.
        const MV expected = td == tb ? mv : standardScale(mv, tb, td);
        ASSERT_EQ(got, expected) << "mv " << mv.x << "," << mv.y << " tb " << tb << " td " << td;
    }
    // Equal distances outside -128..127 leave the vector as it is.
    EXPECT_EQ(c.scaleMvByPOCDist(MV(1000, -999), 300, 0, 500, 200), MV(1000, -999));
}

// Gives clipMv what it works on: a CU with a position, whose slice leads to an SPS with the
// picture size. Pool, slice and SPS are members so that they outlive the CU's pointers to them.
class ClipMv : public ::testing::Test
{
protected:
    zorv_param param = zorv_test::makeParam(64, 64, 1, 64, 8);
    CUDataMemPool pool;
    CUData cu;
    Slice slice;
    SPS sps;

    void SetUp() override
    {
        ASSERT_TRUE(pool.create(0, 1, 64, 1));
        cu.initialize(pool, 0, param, 0);
        slice.sps = &sps;
        cu.slice = &slice;
    }
    void TearDown() override { pool.destroy(); }

    // Takes the vector by value and returns it, since clipMv changes its argument in place.
    MV clip(uint32_t width, uint32_t height, uint32_t pelX, uint32_t pelY, MV mv)
    {
        sps.picWidthInLumaSamples = width;
        sps.picHeightInLumaSamples = height;
        cu.pelX = pelX;
        cu.pelY = pelY;
        cu.clipMv(mv);
        return mv;
    }
};

TEST_F(ClipMv, KeepsTheTargetWithinTheReachAroundThePicture)
{
    std::mt19937 rng(77);
    for (int trial = 0; trial < 5000; trial++)
    {
        const uint32_t width = 64 + 8 * (rng() % 2000), height = 64 + 8 * (rng() % 1000);
        // The position is a multiple of 8 inside the picture, as the start of a CU is.
        const uint32_t pelX = 8 * (rng() % (width / 8)), pelY = 8 * (rng() % (height / 8));
        const MV mv((int16_t)(rng() % 65536), (int16_t)(rng() % 65536));
        // Bounds in quarter samples: [-(pel + 64 + 7), size - pel + 7] luma samples.
        const int64_t xLo = -4 * ((int64_t)pelX + 71), xHi = 4 * ((int64_t)width - pelX + 7);
        // Computed in 64 bits, because the bounds of a large picture do not fit into the 16 bits
        // of a vector component.
        const int64_t yLo = -4 * ((int64_t)pelY + 71), yHi = 4 * ((int64_t)height - pelY + 7);
        const int64_t ex = mv.x < xLo ? xLo : mv.x > xHi ? xHi : mv.x;
        const int64_t ey = mv.y < yLo ? yLo : mv.y > yHi ? yHi : mv.y;
        const MV got = clip(width, height, pelX, pelY, mv);
        ASSERT_EQ(got.x, ex) << width << "x" << height << " at " << pelX << "," << pelY;
        ASSERT_EQ(got.y, ey) << width << "x" << height << " at " << pelX << "," << pelY;
    }
    // At position 0 the lower bound is -4 * (0 + 64 + 7) = -284 in both directions.
    EXPECT_EQ(clip(1920, 1080, 0, 0, MV(-32768, -32768)), MV(-284, -284));
}

// From 8185 samples across the bounds leave the 16-bit range; they must
// saturate rather than wrap.
TEST_F(ClipMv, WidePicturesSaturateTheBounds)
{
    // The right bound is 4 * (8185 + 7) = 32768, one more than 16 bits hold. Wrapped to a negative
    // value, it would pull the harmless 100 far to the left.
    EXPECT_EQ(clip(8185, 64, 0, 0, MV(100, 7)), MV(100, 7));
    EXPECT_EQ(clip(8192, 8192, 0, 0, MV(32767, 30000)), MV(32767, 30000));
    // At 8128 the lower bound is -4 * (8128 + 71) = -32796, below the smallest vector component,
    // so nothing is clipped.
    EXPECT_EQ(clip(8192, 8192, 8128, 8128, MV(-32768, -30000)), MV(-32768, -30000));
    // The picture ends 64 samples further on, which gives 4 * (64 + 7) = 284.
    EXPECT_EQ(clip(8192, 8192, 8128, 8128, MV(400, 400)), MV(284, 284));
    EXPECT_EQ(clip(8192, 8192, 0, 0, MV(-30000, 0)), MV(-284, 0));
}

// ---- Merge and AMVP lists against H.265's derivations --------------------------------------------

struct Motion
{
    // Bit 0 of interDir stands for list 0 and bit 1 for list 1, so 3 is bi-prediction and 0 goes
    // with intra. An unused list has reference index -1.
    uint8_t predMode, interDir;
    int8_t  refIdx[2];
    MV      mv[2];
};

class CandidateEnv
{
public:
    // Declared before records, whose constructor takes cur.param: members are initialised in the
    // order of their declaration.
    CtuPicture cur;
    CtuPicture col;
    CURecords  records;
    CUGeom     geoms[MAX_CU_GEOMS];
    std::mt19937 rng;
    // A few vectors that many blocks share, so that neighbours often have equal motion and the
    // duplicate checks matter. Must be filled before randomMotion, which divides by its size.
    std::vector<MV> mvPool;

    // 176x184 makes 3 x 3 CTUs with a last column 48 samples wide and a last row 56 high, so
    // neighbours and collocated blocks also fall outside the picture.
    CandidateEnv(int sliceType, uint32_t seed)
        : cur(176, 184, 64, 1, { 0, 2 }, sliceType), col(176, 184, 64, 1, { 0, 2 }, B_SLICE),
          records(cur.param), rng(seed)
    {
        CUData::calcCTUGeoms(64, 64, 64, 8, geoms);
    }

    bool ok() const { return cur.created && col.created && records.created; }
    Slice& slice() { return *cur.data.slice; }
    Slice& colSlice() { return *col.data.slice; }

    // Reference lists of both pictures; the collocated picture is the entry
    // colRefIdx of the collocated list and holds the POC found there.
    void setUpSlices()
    {
        Slice& s = slice();
        s.poc = 16;
        const int pastPocs[] = { 15, 14, 12, 8 }, futurePocs[] = { 20, 24, 18 };
        // At least one reference per list, because indices are drawn modulo the list size.
        s.numRefIdx[0] = 1 + (int)(rng() % 4);
        for (int j = 0; j < s.numRefIdx[0]; j++)
            s.refPocs[0][j] = pastPocs[j];
        if (s.isInterB())
        {
            s.numRefIdx[1] = 1 + (int)(rng() % 3);
            // The third entry of list 1 is POC 15, which is also entry 0 of list 0. The two lists
            // can then name the same picture, as the search by POC and the check on combined
            // candidates require.
            for (int j = 0; j < s.numRefIdx[1]; j++)
                s.refPocs[1][j] = j == 2 ? 15 : futurePocs[j];
            s.colFromL0 = rng() % 4 == 0;
        }
        else
        {
            s.numRefIdx[1] = 0;
            s.colFromL0 = true;
        }
        // No picture follows the current one in P slices; B slices here always have one.
        s.checkLowDelay = !s.isInterB();
        // The collocated picture comes from list 1 only in a B slice with colFromL0 off; otherwise
        // from list 0.
        const int colList = s.isInterB() && !s.colFromL0;
        s.colRefIdx = rng() % (uint32_t)s.numRefIdx[colList];
        s.refFrames[colList][s.colRefIdx] = &col.frame;
        s.maxNumMergeCand = 1 + rng() % 5;
        cur.sps.temporalMvpEnabled = rng() % 4 != 0;

        Slice& c = colSlice();
        // The collocated slice must carry the POC of the entry it was put into, or the distances
        // computed from it would be wrong.
        c.poc = s.refPocs[colList][s.colRefIdx];
        c.sliceType = B_SLICE;
        c.numRefIdx[0] = 1 + (int)(rng() % 3);
        c.numRefIdx[1] = 1 + (int)(rng() % 3);
        for (int l = 0; l < 2; l++)
            for (int j = 0; j < c.numRefIdx[l]; j++)
            {
                int poc;
                // Draws again when a reference has the collocated picture's own POC: the distance
                // would be 0 and the scaling would divide by it.
                do
                    poc = (int)(rng() % 40) - 8;
                while (poc == c.poc);
                c.refPocs[l][j] = poc;
            }
    }

    Motion randomMotion(const Slice& s)
    {
        Motion m;
        // Out of 100 blocks about 15 are intra, 25 skipped and 60 inter, so missing neighbours
        // turn up regularly.
        const uint32_t r = rng() % 100;
        m.predMode = r < 15 ? MODE_INTRA : r < 40 ? MODE_SKIP : MODE_INTER;
        m.interDir = s.isInterB() ? (uint8_t)(1 + rng() % 3) : 1;
        for (int l = 0; l < 2; l++)
        {
            const bool used = m.predMode != MODE_INTRA && (m.interDir >> l & 1);
            m.refIdx[l] = used ? (int8_t)(rng() % (uint32_t)s.numRefIdx[l]) : -1;
            // The vector is drawn for an unused list as well, so code that reads it without
            // checking the direction gives a wrong result. Two draws in three come from the pool.
            m.mv[l] = rng() % 3 ? mvPool[rng() % mvPool.size()]
                                : MV((int16_t)((int)(rng() % 257) - 128), (int16_t)((int)(rng() % 257) - 128));
        }
        if (m.predMode == MODE_INTRA)
            m.interDir = 0;
        return m;
    }

    static void store(CUData& rec, uint32_t k, const Motion& m)
    {
        rec.predMode[k] = m.predMode;
        rec.interDir[k] = m.interDir;
        for (int l = 0; l < 2; l++)
        {
            rec.refIndex[l][k] = m.refIdx[l];
            rec.mv[l][k] = m.mv[l];
        }
    }

    // Random motion per 8x8 block of CTU record rec, for partitions [0, end).
    void fillCtu(CUData& rec, const Slice& s, uint32_t end)
    {
        Motion m{};
        for (uint32_t k = 0; k < end; k++)
        {
            // Four consecutive partitions form an 8x8 block in z-order, so new motion is drawn at
            // every multiple of 4.
            if (!(k & 3))
                m = randomMotion(s);
            store(rec, k, m);
        }
        // Partitions from end onwards count as not yet coded. Without the reset, motion from an
        // earlier trial would look available.
        for (uint32_t k = end; k < 256; k++)
        {
            rec.predMode[k] = MODE_NONE;
            rec.interDir[k] = 0;
            rec.refIndex[0][k] = rec.refIndex[1][k] = -1;
        }
    }
};

// One expected merge candidate, with direction bits as in Motion and reference index -1 for an
// unused list.
struct Cand
{
    int dir;
    MV mv[2];
    int ref[2];
};

// The derivations of H.265 in luma sample positions for one PU.
class StandardModel
{
public:
    // Environment and CU are held by reference, so the model sees their current contents and must
    // not outlive them.
    CandidateEnv& env;
    const CUData& cu;
    PuGeom g;          // relative to the CTU
    int ctuX, ctuY;

    StandardModel(CandidateEnv& e, const CUData& c, const PuGeom& pu)
        : env(e), cu(c), g(pu)
    {
        // The CU's picture position minus its offset in the CTU gives the CTU's origin, to which
        // the PU rectangle is added later.
        ctuX = (int)(cu.pelX - g_zscanToPelX[cu.ctuPartIdx]);
        ctuY = (int)(cu.pelY - g_zscanToPelY[cu.ctuPartIdx]);
    }

    struct Nb
    {
        bool avail;
        int dir;
        int ref[2];
        MV mv[2];
    };

    // Prediction block availability of the location (xN, yN), picture
    // coordinates, and the motion found there.
    Nb at(int xN, int yN) const
    {
        Nb n{};
        CtuPicture& pic = env.cur;
        // Positions outside the picture have no motion. This has to come first, since the CTU
        // address and z-order index below are meaningless for negative coordinates.
        if (xN < 0 || yN < 0 || xN >= (int)pic.sps.picWidthInLumaSamples || yN >= (int)pic.sps.picHeightInLumaSamples)
            return n;
        const int xCb = ctuX + g.xCb, yCb = ctuY + g.yCb;
        const bool sameCb = xN >= xCb && xN < xCb + g.nCbS && yN >= yCb && yN < yCb + g.nCbS;
        const uint32_t W = pic.widthInCtus();
        const uint32_t aN = (uint32_t)(yN / 64) * W + (uint32_t)(xN / 64);
        const uint32_t zN = morton((uint32_t)(xN % 64) / 4, (uint32_t)(yN % 64) / 4);
        const CUData* rec;
        uint32_t idx;
        if (!sameCb)
        {
            // A CTU of another slice or one later in coding order cannot be used for prediction.
            if (pic.sliceOfRow[aN / W] != pic.sliceOfRow[cu.ctuAddr / W] || aN > cu.ctuAddr)
                return n;
            // Within the current CTU, a block later in z-order than the start of the PU has not
            // been coded yet.
            if (aN == cu.ctuAddr && zN > zAt(g.x, g.y))
                return n;
            rec = &pic.ctu(aN);
            idx = zN;
        }
        else
        {
            // In a CU split into four, the second PU must not look at the third, which lies below
            // left of it and is decided later.
            if (g.w * 2 == g.nCbS && g.h * 2 == g.nCbS && g.partIdx == 1 && yCb + g.h <= yN && xCb + g.w > xN)
                return n;
            // Inside the current CU the motion is in the working record, indexed from the start of
            // the CU. Other positions are read from the picture's CTU records.
            rec = &cu;
            idx = zN - cu.ctuPartIdx;
        }
        if (rec->predMode[idx] == MODE_INTRA || rec->predMode[idx] == MODE_NONE)
            return n;
        n.avail = true;
        n.dir = rec->interDir[idx];
        for (int l = 0; l < 2; l++)
        {
            n.ref[l] = rec->refIndex[l][idx];
            n.mv[l] = rec->mv[l][idx];
        }
        return n;
    }

    static bool sameMotion(const Nb& a, const Nb& b)
    {
        // Lists outside the direction are skipped, so leftover vectors there do not make equal
        // motion look different.
        if (a.dir != b.dir)
            return false;
        for (int l = 0; l < 2; l++)
            if ((a.dir >> l & 1) && (a.mv[l] != b.mv[l] || a.ref[l] != b.ref[l]))
                return false;
        return true;
    }

    const Slice& slice() const { return *env.cur.data.slice; }

    bool noBackwardPred() const
    {
        const Slice& s = slice();
        // True when no reference follows the current picture in output order. It decides below
        // which list of a bi-predicted collocated block is used.
        for (int l = 0; l < 2; l++)
            for (int j = 0; j < s.numRefIdx[l]; j++)
                if (s.refPocs[l][j] > s.poc)
                    return false;
        return true;
    }

    // Collocated motion vector for list X and reference refIdx from the
    // collocated block covering (x, y), picture coordinates.
    bool colMv(int x, int y, int X, int refIdx, MV& out) const
    {
        // Collocated motion is taken at the top left of each 16x16 block: x = 47 becomes 32.
        x = (x >> 4) << 4;
        y = (y >> 4) << 4;
        CtuPicture& colPic = env.col;
        const uint32_t a = (uint32_t)(y / 64) * colPic.widthInCtus() + (uint32_t)(x / 64);
        const CUData& rec = colPic.ctu(a);
        const uint32_t z = morton((uint32_t)(x % 64) / 4, (uint32_t)(y % 64) / 4);
        if (rec.predMode[z] == MODE_INTRA || rec.predMode[z] == MODE_NONE)
            return false;
        const int dir = rec.interDir[z];
        int listCol;
        // A block that uses one list gives that list. With both, the list equals X if no reference
        // lies in the future; otherwise it is the one opposite to the list that holds the
        // collocated picture.
        if (!(dir & 1))
            listCol = 1;
        else if (dir == 1)
            listCol = 0;
        else
            listCol = noBackwardPred() ? X : (slice().colFromL0 ? 1 : 0);
        const int refIdxCol = rec.refIndex[listCol][z];
        const MV mvCol = rec.mv[listCol][z];
        const Slice& cs = *env.col.data.slice;
        // Both distances are current minus reference, each from its own picture. The collocated
        // one is never 0 because setUpSlices redraws such references.
        const int colPocDiff = cs.poc - cs.refPocs[listCol][refIdxCol];
        const int currPocDiff = slice().poc - slice().refPocs[X][refIdx];
        out = colPocDiff == currPocDiff ? mvCol : standardScale(mvCol, currPocDiff, colPocDiff);
        return true;
    }

    bool temporal(int X, int refIdx, MV& out) const
    {
        if (!env.cur.sps.temporalMvpEnabled)
            return false;
        const int xPb = ctuX + g.x, yPb = ctuY + g.y;
        const int xBr = xPb + g.w, yBr = yPb + g.h;
        // The block below right is tried only within the same CTU row and inside the picture. A PU
        // at y = 32 with height 32 ends at 64, in the next row, so it goes straight to the centre.
        // The centre is also used when the first block is intra.
        if ((yPb >> 6) == (yBr >> 6) && yBr < (int)env.cur.sps.picHeightInLumaSamples &&
            xBr < (int)env.cur.sps.picWidthInLumaSamples && colMv(xBr, yBr, X, refIdx, out))
            return true;
        return colMv(xPb + (g.w >> 1), yPb + (g.h >> 1), X, refIdx, out);
    }

    std::vector<Cand> merge() const
    {
        const Slice& s = slice();
        const bool isB = s.isInterB();
        const int xPb = ctuX + g.x, yPb = ctuY + g.y;
        const uint32_t M = s.maxNumMergeCand;
        std::vector<Cand> list;
        // Sets the reference index of an unused list to -1, whatever the neighbour has stored
        // there.
        auto push = [&](const Nb& n) {
            Cand c{};
            c.dir = n.dir;
            for (int l = 0; l < 2; l++)
            {
                c.mv[l] = n.mv[l];
                c.ref[l] = (n.dir >> l & 1) ? n.ref[l] : -1;
            }
            list.push_back(c);
        };

        const Nb A1 = at(xPb - 1, yPb + g.h - 1), B1 = at(xPb + g.w - 1, yPb - 1), B0 = at(xPb + g.w, yPb - 1);
        const Nb A0 = at(xPb - 1, yPb + g.h), B2 = at(xPb - 1, yPb - 1);
        // The second PU of a vertical split must not merge with the first, as both would then move
        // like one undivided CU. B1 has the same rule for horizontal splits.
        const bool availableA1 = A1.avail && !(g.partIdx == 1 && (g.mode == PART_Nx2N || g.mode == PART_nLx2N ||
                                                                  g.mode == PART_nRx2N));
        const bool availableB1 = B1.avail && !(g.partIdx == 1 && (g.mode == PART_2NxN || g.mode == PART_2NxnU ||
                                                                  g.mode == PART_2NxnD));
        const bool flagA1 = availableA1;
        const bool flagB1 = availableB1 && !(availableA1 && sameMotion(A1, B1));
        // Compares against availableB1 and not flagB1: B1 still rules out an equal B0 even when B1
        // itself was dropped as a copy of A1. Only fixed pairs are compared, so equal candidates
        // can remain.
        const bool flagB0 = B0.avail && !(availableB1 && sameMotion(B1, B0));
        const bool flagA0 = A0.avail && !(availableA1 && sameMotion(A1, A0));
        // B2 is a substitute, taken only when the other four positions gave fewer than four
        // candidates.
        const bool flagB2 = B2.avail && !(availableA1 && sameMotion(A1, B2)) && !(availableB1 && sameMotion(B1, B2)) &&
                            flagA0 + flagA1 + flagB0 + flagB1 != 4;
        if (flagA1) push(A1);
        if (flagB1) push(B1);
        if (flagB0) push(B0);
        if (flagA0) push(A0);
        if (flagB2) push(B2);

        Cand t{};
        t.ref[0] = t.ref[1] = -1;
        // The temporal candidate refers to index 0 of each list. The lists are derived one by one,
        // so it may end up with a single direction.
        for (int X = 0; X < (isB ? 2 : 1); X++)
            if (temporal(X, 0, t.mv[X]))
            {
                t.dir |= 1 << X;
                t.ref[X] = 0;
            }
        if (t.dir)
            list.push_back(t);

        const size_t numOrig = list.size();
        // Combining needs a candidate for each side, hence at least two. With fewer than M, at
        // most 5, there are at most 4 originals and so 4 * 3 = 12 pairs, the length of the tables.
        if (isB && numOrig > 1 && numOrig < M)
        {
            const int l0[] = { 0, 1, 0, 2, 1, 2, 0, 3, 1, 3, 2, 3 }, l1[] = { 1, 0, 2, 0, 2, 1, 3, 0, 3, 1, 3, 2 };
            for (size_t k = 0; k < numOrig * (numOrig - 1) && list.size() < M; k++)
            {
                // The pairs index the original candidates, which stay at the front while new ones
                // are appended. With two originals they are (0, 1) and (1, 0).
                const Cand a = list[l0[k]], b = list[l1[k]];
                // The two halves must differ in picture or vector; otherwise the pair would
                // average a block with itself.
                if ((a.dir & 1) && (b.dir & 2) &&
                    (s.refPocs[0][a.ref[0]] != s.refPocs[1][b.ref[1]] || a.mv[0] != b.mv[1]))
                {
                    Cand c{};
                    c.dir = 3;
                    c.mv[0] = a.mv[0];
                    c.ref[0] = a.ref[0];
                    c.mv[1] = b.mv[1];
                    c.ref[1] = b.ref[1];
                    list.push_back(c);
                }
            }
        }

        const int numRefIdx = isB ? std::min(s.numRefIdx[0], s.numRefIdx[1]) : s.numRefIdx[0];
        for (int zeroIdx = 0; list.size() < M; zeroIdx++)
        {
            Cand c{};
            // Zero candidates count through the references and then repeat index 0: with two
            // references and three places the indices are 0, 1, 0.
            const int r = zeroIdx < numRefIdx ? zeroIdx : 0;
            c.dir = isB ? 3 : 1;
            c.ref[0] = r;
            c.ref[1] = isB ? r : -1;
            list.push_back(c);
        }
        // The spatial and temporal candidates were added without looking at M, so a surplus is cut
        // off here.
        list.resize(M);
        return list;
    }

    // Unscaled vector of neighbour n for list X, reference refIdx.
    bool direct(const Nb& n, int X, int refIdx, MV& out) const
    {
        const Slice& s = slice();
        const int target = s.refPocs[X][refIdx];
        if (!n.avail)
            return false;
        // List X is looked at first, then the other. The match is by POC and not by index, since
        // both lists may contain the target picture.
        for (int Y : { X, 1 - X })
            if ((n.dir >> Y & 1) && s.refPocs[Y][n.ref[Y]] == target)
            {
                out = n.mv[Y];
                return true;
            }
        return false;
    }

    // Spatial scaling of the first list used: applied only when the
    // neighbour's reference is not the target picture (DiffPicOrderCnt of
    // the two not 0), as decoders derive it. The formula alone would not
    // give the vector back for every distance: at 72 pictures and beyond
    // some distances scale by 255/256 or 257/256.
    bool scaled(const Nb& n, int X, int refIdx, MV& out) const
    {
        const Slice& s = slice();
        if (!n.avail)
            return false;
        // Stops at the first list in use, even when the other one refers to the target picture.
        for (int Y : { X, 1 - X })
            if (n.dir >> Y & 1)
            {
                const int target = s.refPocs[X][refIdx], neighbourRef = s.refPocs[Y][n.ref[Y]];
                out = target == neighbourRef ? n.mv[Y]
                                             : standardScale(n.mv[Y], s.poc - target, s.poc - neighbourRef);
                return true;
            }
        return false;
    }

    void amvp(int X, int refIdx, MV list[2], std::vector<MV>& search) const
    {
        const int xPb = ctuX + g.x, yPb = ctuY + g.y;
        const Nb A0 = at(xPb - 1, yPb + g.h), A1 = at(xPb - 1, yPb + g.h - 1);
        const Nb B0 = at(xPb + g.w, yPb - 1), B1 = at(xPb + g.w - 1, yPb - 1), B2 = at(xPb - 1, yPb - 1);

        MV mvA, mvB, tmp;
        bool availableFlagA = false, availableFlagB = false;
        // Says whether a left neighbour is available at all, not whether it gave a vector. It
        // decides further down if the above neighbours may be scaled.
        const bool isScaledFlag = A0.avail || A1.avail;
        // Both left neighbours are tried unscaled before either is scaled, so an exact match in A1
        // wins over a scaled A0.
        for (const Nb* a : { &A0, &A1 })
            if (!availableFlagA)
                availableFlagA = direct(*a, X, refIdx, mvA);
        for (const Nb* a : { &A0, &A1 })
            if (!availableFlagA)
                availableFlagA = scaled(*a, X, refIdx, mvA);
        for (const Nb* b : { &B0, &B1, &B2 })
            if (!availableFlagB)
                availableFlagB = direct(*b, X, refIdx, mvB);
        // With no left neighbour the unscaled above vector takes the place of the left one, and
        // the above candidate is derived again with scaling. This has to happen before mvB is
        // overwritten.
        if (!isScaledFlag && availableFlagB)
        {
            mvA = mvB;
            availableFlagA = true;
        }
        if (!isScaledFlag)
        {
            availableFlagB = false;
            for (const Nb* b : { &B0, &B1, &B2 })
                if (!availableFlagB)
                    availableFlagB = scaled(*b, X, refIdx, mvB);
        }

        MV mvCol;
        bool availableFlagCol = false;
        // The temporal vector is looked up only when the spatial ones do not fill both places,
        // being missing or equal.
        if (!(availableFlagA && availableFlagB && mvA != mvB))
            availableFlagCol = temporal(X, refIdx, mvCol);

        int i = 0;
        if (availableFlagA)
            list[i++] = mvA;
        if (availableFlagB && !(availableFlagA && mvA == mvB))
            list[i++] = mvB;
        const bool colUsed = i < 2 && availableFlagCol;
        if (colUsed)
            list[i++] = mvCol;
        while (i < 2)
            list[i++] = MV();

        // Motion-search seeds: each neighbour's unscaled then scaled vector
        // when non-zero, in the order A1, B1, B0, A0, B2, then the temporal one.
        search.clear();
        for (const Nb* n : { &A1, &B1, &B0, &A0, &B2 })
        {
            // Both forms are added without a duplicate check: a neighbour whose first used list
            // refers to the target contributes the same vector twice.
            if (direct(*n, X, refIdx, tmp) && tmp.notZero())
                search.push_back(tmp);
            if (scaled(*n, X, refIdx, tmp) && tmp.notZero())
                search.push_back(tmp);
        }
        if (colUsed)
            search.push_back(mvCol);
    }
};

class MotionCandidates : public ::testing::TestWithParam<int>
{};

TEST_P(MotionCandidates, MergeAndAmvpListsMatchTheStandard)
{
    const int sliceType = GetParam();
    // A fixed seed per slice type makes a failing trial repeatable.
    CandidateEnv env(sliceType, 4242 + sliceType);
    ASSERT_TRUE(env.ok());
    int merges = 0, amvps = 0;

    for (int trial = 0; trial < 1500; trial++)
    {
        // Comes before the motion is filled in, because the reference indices are drawn from the
        // list sizes chosen here.
        env.setUpSlices();
        env.mvPool.clear();
        for (int k = 0; k < 4; k++)
            env.mvPool.push_back(MV((int16_t)((int)(env.rng() % 65) - 32), (int16_t)((int)(env.rng() % 65) - 32)));

        // Pick a CU wholly inside the picture, then code everything before it.
        CtuPicture& pic = env.cur;
        const uint32_t a = env.rng() % pic.sps.numCtusInFrame;
        const uint32_t d = env.rng() % 4;
        const uint32_t cuParts = 256u >> (2 * d);
        // At depth 2, for example, a CU spans 16 partitions, so p is a multiple of 16 below 256.
        const uint32_t p = (env.rng() % (1u << (2 * d))) * cuParts;
        CUData& cu = env.records.cu[d];
        cu.initSubCU(pic.ctu(a), nodeAt(env.geoms, d, p), 30);
        const uint32_t size = 64u >> d;
        // A CU that crosses the picture edge would not be coded at this size, so the trial is
        // skipped. This is why fewer than 1500 lists get compared.
        if (cu.pelX + size > pic.sps.picWidthInLumaSamples || cu.pelY + size > pic.sps.picHeightInLumaSamples)
            continue;
        for (uint32_t c = 0; c < pic.sps.numCtusInFrame; c++)
        {
            env.fillCtu(env.col.ctu(c), env.colSlice(), 256);
            // Coded are all CTUs before the current one and the partitions before the CU in its
            // own CTU, which is what a decoder would know by then.
            env.fillCtu(pic.ctu(c), env.slice(), c < a ? 256 : c == a ? p : 0);
        }

        int mode;
        // Draws again for NxN, which this test leaves out, and for asymmetric modes in 8x8 CUs.
        do
            mode = (int)(env.rng() % NUM_PART_MODES);
        while (mode == PART_NxN || !ampAllowed(cu.log2Size[0], mode));
        memset(cu.partMode, mode, cu.numPartitions);
        memset(cu.predMode, MODE_INTER, cu.numPartitions);
        const int puIdx = (int)(env.rng() % puRects(mode).size());
        // The second PU may have the first as its neighbour, so that one needs motion. It is
        // redrawn while intra, since the CU was marked inter above.
        if (puIdx == 1)
        {
            // The first PU has been decided.
            Motion m;
            do
                m = env.randomMotion(env.slice());
            while (m.predMode == MODE_INTRA);
            cu.setPUInterDir(m.interDir, 0, 0);
            for (int l = 0; l < 2; l++)
                if (m.interDir >> l & 1)
                {
                    cu.setPUMv(l, m.mv[l], 0, 0);
                    cu.setPURefIdx(l, m.refIdx[l], 0, 0);
                }
        }

        const PuGeom g = puGeom(cu, mode, puIdx);
        StandardModel model(env, cu, g);
        // The tested functions take the first partition relative to the CU.
        const uint32_t firstPart = zAt(g.x, g.y) - cu.ctuPartIdx;
        const auto what = ::testing::Message() << "trial " << trial << " CTU " << a << " CU depth " << d << " at "
                                               << p << " mode " << mode << " PU " << puIdx << " merge cands "
                                               << env.slice().maxNumMergeCand << " TMVP "
                                               << env.cur.sps.temporalMvpEnabled;

        // Merge list
        MVField fields[MAX_NUM_MERGE_CAND][2];
        uint8_t dirs[MAX_NUM_MERGE_CAND];
        const std::vector<Cand> expected = model.merge();
        // The list is always filled up to maxNumMergeCand, so the sizes must agree.
        ASSERT_EQ(cu.getInterMergeCandidates(firstPart, puIdx, fields, dirs), expected.size()) << what;
        for (size_t k = 0; k < expected.size(); k++)
        {
            ASSERT_EQ(dirs[k], expected[k].dir) << what << " candidate " << k;
            for (int l = 0; l < 2; l++)
                if (expected[k].dir >> l & 1)
                {
                    ASSERT_EQ(fields[k][l].mv, expected[k].mv[l]) << what << " candidate " << k << " list " << l;
                    ASSERT_EQ(fields[k][l].refIdx, expected[k].ref[l]) << what << " candidate " << k << " list " << l;
                }
                else
                    ASSERT_EQ(fields[k][l].refIdx, -1) << what << " candidate " << k << " list " << l;
        }
        merges++;

        // AMVP list and motion-search seeds of every list and reference
        InterNeighbourMV neighbours[MVP_NUM_DIRS];
        // Collects the neighbours once for the PU; getPMV then derives the predictors of any list
        // and reference from them.
        cu.getNeighbourMV(puIdx, firstPart, neighbours);
        for (int X = 0; X < (env.slice().isInterB() ? 2 : 1); X++)
            for (int r = 0; r < env.slice().numRefIdx[X]; r++)
            {
                MV amvp[MAX_AMVP_CAND], seeds[MAX_MVP_SEARCH_CAND];
                MV expectedList[2];
                std::vector<MV> expectedSeeds;
                model.amvp(X, r, expectedList, expectedSeeds);
                const int numSeeds = cu.getPMV(neighbours, X, r, amvp, seeds);
                ASSERT_EQ(amvp[0], expectedList[0]) << what << " list " << X << " ref " << r;
                ASSERT_EQ(amvp[1], expectedList[1]) << what << " list " << X << " ref " << r;
                ASSERT_EQ(numSeeds, (int)expectedSeeds.size()) << what << " list " << X << " ref " << r;
                for (int k = 0; k < numSeeds; k++)
                    ASSERT_EQ(seeds[k], expectedSeeds[k]) << what << " list " << X << " ref " << r << " seed " << k;
                amvps++;
            }
    }
    // Keeps the test from passing when nearly all trials were skipped.
    EXPECT_GT(merges, 500);
    EXPECT_GT(amvps, 500);
}

INSTANTIATE_TEST_SUITE_P(SliceTypes, MotionCandidates, ::testing::Values((int)P_SLICE, (int)B_SLICE));

// A PU with no neighbour and no collocated motion: two zero predictors and no
// seeds; its merge list is all zero candidates.
TEST(CuMotionCandidates, IsolatedPuGetsZeroCandidates)
{
    CandidateEnv env(P_SLICE, 1);
    ASSERT_TRUE(env.ok());
    env.setUpSlices();
    env.cur.sps.temporalMvpEnabled = false;
    // Overrides the random choice, so that the zero candidates have a second reference to go
    // through.
    env.slice().numRefIdx[0] = 2;
    env.slice().maxNumMergeCand = 3;
    CUData& cu = env.records.cu[1];
    // The CU at the top left of the picture has neither left nor above neighbours, and the
    // temporal candidate is switched off.
    cu.initSubCU(env.cur.ctu(0), nodeAt(env.geoms, 1, 0), 30);
    memset(cu.predMode, MODE_INTER, cu.numPartitions);

    InterNeighbourMV neighbours[MVP_NUM_DIRS];
    cu.getNeighbourMV(0, 0, neighbours);
    // Starts from non-zero vectors, so the zeros checked below must have been written by getPMV.
    MV amvp[2] = { MV(1, 1), MV(1, 1) }, seeds[MAX_MVP_SEARCH_CAND];
    EXPECT_EQ(cu.getPMV(neighbours, 0, 1, amvp, seeds), 0);
    EXPECT_EQ(amvp[0], MV());
    EXPECT_EQ(amvp[1], MV());

    MVField fields[MAX_NUM_MERGE_CAND][2];
    uint8_t dirs[MAX_NUM_MERGE_CAND];
    ASSERT_EQ(cu.getInterMergeCandidates(0, 0, fields, dirs), 3u);
    const int refs[] = { 0, 1, 0 };
    for (int k = 0; k < 3; k++)
    {
        EXPECT_EQ(dirs[k], 1);
        EXPECT_EQ(fields[k][0].refIdx, refs[k]);
        EXPECT_EQ(fields[k][0].mv, MV());
        EXPECT_EQ(fields[k][1].refIdx, -1);
    }
}

// Without a left neighbour the above candidate is derived twice: unscaled,
// then from the first above neighbour scaled to the target. When that
// neighbour refers to the target itself its vector is kept as it is, also at
// a POC distance (96) where the scaling formula gives 257/256; the two equal
// candidates then collapse into one.
TEST(CuMotionCandidates, AboveNeighbourOfTheTargetPictureIsNotRescaledAtLargeDistances)
{
    CandidateEnv env(P_SLICE, 7);
    ASSERT_TRUE(env.ok());
    env.setUpSlices();
    Slice& s = env.slice();
    s.poc = 200;
    s.numRefIdx[0] = 2;
    // From POC 200 the two references are 96 and 1 pictures away.
    s.refPocs[0][0] = 104;
    s.refPocs[0][1] = 199;
    env.cur.sps.temporalMvpEnabled = false;

    // The upper half of CTU 0 is coded with one vector; the PU is the
    // lower-left 32x32 CU, on the picture's left edge.
    const MV mv(1000, -600);
    const Motion m{ MODE_INTER, 1, { 0, -1 }, { mv, MV() } };
    // The first 128 partitions are the two upper 32x32 quarters of the CTU.
    for (uint32_t k = 0; k < 128; k++)
        CandidateEnv::store(env.cur.ctu(0), k, m);
    CUData& cu = env.records.cu[1];
    cu.initSubCU(env.cur.ctu(0), nodeAt(env.geoms, 1, 128), 30);
    memset(cu.predMode, MODE_INTER, cu.numPartitions);

    InterNeighbourMV neighbours[MVP_NUM_DIRS];
    cu.getNeighbourMV(0, 0, neighbours);
    MV amvp[2], seeds[MAX_MVP_SEARCH_CAND];
    cu.getPMV(neighbours, 0, 0, amvp, seeds);
    EXPECT_EQ(amvp[0], mv);
    // The formula would scale 1000 by 257/256 to 1004 and so leave a second, different candidate.
    // Here both are equal, and the free place is filled with zero.
    EXPECT_EQ(amvp[1], MV());

    // Towards the picture one before: tb = 1, td = 96, scale 3.
    cu.getPMV(neighbours, 0, 1, amvp, seeds);
    // 1000 * 3 = 3000 gives (3000 + 127) >> 8 = 12, and 600 * 3 = 1800 gives (1800 + 127) >> 8 = 7
    // with the sign put back. No neighbour refers to POC 199, so only the scaled vector exists.
    EXPECT_EQ(amvp[0], MV(12, -7));
    EXPECT_EQ(amvp[0], standardScale(mv, 1, 96));
    EXPECT_EQ(amvp[1], MV());
}

// While analysis is saved for a scaled encode, temporal candidates of CUs
// below 16x16 are replaced by the vector (16384, 16384).
TEST(CuMotionCandidates, SavedScaledAnalysisMarksSmallCuTemporalCandidates)
{
    CandidateEnv env(P_SLICE, 3);
    ASSERT_TRUE(env.ok());
    env.setUpSlices();
    env.cur.sps.temporalMvpEnabled = true;
    env.slice().maxNumMergeCand = 5;
    env.cur.param.scaleFactor = 2;
    env.cur.param.analysisReuseMode = ZORV_ANALYSIS_SAVE;
    Motion colMotion{ MODE_INTER, 1, { 0, -1 }, { MV(12, -4), MV() } };
    for (uint32_t k = 0; k < 256; k++)
        CandidateEnv::store(env.col.ctu(0), k, colMotion);

    // Depth 2 is a 16x16 CU, which keeps its scaled vector; depth 3 is 8x8 and gets the marker.
    for (uint32_t d : { 2u, 3u })
    {
        CUData& cu = env.records.cu[d];
        cu.initSubCU(env.cur.ctu(0), nodeAt(env.geoms, d, 0), 30);
        memset(cu.predMode, MODE_INTER, cu.numPartitions);
        const MV expected = d == 3 ? MV(16384, 16384)
                                   : cu.scaleMvByPOCDist(MV(12, -4), 16, env.slice().refPocs[0][0],
                                                         env.colSlice().poc, env.colSlice().refPocs[0][0]);
        MVField fields[MAX_NUM_MERGE_CAND][2];
        uint8_t dirs[MAX_NUM_MERGE_CAND];
        cu.getInterMergeCandidates(0, 0, fields, dirs);
        // The CU sits in the picture's top left corner without spatial neighbours, so the temporal
        // candidate comes first in the merge list.
        EXPECT_EQ(dirs[0], 1) << "depth " << d;
        EXPECT_EQ(fields[0][0].mv, expected) << "depth " << d;

        InterNeighbourMV neighbours[MVP_NUM_DIRS];
        cu.getNeighbourMV(0, 0, neighbours);
        MV amvp[2], seeds[MAX_MVP_SEARCH_CAND];
        // The temporal vector is the one motion-search seed, and it carries the same marker as the
        // predictor.
        ASSERT_EQ(cu.getPMV(neighbours, 0, 0, amvp, seeds), 1) << "depth " << d;
        EXPECT_EQ(amvp[0], expected) << "depth " << d;
        EXPECT_EQ(seeds[0], expected) << "depth " << d;
    }
}

} // namespace
