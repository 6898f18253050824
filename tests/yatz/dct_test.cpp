// The integer transforms against the H.264 inverse-transform equations and
// the forward matrix equations, on random and extreme blocks, in the width
// of this build.
#include "yatz/common/dct.h"

#include "tests/yatz/h264model.h"
#include "tests/support/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using testsupport::Random;

// A macroblock's source (stride 16) and reconstruction (stride 32) buffers.
struct Blocks
{
    // The rows are YATZ_FENC_STRIDE and YATZ_FDEC_STRIDE samples apart and both buffers hold 16
    // rows, so the two strides must not be swapped when an index is built.
    pixel fenc[16 * YATZ_FENC_STRIDE];
    pixel fdec[16 * YATZ_FDEC_STRIDE];

    // Kind 0 draws both buffers at random. Kind 1 sets the source to the maximum and the
    // prediction to 0, so the residual is +kMaxSample everywhere; any other kind does the reverse
    // and gives -kMaxSample. These are the two ends of the residual range.
    void fill(Random& rng, int kind)
    {
        for (int i = 0; i < 16 * YATZ_FENC_STRIDE; i++)
            fenc[i] = (pixel)(kind == 0 ? rng.range(0, h264::kMaxSample) : kind == 1 ? h264::kMaxSample : 0);
        for (int i = 0; i < 16 * YATZ_FDEC_STRIDE; i++)
            fdec[i] = (pixel)(kind == 0 ? rng.range(0, h264::kMaxSample) : kind == 1 ? 0 : h264::kMaxSample);
    }
    int residual(int x, int y) const { return fenc[y * YATZ_FENC_STRIDE + x] - fdec[y * YATZ_FDEC_STRIDE + x]; }
};

// Coefficient ranges whose first-pass sums fit the coefficient width.
const int kCoefRange = YATZ_BIT_DEPTH == 8 ? 2000 : 8000;

// Kind 0 is random, kind 1 puts every coefficient at +kCoefRange, and any other kind alternates
// the sign, starting positive: at 8 bits 2000, -2000, 2000 and so on.
std::vector<int> randomCoefs(Random& rng, int n, int kind)
{
    std::vector<int> c(n);
    for (int i = 0; i < n; i++)
        c[i] = kind == 0 ? rng.range(-kCoefRange, kCoefRange) : kind == 1 ? kCoefRange : (i & 1 ? -kCoefRange : kCoefRange);
    return c;
}

// Forward 4x4: Y = Cf X Cf^T, Y[v][u] stored at 4 u + v.
const int Cf[4][4] = { { 1, 1, 1, 1 }, { 2, 1, -1, -2 }, { 1, -1, -1, 1 }, { 1, -2, 2, -1 } };

// Evaluates the double sum directly, with no butterflies or intermediate rounding, for the 4x4
// block whose top left sample is (x0, y0). u is the horizontal frequency and v the vertical one. A
// flat residual of 7 gives out[0] = 16 x 7 = 112 and 0 elsewhere.
void forward4x4Model(const Blocks& b, int x0, int y0, int out[16])
{
    for (int v = 0; v < 4; v++)
        for (int u = 0; u < 4; u++) {
            int s = 0;
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    s += Cf[v][y] * b.residual(x0 + x, y0 + y) * Cf[u][x];
            // The layout is transposed: the vertical frequency runs fastest, so out[1] is v = 1, u
            // = 0 and out[4] is v = 0, u = 1.
            out[4 * u + v] = s;
        }
}

