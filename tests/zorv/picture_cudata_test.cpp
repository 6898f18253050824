/*
 * Checks the per-partition records of coding units: how a pool hands out their arrays, how they
 * are reset, and how decisions move between them. The fixture holds six CTU records for a picture
 * and a pool of smaller records per depth. Data runs from initCTU to initSubCU, then from child to
 * parent with copyPartFrom, into the CTU with copyToPic, and back out with copyFromPic. A CTU must
 * be initialised before its sub-CUs, as they take their position and neighbours from it. The tests
 * write distinctive values first, so a stale, swapped or misplaced array shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zorv/common/cudata.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/slice.h"
#include "tests/zorv/picture_testutil.h"

using namespace zorv;
using zorv_test::makeParam;
using zorv_test::fillSps;

namespace {

// Recomputes each array address from the pool's base pointers, so any change in the order or size
// of the arrays must be mirrored here. It runs for all four colour formats and all four depths.
TEST(CUDataMemPool, CarvesBackToBackArraysPerInstance)
{
    for (int csp : { 0, 1, 2, 3 })
        for (uint32_t depth = 0; depth < 4; depth++)
        {
            zorv_param p = makeParam(64, 64, csp, 64, 8);
            CUDataMemPool pool;
            ASSERT_TRUE(pool.create(depth, csp, 64, 14));
            // Partitions are 4x4 luma blocks, so a 64x64 CU has 256 and each further depth a
            // quarter of that: 64, 16, 4.
            const uint32_t N = 256 >> (2 * depth);
            const uint32_t L = (64 >> depth) * (64 >> depth);
            // Samples in one chroma plane: a quarter of luma for format 1, half for 2, equal for
            // 3. Format 0 also lands on L, but there the expected coefficient layout leaves C out.
            const uint32_t C = csp == 1 ? L / 4 : csp == 2 ? L / 2 : L;
            // Bytes per partition over all byte arrays. Without chroma, two transform-skip and two
            // cbf arrays drop out, hence 17 instead of 21.
            const uint32_t perPart = csp ? 21 : 17;
            // The first, the second and the last of the 14 instances; the last shows that the
            // stride holds to the end of the pool.
            for (int k : { 0, 1, 13 })
            {
                CUData cu;
                cu.initialize(pool, depth, p, k);
                EXPECT_EQ(cu.numPartitions, N);
                // Each instance owns one unbroken run of bytes. At depth 1 with chroma, instance
                // 13 starts at 21 * 64 * 13 = 17472.
                uint8_t* base = pool.byteBlock + perPart * N * k;
                EXPECT_EQ((uint8_t*)cu.qp, base);
                EXPECT_EQ(cu.log2Size, base + N);
                EXPECT_EQ(cu.depth, base + 6 * N);
                EXPECT_EQ(cu.predMode, base + 7 * N);
                EXPECT_EQ(cu.transformSkip[0], base + 14 * N);
                if (csp)
                {
                    // Three transform-skip arrays occupy slots 14 to 16 here, so cbf begins at 17.
                    // In the branch without chroma only slot 14 is used for them and cbf moves up
                    // to 15.
                    EXPECT_EQ(cu.cbf[0], base + 17 * N);
                    EXPECT_EQ(cu.cbf[2], base + 19 * N);
                    EXPECT_EQ(cu.chromaIntraMode, base + 20 * N);
                    EXPECT_EQ(cu.coeff[0], pool.coeffBlock + (L + 2 * C) * k);
                    EXPECT_EQ(cu.coeff[1], cu.coeff[0] + L);
                    EXPECT_EQ(cu.coeff[2], cu.coeff[1] + C);
                }
                else
                {
                    EXPECT_EQ(cu.cbf[0], base + 15 * N);
                    EXPECT_EQ(cu.chromaIntraMode, base + 16 * N);
                    EXPECT_EQ(cu.transformSkip[1], nullptr);
                    EXPECT_EQ(cu.cbf[1], nullptr);
                    EXPECT_EQ(cu.cbf[2], nullptr);
                    EXPECT_EQ(cu.coeff[0], pool.coeffBlock + L * k);
                    EXPECT_EQ(cu.coeff[1], nullptr);
                }
                // An instance has four vector arrays of N entries, two for mv and two for mvd,
                // with mvd[1] last at offset 3 * N.
                EXPECT_EQ(cu.mv[0], pool.mvBlock + 4 * N * k);
                EXPECT_EQ(cu.mvd[1], pool.mvBlock + 4 * N * k + 3 * N);
                EXPECT_EQ(cu.distortion, pool.distortionBlock + N * k);
                // The smallest CU, 8x8, has four partitions and is not split further, so it has no
                // functions for quarters.
                EXPECT_EQ(cu.copyQuarter == nullptr, N == 4);
                EXPECT_EQ(cu.fillQuarter == nullptr, N == 4);
            }
            // Nothing has written vectors yet, so this shows that create clears the whole block,
            // across all 14 instances.
            for (uint32_t i = 0; i < 4 * N * 14; i++)
                ASSERT_TRUE(pool.mvBlock[i].isZero());
            pool.destroy();

            // Records of a pool without coefficients hold none until given
            // a block, laid out as the pool's.
            EXPECT_EQ(CUDataMemPool::coeffsPerInstance(depth, csp, 64), L + (csp ? 2 * C : 0));
            ASSERT_TRUE(pool.create(depth, csp, 64, 2, false));
            EXPECT_EQ(pool.coeffBlock, nullptr);
            CUData cu;
            cu.initialize(pool, depth, p, 1);
            EXPECT_EQ(cu.coeff[0], nullptr);
            EXPECT_EQ(cu.coeff[1], nullptr);
            std::vector<int16_t> block(L + 2 * C);
            cu.attachCoeffs(block.data());
            EXPECT_EQ(cu.coeff[0], block.data());
            EXPECT_EQ(cu.coeff[1], csp ? block.data() + L : nullptr);
            EXPECT_EQ(cu.coeff[2], csp ? block.data() + L + C : nullptr);
            pool.destroy();
        }
}

TEST(CUData, FillFunctionsCoverExactlyTheirPartitions)
{
    // The expected number of partitions filled at each depth of a CTU. A 16x16 CTU gives 16, 4, 1,
    // and 0 marks a depth below 4x4, where the function pointer must be null.
    struct
    {
        uint32_t ctu;
        uint32_t fills[5];
    } cases[] = { { 64, { 256, 64, 16, 4, 1 } }, { 32, { 64, 16, 4, 1, 0 } }, { 16, { 16, 4, 1, 0, 0 } } };
    for (auto& c : cases)
    {
        zorv_param p = makeParam(64, 64, 1, c.ctu, 8);
        CUDataMemPool pool;
        ASSERT_TRUE(pool.create(0, 1, c.ctu, 1));
        CUData cu;
        cu.initialize(pool, 0, p, 0);
        EXPECT_EQ(cu.unitsPerSide, c.ctu / 4);
        // The furthest byte looked at is 320, for a 256-partition CU followed by its quarter of
        // 64.
        uint8_t buf[400];
        for (int d = 0; d < 5; d++)
        {
            if (!c.fills[d])
            {
                EXPECT_EQ(cu.depthFill[d], nullptr);
                continue;
            }
            memset(buf, 0, sizeof(buf));
            // Writing from the second byte leaves a zero on each side, so a fill that starts early
            // or runs long is seen.
            cu.depthFill[d](buf + 1, 9);
            EXPECT_EQ(buf[0], 0);
            EXPECT_EQ(buf[c.fills[d]], 9);
            EXPECT_EQ(buf[c.fills[d] + 1], 0);
        }
        memset(buf, 0, sizeof(buf));
        cu.fillAll(buf, 3);
        EXPECT_EQ(buf[cu.numPartitions - 1], 3);
        EXPECT_EQ(buf[cu.numPartitions], 0);
        // The quarter goes right behind the full fill. With 256 partitions it must cover bytes 256
        // to 319 and leave 320 at zero.
        cu.fillQuarter(buf + cu.numPartitions, 4);
        EXPECT_EQ(buf[cu.numPartitions * 5 / 4 - 1], 4);
        EXPECT_EQ(buf[cu.numPartitions * 5 / 4], 0);
        pool.destroy();
    }
}

// A frame of 3 x 2 CTUs of 64 with per-frame data whose CTU records hold
// coefficients as a frame encoder gives them, and a mode-decision pool.
class CUDataTest : public ::testing::TestWithParam<int>
{
protected:
    zorv_param param;
    SPS sps;
    Frame frame;
    FrameData data;
    // Backing store for the coefficients of all CTU records, which hold only pointers into it. It
    // must not be resized while they are in use.
    std::vector<int16_t> ctuCoeffs;
    CUDataMemPool pools[4];
    CUData sub[4][5];     // per depth: five records

    void SetUp() override
    {
        param = makeParam(192, 128, GetParam(), 64, 8);
        param.lossless = 0;
        fillSps(sps, param);
        ASSERT_TRUE(data.create(param, sps, GetParam()));
        // For 4:2:0 this is 4096 + 2 * 1024 = 6144 coefficients per CTU, and CTU a starts at a
        // times that.
        const uint32_t perCtu = CUDataMemPool::coeffsPerInstance(0, GetParam(), 64);
        ctuCoeffs.assign(perCtu * sps.numCtusInFrame, 0);
        for (uint32_t a = 0; a < sps.numCtusInFrame; a++)
            data.picCTU[a].attachCoeffs(ctuCoeffs.data() + perCtu * a);
        data.slice->sps = &sps;
        data.slice->sliceType = P_SLICE;
        frame.encData = &data;
        frame.param = &param;
        for (uint32_t d = 0; d < 4; d++)
        {
            ASSERT_TRUE(pools[d].create(d, GetParam(), 64, 5));
            for (int k = 0; k < 5; k++)
                sub[d][k].initialize(pools[d], d, param, k);
        }
    }

    void TearDown() override
    {
        for (auto& p : pools)
            p.destroy();
        data.destroy();
    }

    bool hasChroma() const { return GetParam() != 0; }
    // The same totals as in the pool layout; the tests use them to overwrite every byte array of a
    // record with one memset.
    uint32_t bytesPerPart() const { return hasChroma() ? 21 : 17; }
};

// Initialises the six CTUs in raster order over dirtied memory, then checks the links between them
// for picture edges and a slice start.
TEST_P(CUDataTest, InitCtuResetsTheRecordAndLinksNeighbours)
{
    // All six records get a marker byte, so an array that initCTU forgets keeps 0x5A and fails
    // below.
    memset(data.cuMemPool.byteBlock, 0x5A, bytesPerPart() * 256 * 6);
    for (uint32_t a = 0; a < 6; a++)
    {
        CUData& ctu = data.picCTU[a];
        ctu.dynamicRdFlag = true;
        ctu.distortion[17] = 5;
        // The flag set for CTU 3 marks the first row of a slice and the one set for CTU 5 the last
        // CTU of it; both are read back at the end.
        ctu.initCTU(frame, a, 30, a == 3, 0, a == 5);
        EXPECT_EQ(ctu.pelX, (a % 3) * 64);
        EXPECT_EQ(ctu.pelY, (a / 3) * 64);
        EXPECT_EQ(ctu.ctuAddr, a);
        EXPECT_EQ(ctu.slice, data.slice);
        EXPECT_FALSE(ctu.dynamicRdFlag);
        EXPECT_EQ(ctu.distortion[17], 0u);
        for (int i = 0; i < NUM_TU_DEPTH_NODES; i++)
            EXPECT_EQ(ctu.nodeTuDepth[i], -1);

        for (uint32_t i = 0; i < 256; i++)
        {
            ASSERT_EQ(ctu.qp[i], 30);
            ASSERT_EQ(ctu.log2Size[i], 6);
            ASSERT_EQ(ctu.lumaIntraMode[i], 255);
            ASSERT_EQ(ctu.chromaIntraMode[i], 255);
            ASSERT_EQ(ctu.losslessFlag[i], 0);
            ASSERT_EQ(ctu.refIndex[0][i], -1);
            ASSERT_EQ(ctu.refIndex[1][i], -1);
            ASSERT_EQ(ctu.depth[i], 0);
            ASSERT_EQ(ctu.predMode[i], 0);
            ASSERT_EQ(ctu.interDir[i], 0);
            ASSERT_EQ(ctu.tuDepth[i], 0);
            ASSERT_EQ(ctu.transformSkip[0][i], 0);
            ASSERT_EQ(ctu.cbf[0][i], 0);
            if (hasChroma())
            {
                ASSERT_EQ(ctu.cbf[2][i], 0);
                ASSERT_EQ(ctu.transformSkip[2][i], 0);
            }
        }
        // The next record's memory is untouched.
        if (a < 5)
        {
            // CTUs are initialised in ascending order, so the next record must still hold the
            // marker. This catches a reset that runs past its 256 partitions.
            EXPECT_EQ((uint8_t)data.picCTU[a + 1].qp[0], 0x5A);
        }
    }

    const CUData* c = data.picCTU;
    EXPECT_EQ(c[0].ctuLeft, nullptr);
    EXPECT_EQ(c[0].ctuAbove, nullptr);
    EXPECT_EQ(c[1].ctuLeft, &c[0]);
    // CTU 2 is in the top row and the last column, so nothing lies above and to its right.
    EXPECT_EQ(c[2].ctuAboveRight, nullptr);
    // Row 1 starts a slice at CTU 3: no above neighbours for it.
    EXPECT_EQ(c[3].ctuAbove, nullptr);
    EXPECT_EQ(c[3].ctuAboveRight, nullptr);
    EXPECT_EQ(c[4].ctuLeft, &c[3]);
    // CTU 4 is in the same row as CTU 3 but was initialised without the first-row flag, so it does
    // get its upper neighbours. The flag acts per call, not per row.
    EXPECT_EQ(c[4].ctuAbove, &c[1]);
    EXPECT_EQ(c[4].ctuAboveLeft, &c[0]);
    EXPECT_EQ(c[4].ctuAboveRight, &c[2]);
    EXPECT_EQ(c[5].ctuAboveRight, nullptr);
    EXPECT_EQ(c[5].ctuAboveLeft, &c[1]);
    EXPECT_EQ(c[5].lastCtuInSlice, 1);
    EXPECT_EQ(c[3].firstRowInSlice, 1);
}

TEST_P(CUDataTest, IntraSliceKeepsReferenceIndexes)
{
    CUData& ctu = data.picCTU[0];
    memset(ctu.refIndex[0], 3, 256);
    memset(ctu.refIndex[1], 2, 256);
    data.slice->sliceType = I_SLICE;
    // The frame points at this param, so the change is seen by the initCTU call that follows.
    param.lossless = 1;
    ctu.initCTU(frame, 0, 22, 0, 0, 0);
    EXPECT_EQ(ctu.refIndex[0][100], 3);
    EXPECT_EQ(ctu.refIndex[1][255], 2);
    EXPECT_EQ(ctu.losslessFlag[0], 1);

    // A sub-CU sets them to -1 in every slice type.
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(64, 64, 64, 8, geoms);
    // Node 2 is the second depth-1 quarter. It has 64 partitions, so index 63 checks the end of
    // the fill.
    sub[1][0].initSubCU(ctu, geoms[2], 25);
    EXPECT_EQ(sub[1][0].refIndex[0][0], -1);
    EXPECT_EQ(sub[1][0].refIndex[1][63], -1);
    EXPECT_EQ(sub[1][0].losslessFlag[63], 1);
}

// A sub-CU takes position and size from its geometry node, and neighbours and SSIM norms from the
// CTU.
TEST_P(CUDataTest, SubCuStartsFromItsNode)
{
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(64, 64, 64, 8, geoms);
    CUData& ctu = data.picCTU[4];
    ctu.initCTU(frame, 4, 30, 0, 0, 0);
    ctu.ssimAcNorm[1] = 11;
    ctu.ssimDcNorm[2] = 12;

    CUData& cu = sub[2][0];
    memset(cu.qp, 0x77, bytesPerPart() * 16);
    // Nodes are numbered level by level: 0 is the CTU, 1 to 4 are depth 1, and depth 2 starts at
    // 5. Z-index 7 is binary 01 11: the first pair moves x by 32, the second x and y by 16.
    const CUGeom& g = geoms[5 + 7];            // depth 2, z-index 7: (48, 16)
    cu.initSubCU(ctu, g, 33);
    EXPECT_EQ(cu.ctuPartIdx, g.firstPartIdx);
    // CTU 4 begins at (64, 64), so the CU is at (112, 80) in the picture.
    EXPECT_EQ(cu.pelX, 64u + 48);
    EXPECT_EQ(cu.pelY, 64u + 16);
    EXPECT_EQ(cu.ctuAbove, ctu.ctuAbove);
    EXPECT_EQ(cu.ssimAcNorm[1], 11u);
    EXPECT_EQ(cu.ssimDcNorm[2], 12u);
    for (uint32_t i = 0; i < 16; i++)
    {
        ASSERT_EQ(cu.qp[i], 33);
        ASSERT_EQ(cu.log2Size[i], 4);
        ASSERT_EQ(cu.depth[i], 2);
        ASSERT_EQ(cu.predMode[i], 0);
        ASSERT_EQ(cu.partMode[i], 0);
        ASSERT_EQ(cu.cbf[0][i], 0);
        ASSERT_EQ(cu.lumaIntraMode[i], 255);
        ASSERT_EQ(cu.chromaIntraMode[i], 255);
    }
}

// Writes recognisable values into every per-partition array of a record.
void paint(CUData& cu, uint8_t tag, bool chroma)
{
    const uint32_t n = cu.numPartitions;
    memset(cu.qp, tag, n);
    memset(cu.log2Size, tag + 1, n);
    memset(cu.lumaIntraMode, tag + 2, n);
    memset(cu.losslessFlag, tag + 3, n);
    memset(cu.refIndex[0], tag + 4, n);
    memset(cu.refIndex[1], tag + 5, n);
    memset(cu.depth, tag + 6, n);
    memset(cu.predMode, MODE_SKIP, n);
    memset(cu.partMode, tag + 8, n);
    memset(cu.mergeFlag, tag + 9, n);
    memset(cu.interDir, tag + 10, n);
    memset(cu.mvpIndex[0], tag + 11, n);
    memset(cu.mvpIndex[1], tag + 12, n);
    memset(cu.tuDepth, tag + 13, n);
    memset(cu.transformSkip[0], tag + 14, n);
    memset(cu.cbf[0], tag + 17, n);
    memset(cu.chromaIntraMode, tag + 20, n);
    // These arrays are null without chroma, while chromaIntraMode exists in both layouts and is
    // painted above.
    if (chroma)
    {
        memset(cu.transformSkip[1], tag + 15, n);
        memset(cu.transformSkip[2], tag + 16, n);
        memset(cu.cbf[1], tag + 18, n);
        memset(cu.cbf[2], tag + 19, n);
    }
    for (uint32_t i = 0; i < n; i++)
    {
        cu.mv[0][i] = MV((int16_t)tag, (int16_t)i);
        cu.mv[1][i] = MV((int16_t)-tag, (int16_t)i);
        cu.mvd[0][i] = MV((int16_t)(tag + 1), 0);
        cu.mvd[1][i] = MV(0, (int16_t)(tag + 1));
        cu.distortion[i] = tag * 1000 + i;
    }
}

// Three painted children and one empty quarter are gathered in a parent, which is then published
// into its CTU. Both steps are checked for values and for offsets.
TEST_P(CUDataTest, QuartersAssembleAndPublishIntoTheCtu)
{
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(64, 64, 64, 8, geoms);
    CUData& ctu = data.picCTU[1];
    ctu.initCTU(frame, 1, 30, 0, 0, 0);

    // Depth-1 CU at node 4 (x 32, y 32), assembled from its four depth-2 children.
    const CUGeom& parentGeom = geoms[4];
    CUData& parent = sub[1][0];
    parent.initSubCU(ctu, parentGeom, 30);
    const uint32_t lumaPerChild = 16 * 16;
    // Shift from luma to chroma sample counts: 2 for 4:2:0, 1 for 4:2:2 and 0 for 4:4:4. A child
    // with 256 luma coefficients then has 64, 128 or 256 per chroma plane.
    const uint32_t shift = parent.chromaShiftH + parent.chromaShiftV;
    for (uint32_t q = 0; q < 4; q++)
    {
        // Child nodes are addressed relative to their parent. For node 4 they are 17 to 20, the
        // last four of depth 2.
        const CUGeom& childGeom = geoms[parentGeom.nodeIndex + parentGeom.childOffset + q];
        CUData& child = sub[2][q];
        // The painting must come after this call, which would otherwise reset it.
        child.initSubCU(ctu, childGeom, 30);
        paint(child, (uint8_t)(20 * (q + 1)), hasChroma());
        // The value names both child and position: 1007 is coefficient 7 of child 1.
        for (uint32_t i = 0; i < lumaPerChild; i++)
            child.coeff[0][i] = (int16_t)(q * 1000 + i);
        if (hasChroma())
            for (uint32_t i = 0; i < (lumaPerChild >> shift); i++)
            {
                child.coeff[1][i] = (int16_t)(q * 100 + i);
                child.coeff[2][i] = (int16_t)(-(int)q * 100 - (int)i);
            }
        // The last child is painted but never copied, so its tag of 80 must not reach the parent.
        if (q == 3)
            parent.setEmptyPart(childGeom, q);
        else
            parent.copyPartFrom(child, childGeom, q);
    }

    for (uint32_t q = 0; q < 3; q++)
        for (uint32_t i = 0; i < 16; i++)
        {
            const uint32_t o = 16 * q + i;
            const uint8_t tag = (uint8_t)(20 * (q + 1));
            ASSERT_EQ((uint8_t)parent.qp[o], tag);
            ASSERT_EQ(parent.tuDepth[o], tag + 13);
            ASSERT_EQ(parent.cbf[0][o], tag + 17);
            // Chroma modes travel only with chroma.
            ASSERT_EQ(parent.chromaIntraMode[o], hasChroma() ? tag + 20 : 255);
            if (hasChroma())
            {
                ASSERT_EQ(parent.cbf[2][o], tag + 19);
            }
            ASSERT_EQ(parent.mv[1][o], MV((int16_t)-tag, (int16_t)i));
            ASSERT_EQ(parent.distortion[o], tag * 1000u + i);
        }
    // The empty quarter: depth and size of the child, prediction mode none.
    for (uint32_t i = 48; i < 64; i++)
    {
        EXPECT_EQ(parent.depth[i], 2);
        EXPECT_EQ(parent.log2Size[i], 4);
        EXPECT_EQ(parent.predMode[i], MODE_NONE);
    }
    // Child 2 starts at 512 in the parent's luma coefficients, so entry 517 is its sixth: 2 * 1000
    // + 5.
    EXPECT_EQ(parent.coeff[0][2 * lumaPerChild + 5], 2005);

    // No CTU is passed: the target and the offset in it come from what initSubCU stored in the
    // parent.
    parent.copyToPic(1);
    const uint32_t p0 = parentGeom.firstPartIdx;   // 192
    for (uint32_t q = 0; q < 3; q++)
        for (uint32_t i = 0; i < 16; i++)
        {
            const uint32_t o = p0 + 16 * q + i;
            const uint8_t tag = (uint8_t)(20 * (q + 1));
            ASSERT_EQ(ctu.refIndex[1][o], (int8_t)(tag + 5));
            ASSERT_EQ(ctu.mvpIndex[1][o], tag + 12);
            ASSERT_EQ(ctu.predMode[o], MODE_SKIP);
            ASSERT_EQ(ctu.mvd[1][o], MV(0, (int16_t)(tag + 1)));
            if (hasChroma())
            {
                ASSERT_EQ(ctu.transformSkip[1][o], tag + 15);
                ASSERT_EQ(ctu.chromaIntraMode[o], tag + 20);
            }
        }
    // Partitions ahead of the parent must keep the zero from initCTU, so a copy that ignores the
    // offset fails here.
    for (uint32_t i = 0; i < p0; i++)
        ASSERT_EQ(ctu.predMode[i], 0);
    // Coefficients: 16 per partition, chroma by subsampling.
    EXPECT_EQ(ctu.coeff[0][16 * p0 + lumaPerChild + 7], 1007);
    if (hasChroma())
    {
        // In 4:2:0 the parent starts at 3072 >> 2 = 768 and child 1 another 64 on, so entry 835
        // holds 100 + 3.
        EXPECT_EQ(ctu.coeff[1][((16 * p0) >> shift) + (lumaPerChild >> shift) + 3], 103);
        EXPECT_EQ(ctu.coeff[2][((16 * p0) >> shift) + 2 * (lumaPerChild >> shift)], -200);
    }
}

// Follows a CU through publishing, reloading for another coding pass and writing back, to show
// which fields each step carries.
TEST_P(CUDataTest, ReloadingADecidedCuClearsItsResidual)
{
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(64, 64, 64, 8, geoms);
    CUData& ctu = data.picCTU[2];
    ctu.initCTU(frame, 2, 30, 0, 0, 0);
    // The third quarter starts at partition 128, so its luma coefficients start at 2048 in the
    // CTU.
    const CUGeom& g = geoms[1 + 2];            // depth 1, third quarter (x 0, y 32)

    CUData& decided = sub[1][0];
    decided.initSubCU(ctu, g, 30);
    paint(decided, 40, hasChroma());
    decided.copyToPic(1);

    CUData& reload = sub[1][1];
    // A QP of 19 differs from the published 40, so the checks can tell a kept value from a copied
    // one.
    reload.initSubCU(ctu, g, 19);
    reload.copyFromPic(ctu, g, GetParam(), false);
    EXPECT_EQ(reload.pelY, 32u);
    for (uint32_t i = 0; i < 64; i++)
    {
        ASSERT_EQ(reload.qp[i], 19);                  // kept without the copy-QP flag
        ASSERT_EQ(reload.partMode[i], 48);
        ASSERT_EQ(reload.predMode[i], MODE_INTER);    // skip bit dropped
        ASSERT_EQ(reload.tuDepth[i], 0);
        ASSERT_EQ(reload.cbf[0][i], 0);
        ASSERT_EQ(reload.transformSkip[0][i], 0);
        ASSERT_EQ(reload.chromaIntraMode[i], hasChroma() ? 60 : 255);
        if (hasChroma())
        {
            ASSERT_EQ(reload.cbf[1][i], 0);
        }
        ASSERT_EQ(reload.mv[0][i], MV(40, (int16_t)i));
    }
    reload.copyFromPic(ctu, g, GetParam(), true);
    EXPECT_EQ(reload.qp[5], 40);

    // A re-coded CU writes back QP, mode and residual, nothing else.
    memset(reload.qp, 12, 64);
    memset(reload.predMode, MODE_INTRA, 64);
    memset(reload.cbf[0], 1, 64);
    // This value is a decoy: updatePic must not write it, and the CTU keeps the 48 published
    // earlier.
    memset(reload.partMode, 7, 64);
    reload.coeff[0][0] = 555;
    reload.updatePic(1, GetParam());
    EXPECT_EQ(ctu.qp[g.firstPartIdx + 63], 12);
    EXPECT_EQ(ctu.predMode[g.firstPartIdx], MODE_INTRA);
    EXPECT_EQ(ctu.cbf[0][g.firstPartIdx + 1], 1);
    EXPECT_EQ(ctu.partMode[g.firstPartIdx], 48);
    EXPECT_EQ(ctu.coeff[0][16 * g.firstPartIdx], 555);
    // The luma cbf just written back makes the root flag true. Partition 0 is outside this CU and
    // still has the zeros from initCTU.
    EXPECT_TRUE(ctu.getQtRootCbf(g.firstPartIdx));
    EXPECT_FALSE(ctu.getQtRootCbf(0));
}

// A lossless copy takes over the prediction but starts with an empty residual, since that has to
// be coded anew.
TEST_P(CUDataTest, LosslessCopyTurnsSkipIntoInter)
{
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(64, 64, 64, 8, geoms);
    CUData& ctu = data.picCTU[0];
    ctu.initCTU(frame, 0, 30, 0, 0, 0);
    CUData& cu = sub[1][0];
    cu.initSubCU(ctu, geoms[1], 30);
    paint(cu, 50, hasChroma());

    CUData& lossless = sub[1][1];
    lossless.initLosslessCU(cu, geoms[1]);
    for (uint32_t i = 0; i < 64; i++)
    {
        ASSERT_EQ(lossless.qp[i], 50);
        ASSERT_EQ(lossless.losslessFlag[i], 1);
        // A skipped CU carries no residual, which lossless coding has to send, so the mode becomes
        // plain inter.
        ASSERT_EQ(lossless.predMode[i], MODE_INTER);
        ASSERT_EQ(lossless.tuDepth[i], 0);
        ASSERT_EQ(lossless.cbf[0][i], 0);
        ASSERT_EQ(lossless.interDir[i], 60);
        ASSERT_EQ(lossless.distortion[i], 50000u + i);
        if (hasChroma())
        {
            // The painted 70 is dropped here: unlike the luma-side decisions, the chroma mode goes
            // back to its unset value.
            ASSERT_EQ(lossless.chromaIntraMode[i], 255);
            ASSERT_EQ(lossless.cbf[2][i], 0);
            ASSERT_EQ(lossless.transformSkip[1][i], 0);
        }
    }
    // Only skip is rewritten; an intra CU stays intra in the second copy.
    memset(cu.predMode, MODE_INTRA, 64);
    lossless.initLosslessCU(cu, geoms[1]);
    EXPECT_EQ(lossless.predMode[0], MODE_INTRA);
}

// The parameter is the colour format passed to makeParam. Value 0 has no chroma and takes the
// hasChroma() false paths above.
INSTANTIATE_TEST_SUITE_P(AllColourSpaces, CUDataTest, ::testing::Values(0, 1, 2, 3));

} // namespace
