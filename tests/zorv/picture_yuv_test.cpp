/*
 * Tests the block buffers Yuv (pixels) and ShortYuv (16-bit values): layout, copies, averaging,
 * residual arithmetic and transfer to and from a PicYuv. Each test runs for the four colour spaces
 * and works out the expected planes from Layout, chromaOf and z-order positions. The usual pattern
 * is to fill the buffers with random samples, save the destination, run one operation, and compare
 * whole planes, so that a wrong sample inside the block and a stray write outside it both fail.
 * Kernels are set up once for the suite before the first test.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/shortyuv.h"
#include "zorv/common/slice.h"
#include "zorv/common/yuv.h"
#include "tests/zorv/picture_cutestutil.h"

using namespace zorv;

namespace {

// Plane geometry of a buffer of luma side n, written out independently:
// plane sides and the chroma subsampling per colour space.
struct Layout
{
    // Chroma sizes follow from the shifts: with n = 16, csp 1 gives 8 x 8, csp 2 gives 8 x 16, and
    // csp 3 gives 16 x 16. For csp 0 planes() is 1, so loops over it do not reach the chroma
    // sizes.
    int csp, n;
    int shH() const { return csp == 1 || csp == 2; }
    int shV() const { return csp == 1; }
    int planes() const { return csp ? 3 : 1; }
    int width(int c) const { return c ? n >> shH() : n; }
    int height(int c) const { return c ? n >> shV() : n; }
};

// Luma position of partition p, from its z-order bits.
void partPos(uint32_t p, int& x, int& y)
{
    uint32_t xu, yu;
    cutest::unmorton(p, xu, yu);
    x = (int)xu * 4;
    y = (int)yu * 4;
}

template<typename T>
std::vector<T> plane(const T* base, const Layout& l, int c)
{
    // Planes are packed with no gap between rows, so the stride equals the plane width and one
    // range copy takes in the whole plane.
    return std::vector<T>(base, base + l.width(c) * l.height(c));
}

class YuvBuffers : public ::testing::TestWithParam<int>
{
protected:
    // The seed is fixed and the fixture is built anew for each test, so a failure repeats with the
    // same samples.
    std::mt19937 rng{ 2024 };

    static void SetUpTestSuite()
    {
        zorv_param p = zorv_test::makeParam(64, 64);
        zorv_setup_primitives(&p);
    }

    // Only the planes that exist are filled; with csp 0 the chroma pointers are null and must not
    // be touched.
    void randomize(Yuv& y)
    {
        const Layout l{ y.csp, (int)y.size };
        for (int c = 0; c < l.planes(); c++)
            for (int i = 0; i < l.width(c) * l.height(c); i++)
                y.buf[c][i] = (pixel)(rng() & 255);
    }

    // Both bounds are included: -9 and 9 give 19 possible values. The range must fit in int16_t,
    // with lo no greater than hi.
    void randomize(ShortYuv& y, int lo, int hi)
    {
        const Layout l{ y.csp, (int)y.size };
        for (int c = 0; c < l.planes(); c++)
            for (int i = 0; i < l.width(c) * l.height(c); i++)
                y.buf[c][i] = (int16_t)(lo + (int)(rng() % (uint32_t)(hi - lo + 1)));
    }

    // A chroma or luma block of a luma-sized block at luma (x, y).
    struct Block
    {
        int x, y, w, h;
    };
    // Position and size are shifted alike: in 4:2:0 a 16 x 16 block at (32, 32) becomes 8 x 8 at
    // (16, 16). Plane 0 is returned unchanged.
    static Block chromaOf(const Layout& l, int c, int x, int y, int w, int h)
    {
        if (!c)
            return { x, y, w, h };
        return { x >> l.shH(), y >> l.shV(), w >> l.shH(), h >> l.shV() };
    }
};

TEST_P(YuvBuffers, CreateLaysOutPlanesBackToBack)
{
    const int csp = GetParam();
    for (uint32_t n : { 8u, 16u, 32u, 64u })
    {
        const Layout l{ csp, (int)n };
        Yuv y;
        ShortYuv s;
        ASSERT_TRUE(y.create(n, csp));
        ASSERT_TRUE(s.create(n, csp));
        EXPECT_EQ(y.size, n);
        // The part number counts doublings from 4: size 8 gives 1 and size 64 gives 4.
        EXPECT_EQ(y.part, (int)g_log2Size[n] - 2);
        EXPECT_EQ(y.csize, csp ? (uint32_t)l.width(1) : 0u);
        EXPECT_EQ(s.csize, csp ? (uint32_t)l.width(1) : 0u);
        EXPECT_EQ(y.integral[1][15][11], nullptr);
        if (csp)
        {
            // The planes follow each other directly. For n = 16 in 4:2:0, chroma starts at samples
            // 256 and 320 after the luma start.
            EXPECT_EQ(y.buf[1], y.buf[0] + n * n);
            EXPECT_EQ(y.buf[2], y.buf[1] + l.width(1) * l.height(1));
            EXPECT_EQ(s.buf[1], s.buf[0] + n * n);
            EXPECT_EQ(s.buf[2], s.buf[1] + l.width(1) * l.height(1));
        }
        else
        {
            EXPECT_EQ(y.buf[1], nullptr);
            EXPECT_EQ(s.buf[2], nullptr);
        }
        EXPECT_EQ((uintptr_t)y.buf[0] % 32, 0u);
        // clear zeroes all of every plane.
        for (int c = 0; c < l.planes(); c++)
            for (int i = 0; i < l.width(c) * l.height(c); i++)
                s.buf[c][i] = 1;
        // The planes were just filled with ones, so zeros found afterwards can only come from
        // clear and not from fresh memory.
        s.clear();
        for (int c = 0; c < l.planes(); c++)
            for (int i = 0; i < l.width(c) * l.height(c); i++)
                ASSERT_EQ(s.buf[c][i], 0) << "plane " << c << " sample " << i;
        y.destroy();
        s.destroy();
        EXPECT_EQ(y.buf[0], nullptr);
    }
}

TEST_P(YuvBuffers, CopiesBetweenBuffersMoveExactlyTheirBlocks)
{
    const int csp = GetParam();
    const uint32_t N = 32;
    const Layout big{ csp, (int)N };
    Yuv a, b;
    ASSERT_TRUE(a.create(N, csp));
    ASSERT_TRUE(b.create(N, csp));

    // Whole buffer.
    randomize(a);
    randomize(b);
    b.copyFromYuv(a);
    for (int c = 0; c < big.planes(); c++)
        EXPECT_EQ(plane(b.buf[c], big, c), plane(a.buf[c], big, c)) << "plane " << c;

    for (uint32_t n : { 8u, 16u })
    {
        const Layout small{ csp, (int)n };
        Yuv s;
        ASSERT_TRUE(s.create(n, csp));
        // In luma samples these partitions lie at (0, 0), (16, 0) and (16, 16), so columns are
        // tested both alone and together with rows.
        for (uint32_t p : { 0u, 16u, 48u })
        {
            int px, py;
            partPos(p, px, py);
            if (px + (int)n > (int)N || py + (int)n > (int)N)
                continue;

            // All of the small buffer into the big one at p.
            randomize(a);
            randomize(s);
            std::vector<pixel> before[3];
            for (int c = 0; c < big.planes(); c++)
                before[c] = plane(a.buf[c], big, c);
            // The saved planes of the big buffer supply the expected samples outside the block, so
            // a copy that is too wide or too tall fails.
            s.copyToPartYuv(a, p);
            for (int c = 0; c < big.planes(); c++)
            {
                const Block blk = chromaOf(big, c, px, py, n, n);
                for (int y = 0; y < big.height(c); y++)
                    for (int x = 0; x < big.width(c); x++)
                    {
                        const bool in = x >= blk.x && x < blk.x + blk.w && y >= blk.y && y < blk.y + blk.h;
                        // Block coordinates are made relative for the small buffer, which has its
                        // own, shorter row length.
                        const pixel expected = in ? s.buf[c][(y - blk.y) * small.width(c) + x - blk.x]
                                                  : before[c][y * big.width(c) + x];
                        ASSERT_EQ(a.buf[c][y * big.width(c) + x], expected) << "plane " << c << " " << x << "," << y;
                    }
            }

            // The big buffer at p into all of the small one.
            randomize(a);
            // The big buffer was refilled after the copy above, so the small one holds different
            // samples and a call that did nothing would fail.
            a.copyPartToYuv(s, p);
            for (int c = 0; c < big.planes(); c++)
            {
                const Block blk = chromaOf(big, c, px, py, n, n);
                for (int y = 0; y < blk.h; y++)
                    for (int x = 0; x < blk.w; x++)
                        ASSERT_EQ(s.buf[c][y * small.width(c) + x],
                                  a.buf[c][(y + blk.y) * big.width(c) + x + blk.x]) << "plane " << c;
            }

            // A square between the same positions of two big buffers.
            randomize(a);
            randomize(b);
            for (int c = 0; c < big.planes(); c++)
                before[c] = plane(b.buf[c], big, c);
            // The size is passed as a logarithm, 3 for 8 and 4 for 16. Luma and chroma are
            // separate calls, and the chroma call is made only when the buffers have chroma
            // planes.
            a.copyPartToPartLuma(b, p, g_log2Size[n]);
            if (csp)
                a.copyPartToPartChroma(b, p, g_log2Size[n]);
            for (int c = 0; c < big.planes(); c++)
            {
                const Block blk = chromaOf(big, c, px, py, n, n);
                for (int y = 0; y < big.height(c); y++)
                    for (int x = 0; x < big.width(c); x++)
                    {
                        const bool in = x >= blk.x && x < blk.x + blk.w && y >= blk.y && y < blk.y + blk.h;
                        const int i = y * big.width(c) + x;
                        ASSERT_EQ(b.buf[c][i], in ? a.buf[c][i] : before[c][i]) << "plane " << c;
                    }
            }
        }
        s.destroy();
    }
    a.destroy();
    b.destroy();
}

TEST_P(YuvBuffers, PredictionUnitCopiesAndAveragesUseTheShapeKernels)
{
    const int csp = GetParam();
    const uint32_t N = 64;
    const Layout l{ csp, (int)N };
    Yuv src, dst;
    ShortYuv s0, s1;
    ASSERT_TRUE(src.create(N, csp));
    ASSERT_TRUE(dst.create(N, csp));
    ASSERT_TRUE(s0.create(N, csp));
    ASSERT_TRUE(s1.create(N, csp));
    // Width comes first in each pair. Square, halved and uneven shapes are included, with 4 as the
    // smallest side.
    const int shapes[][2] = { { 8, 8 },   { 8, 16 },  { 16, 8 },  { 8, 4 },  { 4, 8 },   { 16, 4 },
                              { 16, 12 }, { 32, 24 }, { 24, 32 }, { 64, 16 }, { 64, 64 }, { 32, 8 } };
    int checked = 0;
    for (auto& sh : shapes)
    {
        const int w = sh[0], h = sh[1];
        // The table is indexed by each side in units of 4, less one: 8 x 16 is read at [1][3].
        const int shape = lumaPartitionMapTable[w / 4 - 1][h / 4 - 1];
        for (int py = 0; py + h <= (int)N; py += 20)
            for (int px = 0; px + w <= (int)N; px += 28)
            {
                const int x0 = px / 4 * 4, y0 = py / 4 * 4;
                if (x0 + w > (int)N || y0 + h > (int)N)
                    continue;
                // The steps of 28 and 20 reach places that are not multiples of 8. Position (28,
                // 20) is column 7, row 5, and interleaving those bits gives partition 55.
                const uint32_t p = cutest::morton(x0 / 4, y0 / 4);
                // The smallest chroma blocks among these shapes are 2 x 4 and 4 x 2, from 4 x 8
                // and 8 x 4 in 4:2:0, and they still meet the lower bound of 2.
                const bool chroma = csp != 0 && (w >> l.shH()) >= 2 && (h >> l.shV()) >= 2;

                // The PU at p of the source into the destination's origin.
                randomize(src);
                randomize(dst);
                std::vector<pixel> before[3];
                for (int c = 0; c < l.planes(); c++)
                    before[c] = plane(dst.buf[c], l, c);
                // The unit is read at partition p of the source but written at the destination's
                // origin, so the check below offsets only the source coordinates.
                dst.copyPUFromYuv(src, p, shape, chroma);
                for (int c = 0; c < l.planes(); c++)
                {
                    const Block blk = chromaOf(l, c, x0, y0, w, h);
                    for (int y = 0; y < l.height(c); y++)
                        for (int x = 0; x < l.width(c); x++)
                        {
                            const bool in = x < blk.w && y < blk.h && (c == 0 || chroma);
                            const int i = y * l.width(c) + x;
                            const pixel expected = in ? src.buf[c][(y + blk.y) * l.width(c) + x + blk.x] : before[c][i];
                            ASSERT_EQ(dst.buf[c][i], expected) << w << "x" << h << " at " << x0 << "," << y0
                                                               << " plane " << c;
                        }
                }

                // Average of two intermediate predictions of the PU at p.
                randomize(s0, -8192 - 600, 8128 + 600);
                // Two equal inputs of -8192 average to 0 and two of 8128 to 255 under the formula
                // below. The 600 added at each end takes sums past both limits, so the clipping is
                // exercised as well.
                randomize(s1, -8192 - 600, 8128 + 600);
                randomize(dst);
                for (int c = 0; c < l.planes(); c++)
                    before[c] = plane(dst.buf[c], l, c);
                // Every third placement averages without luma, and the destination's luma must
                // then stay as it was.
                const bool luma = checked % 3 != 2;
                // Unlike the copy above, averaging writes at the same position p that it reads, so
                // one index serves all three buffers.
                dst.addAvg(s0, s1, p, w, h, luma, chroma);
                for (int c = 0; c < l.planes(); c++)
                {
                    const Block blk = chromaOf(l, c, x0, y0, w, h);
                    for (int y = 0; y < l.height(c); y++)
                        for (int x = 0; x < l.width(c); x++)
                        {
                            const bool in = x >= blk.x && x < blk.x + blk.w && y >= blk.y && y < blk.y + blk.h &&
                                            (c ? chroma : luma);
                            const int i = y * l.width(c) + x;
                            // 16448 is 16384 + 64: it cancels an offset of -8192 in each input and
                            // adds half of 128 for rounding. Two inputs of -1792 give (-3584 +
                            // 16448) >> 7 = 100. At the extremes, two of 8728 give 264, clipped to
                            // 255, and two of -8792 give -9, clipped to 0.
                            int v = (s0.buf[c][i] + s1.buf[c][i] + 16448) >> 7;
                            v = v < 0 ? 0 : v > 255 ? 255 : v;
                            ASSERT_EQ(dst.buf[c][i], in ? v : before[c][i]) << w << "x" << h << " at " << x0 << ","
                                                                            << y0 << " plane " << c;
                        }
                }
                checked++;
            }
    }
    // Guards against a change to the shapes or steps that would leave the loops with little or
    // nothing to compare.
    EXPECT_GT(checked, 40);
    src.destroy();
    dst.destroy();
    s0.destroy();
    s1.destroy();
}

TEST_P(YuvBuffers, ReconstructionAndResidualArithmetic)
{
    const int csp = GetParam();
    for (uint32_t n : { 8u, 16u, 32u })
    {
        const Layout l{ csp, (int)n };
        Yuv pred, fenc, recon;
        ShortYuv resi, copy;
        Yuv copy8;
        ASSERT_TRUE(pred.create(n, csp) && fenc.create(n, csp) && recon.create(n, csp) && copy8.create(n, csp));
        ASSERT_TRUE(resi.create(n, csp) && copy.create(n, csp));

        // The picture's colour space is passed separately from that of the buffers. The second
        // pass gives buffers that may have chroma a monochrome picture, which changes what must
        // happen to their chroma planes.
        for (int picCsp : { csp, 0 })
        {
            const bool chromaResidual = csp && picCsp;

            // Residual = source - prediction; no chroma residual from a monochrome picture.
            randomize(pred);
            randomize(fenc);
            randomize(resi, -5000, 5000);
            std::vector<int16_t> resiBefore[3];
            for (int c = 0; c < l.planes(); c++)
                resiBefore[c] = plane(resi.buf[c], l, c);
            // In the monochrome pass the chroma residual must keep its old contents, which is why
            // it is filled and saved beforehand.
            resi.subtract(fenc, pred, g_log2Size[n], picCsp);
            for (int c = 0; c < l.planes(); c++)
                for (int i = 0; i < l.width(c) * l.height(c); i++)
                    ASSERT_EQ(resi.buf[c][i], c && !chromaResidual ? resiBefore[c][i] : fenc.buf[c][i] - pred.buf[c][i])
                        << "subtract plane " << c << " picture csp " << picCsp;

            // Reconstruction = Clip(prediction + residual); with a monochrome
            // picture the prediction's chroma is taken unchanged.
            randomize(resi, -300, 300);
            randomize(recon);
            // Residuals up to 300 either way on pixels of 0 to 255 pass both limits: 10 - 300
            // clips to 0 and 200 + 300 to 255.
            recon.addClip(pred, resi, g_log2Size[n], picCsp);
            for (int c = 0; c < l.planes(); c++)
                for (int i = 0; i < l.width(c) * l.height(c); i++)
                {
                    int v = pred.buf[c][i] + resi.buf[c][i];
                    v = v < 0 ? 0 : v > 255 ? 255 : v;
                    ASSERT_EQ(recon.buf[c][i], c && !picCsp ? pred.buf[c][i] : v)
                        << "addClip plane " << c << " picture csp " << picCsp;
                }
        }

        // Part-to-part copies of residuals, to 16-bit and to 8-bit buffers.
        for (uint32_t log2 = 2; (1u << log2) <= n; log2++)
        {
            // The second block in z-order starts after one block's worth of partitions: for 8 x 8
            // that is partition 4, at (8, 0). The whole buffer, and any block of the 8-sized
            // buffer, uses partition 0.
            const uint32_t p = n >= 16 && log2 < g_log2Size[n] ? (1u << (2 * (log2 - 2))) : 0;   // second block
            int px, py;
            partPos(p, px, py);
            // The values stay within 0 to 255 so that the copy to the 8-bit buffer loses nothing
            // and both destinations can be checked against the same source.
            randomize(resi, 0, 255);
            randomize(copy, -9, 9);
            randomize(copy8);
            std::vector<int16_t> before16[3];
            std::vector<pixel> before8[3];
            for (int c = 0; c < l.planes(); c++)
            {
                before16[c] = plane(copy.buf[c], l, c);
                before8[c] = plane(copy8.buf[c], l, c);
            }
            // A 4 x 4 luma block would have chroma only 2 samples wide in 4:2:0 and 4:2:2, so at
            // that size chroma is copied for 4:4:4 alone.
            const bool doChroma = csp && (log2 > 2 || csp == 3);
            resi.copyPartToPartLuma(copy, p, log2);
            resi.copyPartToPartLuma(copy8, p, log2);
            if (doChroma)
            {
                resi.copyPartToPartChroma(copy, p, log2);
                resi.copyPartToPartChroma(copy8, p, log2);
            }
            for (int c = 0; c < (doChroma ? l.planes() : 1); c++)
            {
                const Block blk = chromaOf(l, c, px, py, 1 << log2, 1 << log2);
                for (int y = 0; y < l.height(c); y++)
                    for (int x = 0; x < l.width(c); x++)
                    {
                        const bool in = x >= blk.x && x < blk.x + blk.w && y >= blk.y && y < blk.y + blk.h;
                        const int i = y * l.width(c) + x;
                        ASSERT_EQ(copy.buf[c][i], in ? resi.buf[c][i] : before16[c][i]) << "plane " << c;
                        ASSERT_EQ(copy8.buf[c][i], in ? (pixel)resi.buf[c][i] : before8[c][i]) << "plane " << c;
                    }
            }
        }
        pred.destroy();
        fenc.destroy();
        recon.destroy();
        copy8.destroy();
        resi.destroy();
        copy.destroy();
    }
}

TEST_P(YuvBuffers, PictureCopiesAddressTheCuInsideThePicture)
{
    const int csp = GetParam();
    // 192 x 128 makes a grid of 3 x 2 CTUs, so CTU 4 is the middle of the second row and CTU 5 the
    // bottom right corner.
    zorv_param param = zorv_test::makeParam(192, 128, csp, 64, 8);
    SPS sps;
    zorv_test::fillSps(sps, param);
    PicYuv pic;
    ASSERT_TRUE(pic.create(&param));
    // The offset tables have to exist before the copies below, which name their target by CTU and
    // partition instead of by coordinates.
    ASSERT_TRUE(pic.createOffsets(sps));
    const int shH = csp == 1 || csp == 2, shV = csp == 1;

    for (uint32_t n : { 8u, 32u, 64u })
    {
        const Layout l{ csp, (int)n };
        Yuv y;
        ASSERT_TRUE(y.create(n, csp));
        for (uint32_t a : { 0u, 4u, 5u })
            for (uint32_t p : { 0u, 48u, 192u })
            {
                int px, py;
                partPos(p, px, py);
                // Drops blocks that would leave the CTU: with n = 64 only partition 0 remains,
                // while n = 32 still fits at partition 192, which lies at (32, 32).
                if (px + (int)n > 64 || py + (int)n > 64)
                    continue;
                // CTU 5 with partition 192 gives (128 + 32, 64 + 32) = (160, 96), so a 32 x 32
                // block there ends exactly at the picture's right and bottom edges.
                const int x0 = (int)(a % 3) * 64 + px, y0 = (int)(a / 3) * 64 + py;
                // Fill the picture with a pattern, write the CU, read it back.
                for (int c = 0; c < l.planes(); c++)
                {
                    const int stride = c ? pic.strideC : pic.stride;
                    const int w = c ? 192 >> shH : 192, h = c ? 128 >> shV : 128;
                    // The pattern also covers a ring one sample wide in the margins, so a write
                    // just outside the picture is caught. It is computed from the coordinates, so
                    // the check can rebuild it without a saved copy.
                    for (int yy = -1; yy <= h; yy++)
                        for (int xx = -1; xx <= w; xx++)
                            pic.planeOrigin[c][yy * stride + xx] = (pixel)(xx * 7 + yy * 3);
                }
                randomize(y);
                y.copyToPicYuv(pic, a, p);
                for (int c = 0; c < l.planes(); c++)
                {
                    const int stride = c ? pic.strideC : pic.stride;
                    const int w = c ? 192 >> shH : 192, h = c ? 128 >> shV : 128;
                    const Block blk = chromaOf(l, c, x0, y0, n, n);
                    for (int yy = -1; yy <= h; yy++)
                        for (int xx = -1; xx <= w; xx++)
                        {
                            const bool in = xx >= blk.x && xx < blk.x + blk.w && yy >= blk.y && yy < blk.y + blk.h;
                            const pixel expected = in ? y.buf[c][(yy - blk.y) * l.width(c) + xx - blk.x]
                                                      : (pixel)(xx * 7 + yy * 3);
                            ASSERT_EQ(pic.planeOrigin[c][yy * stride + xx], expected)
                                << "CTU " << a << " partition " << p << " plane " << c;
                        }
                }

                Yuv back;
                ASSERT_TRUE(back.create(n, csp));
                // Reading into a newly created buffer shows that the picture alone carried the
                // samples back, in chroma as well as luma.
                back.copyFromPicYuv(pic, a, p);
                for (int c = 0; c < l.planes(); c++)
                    EXPECT_EQ(plane(back.buf[c], l, c), plane(y.buf[c], l, c)) << "plane " << c;
                back.destroy();
            }
        y.destroy();
    }
    // The four offset tables are released here one by one, while pic still holds their pointers;
    // for csp 0 the OffsetTablesLocateEveryPartition test expects the two chroma ones to be null.
    zorv_free(pic.ctuOffsetY);
    zorv_free(pic.ctuOffsetC);
    zorv_free(pic.unitOffsetY);
    zorv_free(pic.unitOffsetC);
    pic.destroy();
}

INSTANTIATE_TEST_SUITE_P(ColourSpaces, YuvBuffers, ::testing::Values(0, 1, 2, 3));

} // namespace
