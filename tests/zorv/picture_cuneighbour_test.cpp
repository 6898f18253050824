/*
 * Checks CUData's neighbour lookups, QP prediction, mode prediction, entropy contexts, transform
 * ranges and scan tables against small models written here from the H.265 rules. The picture-based
 * tests build a CtuPicture and set SPS, PPS or per-partition fields directly, without coding
 * anything. Where a sub-CU is involved, initSubCU first ties a scratch record from CURecords to
 * its CTU and quadtree node. The lookup is then compared with the model, for neighbours by record
 * pointer as well as by index. The random tests use fixed seeds, so the order of rng calls is part
 * of what makes a failure repeatable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "zorv/common/cudata.h"
#include "zorv/common/scantables.h"
#include "tests/zorv/picture_cutestutil.h"

using namespace zorv;
using cutest::CtuPicture;
using cutest::CURecords;
using cutest::morton;
using cutest::nodeAt;

namespace {

// Where a neighbour's data lives, as the z-scan availability of a location
// (inside the picture, in the same slice, already coded in CTU raster order
// and z-order) decides it: the CU's own record for locations inside the CU,
// the CTU record elsewhere in the CTU, another CTU's record, or nowhere.
struct Expected
{
    // Null means the location is unavailable, and idx is then not compared.
    const CUData* rec;
    // Counted in rec's own numbering: from the start of the CU when rec is the CU's record, from
    // the start of the CTU otherwise.
    uint32_t      idx;
};

// Works from picture coordinates alone, so it shares no index arithmetic with the lookups under
// test. curPart is the CTU-relative partition the neighbour is seen from, and it sets the z-order
// limit inside the current CTU. The order of the tests matters: the CTU address and z-index are
// meaningful only once the location is known to be inside the picture.
Expected locate(CtuPicture& pic, const CUData& cu, uint32_t curPart, int xN, int yN)
{
    // Signed copies, because a neighbour of a partition at the left or top picture edge has a
    // coordinate of -4, which would turn into a huge value in an unsigned comparison.
    const int ctu = (int)pic.ctuSize();
    const int width = (int)pic.sps.picWidthInLumaSamples, height = (int)pic.sps.picHeightInLumaSamples;
    if (xN < 0 || yN < 0 || xN >= width || yN >= height)
        return { nullptr, 0 };

    const uint32_t W = pic.widthInCtus();
    const uint32_t aN = (uint32_t)(yN / ctu) * W + (uint32_t)(xN / ctu);
    // Slices consist of whole CTU rows here, so comparing the slices of the two rows is enough.
    if (pic.sliceOfRow[aN / W] != pic.sliceOfRow[cu.ctuAddr / W])
        return { nullptr, 0 };
    const uint32_t zN = morton((uint32_t)(xN % ctu) / 4, (uint32_t)(yN % ctu) / 4);
    // A higher raster address is coded later. In a picture three CTUs wide, a location below CTU 1
    // falls in CTU 4 and is not available.
    if (aN > cu.ctuAddr)
        return { nullptr, 0 };
    // An earlier CTU of the same slice is completely coded, so no z-order test applies to it.
    if (aN < cu.ctuAddr)
        return { &pic.ctu(aN), zN };
    // Inside the current CTU only partitions strictly before curPart count as coded; curPart
    // itself and anything after it are unavailable.
    if (zN >= curPart)
        return { nullptr, 0 };

    // A location inside the CU must resolve to the CU's own record with a CU-relative index. For a
    // CU starting at partition 64, CTU partition 70 becomes index 6.
    const int cuSize = 1 << cu.log2Size[0];
    if (xN >= (int)cu.pelX && xN < (int)cu.pelX + cuSize && yN >= (int)cu.pelY && yN < (int)cu.pelY + cuSize)
        return { &cu, zN - cu.ctuPartIdx };
    return { &pic.ctu(cu.ctuAddr), zN };
}

// Picture position of CTU partition part of cu's CTU.
int partX(const CUData& cu, uint32_t part) { return (int)(cu.pelX - g_zscanToPelX[cu.ctuPartIdx] + g_zscanToPelX[part]); }
// Subtracting the CU's offset within the CTU gives the CTU's top edge, to which the offset of the
// wanted partition is added. part is therefore CTU-relative, not CU-relative.
int partY(const CUData& cu, uint32_t part) { return (int)(cu.pelY - g_zscanToPelY[cu.ctuPartIdx] + g_zscanToPelY[part]); }

// The call argument must pass idx_, which the macro declares itself. Its starting value of 0xDEAD
// is no valid partition, so a lookup that returns a record without setting the index fails. The
// what argument is pasted after <<, so an added suffix such as " left" extends the assertion
// message and leaves the shared one unchanged. ASSERT_EQ returns from the enclosing function, so
// the first mismatch ends that test.
#define EXPECT_NEIGHBOUR(call, exp, what)                                                                \
    do                                                                                                   \
    {                                                                                                    \
        uint32_t idx_ = 0xDEAD;                                                                          \
        const CUData* got_ = (call);                                                                     \
        const Expected e_ = (exp);                                                                       \
        ASSERT_EQ(got_, e_.rec) << what;                                                                 \
        if (got_)                                                                                        \
        {                                                                                                \
            ASSERT_EQ(idx_, e_.idx) << what;                                                             \
        }                                                                                                \
    } while (0)

struct PictureCase
{
    // Luma samples, chosen so that they are not a multiple of the CTU size.
    int width, height;
    uint32_t ctu;
};

// Fixture for the tests that run once per picture and CTU size; it holds no state, and each test
// builds its own picture.
class CuNeighbours : public ::testing::TestWithParam<PictureCase>
{};

// Every spatial neighbour of every partition of every CU of a 3 x 3 CTU
// picture cut short on the right and at the bottom, whose third CTU row
// starts a new slice.
TEST_P(CuNeighbours, FollowZScanAvailabilityAcrossCtuSliceAndPictureEdges)
{
    const PictureCase pc = GetParam();
    CtuPicture pic(pc.width, pc.height, pc.ctu, 1, { 0, 2 });
    ASSERT_TRUE(pic.created);
    CURecords records(pic.param);
    ASSERT_TRUE(records.created);
    CUGeom geoms[MAX_CU_GEOMS];
    // The geometry describes a whole CTU and is shared by the CTUs cut off at the picture edge,
    // which is why CUs and partitions outside the picture are skipped below.
    CUData::calcCTUGeoms(pc.ctu, pc.ctu, pc.ctu, 8, geoms);

    for (uint32_t a = 0; a < pic.sps.numCtusInFrame; a++)
        for (uint32_t d = 0; d < records.depths; d++)
        {
            // Each depth quarters the partition count: 256, 64, 16 and 4 for a 64x64 CTU. Stepping
            // p by this amount visits the CUs of one depth in z-order.
            const uint32_t cuParts = pic.partsPerCtu() >> (2 * d);
            for (uint32_t p = 0; p < pic.partsPerCtu(); p += cuParts)
            {
                // One record per depth is reused for successive CUs, so initSubCU has to run
                // before each round of queries.
                CUData& cu = records.cu[d];
                cu.initSubCU(pic.ctu(a), nodeAt(geoms, d, p), 30);
                // Only the origin is tested, so a CU that straddles the picture edge is kept and
                // its outside partitions are dropped one at a time further down.
                if (cu.pelX >= pic.sps.picWidthInLumaSamples || cu.pelY >= pic.sps.picHeightInLumaSamples)
                    continue;
                for (uint32_t i = 0; i < cuParts; i++)
                {
                    // The lookups called here take CTU-relative partitions even though they are
                    // called on the CU record.
                    const uint32_t cur = p + i;
                    const int x = partX(cu, cur), y = partY(cu, cur);
                    if (x >= (int)pic.sps.picWidthInLumaSamples || y >= (int)pic.sps.picHeightInLumaSamples)
                        continue;
                    const auto what = ::testing::Message() << "CTU " << a << " CU depth " << d << " at " << p
                                                           << " partition " << cur;
                    // Partitions are 4x4 samples, so a step of 4 in x or y lands in the adjacent
                    // one.
                    EXPECT_NEIGHBOUR(cu.getPULeft(idx_, cur), locate(pic, cu, cur, x - 4, y), what << " left");
                    EXPECT_NEIGHBOUR(cu.getPUAbove(idx_, cur), locate(pic, cu, cur, x, y - 4), what << " above");
                    EXPECT_NEIGHBOUR(cu.getPUAboveLeft(idx_, cur), locate(pic, cu, cur, x - 4, y - 4),
                                     what << " above-left");
                    EXPECT_NEIGHBOUR(cu.getPUAboveRight(idx_, cur), locate(pic, cu, cur, x + 4, y - 4),
                                     what << " above-right");
                    EXPECT_NEIGHBOUR(cu.getPUBelowLeft(idx_, cur), locate(pic, cu, cur, x - 4, y + 4),
                                     what << " below-left");
                }
            }
        }
}

// The intra reference extensions of every transform block of every CU: the
// above-right row from the block's top-right partition and the below-left
// column from its bottom-left partition, one unit at a time.
TEST_P(CuNeighbours, IntraReferenceExtensionsFollowZScanAvailability)
{
    const PictureCase pc = GetParam();
    CtuPicture pic(pc.width, pc.height, pc.ctu, 1, { 0, 2 });
    ASSERT_TRUE(pic.created);
    CURecords records(pic.param);
    ASSERT_TRUE(records.created);
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(pc.ctu, pc.ctu, pc.ctu, 8, geoms);

    for (uint32_t a = 0; a < pic.sps.numCtusInFrame; a++)
        for (uint32_t d = 0; d < records.depths; d++)
        {
            const uint32_t cuParts = pic.partsPerCtu() >> (2 * d);
            const uint32_t cuSize = pc.ctu >> d;
            for (uint32_t p = 0; p < pic.partsPerCtu(); p += cuParts)
            {
                CUData& cu = records.cu[d];
                cu.initSubCU(pic.ctu(a), nodeAt(geoms, d, p), 30);
                // Block sizes double from 4 up to the CU size but stop at 32, the largest H.265
                // transform, so a 64x64 CU is checked with blocks of up to 32x32.
                for (uint32_t t = 4; t <= cuSize && t <= 32; t *= 2)
                    for (uint32_t ty = 0; ty < cuSize; ty += t)
                        for (uint32_t tx = 0; tx < cuSize; tx += t)
                        {
                            // The block origin must be inside the picture, but the block may reach
                            // past the edge. The test then covers extensions that are partly or
                            // wholly outside.
                            const int x0 = (int)(cu.pelX + tx), y0 = (int)(cu.pelY + ty);
                            if (x0 >= (int)pic.sps.picWidthInLumaSamples || y0 >= (int)pic.sps.picHeightInLumaSamples)
                                continue;
                            const uint32_t xc = (uint32_t)x0 % pc.ctu, yc = (uint32_t)y0 % pc.ctu;
                            // The partition holding the block's last column in its top row. It is
                            // the anchor for the above-right lookup and also the z-order limit
                            // given to the model.
                            const uint32_t topRight = morton((xc + t - 4) / 4, yc / 4);
                            // The matching anchor for the left side: the partition holding the
                            // block's first column in its bottom row.
                            const uint32_t bottomLeft = morton(xc / 4, (yc + t - 4) / 4);
                            // Offsets start at 1 because offset 0 would be the unit directly above
                            // or beside the anchor. For a 16x16 block at x0 = 0, offsets 1 to 4
                            // reach x = 16, 20, 24 and 28, the full 16-sample extension beyond the
                            // block.
                            for (uint32_t o = 1; o <= t / 4; o++)
                            {
                                const auto what = ::testing::Message() << "CTU " << a << " CU depth " << d << " at "
                                                                       << p << " TU " << t << " at " << tx << ","
                                                                       << ty << " offset " << o;
                                EXPECT_NEIGHBOUR(cu.getPUAboveRightAdi(idx_, topRight, o),
                                                 locate(pic, cu, topRight, x0 + (int)t - 4 + 4 * (int)o, y0 - 4),
                                                 what << " above-right");
                                EXPECT_NEIGHBOUR(cu.getPUBelowLeftAdi(idx_, bottomLeft, o),
                                                 locate(pic, cu, bottomLeft, x0 - 4, y0 + (int)t - 4 + 4 * (int)o),
                                                 what << " below-left");
                            }
                        }
            }
        }
}

// The remainders make the last column and row partial: 40 and 24 samples for CTU size 64, 24 and
// 16 for size 32, and 8 and 8 for size 16.
INSTANTIATE_TEST_SUITE_P(CtuSizes, CuNeighbours,
                         ::testing::Values(PictureCase{ 168, 152, 64 }, PictureCase{ 88, 80, 32 },
                                           PictureCase{ 40, 40, 16 }));

TEST(CuNeighbours, QuantisationGroupNeighboursStayInsideTheCtu)
{
    CtuPicture pic(192, 128, 64);
    ASSERT_TRUE(pic.created);
    // The middle CTU of the second row. It has CTUs to its left and above in the picture, so a
    // null result must come from the CTU boundary and not from the picture edge.
    CUData& ctu = pic.ctu(4);
    for (uint32_t m = 0; m <= 3; m++)
    {
        pic.pps.diffCuQpDeltaDepth = m;
        // Quantisation groups shrink from 64x64 to 8x8 as m goes from 0 to 3.
        const uint32_t qg = 64 >> m;
        for (uint32_t p = 0; p < 256; p++)
        {
            uint32_t xu, yu;
            cutest::unmorton(p, xu, yu);
            // Rounds the partition's position down to its group's origin. With 16x16 groups, x =
            // 20 gives gx = 16, so the expected left unit starts at x = 12.
            const uint32_t gx = (xu * 4) / qg * qg, gy = (yu * 4) / qg * qg;
            uint32_t idx = 0xDEAD;
            const CUData* left = ctu.getQpMinCuLeft(idx, p);
            if (gx == 0)
                EXPECT_EQ(left, nullptr);
            else
            {
                ASSERT_EQ(left, &ctu);
                // The row is that of the group's top edge, not of partition p, so the partitions
                // of one group share the same left neighbour.
                EXPECT_EQ(idx, morton((gx - 4) / 4, gy / 4));
            }
            const CUData* above = ctu.getQpMinCuAbove(idx, p);
            if (gy == 0)
                EXPECT_EQ(above, nullptr);
            else
            {
                ASSERT_EQ(above, &ctu);
                EXPECT_EQ(idx, morton(gx / 4, (gy - 4) / 4));
            }
        }
    }
}

// ---- QP prediction against H.265's derivation of qPY_PRED ---------------------------------

struct Leaf
{
    // start is the first 4x4 partition in the CTU's z-order; depth 0 is a 64x64 CU and depth 3 an
    // 8x8 one.
    uint32_t start, depth;
    int qp;
};

// Appends the leaves in z-order, which is coding order, so back() is the CU coded last. Called
// with start 0 and depth 0, it yields leaves that cover partitions 0 to 255 without gaps or
// overlap.
void randomQuadtree(std::mt19937& rng, uint32_t start, uint32_t depth, std::vector<Leaf>& leaves)
{
    // Splits two times in three on average. At depth 3 the first condition fails, which ends the
    // recursion at 8x8 without drawing a random number.
    if (depth < 3 && rng() % 3)
    {
        const uint32_t quarter = 256u >> (2 * (depth + 1));
        for (uint32_t j = 0; j < 4; j++)
            randomQuadtree(rng, start + j * quarter, depth + 1, leaves);
        return;
    }
    leaves.push_back({ start, depth, (int)(rng() % 52) });
}

// Writes the fields a coded CU leaves in its CTU record. Any of the three modes marks the
// partitions as coded, so the QP lookups must treat inter, intra and skipped CUs alike. The sizes
// assume a 64x64 CTU: depth 2 covers 16 partitions and has log2 size 4.
void publish(CUData& ctu, const Leaf& leaf, std::mt19937& rng)
{
    static const uint8_t modes[] = { MODE_INTER, MODE_INTRA, MODE_SKIP };
    const uint32_t n = 256u >> (2 * leaf.depth);
    memset(ctu.qp + leaf.start, leaf.qp, n);
    memset(ctu.predMode + leaf.start, modes[rng() % 3], n);
    memset(ctu.depth + leaf.start, (int)leaf.depth, n);
    memset(ctu.log2Size + leaf.start, 6 - (int)leaf.depth, n);
}

const Leaf& leafCovering(const std::vector<Leaf>& leaves, uint32_t part)
{
    for (const Leaf& l : leaves)
        if (part >= l.start && part < l.start + (256u >> (2 * l.depth)))
            return l;
    // Not reached for a complete quadtree, whose leaves cover each partition; the list must not be
    // empty.
    return leaves.front();
}

// Each trial puts a CTU into a half-coded state and asks for the QP predictor of the next CU. The
// expected value comes from the list of leaves, not from the CTU record.
TEST(CuQpPrediction, MatchesTheStandardPredictor)
{
    std::mt19937 rng(1234);
    CtuPicture pic(192, 128, 64);
    ASSERT_TRUE(pic.created);
    CURecords records(pic.param);
    ASSERT_TRUE(records.created);
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(64, 64, 64, 8, geoms);
    const uint32_t W = pic.widthInCtus();

    for (int trial = 0; trial < 400; trial++)
    {
        // Address, group depth and WPP flag vary together, so row starts are met both with and
        // without WPP.
        const uint32_t a = (uint32_t)(rng() % pic.sps.numCtusInFrame);
        const uint32_t m = rng() % 4;
        const bool wpp = rng() & 1;
        pic.pps.diffCuQpDeltaDepth = m;
        pic.pps.entropyCodingSyncEnabled = wpp;
        pic.data.slice->sliceQp = (int)(rng() % 52);
        pic.initAll(pic.data.slice->sliceQp);

        std::vector<Leaf> prevLeaves, leaves;
        // Only the directly preceding CTU is filled in, as it is the only other CTU whose QP the
        // prediction can need.
        if (a > 0)
        {
            randomQuadtree(rng, 0, 0, prevLeaves);
            for (const Leaf& l : prevLeaves)
                publish(pic.ctu(a - 1), l, rng);
        }
        randomQuadtree(rng, 0, 0, leaves);
        // Leaves before c are published and the rest are not, which is the state of the CTU when
        // leaf c is about to be coded.
        const size_t c = rng() % leaves.size();
        for (size_t k = 0; k < c; k++)
            publish(pic.ctu(a), leaves[k], rng);
        const Leaf& cur = leaves[c];

        // The quantisation group holding the current CU, and the QP before it.
        const uint32_t qg = 64 >> m;
        uint32_t xu, yu;
        cutest::unmorton(cur.start, xu, yu);
        // A CU larger than a group starts on a group boundary, so its own origin is the group
        // origin. A smaller one is rounded down: with 16x16 groups, a CU at partition 20 belongs
        // to the group that starts at partition 16.
        const uint32_t xQg = xu * 4 / qg * qg, yQg = yu * 4 / qg * qg;
        const uint32_t g = morton(xQg / 4, yQg / 4);
        int prevQp;
        if (g > 0)
            prevQp = leafCovering(leaves, g - 1).qp;
        else if (a == 0 || (wpp && a % W == 0))
            prevQp = pic.data.slice->sliceQp;
        else
            prevQp = prevLeaves.back().qp;
        // A left or above group neighbour counts only inside the same CTU; at the CTU edge the
        // previous QP takes its place.
        const int qpA = xQg ? leafCovering(leaves, morton(xQg / 4 - 1, yQg / 4)).qp : prevQp;
        const int qpB = yQg ? leafCovering(leaves, morton(xQg / 4, yQg / 4 - 1)).qp : prevQp;
        // The average rounds up: 30 and 33 give 32.
        const int expected = (qpA + qpB + 1) >> 1;

        const auto what = ::testing::Message() << "trial " << trial << " CTU " << a << " CU at " << cur.start
                                               << " depth " << cur.depth << " QG " << qg << " wpp " << wpp;
        EXPECT_EQ(pic.ctu(a).getLastCodedQP(cur.start), prevQp) << what;
        EXPECT_EQ(pic.ctu(a).getRefQP(cur.start), expected) << what;

        // The same questions are put to a sub-CU record, where the CU starts at partition 0. What
        // precedes it lies in the CTU record, so the lookups must continue there and reach the
        // same values.
        CUData& cu = records.cu[cur.depth];
        cu.initSubCU(pic.ctu(a), nodeAt(geoms, cur.depth, cur.start), 7);
        EXPECT_EQ(cu.getLastCodedQP(0), prevQp) << what;
        EXPECT_EQ(cu.getRefQP(0), expected) << what;
    }
}

// A slice of whole CTU rows starts its QP prediction from the slice QP, not
// from the last CU of the slice before it; with one slice the first CTU of a
// row continues from the row above.
TEST(CuQpPrediction, FirstCtuOfASliceStartsFromTheSliceQp)
{
    std::mt19937 rng(7);
    for (int slices = 1; slices <= 2; slices++)
    {
        // Two CTUs per row, so CTU 1 ends the first row and CTU 2 starts the second, with or
        // without a slice boundary between them.
        CtuPicture pic(128, 128, 64, 1, slices == 2 ? std::vector<uint32_t>{ 0, 1 } : std::vector<uint32_t>{ 0 });
        ASSERT_TRUE(pic.created);
        // One group per CTU: CTU 2 has no group neighbours of its own, and its predictor is the
        // average of the previous QP with itself, 41 or 30.
        pic.pps.diffCuQpDeltaDepth = 0;
        pic.data.slice->sliceQp = 30;
        pic.initAll(30);
        publish(pic.ctu(1), { 0, 0, 41 }, rng);
        EXPECT_EQ(pic.ctu(2).getLastCodedQP(0), slices == 2 ? 30 : 41) << slices << " slices";
        EXPECT_EQ(pic.ctu(2).getRefQP(0), slices == 2 ? 30 : 41) << slices << " slices";
    }
}

// A 16x16 CU assembled from 8x8 quarters, the second of which lies outside
// the picture, with 8x8 quantisation groups: looking back from the third
// quarter must step over the empty one to the first.
TEST(CuQpPrediction, LastCodedQpStepsOverAnEmptyQuarterOfASubCu)
{
    CtuPicture pic(192, 128, 64);
    ASSERT_TRUE(pic.created);
    CURecords records(pic.param);
    ASSERT_TRUE(records.created);
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(64, 64, 64, 8, geoms);
    pic.pps.diffCuQpDeltaDepth = 3;

    CUData& cu = records.cu[2];
    // The second 16x16 CU of the first CTU row of quarters, with 16 partitions of its own, four
    // per 8x8 quarter.
    const CUGeom& node = nodeAt(geoms, 2, 16);
    cu.initSubCU(pic.ctu(0), node, 30);
    // Children lie next to each other in geoms, at an offset relative to the parent's index;
    // adding 1 picks the second quarter.
    const CUGeom& child = geoms[node.nodeIndex + node.childOffset + 1];
    memset(cu.depth, 3, 16);
    memset(cu.predMode, MODE_INTRA, 4);
    memset(cu.qp, 41, 4);
    cu.setEmptyPart(child, 1);
    EXPECT_EQ(cu.getLastCodedQP(8), 41);
    // Partition 3 is the last one of the first quarter; partitions 4 to 7 belong to the empty one.
    EXPECT_EQ(cu.getLastValidPartIdx(8), 3);
}

TEST(CuQpPrediction, LastValidPartitionSkipsUncodedCusOfACtu)
{
    CtuPicture pic(192, 128, 64);
    ASSERT_TRUE(pic.created);
    CUData& ctu = pic.ctu(1);
    // There is nothing before partition 0, which is reported as a negative index.
    EXPECT_LT(ctu.getLastValidPartIdx(0), 0);
    EXPECT_LT(ctu.getLastValidPartIdx(200), 0);       // nothing coded yet
    memset(ctu.predMode, MODE_INTER, 64);             // first 32x32 coded
    memset(ctu.depth, 1, 64);
    // Depths are set here but no prediction mode, so a CU must not count as coded because of its
    // depth. Searching back from 128 has to pass partitions 64 to 127 and stop at 63.
    memset(ctu.depth + 64, 2, 64);                    // second quarter: 16x16 CUs, not coded
    EXPECT_EQ(ctu.getLastValidPartIdx(128), 63);
    EXPECT_EQ(ctu.getLastValidPartIdx(64), 63);
}

// ---- Most probable modes and entropy contexts ------------------------------------------------

void fillRandomModes(CUData& rec, uint32_t n, std::mt19937& rng)
{
    // Intra appears twice, so about half of the partitions supply a usable luma mode.
    static const uint8_t modes[] = { MODE_INTER, MODE_INTRA, MODE_SKIP, MODE_INTRA };
    for (uint32_t i = 0; i < n; i++)
    {
        rec.predMode[i] = modes[rng() % 4];
        // One draw in six is limited to modes 0 and 1, which makes the special cases of the
        // candidate list more frequent than a uniform choice from 0 to 34 would.
        rec.lumaIntraMode[i] = (uint8_t)(rng() % 6 == 0 ? rng() % 2 : rng() % 35);
        rec.depth[i] = (uint8_t)(rng() % 4);
    }
}

// H.265's candidate list of the most probable luma modes from the left and
// above candidate modes.
int standardMpm(int a, int b, uint32_t list[3])
{
    if (a == b)
    {
        if (a < 2)
        {
            list[0] = 0; list[1] = 1; list[2] = 26;
        }
        else
        {
            // The two angular neighbours of the mode, wrapping within the angular range. Mode 10
            // gives 9 and 11, mode 2 gives 33 and 3, and mode 34 gives 33 and 3.
            list[0] = a; list[1] = 2 + ((a + 29) % 32); list[2] = 2 + ((a - 2 + 1) % 32);
        }
        return 1;
    }
    list[0] = a;
    list[1] = b;
    // The third entry is the first of planar (0), DC (1) and vertical (26) not yet listed:
    // candidates 1 and 10 add 0, 0 and 10 add 1, and 0 and 1 add 26.
    if (a != 0 && b != 0)
        list[2] = 0;
    else if (a != 1 && b != 1)
        list[2] = 1;
    else
        list[2] = 26;
    return 2;
}

TEST(CuModePrediction, MostProbableModesAndContextsMatchTheStandard)
{
    std::mt19937 rng(99);
    CtuPicture pic(168, 152, 64, 1, { 0, 2 });
    ASSERT_TRUE(pic.created);
    CURecords records(pic.param);
    ASSERT_TRUE(records.created);
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(64, 64, 64, 8, geoms);

    for (uint32_t a = 0; a < pic.sps.numCtusInFrame; a++)
        fillRandomModes(pic.ctu(a), 256, rng);

    for (int trial = 0; trial < 300; trial++)
    {
        const uint32_t a = rng() % pic.sps.numCtusInFrame;
        const uint32_t d = rng() % records.depths;
        const uint32_t cuParts = 256u >> (2 * d);
        const uint32_t p = (rng() % (1u << (2 * d))) * cuParts;
        CUData& cu = records.cu[d];
        cu.initSubCU(pic.ctu(a), nodeAt(geoms, d, p), 30);
        // Filled after initSubCU with values different from the CTU record's, so a neighbour
        // inside the CU that is read from the CTU record gives a wrong mode or context.
        fillRandomModes(cu, cuParts, rng);
        if (cu.pelX >= pic.sps.picWidthInLumaSamples || cu.pelY >= pic.sps.picHeightInLumaSamples)
            continue;

        for (uint32_t i = 0; i < cuParts; i++)
        {
            // The model takes the CTU-relative partition cur, while the prediction and context
            // calls below take the CU-relative i.
            const uint32_t cur = p + i;
            const int x = partX(cu, cur), y = partY(cu, cur);
            if (x >= (int)pic.sps.picWidthInLumaSamples || y >= (int)pic.sps.picHeightInLumaSamples)
                continue;
            const Expected left = locate(pic, cu, cur, x - 4, y);
            const Expected above = locate(pic, cu, cur, x, y - 4);
            const auto what = ::testing::Message() << "CTU " << a << " CU depth " << d << " at " << p << " partition "
                                                   << cur;

            // A left neighbour that is unavailable or not intra counts as DC, mode 1.
            const int candA = left.rec && left.rec->predMode[left.idx] == MODE_INTRA
                                  ? left.rec->lumaIntraMode[left.idx] : 1;
            // The above candidate is used only from within the same CTU; on the CTU's top row it
            // becomes DC even when the neighbour is available. The left candidate has no such
            // limit.
            const bool aboveInCtu = y % 64 != 0;
            const int candB = aboveInCtu && above.rec && above.rec->predMode[above.idx] == MODE_INTRA
                                  ? above.rec->lumaIntraMode[above.idx] : 1;
            uint32_t expected[3], got[3];
            const int expectedRet = standardMpm(candA, candB, expected);
            EXPECT_EQ(cu.getIntraDirLumaPredictor(i, got), expectedRet) << what;
            EXPECT_EQ(got[0], expected[0]) << what;
            EXPECT_EQ(got[1], expected[1]) << what;
            EXPECT_EQ(got[2], expected[2]) << what;

            for (uint32_t depth = 0; depth < 4; depth++)
            {
                // Counts the available neighbours split deeper than the tested depth, giving 0 to
                // 2. Unlike the above mode candidate, the above neighbour counts across a CTU row
                // boundary within the slice.
                const uint32_t ctx = (left.rec && left.rec->depth[left.idx] > depth) +
                                     (above.rec && above.rec->depth[above.idx] > depth);
                EXPECT_EQ(cu.getCtxSplitFlag(i, depth), ctx) << what << " depth " << depth;
            }
            const uint32_t skipCtx = (left.rec && left.rec->predMode[left.idx] == MODE_SKIP) +
                                     (above.rec && above.rec->predMode[above.idx] == MODE_SKIP);
            EXPECT_EQ(cu.getCtxSkipFlag(i), skipCtx) << what;
        }
    }
}

TEST(CuModePrediction, ContextsCountOnlyTheLeftNeighbourOnTheFirstRowOfASlice)
{
    CtuPicture pic(192, 128, 64, 1, { 0, 1 });
    ASSERT_TRUE(pic.created);
    CUData& ctu = pic.ctu(4);            // second row, which starts a slice
    // Both neighbouring CTUs are skipped and at depth 3, so each context would be 2 if the CTU
    // above, in the other slice, were counted too.
    memset(pic.ctu(1).predMode, MODE_SKIP, 256);
    memset(pic.ctu(1).depth, 3, 256);
    memset(pic.ctu(3).predMode, MODE_SKIP, 256);
    memset(pic.ctu(3).depth, 3, 256);
    EXPECT_EQ(ctu.getCtxSkipFlag(0), 1u);
    EXPECT_EQ(ctu.getCtxSplitFlag(0, 0), 1u);
    uint32_t idx;
    EXPECT_EQ(ctu.getPUAbove(idx, 0), nullptr);
}

TEST(CuModePrediction, AllowedChromaModesReplaceTheLumaModeBy34)
{
    CtuPicture pic(64, 64, 64);
    ASSERT_TRUE(pic.created);
    CUData& ctu = pic.ctu(0);
    // The base list is 0, 26, 10, 1 and 36, and an entry equal to the luma mode becomes 34. Luma
    // modes 34 and 18 are not in the base list and leave it unchanged.
    struct
    {
        uint8_t luma;
        uint32_t list[5];
    } cases[] = {
        { 0, { 34, 26, 10, 1, 36 } },  { 26, { 0, 34, 10, 1, 36 } }, { 10, { 0, 26, 34, 1, 36 } },
        { 1, { 0, 26, 10, 34, 36 } },  { 34, { 0, 26, 10, 1, 36 } }, { 18, { 0, 26, 10, 1, 36 } },
    };
    for (auto& c : cases)
    {
        ctu.lumaIntraMode[5] = c.luma;
        uint32_t list[5];
        ctu.getAllowedChromaDir(5, list);
        for (int k = 0; k < 5; k++)
            EXPECT_EQ(list[k], c.list[k]) << "luma " << (int)c.luma << " entry " << k;
    }
}

// ---- Transform ranges and scans ------------------------------------------------------------

TEST(CuTransformRange, DepthRangesFollowTheSpsLimits)
{
    CtuPicture pic(64, 64, 64);
    ASSERT_TRUE(pic.created);
    CUData& ctu = pic.ctu(0);
    struct
    {
        // part is the partition mode, and the TU limits are log2 sizes. Each expected pair is the
        // smallest and largest log2 transform size. Depth 3 on a 16x16 CU allows two splits, so 4
        // - 2 = 2. The upper value is the SPS maximum even for a smaller CU: the 8x8 rows expect
        // 5.
        uint32_t log2Cu, part, maxTu, minTu, intraDepth, interDepth;
        uint32_t intra[2], inter[2];
    } cases[] = {
        { 6, PART_2Nx2N, 5, 2, 1, 1, { 5, 5 }, { 5, 5 } },     // clamped to the largest TU
        { 5, PART_2Nx2N, 5, 2, 1, 1, { 5, 5 }, { 5, 5 } },
        { 5, PART_2NxN,  5, 2, 1, 1, { 4, 5 }, { 4, 5 } },     // one forced split with one level
        { 5, PART_2NxN,  5, 2, 1, 2, { 4, 5 }, { 4, 5 } },     // inter: no extra split beyond depth 1
        { 4, PART_2Nx2N, 5, 2, 3, 3, { 2, 5 }, { 2, 5 } },
        { 3, PART_NxN,   5, 2, 2, 4, { 2, 5 }, { 2, 5 } },     // clamped to the smallest
        { 3, PART_NxN,   5, 3, 1, 1, { 3, 5 }, { 3, 5 } },
        { 4, PART_Nx2N,  4, 2, 2, 2, { 2, 4 }, { 3, 4 } },
    };
    for (auto& c : cases)
    {
        // The limits are changed in the picture's SPS after the CTU was set up, so the range
        // functions have to read them at call time.
        pic.sps.log2MaxTransformBlockSize = c.maxTu;
        pic.sps.log2MinTransformBlockSize = c.minTu;
        pic.sps.tuMaxDepthIntra = c.intraDepth;
        pic.sps.tuMaxDepthInter = c.interDepth;
        ctu.log2Size[9] = (uint8_t)c.log2Cu;
        ctu.partMode[9] = (uint8_t)c.part;
        uint32_t range[2];
        ctu.getIntraTUQtDepthRange(range, 9);
        EXPECT_EQ(range[0], c.intra[0]) << "CU " << c.log2Cu << " part " << c.part;
        EXPECT_EQ(range[1], c.intra[1]);
        ctu.getInterTUQtDepthRange(range, 9);
        EXPECT_EQ(range[0], c.inter[0]) << "CU " << c.log2Cu << " part " << c.part;
        EXPECT_EQ(range[1], c.inter[1]);
    }
}

// The scans of H.265 written out: the up-right diagonal, horizontal and
// vertical orders of a square, and the residual coding composition of a
// block from 4x4 sub-blocks (the sub-block order of the block's size, the
// 4x4 order inside each sub-block).
std::vector<std::pair<int, int>> standardScan(int blkSize, int scanIdx)
{
    std::vector<std::pair<int, int>> s;    // (x, y)
    if (scanIdx == 0)
    {
        int x = 0, y = 0;
        bool stop = false;
        while (!stop)
        {
            // Walks one diagonal from bottom left to top right. Positions outside the square are
            // passed over without being stored, so the later, shortened diagonals need no bounds
            // of their own.
            while (y >= 0)
            {
                if (x < blkSize && y < blkSize)
                    s.push_back({ x, y });
                y--;
                x++;
            }
            // x is now one past the end of the finished diagonal, which is the row where the next
            // one starts. For a 4x4 square the order begins (0,0), (0,1), (1,0), (0,2).
            y = x;
            x = 0;
            if ((int)s.size() >= blkSize * blkSize)
                stop = true;
        }
    }
    else if (scanIdx == 1)
    {
        for (int y = 0; y < blkSize; y++)
            for (int x = 0; x < blkSize; x++)
                s.push_back({ x, y });
    }
    else
    {
        for (int x = 0; x < blkSize; x++)
            for (int y = 0; y < blkSize; y++)
                s.push_back({ x, y });
    }
    return s;
}

TEST(CuScans, CoefficientAndGroupScansAreTheResidualCodingOrders)
{
    for (int type = 0; type < 3; type++)
        for (int log2 = 2; log2 <= 5; log2++)
        {
            const int n = 1 << log2;
            const int scanIdx = log2 > 3 ? 0 : type;       // larger blocks are always diagonal
            const auto groups = standardScan(n / 4, scanIdx);
            const auto inner = standardScan(4, scanIdx);
            const uint16_t* scan = g_scanOrder[type][log2 - 2];
            for (int p = 0; p < n * n; p++)
            {
                // The upper bits of the position select the 4x4 sub-block, the lower four the
                // coefficient in it. In a diagonal 8x8 block, position 16 is the first of
                // sub-block (0,1), so x = 0, y = 4 and the raster index is 32.
                const auto& g = groups[p >> 4];
                const auto& c = inner[p & 15];
                const int xC = 4 * g.first + c.first, yC = 4 * g.second + c.second;
                ASSERT_EQ(scan[p], yC * n + xC) << "type " << type << " size " << n << " position " << p;
            }

            const uint16_t* groupScan = g_scanOrderCG[type][log2 - 2];
            // A 4x4 block has just one sub-block, but the group table for that size is expected to
            // hold the 16-entry order of a 4x4 square, with a row length of 4.
            const auto expectedGroups = log2 == 2 ? inner : groups;
            const int groupSide = log2 == 2 ? 4 : n / 4;
            for (size_t k = 0; k < expectedGroups.size(); k++)
                ASSERT_EQ(groupScan[k], expectedGroups[k].second * groupSide + expectedGroups[k].first)
                    << "type " << type << " size " << n << " group " << k;
            // Aligned 256-bit vector loads need an address that is a multiple of 32.
            EXPECT_EQ((uintptr_t)scan % 32, 0u);
        }
}

TEST(CuScans, ScanChoiceDependsOnIntraModeForSmallBlocks)
{
    // Modes 6 to 14 select the vertical scan and 22 to 30 the horizontal one, but only for 4x4
    // blocks, 8x8 luma and 8x8 chroma in 4:4:4. The cases sit on the ends of these ranges. In
    // 4:2:2 the mapped mode decides: 7 becomes 5 and leaves its range, while 21 becomes 23 and
    // enters one.
    struct
    {
        int csp;
        uint8_t predMode, lumaMode, chromaMode;
        uint32_t log2, absPartIdx;
        bool luma;
        int scanType, firstSig;
    } cases[] = {
        { 1, MODE_INTRA, 26, 36, 2, 0, true, SCAN_HOR, 0 },
        { 1, MODE_INTRA, 10, 36, 3, 0, true, SCAN_VER, 15 },
        { 1, MODE_INTRA, 22, 36, 3, 0, true, SCAN_HOR, 15 },
        { 1, MODE_INTRA, 30, 36, 4, 0, true, SCAN_DIAG, 21 },
        { 1, MODE_INTRA, 18, 36, 3, 0, true, SCAN_DIAG, 9 },
        { 1, MODE_INTER, 26, 36, 2, 0, true, SCAN_DIAG, 0 },
        { 1, MODE_INTRA, 26, 36, 3, 0, false, SCAN_DIAG, 9 },   // 8x8 chroma in 4:2:0: diagonal
        { 1, MODE_INTRA, 26, 36, 2, 0, false, SCAN_HOR, 0 },    // derived from the luma mode
        { 1, MODE_INTRA, 26, 10, 2, 0, false, SCAN_VER, 0 },
        { 1, MODE_INTRA, 26, 10, 4, 0, false, SCAN_DIAG, 12 },
        { 3, MODE_INTRA, 6, 36, 3, 0, false, SCAN_VER, 9 },      // 4:4:4 8x8 chroma: mode dependent
        { 3, MODE_INTRA, 14, 36, 3, 0, true, SCAN_VER, 15 },
        { 2, MODE_INTRA, 7, 36, 2, 0, false, SCAN_DIAG, 0 },     // 4:2:2 maps luma mode 7 to 5
        { 2, MODE_INTRA, 21, 36, 2, 0, false, SCAN_HOR, 0 },     // ... and 21 to 23
        { 2, MODE_INTRA, 7, 36, 3, 0, true, SCAN_VER, 15 },
    };
    for (auto& c : cases)
    {
        // The chroma format is a constructor argument, so each case needs its own picture.
        CtuPicture pic(64, 64, 64, c.csp);
        ASSERT_TRUE(pic.created);
        CUData& ctu = pic.ctu(0);
        ctu.predMode[c.absPartIdx] = c.predMode;
        ctu.lumaIntraMode[c.absPartIdx] = c.lumaMode;
        ctu.chromaIntraMode[c.absPartIdx] = c.chromaMode;
        TUEntropyCodingParameters params;
        ctu.getTUEntropyCodingParameters(params, c.absPartIdx, c.log2, c.luma);
        const auto what = ::testing::Message() << "csp " << c.csp << " luma mode " << (int)c.lumaMode << " chroma "
                                               << (int)c.chromaMode << " log2 " << c.log2 << " luma " << c.luma;
        EXPECT_EQ(params.scanType, c.scanType) << what;
        EXPECT_EQ(params.firstSigContext, c.firstSig) << what;
        // Compares pointers: the parameters must refer to the shared scan tables, indexed by scan
        // type and by log2 size minus 2.
        EXPECT_EQ(params.scan, g_scanOrder[c.scanType][c.log2 - 2]) << what;
        EXPECT_EQ(params.groupScan, g_scanOrderCG[c.scanType][c.log2 - 2]) << what;
    }

    // Outside 4:4:4 chroma derives from the first of the four luma partitions.
    CtuPicture pic(64, 64, 64, 1);
    ASSERT_TRUE(pic.created);
    CUData& ctu = pic.ctu(0);
    memset(ctu.predMode, MODE_INTRA, 4);
    memset(ctu.chromaIntraMode, DM_CHROMA_IDX, 4);
    ctu.lumaIntraMode[4] = 0;
    ctu.lumaIntraMode[5] = 26;
    TUEntropyCodingParameters params;
    ctu.getTUEntropyCodingParameters(params, 5, 2, false);
    EXPECT_EQ(params.scanType, SCAN_DIAG);
}

} // namespace