// The three kernel sizes transform the same buffers, so one model result per 4x4 block checks all
// of them. The 60 rounds cycle through the fill kinds, 20 rounds each.
TEST(YatzTransform, Forward4x4KernelsMatchTheMatrixEquation)
{
    yatz_dct_functions dctf;
    yatz_dct_init(0, &dctf);
    Random rng(11);
    for (int round = 0; round < 60; round++) {
        Blocks b;
        b.fill(rng, round % 3);
        alignas(64) dctcoef one[16], four[4][16], sixteen[16][16];
        dctf.sub4x4_dct(one, b.fenc, b.fdec);
        dctf.sub8x8_dct(four, b.fenc, b.fdec);
        dctf.sub16x16_dct(sixteen, b.fenc, b.fdec);
        int model[16];
        forward4x4Model(b, 0, 0, model);
        for (int k = 0; k < 16; k++)
            ASSERT_EQ(one[k], model[k]) << k;
        for (int blk = 0; blk < 16; blk++) {
            // Quadrant order: four 4x4 blocks in raster order per 8x8 quadrant.
            int q = blk / 4, i = blk % 4;
            // Block 6 has q = 1 and i = 2, so it starts at x = 8, y = 4; block 13 has q = 3 and i
            // = 1 and starts at x = 12, y = 8.
            int x0 = (q & 1) * 8 + (i & 1) * 4, y0 = (q >> 1) * 8 + (i >> 1) * 4;
            forward4x4Model(b, x0, y0, model);
            for (int k = 0; k < 16; k++) {
                ASSERT_EQ(sixteen[blk][k], model[k]) << blk << " " << k;
                // The 8x8 kernel covers only the top left quadrant, which is blocks 0 to 3 of the
                // 16x16 order.
                if (blk < 4) {
                    ASSERT_EQ(four[blk][k], model[k]);
                }
            }
        }
    }
}

// Uses inputs whose coefficients are known without a model: flat residuals, which may leave only
// the DC, and then a block whose rows are all alike.
TEST(YatzTransform, ForwardEdgeCases)
{
    yatz_dct_functions dctf;
    yatz_dct_init(0, &dctf);
    Blocks b;
    alignas(64) dctcoef c4[16], c8[64];
    for (int r : { 0, 7, -9, h264::kMaxSample }) {
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                // A residual of -9 is made from a prediction of 9 and a source of 0, as samples
                // themselves are never negative.
                b.fdec[y * YATZ_FDEC_STRIDE + x] = (pixel)(r < 0 ? -r : 0);
                b.fenc[y * YATZ_FENC_STRIDE + x] = (pixel)(r < 0 ? 0 : r);
            }
        dctf.sub4x4_dct(c4, b.fenc, b.fdec);
        dctf.sub8x8_dct8(c8, b.fenc, b.fdec);
        // The DC is the plain sum of the residuals, 16 or 64 of them: for r = 7 that is 112 and
        // 448.
        EXPECT_EQ(c4[0], 16 * r);
        EXPECT_EQ(c8[0], 64 * r);
        for (int k = 1; k < 64; k++) {
            ASSERT_EQ(c8[k], 0);
            if (k < 16) {
                ASSERT_EQ(c4[k], 0);
            }
        }
    }
    // Variation along x only: only the vertical frequency 0 (indices N u).
    Random rng(3);
    // Each column gets one random value. Only the top left 8x8 samples are rewritten, which is all
    // that the two kernels below read.
    for (int x = 0; x < 8; x++) {
        int v = rng.range(0, h264::kMaxSample);
        for (int y = 0; y < 8; y++) {
            b.fenc[y * YATZ_FENC_STRIDE + x] = (pixel)v;
            b.fdec[y * YATZ_FDEC_STRIDE + x] = 0;
        }
    }
    dctf.sub4x4_dct(c4, b.fenc, b.fdec);
    dctf.sub8x8_dct8(c8, b.fenc, b.fdec);
    // With k = 4u + v, k % 4 is the vertical frequency. Those coefficients vanish because every
    // row of Cf but the first sums to 0, as in 2 + 1 - 1 - 2. A kernel that stored its output
    // untransposed would fail here.
    for (int k = 0; k < 16; k++)
        if (k % 4) {
            EXPECT_EQ(c4[k], 0) << k;
        }
    for (int k = 0; k < 64; k++)
        if (k % 8) {
            EXPECT_EQ(c8[k], 0) << k;
        }
}

