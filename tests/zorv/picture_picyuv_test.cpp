/*
 * Tests the picture store PicYuv: plane geometry, address tables, and the import of a caller's
 * picture. The import tests follow one path: makeParam fixes the coded size, create allocates the
 * planes, CallerPicture builds an input from a sample function, and copyFromPicture converts and
 * pads it. expectImportedAndPadded then compares the planes with a function giving the expected
 * 8-bit values, which is the input function itself where no conversion is needed. The level tests
 * instead read the minimum, maximum and average that the same call leaves in the picture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zorv/common/partitiontables.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "tests/zorv/picture_testutil.h"
#include "zorv/zorv.h"

using namespace zorv;
using zorv_test::makeParam;
using zorv_test::fillSps;

namespace {

// A caller's picture of w x h with its own planes; samples from a function.
struct CallerPicture
{
    // The plane pointers in pic refer to the storage held by planes, so pic is usable only while
    // this object lives, and a copy of the object would still point into the source's vectors.
    zorv_picture pic;
    std::vector<uint8_t> planes[3];

    CallerPicture(int w, int h, int csp, int depth, uint32_t (*sample)(int plane, int x, int y))
    {
        memset(&pic, 0, sizeof(pic));
        pic.bitDepth = depth;
        pic.colorSpace = csp;
        const int bytes = depth == 8 ? 1 : 2;    // two bytes for any other depth
        const int numPlanes = csp == 0 ? 1 : 3;
        for (int p = 0; p < numPlanes; p++)
        {
            // Shifting by a bool gives the subsampling: csp 1 halves chroma width and height, csp
            // 2 the width only, csp 3 neither. A 1916 x 1076 picture has 958 x 538 chroma for csp
            // 1.
            const int pw = p ? w >> (csp == 1 || csp == 2) : w;
            const int ph = p ? h >> (csp == 1) : h;
            // The stride counts bytes, not samples: a 48-wide 10-bit luma row takes (48 + 7) * 2 =
            // 110 bytes. The last 14 stay zero, so an import that took the width for the stride
            // would mix them in.
            const int stride = (pw + 7) * bytes;            // rows with slack, as callers may have
            planes[p].assign(stride * ph, 0);
            for (int y = 0; y < ph; y++)
                for (int x = 0; x < pw; x++)
                {
                    uint32_t v = sample(p, x, y);
                    if (bytes == 1)
                        planes[p][y * stride + x] = (uint8_t)v;
                    else
                    {
                        // Two-byte samples are stored low byte first, e.g. 1500 (0x5DC) as 0xDC,
                        // then 0x05.
                        planes[p][y * stride + 2 * x] = (uint8_t)v;
                        planes[p][y * stride + 2 * x + 1] = (uint8_t)(v >> 8);
                    }
                }
            pic.planes[p] = planes[p].data();
            pic.stride[p] = stride;
        }
    }
};

uint32_t gradient(int plane, int x, int y) { return (uint32_t)((x * 3 + y * 5 + plane * 40) & 0xFF); }

TEST(PicYuv, GeometryOf1080pWith64Ctu)
{
    zorv_param p = makeParam(1920, 1080, 1, 64, 8);
    PicYuv pic;
    ASSERT_TRUE(pic.create(&p));
    EXPECT_EQ(pic.width, 1920u);
    EXPECT_EQ(pic.height, 1080u);
    // Luma rows hold the coded width plus both margins: 1920 + 2 * 96 = 2112.
    EXPECT_EQ(pic.stride, 2112);
    EXPECT_EQ(pic.lumaMarginX, 96u);
    EXPECT_EQ(pic.lumaMarginY, 80u);
    // Chroma keeps the full 96 samples at each side, 960 + 2 * 96 = 1152, while its vertical
    // margin is halved from 80 to 40.
    EXPECT_EQ(pic.strideC, 1152);
    EXPECT_EQ(pic.chromaMarginX, 96u);
    EXPECT_EQ(pic.chromaMarginY, 40u);
    // The origin is the first visible sample: it lies a top margin of whole rows and one left
    // margin into the allocation.
    EXPECT_EQ(pic.planeOrigin[0], pic.planeBuffer[0] + 80 * 2112 + 96);
    EXPECT_EQ(pic.planeOrigin[1], pic.planeBuffer[1] + 40 * 1152 + 96);
    EXPECT_EQ((uintptr_t)pic.planeBuffer[0] % 32, 0u);
    // The last sample of the allocation (1248 rows) is writable without complaint from tools.
    pic.planeBuffer[0][2112 * 1248 - 1] = 1;
    pic.planeBuffer[1][1152 * 624 - 1] = 1;
    pic.destroy();
}

struct CspCase
{
    int csp;
    uint32_t shiftH, shiftV;
};

class PicYuvCsp : public ::testing::TestWithParam<CspCase> {};

TEST_P(PicYuvCsp, OffsetTablesLocateEveryPartition)
{
    const CspCase c = GetParam();
    // Neither side is a multiple of 32, so the grid is 7 x 5 CTUs and the tables are also checked
    // for CTUs that reach over the right and bottom edges.
    zorv_param p = makeParam(200, 136, c.csp, 32, 8);
    SPS sps;
    fillSps(sps, p);
    PicYuv pic;
    ASSERT_TRUE(pic.create(&p));
    EXPECT_EQ(pic.chromaShiftH, c.shiftH);
    EXPECT_EQ(pic.chromaShiftV, c.shiftV);
    ASSERT_TRUE(pic.createOffsets(sps));

    // The expected address comes from plain coordinates. CTU 8 is column 1, row 1 of the 7-wide
    // grid; its partition 3 adds (4, 4), so luma is at (36, 36) and 4:2:0 chroma at (18, 18).
    for (uint32_t a = 0; a < sps.numCtusInFrame; a++)
        for (uint32_t i = 0; i < sps.numPartitions; i++)
        {
            const uint32_t x = (a % sps.numCtuInWidth) * 32 + g_zscanToPelX[i];
            const uint32_t y = (a / sps.numCtuInWidth) * 32 + g_zscanToPelY[i];
            EXPECT_EQ(pic.getLumaAddr(a, i), pic.planeOrigin[0] + y * pic.stride + x);
            if (c.csp)
            {
                EXPECT_EQ(pic.getChromaAddr(2, a, i),
                          pic.planeOrigin[2] + (y >> c.shiftV) * pic.strideC + (x >> c.shiftH));
            }
        }
    // A monochrome picture must leave the chroma pointers null and strideC 0;
    // expectImportedAndPadded relies on the null planeBuffer[1] to tell that there is one plane.
    if (!c.csp)
    {
        EXPECT_EQ(pic.strideC, 0);
        EXPECT_EQ(pic.planeBuffer[1], nullptr);
        EXPECT_EQ(pic.ctuOffsetC, nullptr);
        EXPECT_EQ(pic.unitOffsetC, nullptr);
    }
    zorv_free(pic.ctuOffsetY);
    zorv_free(pic.ctuOffsetC);
    zorv_free(pic.unitOffsetY);
    zorv_free(pic.unitOffsetC);
    pic.destroy();
}

// Every sample of every plane, the import area and the padding up to the next
// multiple of 16 plus one (and at least the coded size plus one), against
// the caller's samples with the last column and row replicated.
void expectImportedAndPadded(const PicYuv& pic, int w, int h, uint32_t (*expect)(int, int, int))
{
    const int numPlanes = pic.planeBuffer[1] ? 3 : 1;
    for (int p = 0; p < numPlanes; p++)
    {
        const int sh = p ? pic.chromaShiftH : 0, sv = p ? pic.chromaShiftV : 0;
        const int stride = p ? pic.strideC : pic.stride;
        const int pw = w >> sh, ph = h >> sv;
        // The extra one is added before the chroma shift. For a coded width of 1920, luma is
        // checked over 1921 columns, and halved chroma over 1921 >> 1 = 960, so the extra column
        // drops out there.
        const int fillW = (int)(((pic.width + 15) & ~15u) + 1) >> sh;
        const int fillH = (int)(((pic.height + 15) & ~15u) + 1) >> sv;
        for (int y = 0; y < fillH; y++)
            for (int x = 0; x < fillW; x++)
            {
                // Clamping the coordinates to the last caller sample expresses replication to the
                // right, downwards and into the corner in one rule.
                const int sx = x < pw ? x : pw - 1, sy = y < ph ? y : ph - 1;
                ASSERT_EQ(pic.planeOrigin[p][y * stride + x], expect(p, sx, sy))
                    << "plane " << p << " at " << x << "," << y;
            }
    }
}

TEST_P(PicYuvCsp, ImportsAndPadsEveryColourSpace)
{
    const CspCase c = GetParam();
    // 1916 x 1076 caller picture coded at 1920 x 1080 with the default minimum CU.
    zorv_param p = makeParam(1920, 1080, c.csp, 64, 8);
    PicYuv pic;
    ASSERT_TRUE(pic.create(&p));
    CallerPicture in(1916, 1076, c.csp, 8, gradient);
    // The two pad arguments are the coded size less the caller's size: 1920 - 1916 and 1080 -
    // 1076.
    pic.copyFromPicture(in.pic, p, 4, 4);
    EXPECT_EQ(pic.csp, (uint32_t)c.csp);
    expectImportedAndPadded(pic, 1916, 1076, gradient);
    pic.destroy();
}

INSTANTIATE_TEST_SUITE_P(AllColourSpaces, PicYuvCsp,
    ::testing::Values(CspCase{0, 0, 0}, CspCase{1, 1, 1}, CspCase{2, 1, 0}, CspCase{3, 0, 0}));

TEST(PicYuv, PaddingReachesTheCodedSizeWithLargeMinimumCu)
{
    // 1900 x 1060 coded at 1920 x 1088 (minimum CU 32): the padding to the
    // next multiple of 16 (1904, 1072) falls short of the coded size, whose
    // samples are coded and downscaled too.
    zorv_param p = makeParam(1920, 1088, 1, 64, 32);
    PicYuv pic;
    ASSERT_TRUE(pic.create(&p));
    // Poison the planes so unfilled samples show.
    memset(pic.planeBuffer[0], 0xEE, pic.stride * (1088 + 2 * pic.lumaMarginY));
    // 544 is the chroma height for 1088 coded rows; with both margins the fill spans the whole
    // plane allocation.
    for (int c = 1; c < 3; c++)
        memset(pic.planeBuffer[c], 0xEE, pic.strideC * (544 + 2 * pic.chromaMarginY));
    CallerPicture in(1900, 1060, 1, 8, gradient);
    pic.copyFromPicture(in.pic, p, 20, 28);
    expectImportedAndPadded(pic, 1900, 1060, gradient);
    pic.destroy();
}

TEST(PicYuv, PadsOneColumnBeyondAWholeMultipleOf16)
{
    zorv_param p = makeParam(64, 32, 1, 16, 8);
    PicYuv pic;
    ASSERT_TRUE(pic.create(&p));
    CallerPicture in(64, 32, 1, 8, gradient);
    pic.copyFromPicture(in.pic, p, 0, 0);
    // The size needs no padding at all, yet column 64 must repeat column 63. Row 32 is read too,
    // where the value comes from the corner sample (63, 31).
    for (int y = 0; y < 33; y++)
        EXPECT_EQ(pic.planeOrigin[0][y * pic.stride + 64], gradient(0, 63, y < 32 ? y : 31));
    pic.destroy();
}

uint32_t tenBit(int plane, int x, int y) { return (uint32_t)((x * 37 + y * 11 + plane * 100) % 1024); }
// Going from 10 to 8 bits drops two bits without rounding: 1023 becomes 255 and 7 becomes 1.
uint32_t tenBitTo8(int plane, int x, int y) { return tenBit(plane, x, y) >> 2; }

TEST(PicYuv, DeepInputDropsLowBits)
{
    zorv_param p = makeParam(48, 32, 2, 16, 8);
    PicYuv pic;
    ASSERT_TRUE(pic.create(&p));
    CallerPicture in(48, 32, 2, 10, tenBit);
    pic.copyFromPicture(in.pic, p, 0, 0);
    expectImportedAndPadded(pic, 48, 32, tenBitTo8);
    pic.destroy();
}

uint32_t stray(int plane, int x, int y) { return (x + y) % 3 == 0 ? 1500 + x : (uint32_t)(x * 9 % 1024); }
// Values beyond 10 bits must be limited before they are narrowed: 1500 >> 2 is 375, which would
// wrap to 119 in eight bits instead of giving 255.
uint32_t strayTo8(int plane, int x, int y) { return stray(plane, x, y) > 1023 ? 255 : stray(plane, x, y) >> 2; }
uint32_t sixBit(int plane, int x, int y) { return x % 5 == 0 ? 200 : (uint32_t)((x + y) % 64); }
// Shallow input is limited to its own maximum first and then shifted up, so 200 becomes 63 << 2 =
// 252, not 255.
uint32_t sixBitTo8(int plane, int x, int y) { return sixBit(plane, x, y) > 63 ? 252 : sixBit(plane, x, y) << 2; }
uint32_t sixteenBit(int plane, int x, int y) { return (uint32_t)(x * 2039 + y * 977) & 0xFFFF; }
// At 16 bits a sample cannot exceed its depth, so this case checks the plain shift by 8, with the
// top bit in use.
uint32_t sixteenBitTo8(int plane, int x, int y) { return sixteenBit(plane, x, y) >> 8; }

TEST(PicYuv, SamplesAboveTheirDepthSaturate)
{
    struct
    {
        int depth;
        uint32_t (*in)(int, int, int);
        uint32_t (*out)(int, int, int);
    } cases[] = { { 10, stray, strayTo8 }, { 6, sixBit, sixBitTo8 }, { 16, sixteenBit, sixteenBitTo8 } };
    for (auto& c : cases)
    {
        zorv_param p = makeParam(32, 32, 3, 16, 8);
        PicYuv pic;
        ASSERT_TRUE(pic.create(&p));
        CallerPicture in(32, 32, 3, c.depth, c.in);
        pic.copyFromPicture(in.pic, p, 0, 0);
        expectImportedAndPadded(pic, 32, 32, c.out);
        pic.destroy();
    }
}

uint32_t flat16(int, int, int) { return 16; }
uint32_t ramp(int plane, int x, int y) { return plane == 1 ? 100 + (x & 1) * 20 : plane == 2 ? 30 + y : x + y; }

TEST(PicYuv, LevelsOfTheImportedPicture)
{
    zorv_param p = makeParam(64, 64, 1, 32, 8);
    PicYuv pic;
    ASSERT_TRUE(pic.create(&p));

    CallerPicture r(60, 60, 1, 8, ramp);
    pic.copyFromPicture(r.pic, p, 4, 4);
    // Over the caller's 60 x 60 samples, x + y runs from 0 to 59 + 59 = 118 with a mean of 59.
    // Counting the four padded columns and rows would leave the extremes alone but raise the mean
    // to about 62.7, so the average shows that padding is left out.
    EXPECT_EQ(pic.maxLumaLevel, 118);
    EXPECT_EQ(pic.minLumaLevel, 0);
    EXPECT_DOUBLE_EQ(pic.avgLumaLevel, 59.0);
    // Chroma levels only above csv-log-level 1.
    EXPECT_EQ(pic.maxCbLevel, 0);
    // With no chroma scan the maximum is 0 and the minimum 255; a minimum above the maximum marks
    // levels that were not gathered.
    EXPECT_EQ(pic.minCbLevel, 255);

    p.csvLogLevel = 2;
    pic.copyFromPicture(r.pic, p, 4, 4);
    // Chroma is 30 x 30 here. Cb alternates between 100 and 120, and Cr is 30 + y for y up to 29,
    // hence 59 at most and 44.5 on average.
    EXPECT_EQ(pic.maxCbLevel, 120);
    EXPECT_EQ(pic.minCbLevel, 100);
    EXPECT_DOUBLE_EQ(pic.avgCbLevel, 110.0);
    EXPECT_EQ(pic.maxCrLevel, 59);
    EXPECT_EQ(pic.minCrLevel, 30);
    EXPECT_DOUBLE_EQ(pic.avgCrLevel, 44.5);

    // A flat picture goes into the same PicYuv after the ramp, so extremes kept from the previous
    // import would show as 118 and 0.
    CallerPicture f(60, 60, 1, 8, flat16);
    pic.copyFromPicture(f.pic, p, 4, 4);
    EXPECT_EQ(pic.maxLumaLevel, 16);
    EXPECT_EQ(pic.minLumaLevel, 16);
    EXPECT_DOUBLE_EQ(pic.avgLumaLevel, 16.0);
    pic.destroy();
}

// The levels are gathered 16 samples at a time with a scalar tail; a lone
// extreme sample must count wherever it lies: in the first run, a later run,
// the tail, the last row. Width 40 has two runs and a tail of 8.
int levelProbeX, levelProbeY;
// Places the maximum 251 at the probe and the minimum 2 at the point mirrored through the 40 x 24
// picture. Both sides are even, so the two never coincide, and the other luma samples stay within
// 40 to 89.
uint32_t dimAroundProbe(int plane, int x, int y)
{
    if (plane)
        return 128;
    if (x == levelProbeX && y == levelProbeY)
        return 251;
    if (x == 39 - levelProbeX && y == 23 - levelProbeY)
        return 2;
    return 40 + (x * 7 + y) % 50;
}

TEST(PicYuv, LevelsCountALoneExtremeInEveryRunAndTheTail)
{
    // Mirroring moves the minimum through the regions as well: probe (0, 0) puts it at (39, 23) in
    // the tail of the last row, (15, 3) at (24, 20) in the second run, and (32, 23) at (7, 0) in
    // the first.
    const struct { int x, y; } probes[] = { { 0, 0 }, { 15, 3 }, { 16, 7 }, { 31, 11 }, { 32, 23 }, { 39, 0 }, { 36, 12 } };
    zorv_param p = makeParam(40, 24, 1, 16, 8);
    PicYuv pic;
    ASSERT_TRUE(pic.create(&p));
    for (const auto& probe : probes)
    {
        levelProbeX = probe.x;
        levelProbeY = probe.y;
        CallerPicture c(40, 24, 1, 8, dimAroundProbe);
        pic.copyFromPicture(c.pic, p, 0, 0);
        uint64_t sum = 0;
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 40; x++)
                sum += dimAroundProbe(0, x, y);
        SCOPED_TRACE(testing::Message() << "extremes at " << probe.x << "," << probe.y);
        EXPECT_EQ(pic.maxLumaLevel, 251);
        EXPECT_EQ(pic.minLumaLevel, 2);
        EXPECT_DOUBLE_EQ(pic.avgLumaLevel, (double)sum / (40 * 24));
    }
    pic.destroy();
}

} // namespace