// Inverse transforms: the kernel adds the residual of the model to the
// prediction and clips.
TEST(YatzTransform, Inverse4x4And8x8MatchTheStandard)
{
    yatz_dct_functions dctf;
    yatz_dct_init(0, &dctf);
    Random rng(5);
    for (int round = 0; round < 90; round++) {
        const int kind = round % 3;
        Blocks b;
        b.fill(rng, 0);
        // The kernels add into fdec in place, so the prediction is kept both for the model and for
        // restarting before the 8x8 part.
        pixel before[16 * YATZ_FDEC_STRIDE];
        memcpy(before, b.fdec, sizeof(before));

        // 16 blocks of 4x4 in quadrant order, and one 8x8 at (0, 0).
        std::vector<int> c = randomCoefs(rng, 256, kind);
        alignas(64) dctcoef coefs[16][16];
        for (int i = 0; i < 256; i++)
            coefs[i / 16][i % 16] = (dctcoef)c[i];
        dctcoef copy[16][16];
        memcpy(copy, coefs, sizeof(copy));
        dctf.add16x16_idct(b.fdec, coefs);
        EXPECT_EQ(0, memcmp(copy, coefs, sizeof(copy))) << "4x4 inverses keep their coefficients";
        for (int blk = 0; blk < 16; blk++) {
            int q = blk / 4, i = blk % 4;
            int x0 = (q & 1) * 8 + (i & 1) * 4, y0 = (q >> 1) * 8 + (i >> 1) * 4;
            int d[4][4], r[4][4];
            // Undoes the transposed storage: the model wants d[row][column], that is d[v][u].
            for (int u = 0; u < 4; u++)
                for (int v = 0; v < 4; v++)
                    d[v][u] = copy[blk][4 * u + v];
            h264::inverse4x4(d, r);
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++) {
                    int at = (y0 + y) * YATZ_FDEC_STRIDE + x0 + x;
                    ASSERT_EQ(b.fdec[at], h264::clip1(before[at] + r[y][x])) << blk << " " << x << "," << y;
                }
        }

        // The 4x4 inverses have overwritten the prediction, so it is restored before the 8x8
        // kernel runs on it.
        memcpy(b.fdec, before, sizeof(before));
        std::vector<int> c8 = randomCoefs(rng, 64, kind);
        alignas(64) dctcoef coef8[64];
        int d8[8][8], r8[8][8];
        for (int k = 0; k < 64; k++) {
            coef8[k] = (dctcoef)c8[k];
            // The model gets its own copy, as the 8x8 kernel may change coef8 and r8 is computed
            // after the call. The layout is transposed here too: k = 10 goes to row 2, column 1.
            d8[k % 8][k / 8] = c8[k];
        }
        dctf.add8x8_idct8(b.fdec, coef8);
        h264::inverse8x8(d8, r8);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                int at = y * YATZ_FDEC_STRIDE + x;
                ASSERT_EQ(b.fdec[at], h264::clip1(before[at] + r8[y][x])) << x << "," << y;
            }
    }
}

TEST(YatzTransform, InverseDcRoundingAndClipping)
{
    yatz_dct_functions dctf;
    yatz_dct_init(0, &dctf);
    struct Case
    {
        int sample, dc, expect;
    };
    const int top = h264::kMaxSample;
    // A lone DC adds (dc + 32) >> 6 to every sample. 31 gives 63 >> 6 = 0 and 32 gives 1; -32
    // gives 0 and -33 gives -1 >> 6 = -1. The last two cases add 10 to top - 5 and subtract 10
    // from 3, so they must clip.
    const Case cases[] = {
        { 100, 31, 100 }, { 100, -32, 100 }, { 100, 32, 101 }, { 100, -33, 99 },
        { top - 5, 10 * 64, top }, { 3, -10 * 64, 0 },
    };
    for (const Case& c : cases) {
        pixel a[4 * YATZ_FDEC_STRIDE], b[8 * YATZ_FDEC_STRIDE];
        std::fill(a, a + 4 * YATZ_FDEC_STRIDE, (pixel)c.sample);
        std::fill(b, b + 8 * YATZ_FDEC_STRIDE, (pixel)c.sample);
        dctcoef coef[16] = {};
        coef[0] = (dctcoef)c.dc;
        // Four equal DCs make the DC-only 8x8 form comparable with the full 4x4 inverse: both must
        // give the same sample.
        dctcoef dc4[4] = { (dctcoef)c.dc, (dctcoef)c.dc, (dctcoef)c.dc, (dctcoef)c.dc };
        dctf.add4x4_idct(a, coef);
        dctf.add8x8_idct_dc(b, dc4);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                EXPECT_EQ(a[y * YATZ_FDEC_STRIDE + x], c.expect) << c.sample << " " << c.dc;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                EXPECT_EQ(b[y * YATZ_FDEC_STRIDE + x], c.expect) << c.sample << " " << c.dc;
    }
    // The 16x16 DC form takes its values in raster order of the 4x4 blocks.
    pixel m[16 * YATZ_FDEC_STRIDE] = {};
    dctcoef dc16[16];
    // Each DC is a multiple of 64, so block i rises by exactly i + 1 from 0.
    for (int i = 0; i < 16; i++)
        dc16[i] = (dctcoef)(64 * (i + 1));
    dctf.add16x16_idct_dc(m, dc16);
    // Looks at the bottom right sample of each block: for i = 5 that is (7, 7), expected 6.
    // Quadrant order would fail, since it puts block 2 at (0, 4) instead of (8, 0).
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m[(i / 4) * 4 * YATZ_FDEC_STRIDE + (i % 4) * 4 + 3 * YATZ_FDEC_STRIDE + 3], i + 1);
}

TEST(YatzTransform, AllZeroBlocksChangeNothing)
{
    yatz_dct_functions dctf;
    yatz_dct_init(0, &dctf);
    Random rng(9);
    Blocks b;
    b.fill(rng, 0);
    pixel before[16 * YATZ_FDEC_STRIDE];
    memcpy(before, b.fdec, sizeof(before));
    alignas(64) dctcoef c16[16][16] = {}, c8[4][64] = {}, dc[16] = {};
    dctf.add16x16_idct(b.fdec, c16);
    dctf.add16x16_idct8(b.fdec, c8);
    dctf.add16x16_idct_dc(b.fdec, dc);
    EXPECT_EQ(0, memcmp(before, b.fdec, sizeof(before)));
    // And a zero residual gives zero coefficients.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            b.fenc[y * YATZ_FENC_STRIDE + x] = b.fdec[y * YATZ_FDEC_STRIDE + x];
    dctf.sub16x16_dct(c16, b.fenc, b.fdec);
    dctf.sub16x16_dct8(c8, b.fenc, b.fdec);
    dctf.sub8x16_dct_dc(dc, b.fenc, b.fdec);
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(c16[i / 16][i % 16], 0);
        ASSERT_EQ(c8[i / 64][i % 64], 0);
    }
    // The 2x4 chroma form yields eight values, so only the first half of dc is checked.
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(dc[i], 0);
}

// Fixes a difference callers must respect: the 8x8 inverse alters its coefficient array, while the
// 4x4 inverse leaves it intact. Indices 9 and 5 are both frequency (1, 1).
TEST(YatzTransform, Inverse8x8ConsumesItsCoefficients)
{
    yatz_dct_functions dctf;
    yatz_dct_init(0, &dctf);
    pixel fdec[8 * YATZ_FDEC_STRIDE] = {};
    alignas(64) dctcoef c8[64] = {}, c4[16] = {};
    c8[9] = 100;
    c4[5] = 100;
    dctf.add8x8_idct8(fdec, c8);
    dctf.add4x4_idct(fdec, c4);
    int changed = 0;
    for (int k = 0; k < 64; k++)
        changed += c8[k] != (k == 9 ? 100 : 0);
    EXPECT_GT(changed, 0);
    EXPECT_EQ(c4[5], 100);
}

// Luma DC: the forward Hadamard halves f = H c H with rounding; the inverse
// is the exact f = H c H of the standard, raster order out.
TEST(YatzTransform, LumaDcHadamard)
{
    yatz_dct_functions dctf;
    yatz_dct_init(0, &dctf);
    Random rng(21);
    for (int round = 0; round < 40; round++) {
        dctcoef d[16];
        int x[4][4], f[4][4];
        for (int i = 0; i < 16; i++) {
            // The halved sum reaches at most 16 x 4080 / 2 = 32640, which still fits a signed
            // 16-bit value. The constant 37 of round 0 sums to 592 and gives 296 = 8 x 37.
            int v = round == 0 ? 37 : rng.range(-4080, 4080);
            d[i] = (dctcoef)v;
            x[i / 4][i % 4] = v;
        }
        dctf.dct4x4dc(d);
        h264::hadamard4x4(x, f);
        for (int u = 0; u < 4; u++)
            for (int v = 0; v < 4; v++)
                ASSERT_EQ(d[4 * u + v], (f[v][u] + 1) >> 1);
        if (round == 0) {
            EXPECT_EQ(d[0], 8 * 37);
            for (int i = 1; i < 16; i++)
                EXPECT_EQ(d[i], 0);
        }

        int c[4][4];
        for (int i = 0; i < 16; i++) {
            d[i] = (dctcoef)rng.range(-kCoefRange, kCoefRange);
            // Here the input is the transposed one, and the raster output matches the order that
            // add16x16_idct_dc takes. c must be filled before the call because d is transformed in
            // place.
            c[i % 4][i / 4] = d[i];
        }
        dctf.idct4x4dc(d);
        h264::hadamard4x4(c, f);
        for (int by = 0; by < 4; by++)
            for (int bx = 0; bx < 4; bx++)
                ASSERT_EQ(d[4 * by + bx], f[by][bx]);
    }
}

// Chroma DC: the 2x2 and 2x4 transforms of the 4x4 blocks' DC values.
TEST(YatzTransform, ChromaDcTransforms)
{
    yatz_dct_functions dctf;
    yatz_dct_init(0, &dctf);
    Random rng(23);
    for (int round = 0; round < 30; round++) {
        Blocks b;
        b.fill(rng, round % 3);
        int dcs[8]; // of the 4x4 blocks, raster order of a 2-wide grid
        for (int blk = 0; blk < 8; blk++) {
            int model[16];
            forward4x4Model(b, (blk & 1) * 4, (blk >> 1) * 4, model);
            dcs[blk] = model[0];
        }
        dctcoef dc4[4], dc8[8];
        dctf.sub8x8_dct_dc(dc4, b.fenc, b.fdec);
        // Index 1 is top minus bottom and index 2 is left minus right, so the 2x2 output is
        // transposed. The 2x4 output below is not: there index 1 is the horizontal difference.
        EXPECT_EQ(dc4[0], dcs[0] + dcs[1] + dcs[2] + dcs[3]);
        EXPECT_EQ(dc4[1], dcs[0] + dcs[1] - dcs[2] - dcs[3]);
        EXPECT_EQ(dc4[2], dcs[0] - dcs[1] + dcs[2] - dcs[3]);
        EXPECT_EQ(dc4[3], dcs[0] - dcs[1] - dcs[2] + dcs[3]);

        // f = A c B with c four rows of two; out[2 k + j] = f[k][j].
        static const int A[4][4] = { { 1, 1, 1, 1 }, { 1, 1, -1, -1 }, { 1, -1, -1, 1 }, { 1, -1, 1, -1 } };
        static const int B[2][2] = { { 1, 1 }, { 1, -1 } };
        int f[4][2];
        for (int k = 0; k < 4; k++)
            for (int j = 0; j < 2; j++) {
                f[k][j] = 0;
                for (int r = 0; r < 4; r++)
                    for (int col = 0; col < 2; col++)
                        f[k][j] += A[k][r] * dcs[2 * r + col] * B[col][j];
            }
        // The same f is reached by two routes: straight from the samples here, and from the DCs of
        // already transformed blocks in dct2x4dc.
        dctf.sub8x16_dct_dc(dc8, b.fenc, b.fdec);
        alignas(64) dctcoef blocks[8][16];
        // Every other coefficient holds its own index, so the check of entry 5 below can tell that
        // clearing the DC left it alone.
        for (int blk = 0; blk < 8; blk++)
            for (int k = 0; k < 16; k++)
                blocks[blk][k] = (dctcoef)(k == 0 ? dcs[blk] : k);
        dctcoef dc8b[8];
        dctf.dct2x4dc(dc8b, blocks);
        for (int k = 0; k < 4; k++)
            for (int j = 0; j < 2; j++) {
                ASSERT_EQ(dc8[2 * k + j], f[k][j]);
                ASSERT_EQ(dc8b[2 * k + j], f[k][j]);
            }
        for (int blk = 0; blk < 8; blk++) {
            EXPECT_EQ(blocks[blk][0], 0) << "the DC coefficients are cleared";
            EXPECT_EQ(blocks[blk][5], 5);
        }
    }
}

} // namespace
